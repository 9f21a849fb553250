#pragma once
// The rack's EQ: low shelf, peak and high shelf in series, each a matched second-order design in
// double precision whose coefficients glide across the chunk while a band moves.
#include <cstdint>

namespace mvx::fx
{
// One band's coefficients, transposed direct form II with a0 = 1.
struct Eq
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    // type 0 low shelf, 1 peak, 2 high shelf. A gain of exactly 0 dB gives the identity.
    void design(int type, double freq, double q, double gainDb, double sampleRate);
};

struct EqStage
{
    double sampleRate = 48000.0;
    double filterState[3][4] {};
    Eq bands[3];
    float gains[3] {};
    float logFreqs[3] {};
    float logQ = 0.0f;
    float designedFor[3][3] {};
    bool first = true;

    void prepare(double rate);
    void reset();
    // gainsDb, freqsHz: low, mid, high; q: the mid band's Q.
    void process(float* left, float* right, int n, const float (&gainsDb)[3], const float (&freqsHz)[3], float q,
                 float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(const float (&gainsDb)[3], const float (&freqsHz)[3], float q) const;
    bool quiet() const;
    void rest();

private:
    // The clamped targets: gains in dB, frequencies and the mid Q as log2.
    static void targets(const float (&gainsDb)[3], const float (&freqsHz)[3], float q, float (&gt)[3], float (&ft)[3],
                        float& qt);
};
} // namespace mvx::fx
