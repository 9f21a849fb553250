#pragma once
// The stereo width stage: scales the side signal; above unity it widens the highs and narrows the
// bass side signal below 120 Hz by the same amount.
#include "engine/fx/FxMath.h"

namespace mvx::fx
{
struct Width
{
    double sampleRate = 48000.0;
    Svf crossover, lowBand, highBand;
    float current = 1.0f;
    float previous = 1.0f;
    float bassBlend = 0.0f;
    float bassStep = 1.0f / 1440.0f;
    bool idle = true;
    bool first = true;

    void prepare(double rate);
    void reset();
    void process(float* left, float* right, int n, float width, float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(float width) const;
    bool quiet() const;
    void rest();
};
} // namespace mvx::fx
