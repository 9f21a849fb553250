#pragma once
// The rack's modulation effect: chorus, flanger or phaser with one shared LFO. A type change fades
// the wet signal out, switches and clears the effect's memory, waits and fades back in.
#include "engine/fx/DelayLine.h"
#include <cstdint>

namespace mvx::fx
{
struct ModFx
{
    struct Settings
    {
        float type, rateHz, depth, feedback, mix;
    };

    double sampleRate = 48000.0;
    DelayLine lines[2];
    float allpassIn[2][6] {};
    float allpassOut[2][6] {};
    float lastOut[2] {};
    float lfoPhase = 0.0f;
    float wetLevel = 1.0f;
    int32_t currentType = 0;
    int32_t holdSamples = 0;
    bool first = true;
    float rate = 0.0f, depth = 0.0f, feedback = 0.0f, mix = 0.0f;

    void prepare(double rate);   // allocates the lines
    void reset();                // lines forgotten: O(1)
    void clear();                // lines zeroed
    void process(float* left, float* right, int n, const Settings& s, float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(const Settings& s) const;
    bool quiet() const;
    void rest();
    void idle(int n);
    void noteWrites(int n);
    void noteLoud();

    // The value fed back: close to feedback x signal when small, never beyond +-2.
    static float feedbackValue(float feedback, float signal) noexcept;

private:
    struct Targets;
    void switchType(int type);
    // Lines, allpass memories, feedback and LFO back to their start, in O(1).
    void forgetState() noexcept;
};
} // namespace mvx::fx
