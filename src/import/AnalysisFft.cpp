#include "import/AnalysisDetail.h"
#include "import/Radix2.h"
#include "import/WideComplex.h"
#include "processor/model/CpuFeatures.h"

#include <algorithm>
#include <cstring>

namespace mvx::analysis::detail
{
namespace
{
constexpr int64_t kMaxFftSize = int64_t(1) << 30;

int64_t powerOfTwoAtLeast(int64_t n, int64_t smallest) noexcept
{
    n = std::min(n, kMaxFftSize);
    int64_t size = smallest;
    while (size < n)
        size <<= 1;
    return size;
}
} // namespace

template <typename T>
Fft<T>::Fft(int64_t size) : n(powerOfTwoAtLeast(size, 2))
{
    twiddle.resize((size_t) (n / 2));
    const double step = -2.0 * M_PI / (double) n;
    for (int64_t k = 0; k < n / 2; ++k)
    {
        double s, c;
        exact::sincos(step * (double) k, s, c);
        twiddle[(size_t) k] = std::complex<T>((T) c, (T) s);
    }

    int bits = 0;
    while ((int64_t(1) << bits) < n)
        ++bits;
    reversal.resize((size_t) n);
    reversal[0] = 0;
    for (int64_t i = 1; i < n; ++i)
        reversal[(size_t) i] = (reversal[(size_t) (i >> 1)] >> 1) | ((uint32_t) (i & 1) << (bits - 1));
    for (int64_t i = 0; i < n; ++i)
        if (i < (int64_t) reversal[(size_t) i])
            swaps.push_back({ (uint32_t) i, reversal[(size_t) i] });
    stageTwiddle.resize((size_t) std::max<int64_t>(1, n / 2));
}

template <typename T>
void Fft<T>::transform(std::complex<T>* data, bool conjugate) const noexcept
{
    for (const auto& [i, j] : swaps)
        std::swap(data[i], data[j]);
    stages(data, conjugate, stageTwiddle.data());
}

template <typename T>
void Fft<T>::stages(std::complex<T>* data, bool conjugate, std::complex<T>* scratch) const noexcept
{
    fft::radix2Stages(reinterpret_cast<T*>(data), n, twiddle.data(), conjugate ? T(-1) : T(1),
                      reinterpret_cast<T*>(scratch));
}

template <typename T>
void Fft<T>::inverse(std::complex<T>* data) const noexcept
{
    transform(data, true);
    const T s = scale();
    for (int64_t i = 0; i < n; ++i)
        data[i] *= s;
}

template class Fft<double>;
template class Fft<float>;

RealPowerFft::RealPowerFft(int size)
    : n((int) powerOfTwoAtLeast(std::max(size, 1), 4)), half(n / 2), work((size_t) (n / 2)), split((size_t) (n / 2 + 1))
{
    const double step = -2.0 * M_PI / (double) n;
    for (int k = 0; k <= n / 2; ++k)
    {
        double s, c;
        exact::sincos(step * k, s, c);
        split[(size_t) k] = std::complex<float>((float) c, (float) s);
    }
}

namespace
{
// Bin k of the power spectrum from the half-size transform z: the even and odd parts, the odd
// one turned by -i/2 and the split twiddle, all products spelled out as the complex multiply
// computes them for finite values (no NaN recovery branch, even the products with 0).
inline float splitPower(std::complex<float> z, std::complex<float> zc, std::complex<float> s) noexcept
{
    const float hr = 0.0f, hi = -0.5f;
    const float er = (z.real() + zc.real()) * 0.5f, ei = (z.imag() + zc.imag()) * 0.5f;
    const float dr = z.real() - zc.real(), di = z.imag() - zc.imag();
    const float orr = dr * hr - di * hi, oi = dr * hi + di * hr;
    const float xr = er + (s.real() * orr - s.imag() * oi), xi = ei + (s.real() * oi + s.imag() * orr);
    return xr * xr + xi * xi;
}

#if defined(__x86_64__)
// splitPower of the bins k..k+3 for k = 1, 5, 9 ... while k + 3 < h, lane by lane the same
// operations; returns the first bin not done.
__attribute__((target("avx2"))) int splitPowersWide(const std::complex<float>* work, const std::complex<float>* split,
                                                    int h, float* output) noexcept
{
    using wide::Float8;
    const Float8 half = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    const Float8 turn = { 0.0f, -0.5f, 0.0f, -0.5f, 0.0f, -0.5f, 0.0f, -0.5f };
    const Float8 conjugate = { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
    int k = 1;
    for (; k + 3 < h; k += 4)
    {
        Float8 z, mirrored, s;
        std::memcpy(&z, work + k, sizeof z);
        std::memcpy(&mirrored, work + (h - k - 3), sizeof mirrored);
        std::memcpy(&s, split + k, sizeof s);
        // work[h - k], work[h - k - 1] ... conjugated (times -1 is the exact negation)
        const Float8 zc = __builtin_shufflevector(mirrored, mirrored, 6, 7, 4, 5, 2, 3, 0, 1) * conjugate;
        const Float8 even = (z + zc) * half;
        const Float8 odd = wide::times(z - zc, turn);
        const Float8 x = even + wide::times(odd, s);
        const Float8 squares = x * x;
        const Float8 sums = __builtin_shufflevector(squares, squares, 0, 2, 4, 6, 0, 2, 4, 6)
                            + __builtin_shufflevector(squares, squares, 1, 3, 5, 7, 1, 3, 5, 7);
        std::memcpy(output + k, &sums, 4 * sizeof(float));
    }
    return k;
}
#endif
} // namespace

void RealPowerFft::power(const float* input, float* output) noexcept
{
    // Pack even samples as real and odd as imaginary parts, transform at half size, then split.
    const int h = n / 2;
    for (int k = 0; k < h; ++k)
        work[(size_t) k] = std::complex<float>(input[2 * k], input[2 * k + 1]);
    half.forward(work.data());
    output[0] = splitPower(work[0], std::conj(work[0]), split[0]);
    int k = 1;
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        k = splitPowersWide(work.data(), split.data(), h, output);
#endif
    for (; k < h; ++k)
        output[k] = splitPower(work[(size_t) k], std::conj(work[(size_t) (h - k)]), split[(size_t) k]);
    output[h] = splitPower(work[0], std::conj(work[0]), split[(size_t) h]);
}
} // namespace mvx::analysis::detail
