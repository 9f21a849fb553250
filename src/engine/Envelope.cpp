/*
 * Turns envelope times in milliseconds into per-sample steps and coefficients, and sets the stage
 * at note on and note off. configure has to run before start, which reads its attack step, hold
 * length and sustain level. The header's per-sample code then moves the level on from the stage
 * set here.
 */
#include "engine/Envelope.h"
#include <algorithm>
#include <cmath>

namespace mvx::dsp
{
namespace
{
constexpr double kLn1000 = 6.907755278982137;   // the distance to the goal falls by 60 dB

float expCoef(float ms, double rate) noexcept
{
    const double d = (double) ms * 0.001 * rate;
    return (float) (d > 1.0 ? std::exp(-kLn1000 / d) : std::exp(-kLn1000));
}
} // namespace

void Envelope::configure(double rate, float attackMs, float holdMs, float decayMs, float sustainLevel,
                         float releaseMs, bool amplitude) noexcept
{
    const double attackSamples = std::max(0.0, (double) attackMs) * 0.001 * rate;
    attackStep = attackSamples < 0.5 ? 2.0f : (float) (1.0 / attackSamples);
    decayCoef = expCoef(decayMs, rate);
    const double releaseSamples = std::max(1.0, (double) releaseMs * 0.001 * rate);
    releaseCoef = (float) (releaseSamples > 1.0 ? std::exp(-kLn1000 / releaseSamples) : std::exp(-kLn1000));
    sustain = std::clamp(sustainLevel, 0.0f, 1.0f);
    if (amplitude)
    {
        holdLength = (int32_t) std::lround(std::max(0.0f, holdMs) * 0.001 * rate);
        const int32_t shortFade = std::max<int32_t>(1, (int32_t) std::lround(0.002 * rate));
        // At 48 kHz the limit is 96 samples: a 1 ms release is 48 samples and becomes a 96-sample
        // fade, a 5 ms one is 240 and stays exponential.
        fadeLength = releaseSamples < (double) shortFade ? shortFade : 0;
    }
    else
    {
        holdLength = 0;
        fadeLength = 0;
    }
}

void Envelope::start() noexcept
{
    level = 0.0f;
    holdLeft = holdLength;
    fadeLeft = 0;
    stage = attack;
    if (attackStep >= 1.0f)
    {
        level = 1.0f;
        stage = holdLeft > 0 ? hold : decay;
    }
    distance = 1.0 - (double) sustain;   // from the top of the attack: no earlier note's distance
}

void Envelope::noteOff() noexcept
{
    if (stage < attack || stage > sustainStage)
        return;
    if (fadeLength > 0)
    {
        stage = fade;
        fadeStart = level;
        // a release moved past the short-fade limit mid-fade must not change this fade's length
        fadeLeft = fadeTotal = fadeLength;
    }
    else
    {
        stage = release;
        // The release ends 60 dB below the level it started from; the 1e-7 bound keeps the
        // threshold above zero for a nearly silent note.
        floor = std::max(1e-7f, level * 0.001f);
    }
}
} // namespace mvx::dsp
