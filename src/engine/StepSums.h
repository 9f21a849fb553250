#pragma once
// When a position moved by a fixed step one addition at a time can be formed from its start:
// the k-th of n sums p + d, p + 2d, ... is then p + k × step exactly, so runs need not add
// positions one after the other and still give their bits.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mvx::dsp
{
// p, d and every sum are multiples of the spacing of doubles below 2^e, with 2^e above every
// sum's magnitude: no addition rounds (step is d).
inline bool sumsOnGrid(double p, double d, int n) noexcept
{
    const double top = (std::abs(p) + n * std::abs(d)) * (1.0 + 0x1p-40);
    if (!(top >= 0x1p-60 && top < 0x1p60))
        return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &top, sizeof bits);
    const int e = (int) ((bits >> 52) & 0x7ff) - 1022;   // top < 2^e
    const uint64_t scaleBits = (uint64_t) (1023 + 53 - e) << 52;
    double scale = 0.0;   // 2^(53 - e): the grid's spacing becomes 1
    std::memcpy(&scale, &scaleBits, sizeof scale);
    // below 2^53 after scaling, so the integer conversion is exact where the value is whole
    const auto onGrid = [scale](double x) {
        const double q = x * scale;
        return q == (double) (int64_t) q;
    };
    return onGrid(p) && onGrid(d);
}

// All the sums stay in p's binade [2^e, 2^(e+1)) (d > 0): its doubles are the multiples of its
// ulp u, so each sum rounds to the previous one plus d rounded to a multiple of u, the same
// amount every time, unless d lies half way between two multiples (a tie goes by each sum's
// parity). Then k × step stays below 2^e and is a whole number of ulps below 2^52: exact.
inline bool sumsInOneBinade(double p, double d, int n, double& step) noexcept
{
    if (!(p >= 0x1p-1000 && p < 0x1p1000 && d > 0.0))
        return false;
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits &= 0x7ff0000000000000ull;
    double low;
    std::memcpy(&low, &bits, sizeof low);   // 2^e
    const double u = low * 0x1p-52;
    const double m = d / u;                 // exact: a power of two apart
    if (!(m < 0x1p51))
        return false;
    const double whole = (m + 0x1p52) - 0x1p52;   // nearest whole number, ties to even
    if (whole - m == 0.5 || m - whole == 0.5)
        return false;
    step = whole * u;
    // the last sum before rounding lies below p + n × step + u / 2: below 2^(e+1) - u / 2 it
    // cannot round up into the next binade (with room for the rounding of this test)
    return p + n * step + 4.0 * u < 2.0 * low;
}

// Whether n sums of d from p are p + k × step exactly (k = 1..n), and that step.
inline bool evenSums(double p, double d, int n, double& step) noexcept
{
    if (sumsOnGrid(p, d, n))
    {
        step = d;
        return true;
    }
    return sumsInOneBinade(p, d, n, step);
}
} // namespace mvx::dsp
