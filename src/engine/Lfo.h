#pragma once
// LFO shapes shared by the global LFOs and the per-voice ones.
#include <cmath>

namespace mvx::dsp
{
// Sine, triangle, saw, square, sample-and-hold (hold) and drift (a smooth step from -> to).
inline float lfoShape(int shape, float p, float hold, float from, float to) noexcept
{
    switch (shape)
    {
        case 0: return std::sin((float) 6.283185307179586 * p);
        case 1: return p < 0.25f ? 4.0f * p : (p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f);
        case 2: return 2.0f * p - 1.0f;
        case 3: return p < 0.5f ? 1.0f : -1.0f;
        case 4: return hold;
        default: return from + (to - from) * p * p * (3.0f - 2.0f * p);
    }
}

// Shapes whose value jumps within a cycle: the control tick splits the voice's interval there.
inline bool jumpingShape(int shape) noexcept { return shape == 2 || shape == 3 || shape == 4; }
} // namespace mvx::dsp
