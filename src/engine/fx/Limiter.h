#pragma once
// The output limiter: true-peak estimate from the last eight samples, a 20 ms hold, instant attack,
// 80 ms release and a final clamp to the ceiling. No latency.
#include <cstdint>

namespace mvx::fx
{
struct Limiter
{
    double sampleRate = 48000.0;
    float release = 0.0f;
    // double: in float the release stalls about 1e-4 below unity, where its steps drop under half an ulp
    double gain = 1.0;
    float rampStart = 1.0f;
    float sincTaps[3][8] {};
    float lagrangeTaps[3][4] {};
    float historyLeft[16] {};
    float historyRight[16] {};
    float blockMinima[20] {};
    float blockMin = 1.0f;
    float windowMin = 1.0f;
    int32_t writeIndex = 0;
    int32_t blockLength = 48;
    int32_t blockCount = 0;
    int32_t ringIndex = 0;
    float ceiling = 1.0f;
    bool first = true;

    void prepare(double rate);
    void reset();
    // ceilingDb: the limCeiling parameter; limiterGain is lowered to the smallest gain applied.
    void process(float* left, float* right, int n, float ceilingDb, float smooth, float& limiterGain);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(float ceilingDb) const;
    bool quiet() const;
    void rest();
    void idle(int n);
};
} // namespace mvx::fx
