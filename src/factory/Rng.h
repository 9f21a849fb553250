#pragma once
// Seeded 64-bit xorshift noise: every built-in sound draws its randomness from fixed keys so that
// one ID renders the same audio on every machine and thread.
#include <cstdint>

namespace mvx::factory::dsp
{
struct Rng
{
    uint64_t state = 1;  // never 0

    Rng() = default;
    explicit Rng(uint64_t key) noexcept : state(key * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull)
    {
        if (state == 0)
            state = 1;
    }

    // Some generators give their starting state directly rather than a key.
    static Rng fromState(uint64_t s) noexcept
    {
        Rng r;
        r.state = s != 0 ? s : 1;
        return r;
    }

    // [-1, 1)
    double next() noexcept
    {
        uint64_t x = state;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        state = x;
        return (double) (x >> 11) * (1.0 / 4503599627370496.0) - 1.0;
    }

    // [0, 1)
    double unit() noexcept { return (next() + 1.0) * 0.5; }
};
} // namespace mvx::factory::dsp
