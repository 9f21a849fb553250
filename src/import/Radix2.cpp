/*
 * Runs the butterfly stages of a radix-2 transform in place, over complex values stored as
 * alternating real and imaginary parts. The input must already be in bit-reversed order and the
 * result comes out in natural order, unscaled. Stages go from the shortest butterflies to the
 * longest, and each step first gathers its twiddles from one shared table into the caller's
 * scratch. Where the CPU has AVX2 a vector path does this, otherwise plain loops do.
 */
#include "import/Radix2.h"
#include "import/WideComplex.h"
#include "processor/model/CpuFeatures.h"

#include <cstring>

namespace mvx::fft
{
namespace
{
// Packs every step-th table entry side by side, so the butterfly loops read twiddles in sequence.
// For n = 16 and len = 8 the step is 2 and entries 0, 2, 4, 6 are taken. A sign of -1 conjugates
// them, which reverses the transform's direction.
template <typename T>
void gatherTwiddles(int64_t half, int64_t step, const std::complex<T>* twiddle, T sign, T* scratch) noexcept
{
    for (int64_t k = 0; k < half; ++k)
    {
        const std::complex<T> t = twiddle[(size_t) (k * step)];
        scratch[2 * k] = t.real();
        scratch[2 * k + 1] = sign * t.imag();
    }
}

// n and len count complex values while x and w are indexed in scalars, hence the factors of 2.
// Both inputs are read before either output is written, since the results replace them.
template <typename T>
inline void butterflies(T* x, int64_t n, int64_t len, const T* w) noexcept
{
    const int64_t half = len / 2;
    for (int64_t i = 0; i < n; i += len)
    {
        T* a = x + 2 * i;
        T* b = x + 2 * (i + half);
        for (int64_t k = 0; k < half; ++k)
        {
            const T br = b[2 * k], bi = b[2 * k + 1];
            const T wr = w[2 * k], wi = w[2 * k + 1];
            const T vr = br * wr - bi * wi;
            const T vi = br * wi + bi * wr;
            const T ur = a[2 * k], ui = a[2 * k + 1];
            a[2 * k] = ur + vr;
            a[2 * k + 1] = ui + vi;
            b[2 * k] = ur - vr;
            b[2 * k + 1] = ui - vi;
        }
    }
}

template <typename T>
void scalarStages(T* x, int64_t n, const std::complex<T>* twiddle, T sign, T* scratch) noexcept
{
    // The order is fixed: each stage joins pairs of half-size transforms finished by the stage
    // before. For n = 8, len runs 2, 4, 8 with table steps 4, 2, 1.
    for (int64_t len = 2; len <= n; len <<= 1)
    {
        gatherTwiddles(len / 2, n / len, twiddle, sign, scratch);
        butterflies(x, n, len, scratch);
    }
}

#if defined(__x86_64__)
using wide::Double4;
using wide::Float8;
using wide::times;

// Butterflies of one stage, a vector of V (several complex values) at a time, for half at
// least the number of complex values a vector holds.
template <typename T, typename V>
__attribute__((target("avx2"), always_inline)) inline void wideButterflies(T* x, int64_t n, int64_t half,
                                                                           const T* scratch) noexcept
{
    // Counts scalars, not complex values: 4 for Double4, 8 for Float8. A smaller half would let
    // the vector at a run over into b.
    constexpr int64_t lanes = (int64_t) (sizeof(V) / sizeof(T));
    for (int64_t i = 0; i < n; i += 2 * half)
    {
        T* a = x + 2 * i;
        T* b = a + 2 * half;
        T* const end = b;
        for (const T* w = scratch; a < end; a += lanes, b += lanes, w += lanes)
        {
            V bv, wv, av;
            std::memcpy(&bv, b, sizeof bv);
            std::memcpy(&wv, w, sizeof wv);
            std::memcpy(&av, a, sizeof av);
            const V v = times(bv, wv);
            const V sum = av + v, difference = av - v;
            std::memcpy(a, &sum, sizeof sum);
            std::memcpy(b, &difference, sizeof difference);
        }
    }
}

// Two stages in one pass over the data, half and 2 half: each butterfly of the second reads
// the first's results, as when the stages run one after the other, so every value is the same;
// the data is loaded and stored once for both. scratch holds the second stage's twiddles; the
// first stage's twiddle k is the second's 2k.
__attribute__((target("avx2"), always_inline)) inline void twoStages(double* x, int64_t n, int64_t half,
                                                                  const double* w2) noexcept
{
    // A block is four quarters of half values. The first stage pairs p0 with p1 and p2 with p3,
    // the second p0 with p2 and p1 with p3.
    for (int64_t i = 0; i < n; i += 4 * half)
    {
        double* p0 = x + 2 * i;
        double* p1 = p0 + 2 * half;
        double* p2 = p1 + 2 * half;
        double* p3 = p2 + 2 * half;
        // Each vector holds two complex values, so half must be even.
        for (int64_t k = 0; k < half; k += 2)
        {
            Double4 a0, a1, a2, a3, lo, hi, upper, lower;
            std::memcpy(&a0, p0 + 2 * k, sizeof a0);
            std::memcpy(&a1, p1 + 2 * k, sizeof a1);
            std::memcpy(&a2, p2 + 2 * k, sizeof a2);
            std::memcpy(&a3, p3 + 2 * k, sizeof a3);
            std::memcpy(&lo, w2 + 4 * k, sizeof lo);
            std::memcpy(&hi, w2 + 4 * k + 4, sizeof hi);
            // The second stage's upper half spans p0 and p1, so an element of p1 has index k +
            // half there and needs its own twiddles.
            std::memcpy(&upper, w2 + 2 * k, sizeof upper);
            std::memcpy(&lower, w2 + 2 * (k + half), sizeof lower);
            // lo and hi hold entries 2k to 2k + 3; keeping 2k and 2k + 2 gives the first stage's
            // twiddles k and k + 1.
            const Double4 w1 = __builtin_shufflevector(lo, hi, 0, 1, 4, 5);
            const Double4 v1 = times(a1, w1), v3 = times(a3, w1);
            const Double4 b0 = a0 + v1, b1 = a0 - v1, b2 = a2 + v3, b3 = a2 - v3;
            const Double4 u2 = times(b2, upper), u3 = times(b3, lower);
            const Double4 c0 = b0 + u2, c2 = b0 - u2, c1 = b1 + u3, c3 = b1 - u3;
            std::memcpy(p0 + 2 * k, &c0, sizeof c0);
            std::memcpy(p1 + 2 * k, &c1, sizeof c1);
            std::memcpy(p2 + 2 * k, &c2, sizeof c2);
            std::memcpy(p3 + 2 * k, &c3, sizeof c3);
        }
    }
}

__attribute__((target("avx2"))) void wideStages(double* x, int64_t n, const std::complex<double>* twiddle,
                                                double sign, double* scratch) noexcept
{
    if (n >= 2)
    {
        // the first stage: one butterfly a vector, its a and b side by side
        gatherTwiddles(1, n / 2, twiddle, sign, scratch);
        const Double4 wr = { scratch[0], scratch[0], scratch[0], scratch[0] };
        const Double4 wi = { scratch[1], scratch[1], scratch[1], scratch[1] };
        for (double* p = x; p < x + 2 * n; p += 4)
        {
            Double4 ab;
            std::memcpy(&ab, p, sizeof ab);
            const Double4 bb = __builtin_shufflevector(ab, ab, 2, 3, 2, 3);
            const Double4 swapped = __builtin_shufflevector(ab, ab, 3, 2, 3, 2);
            const Double4 aa = __builtin_shufflevector(ab, ab, 0, 1, 0, 1);
            const Double4 pr = bb * wr, q = swapped * wi;
            // Lanes 0 and 2 take the real part br wr - bi wi, lanes 1 and 3 the imaginary part bi
            // wr + br wi, so v holds the product twice, once for the sum and once for the
            // difference.
            const Double4 v = __builtin_shufflevector(pr - q, pr + q, 0, 5, 2, 7);
            const Double4 out = __builtin_shufflevector(aa + v, aa - v, 0, 1, 6, 7);
            std::memcpy(p, &out, sizeof out);
        }
    }
    int64_t half = 2;
    for (; 4 * half <= n; half *= 4)
    {
        gatherTwiddles(2 * half, n / (4 * half), twiddle, sign, scratch);
        twoStages(x, n, half, scratch);
    }
    // One stage is left over when the number after the first is odd. For n = 16 the pair covers
    // len 4 and 8, and len 16 runs here; for n = 8 nothing remains.
    if (2 * half <= n)
    {
        gatherTwiddles(half, n / (2 * half), twiddle, sign, scratch);
        wideButterflies<double, Double4>(x, n, half, scratch);
    }
}

__attribute__((target("avx2"))) void wideStages(float* x, int64_t n, const std::complex<float>* twiddle, float sign,
                                                float* scratch) noexcept
{
    for (int64_t len = 2; len <= n; len <<= 1)
    {
        const int64_t half = len / 2;
        gatherTwiddles(half, n / len, twiddle, sign, scratch);
        // A Float8 holds four complex values, so the stages with half 1 and 2 use the scalar loop.
        if (half >= 4)
            wideButterflies<float, Float8>(x, n, half, scratch);
        else
            butterflies(x, n, len, scratch);
    }
}

#endif
} // namespace

namespace detail
{
void radix2StagesScalar(double* x, int64_t n, const std::complex<double>* twiddle, double sign, double* scratch) noexcept
{
    scalarStages(x, n, twiddle, sign, scratch);
}

void radix2StagesScalar(float* x, int64_t n, const std::complex<float>* twiddle, float sign, float* scratch) noexcept
{
    scalarStages(x, n, twiddle, sign, scratch);
}
} // namespace detail

namespace
{
template <typename T>
void anyStages(T* x, int64_t n, const std::complex<T>* twiddle, T sign, T* scratch) noexcept
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return wideStages(x, n, twiddle, sign, scratch);
#endif
    scalarStages(x, n, twiddle, sign, scratch);
}
} // namespace

// n must be a power of two. x holds 2n scalars, twiddle at least n / 2 entries, and scratch room
// for n scalars, the twiddles of the longest stage.
void radix2Stages(double* x, int64_t n, const std::complex<double>* twiddle, double sign, double* scratch) noexcept
{
    anyStages(x, n, twiddle, sign, scratch);
}

void radix2Stages(float* x, int64_t n, const std::complex<float>* twiddle, float sign, float* scratch) noexcept
{
    anyStages(x, n, twiddle, sign, scratch);
}
} // namespace mvx::fft
