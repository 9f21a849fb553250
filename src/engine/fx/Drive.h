#pragma once
// The rack's drive stage: four saturation curves in antiderivative form at eight times the host
// rate (three cascaded polyphase IIR halfband steps up and down), a DC tracker, a tilt tone
// control and a dry/wet mix. A loudness table keeps the level roughly independent of the amount.
#include <cstdint>
#include <vector>

namespace mvx::fx
{
// The all-pass coefficients of an elliptic polyphase halfband filter.
struct HalfbandCoefs
{
    int32_t count = 0;
    float coefs[16] {};
    double attenuationDb = 0.0;

    static HalfbandCoefs design(double transition, double attenuationDb);
};

// One 2x up- or down-sampling step.
struct HalfbandStage
{
    HalfbandCoefs coefs;
    float x[16] {};
    float y[16] {};

    void clear();
    void up(float s, float& first, float& second);
    float down(float s0, float s1);

private:
    // One pass of the allpass chain over the pair, even sections on a, odd ones on b.
    void chain(float& a, float& b) noexcept;
};

struct Drive
{
    struct AdaaTable
    {
        double xMax = 0.0;
        double step = 0.03125;
        double invStep = 32.0;
        int32_t count = 0;
        std::vector<double> integral;
        std::vector<double> values;

        // The average of the curve between x0 and x1, (F(x1) - F(x0)) / (x1 - x0).
        double avg(double x1, double x0) const;
        double antiderivative(double x) const;
        ~AdaaTable();

    private:
        int segment(double x) const;
        double avgSegment(int s, double a, double b) const;
    };

    static constexpr int kComps = 145;
    using CompTable = float[4][kComps];
    // Loudness compensation per curve at 0.25 dB steps of the amount; built once.
    static const CompTable& compTable();
    // The shared table of tube (1) or fold (3); built once.
    static const AdaaTable& tableFor(int type);
    // Starts building the shared tables on a thread of their own, once per process, so that the
    // first prepare() finds them made; prepare() waits for a build still running.
    static void buildTablesInBackground();
    // The plain curve.
    static double curve(int type, double x);
    // The curve averaged between vp and v.
    static double curveAdaa(int type, double v, double vp);
    static float comp(int type, float amountDb);

    double sampleRate = 48000.0;
    double dcCoef = 0.0;
    HalfbandStage stages[12];
    double lastInput[2] {};
    double dcState[2] {};
    float toneState[2] {};
    float toneCoef = 0.0f;
    float typeFadeStep = 0.0f;
    float typeFade = 0.0f;
    int32_t type = 0;
    int32_t previousType = 0;
    bool first = true;
    float amount = 0.0f;
    float tone = 0.0f;
    float mixAmount = 0.0f;
    float rampGain = 1.0f;
    float rampComp = 1.0f;
    float rampPreviousComp = 1.0f;
    float rampToneGain = 1.0f;
    float rampMix = 1.0f;

    void prepare(double rate);
    void reset();
    void process(float* left, float* right, int n, float typeParam, float amountDb, float toneParam, float mix,
                 float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(float typeParam, float amountDb, float toneParam, float mix) const;
    bool quiet() const;
    void rest();

private:
    void processChannel(int ch, float* x, int n, float g, float k, float kp, float t, float m);
};
} // namespace mvx::fx
