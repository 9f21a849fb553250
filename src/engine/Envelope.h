#pragma once
// Attack-hold-decay-sustain-release envelope with an exponential release that hands over to
// a short linear tail, and a smoothstep fade for very short releases. Advanced per sample, or
// a run at a time with the same values (a decay to a level above zero within rounding of them).
#include <cstdint>

namespace mvx::dsp
{
struct Envelope
{
    enum Stage : uint8_t { idle = 0, attack, hold, decay, sustainStage, release, tail, fade };

    float level = 0.0f;
    double distance = 0.0;   // a decay's distance to the sustain level, carried in double by decayRun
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
    double decayPowers[8] {};  // decayCoef^1..8 as decayRun makes them, for decayPowersOf
    float decayPowersOf = -1.0f;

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

    // The next m levels (1 to 32) of a decay to a level above zero, into out unless null: the
    // distance at the start scaled by the coefficient's powers in double, each level rounded
    // once, so that no chain of float operations runs and rounding cannot stall the approach a
    // little above the level (as one float step at a time can); the stage ends at the first level
    // within 1e-6 of it, as in next(). Returns how many levels the decay gave (then stage is on).
    int decayRun(float* out, int m) noexcept
    {
        const double c = decayCoef, c2 = c * c, s = sustain;
        if (!(decayPowersOf == decayCoef))
        {
            // the coefficient's first powers, kept while it stays (runs are mostly a tick long)
            decayPowers[0] = c;
            decayPowers[1] = c2;
            for (int j = 2; j < 8; ++j)
                decayPowers[j] = decayPowers[j - 2] * c2;
            decayPowersOf = decayCoef;
        }
        double longer[32];
        const double* powers = decayPowers;
        if (m > 8)
        {
            for (int j = 0; j < 8; ++j)
                longer[j] = decayPowers[j];
            for (int j = 8; j < m; ++j)
                longer[j] = longer[j - 2] * c2;
            powers = longer;
        }
        // the distance the last run left, unless the level moved on another way since
        const double y = (float) (s + distance) == level ? distance : (double) level - s;
        const double last = y * powers[m - 1];
        distance = last;
        if ((last < 0.0 ? -last : last) >= 1e-6)
        {
            if (out != nullptr)
                for (int j = 0; j < m; ++j)
                    out[j] = (float) (s + y * powers[j]);
            level = (float) (s + last);
            return m;
        }
        for (int j = 0; j < m; ++j)
        {
            const double d = y * powers[j];
            if ((d < 0.0 ? -d : d) < 1e-6)
            {
                if (out != nullptr)
                    out[j] = sustain;
                level = sustain;
                stage = sustainStage;
                return j + 1;
            }
            if (out != nullptr)
                out[j] = (float) (s + d);
        }
        level = (float) (s + last);
        return m;
    }

    // Whole pieces of 8 levels of a decay to a level above zero, as decayRun gives them a piece
    // at a time, while the decay stays away from the level (and its powers are kept); returns
    // how many levels it wrote.
    int decayPieces(float* out, int m) noexcept
    {
        if (m < 8 || !(decayPowersOf == decayCoef))
            return 0;
        const double s = sustain;
        const double* p = decayPowers;
        double y = (float) (s + distance) == level ? distance : (double) level - s;
        int done = 0;
        for (; done + 8 <= m; done += 8)
        {
            const double last = y * p[7];
            if (!((last < 0.0 ? -last : last) >= 1e-6))
                break;
            for (int j = 0; j < 8; ++j)
                out[done + j] = (float) (s + y * p[j]);
            y = last;
        }
        if (done > 0)
        {
            distance = y;
            level = (float) (s + y);
        }
        return done;
    }

    // out[i] = the ith of n levels of next(): the stages that run for many samples loop on their
    // own recurrence (a release, and a decay to 0, with next()'s arithmetic; a decay to another
    // level by decayRun), a held level is written as it is. A decay to a level above zero runs
    // in pieces that end every 8 samples from out's start, so that a run of many ticks from a
    // tick's start gives the levels of one run per tick.
    void render(float* out, int n) noexcept
    {
        int i = 0;
        while (i < n)
        {
            switch (stage)
            {
                case decay:
                {
                    if (sustain != 0.0f)
                    {
                        const int pieces = i % 8 == 0 ? decayPieces(out + i, n - i) : 0;
                        i += pieces > 0 ? pieces : decayRun(out + i, n - i < 8 - i % 8 ? n - i : 8 - i % 8);
                        break;
                    }
                    // (x - 0) × c + 0 is x × c exactly, for the non-negative levels of a decay
                    float x = level;
                    const float c = decayCoef;
                    for (; i < n; ++i)
                    {
                        x *= c;
                        if (x < 1e-6f)
                        {
                            x = sustain;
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

    // n calls of next(), with the same arithmetic (a decay to a level above zero as render's):
    // the stages that run for many samples loop on their own recurrence, a held level is set once
    // (here, so that the held stages of steady voices cost no call).
    void advance(int n) noexcept
    {
        if (n > 0 && (stage == sustainStage || stage == idle))
            level = stage == idle ? 0.0f : sustain;
        else
            advanceStages(n);
    }

private:
    void advanceStages(int n) noexcept
    {
        while (n > 0)
        {
            switch (stage)
            {
                case decay:
                {
                    if (sustain != 0.0f)
                    {
                        n -= decayRun(nullptr, n < 32 ? n : 32);
                        break;
                    }
                    float x = level;
                    const float s = sustain, c = decayCoef;
                    // (x - 0) × c + 0 is x × c exactly for the non-negative levels of a decay,
                    // and they only fall: eight steps all stay in the stage when the last does
                    while (n >= 8 && x >= 0.0f && c <= 1.0f)
                    {
                        float y = x;
                        for (int j = 0; j < 8; ++j)
                            y *= c;
                        if (!(y >= 1e-6f))
                            break;
                        x = y;
                        n -= 8;
                    }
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
