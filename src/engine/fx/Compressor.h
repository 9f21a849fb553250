#pragma once
// The rack's compressor: stereo-linked feed-forward peak compression in dB with a 6 dB soft knee,
// a peak hold of up to 20 ms, attack and release smoothing, make-up gain and a dry/wet mix.
#include <cstdint>
#include <vector>

namespace mvx::fx
{
struct Compressor
{
    struct Settings
    {
        float thresholdDb, ratio, attackMs, releaseMs, makeupDb, mix;
    };

    double sampleRate = 48000.0;
    int32_t ringSize = 0;
    int32_t head = 0;
    int32_t held = 0;
    int64_t clock = 0;
    std::vector<int64_t> times;   // sized in prepare only
    std::vector<float> levels;
    float envelope = 0.0f;        // the smoothed gain reduction in dB; the meter reading
    bool first = true;
    float controls[4] {};
    float wet[2] {};
    float rampStart[2] {};

    void prepare(double rate);
    void reset();
    void process(float* left, float* right, int n, const Settings& s, float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(const Settings& s) const;
    bool quiet() const;
    void rest() { envelope = 0.0f; }
    void idle(int n);

    // The static curve: reduction in dB needed at a level for a threshold and ratio.
    static float neededReduction(float levelDb, float thresholdDb, float ratio);
};
} // namespace mvx::fx
