/*
 * Reduces peaks with one gain shared by both channels. process takes the louder channel's level,
 * asks neededReduction for the dB to remove, keeps the largest recent need in a ring used as a
 * falling queue, and smooths it into envelope. Controls move one step per call, while make-up and
 * mix also ramp from sample to sample. prepare sizes the ring and must come first; once settled
 * and quiet both hold, idle can stand in for process on silent input.
 */
#include "engine/fx/Compressor.h"
#include "engine/fx/FxMath.h"
#include <algorithm>
#include <cmath>

namespace mvx::fx
{
void Compressor::prepare(double rate)
{
    sampleRate = rate;
    // At 48 kHz this is 964 slots: 960 for a 20 ms hold and a few spare, as process briefly stores
    // the hold length plus two entries.
    ringSize = (int32_t) std::ceil(0.02 * rate) + 4;
    times.assign((size_t) ringSize, 0);
    levels.assign((size_t) ringSize, 0.0f);
    reset();
}

void Compressor::reset()
{
    envelope = 0.0f;
    first = true;
    head = held = 0;
    clock = 0;
}

float Compressor::neededReduction(float level, float threshold, float ratio)
{
    const float over = level - threshold;
    const float slope = 1.0f / ratio - 1.0f;
    float out;
    // The knee spans 3 dB either side of the threshold. With threshold -20 and ratio 4, level -20
    // needs 0.5625 dB and level -8 needs 9 dB.
    if (2.0f * over < -6.0f)
        out = level;
    else if (2.0f * std::abs(over) <= 6.0f)
        out = level + slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
    else
        out = threshold + over / ratio;
    return std::max(0.0f, level - out);
}

namespace
{
struct Targets
{
    float ct[4], wt[2];

    explicit Targets(const Compressor::Settings& s)
        : ct { std::clamp(s.thresholdDb, -48.0f, 0.0f), std::clamp(s.ratio, 1.0f, 20.0f),
               std::clamp(s.attackMs, 0.1f, 100.0f), std::clamp(s.releaseMs, 10.0f, 1000.0f) },
          wt { std::clamp(s.makeupDb, 0.0f, 24.0f), std::clamp(s.mix, 0.0f, 1.0f) }
    {
    }
};

// A reduction this small (in dB) changes the gain by about 1e-8.
constexpr float kQuietReductionDb = 1e-7f;
} // namespace

bool Compressor::settled(const Settings& s) const
{
    const Targets t(s);
    return !first && std::equal(controls, controls + 4, t.ct) && std::equal(wet, wet + 2, t.wt)
        && std::equal(rampStart, rampStart + 2, wet);
}

bool Compressor::quiet() const
{
    // a silent input holds one entry needing no reduction
    return envelope <= kQuietReductionDb && envelope >= 0.0f && held == 1 && levels[(size_t) head] == 0.0f;
}

// Leaves the queue as n silent samples in process would: each zero need replaces the equal one
// before it. Valid only while quiet() holds.
void Compressor::idle(int n)
{
    clock += n;
    times[(size_t) head] = clock - 1;   // the entry of the last silent sample
}

void Compressor::process(float* left, float* right, int n, const Settings& s, float smooth)
{
    const Targets t(s);
    const float(&ct)[4] = t.ct;
    const float(&wt)[2] = t.wt;
    if (first)
    {
        first = false;
        for (int i = 0; i < 4; ++i)
            controls[i] = ct[i];
        for (int i = 0; i < 2; ++i)
            wet[i] = rampStart[i] = wt[i];
    }
    for (int i = 0; i < 4; ++i)
        approach(controls[i], ct[i], smooth);
    for (int i = 0; i < 2; ++i)
        approach(wet[i], wt[i], smooth);

    if (n > 0 && ringSize > 2)
    {
        const float threshold = controls[0], ratio = controls[1], attack = controls[2], release = controls[3];
        // The hold takes its time out of the release: 100 ms splits into 20 held and 80 smoothed.
        const float holdMs = std::min(0.3f * release, 20.0f);
        const int64_t holdSamples = std::min<int64_t>(std::lround(holdMs * 0.001 * sampleRate), ringSize - 2);
        const double attackExp = -1.0 / (attack * 0.001 * sampleRate);
        const double releaseExp = -1.0 / ((release - holdMs) * 0.001 * sampleRate);
        const float makeStep = (wet[0] - rampStart[0]) / (float) n;
        const float mixStep = (wet[1] - rampStart[1]) / (float) n;
        for (int i = 0; i < n; ++i)
        {
            const float xl = left[i], xr = right[i];
            const float x = std::max(std::abs(xl), std::abs(xr));
            const float level = x > 1e-9f ? 20.0f * std::log10(x) : -180.0f;
            const float need = neededReduction(level, threshold, ratio);

            // An older need no larger than this one can never be the maximum again, so it goes;
            // the head stays the largest.
            while (held > 0 && need >= levels[(size_t) ((head + held - 1) % ringSize)])
                --held;
            const int slot = (head + held) % ringSize;
            levels[(size_t) slot] = need;
            times[(size_t) slot] = clock;
            ++held;
            while (clock - times[(size_t) head] > holdSamples)
            {
                head = (head + 1) % ringSize;
                --held;
            }
            ++clock;
            const float peak = levels[(size_t) head];

            const double e = peak > envelope ? attackExp : releaseExp;
            envelope += (peak - envelope) * (float) (1.0 - std::exp(e));

            const float makeup = rampStart[0] + (float) (i + 1) * makeStep;
            const float mix = rampStart[1] + (float) (i + 1) * mixStep;
            // Equals blending the dry and compressed signals: a gain of 0.5 at mix 0.5 gives 0.75.
            const float g = 1.0f + (std::pow(10.0f, (makeup - envelope) / 20.0f) - 1.0f) * mix;
            left[i] = xl * g;
            right[i] = xr * g;
        }
    }
    // The recursion could never leave an infinity or NaN by itself.
    if (!std::isfinite(envelope))
        envelope = 0.0f;
    rampStart[0] = wet[0];
    rampStart[1] = wet[1];
}
} // namespace mvx::fx
