#pragma once
// Attack-hold-decay-sustain-release envelope with an exponential release that hands over to
// a short linear tail, and a smoothstep fade for very short releases. Advanced per sample, or
// a run at a time with the same values.
#include <cstdint>

namespace mvx::dsp
{
struct Envelope
{
    enum Stage : uint8_t { idle = 0, attack, hold, decay, sustainStage, release, tail, fade };

    float level = 0.0f;
    uint8_t stage = idle;
    float attackStep = 1.0f;
    float decayCoef = 0.0f;
    float sustain = 1.0f;
    float releaseCoef = 0.0f;
    float floor = 0.0f;
    float tailStep = 0.0f;
    int32_t holdLength = 0;
    int32_t holdLeft = 0;
    float fadeStart = 0.0f;
    int32_t fadeLength = 0;   // amplitude envelope only; follows the release parameter
    int32_t fadeLeft = 0;
    int32_t fadeTotal = 0;    // length of the running fade, fixed at its start

    // Times in ms; holdMs < 0 means no hold and no short-release fade (filter and mod envelopes).
    void configure(double rate, float attackMs, float holdMs, float decayMs, float sustainLevel, float releaseMs,
                   bool amplitude) noexcept;
    // Note start: levels from 0, or straight to 1 when the attack is a sample or less.
    void start() noexcept;
    // Note off: attack..sustain go to fade (short release) or release; other stages stay.
    void noteOff() noexcept;
    bool releasing() const noexcept { return stage == release || stage == tail || stage == fade; }

    float next() noexcept
    {
        switch (stage)
        {
            case attack:
                level += attackStep;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    stage = holdLeft > 0 ? hold : decay;
                }
                break;
            case hold:
                if (holdLeft-- <= 1)
                    stage = decay;
                break;
            case decay:
                level = (level - sustain) * decayCoef + sustain;
                if (level - sustain < 1e-6f && sustain - level < 1e-6f)
                {
                    level = sustain;
                    stage = sustainStage;
                }
                break;
            case sustainStage: level = sustain; break;
            case release:
                level *= releaseCoef;
                if (floor >= level)
                {
                    tailStep = level / 32.0f;
                    stage = tail;
                }
                break;
            case tail:
                level -= tailStep;
                if (level <= 0.0f)
                {
                    level = 0.0f;
                    stage = idle;
                }
                break;
            case fade:
            {
                const bool last = fadeLeft < 2;
                fadeLeft -= 1;
                const float t = (float) fadeLeft / (float) fadeTotal;
                level = fadeStart * t * t * (3.0f - 2.0f * t);
                if (last)
                {
                    level = 0.0f;
                    stage = idle;
                }
                break;
            }
            default: level = 0.0f; break;
        }
        return level;
    }

    // The decay's next m levels (4 to 32) from level x at once, when the distance to the sustain
    // level stays at least 2e-6 (no stage change falls inside): the distance at x scaled by the
    // coefficient's powers in double, each level rounded once, so a run of samples is not one
    // chain of float operations. False, with nothing written, otherwise.
    bool decayRun(float x, float* out, int m) const noexcept
    {
        if (m < 4 || m > 32)
            return false;
        double powers[32];
        const double c = decayCoef, c2 = c * c;
        powers[0] = c;
        powers[1] = c2;
        for (int j = 2; j < m; ++j)
            powers[j] = powers[j - 2] * c2;
        const double y = (double) x - (double) sustain;
        const double last = y * powers[m - 1];
        if (!((last < 0.0 ? -last : last) >= 2e-6))
            return false;
        for (int j = 0; j < m; ++j)
            out[j] = (float) ((double) sustain + y * powers[j]);
        return true;
    }

    // out[i] = the ith of n levels of next(): the stages that run for many samples loop on their
    // own recurrence (a release, and a decay to 0, with next()'s arithmetic; a decay to another
    // level a run at a time, within rounding of it), a held level is written as it is.
    void render(float* out, int n) noexcept
    {
        int i = 0;
        while (i < n)
        {
            switch (stage)
            {
                case decay:
                {
                    float x = level;
                    const float s = sustain, c = decayCoef;
                    if (s != 0.0f && decayRun(x, out + i, n - i))
                    {
                        x = out[n - 1];
                        i = n;
                    }
                    else if (s == 0.0f)
                    {
                        // (x - 0) × c + 0 is x × c exactly, for the non-negative levels of a decay
                        for (; i < n; ++i)
                        {
                            x *= c;
                            if (x < 1e-6f)
                            {
                                x = s;
                                stage = sustainStage;
                                out[i++] = x;
                                break;
                            }
                            out[i] = x;
                        }
                    }
                    else
                        for (; i < n; ++i)
                        {
                            x = (x - s) * c + s;
                            if (x - s < 1e-6f && s - x < 1e-6f)
                            {
                                x = s;
                                stage = sustainStage;
                                out[i++] = x;
                                break;
                            }
                            out[i] = x;
                        }
                    level = x;
                    break;
                }
                case release:
                {
                    float x = level;
                    const float c = releaseCoef;
                    for (; i < n; ++i)
                    {
                        x *= c;
                        out[i] = x;
                        if (floor >= x)
                        {
                            tailStep = x / 32.0f;
                            stage = tail;
                            ++i;
                            break;
                        }
                    }
                    level = x;
                    break;
                }
                case sustainStage:
                case idle:
                    level = stage == idle ? 0.0f : sustain;
                    for (; i < n; ++i)
                        out[i] = level;
                    break;
                default: out[i++] = next(); break;
            }
        }
    }

    // n calls of next(), with the same arithmetic: the stages that run for many samples
    // (decay and release) loop on their own recurrence, and a held level is set once.
    void advance(int n) noexcept
    {
        while (n > 0)
        {
            switch (stage)
            {
                case decay:
                {
                    float x = level;
                    const float s = sustain, c = decayCoef;
                    for (; n > 0; --n)
                    {
                        x = (x - s) * c + s;
                        if (x - s < 1e-6f && s - x < 1e-6f)
                        {
                            x = s;
                            stage = sustainStage;
                            --n;
                            break;
                        }
                    }
                    level = x;
                    break;
                }
                case release:
                {
                    float x = level;
                    const float c = releaseCoef;
                    for (; n > 0; --n)
                    {
                        x *= c;
                        if (floor >= x)
                        {
                            tailStep = x / 32.0f;
                            stage = tail;
                            --n;
                            break;
                        }
                    }
                    level = x;
                    break;
                }
                case sustainStage: level = sustain; return;
                case idle: level = 0.0f; return;
                default:
                    next();
                    --n;
                    break;
            }
        }
    }
};
} // namespace mvx::dsp
