#pragma once
// Parameter sets and test signals for the effects-rack tests.
#include "processor/model/Parameters.h"
#include <cmath>
#include <cstdint>
#include <vector>

namespace mvx::test
{
inline Params defaultParams()
{
    Params p;
    for (int i = 0; i < kNumParams; ++i)
        p[i] = param::defaultValue(i);
    return p;
}

inline void setParam(Params& p, const char* id, float v) { p[paramIndex(id)] = v; }

// Defaults with every stage switched off (the width stays at 1).
inline Params rackOff()
{
    auto p = defaultParams();
    for (const char* id : { "drvOn", "eqOn", "cmpOn", "mfxOn", "dlyOn", "revOn", "limOn" })
        setParam(p, id, 0.0f);
    return p;
}

inline std::vector<float> sineWave(double hz, double amp, size_t n, double rate = 48000.0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) (amp * std::sin(2.0 * 3.14159265358979323846 * hz * (double) i / rate));
    return v;
}

// Gaussian noise from a fixed seed (Box-Muller over a small LCG).
inline std::vector<float> gaussianNoise(size_t n, double rmsLevel, uint32_t seed = 12345)
{
    std::vector<float> v(n);
    uint32_t s = seed;
    auto uniform = [&s] {
        s = s * 1664525u + 1013904223u;
        return ((double) (s >> 8) + 0.5) / 16777216.0;
    };
    for (size_t i = 0; i < n; ++i)
    {
        const double u1 = uniform(), u2 = uniform();
        v[i] = (float) (rmsLevel * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2));
    }
    return v;
}

inline double rmsOf(const std::vector<float>& v, size_t from = 0, size_t to = 0)
{
    if (to == 0)
        to = v.size();
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) v[i] * v[i];
    return std::sqrt(s / (double) (to - from));
}

inline double toDb(double ratio) { return 20.0 * std::log10(ratio); }
} // namespace mvx::test

namespace mvx::test
{
// Level of one frequency in a signal (Goertzel over a Hann window), as amplitude.
inline double toneAmplitude(const std::vector<float>& v, size_t from, size_t to, double hz, double rate)
{
    const size_t n = to - from;
    const double w = 2.0 * 3.14159265358979323846 * hz / rate;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double win = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * (double) i / (double) n);
        re += v[from + i] * win * std::cos(w * (double) i);
        im -= v[from + i] * win * std::sin(w * (double) i);
        wsum += win;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}
} // namespace mvx::test
