#pragma once
// Small helpers every rack stage shares: the per-chunk smoothing step, the LFO sine and the
// state-variable filter.
#include <cmath>

namespace mvx::fx
{
// A stage whose memories are all at most this (-160 dBFS) is silent for every later block within
// far less than a listener or a 24-bit file resolves; the rack then stops running it.
constexpr float kQuietLevel = 1e-8f;

// The stages' resting interface: settled says the controls have arrived and no fade or morph
// runs; quiet that every memory is at most the quiet level; rest clears those memories; idle,
// where a stage has one, advances what runs freely as n samples of processing would; noteWrites
// (after a chunk on silent input) and noteLoud (after one with sound) keep count of how quiet the
// newest writes of a stage's delay lines were.

// One smoothing step per chunk; a value that gets within rounding distance snaps to its target.
inline void approach(float& value, float target, float coef) noexcept
{
    value += (target - value) * coef;
    if (std::abs(target - value) <= (std::abs(target) + 1.0f) * 1e-6f)
        value = target;
}

// One sample of a free-running LFO phase in 0..1.
inline void advancePhase(float& phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
        phase -= 1.0f;
}

// sin(2 pi x) by a ninth-order polynomial after folding the phase into -0.25..0.25.
inline float sin2pi(float x) noexcept
{
    x -= std::floor(x + 0.5f);
    if (x > 0.25f)
        x = 0.5f - x;
    else if (x < -0.25f)
        x = -0.5f - x;
    const float t = 6.28318530717958647f * x;
    const float t2 = t * t;
    return t * (1.0f - t2 / 6.0f * (1.0f - t2 / 20.0f * (1.0f - t2 / 42.0f * (1.0f - t2 / 72.0f))));
}

// Topology-preserving state-variable filter, single precision.
struct Svf
{
    float g = 0.0f, k = 1.41421354f, a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f;

    void setup(double cornerHz, double rate, float damping = 1.41421354f) noexcept
    {
        g = (float) std::tan(3.14159265358979323846 * cornerHz / rate);
        k = damping;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void clear() noexcept { ic1eq = ic2eq = 0.0f; }
    bool quiet() const noexcept { return std::abs(ic1eq) <= kQuietLevel && std::abs(ic2eq) <= kQuietLevel; }

    // One step; returns the low-pass output and leaves the high-pass in high.
    float step(float x, float& high) noexcept
    {
        const float d = x - ic2eq;
        const float band = a1 * ic1eq + a2 * d;
        const float low = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0f * band - ic1eq;
        ic2eq = 2.0f * low - ic2eq;
        high = x - k * band - low;
        return low;
    }
};
} // namespace mvx::fx
