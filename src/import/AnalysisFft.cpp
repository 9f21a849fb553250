#include "import/AnalysisDetail.h"
#include "import/Radix2.h"

#include <algorithm>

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
        twiddle[(size_t) k] = std::complex<T>((T) std::cos(step * (double) k), (T) std::sin(step * (double) k));

    int bits = 0;
    while ((int64_t(1) << bits) < n)
        ++bits;
    reversed.resize((size_t) n);
    reversed[0] = 0;
    for (int64_t i = 1; i < n; ++i)
        reversed[(size_t) i] = (reversed[(size_t) (i >> 1)] >> 1) | ((uint32_t) (i & 1) << (bits - 1));
    stageTwiddle.resize((size_t) std::max<int64_t>(1, n / 2));
}

template <typename T>
void Fft<T>::transform(std::complex<T>* data, bool conjugate) const noexcept
{
    for (int64_t i = 0; i < n; ++i)
    {
        const int64_t j = reversed[(size_t) i];
        if (i < j)
            std::swap(data[i], data[j]);
    }
    fft::radix2Stages(reinterpret_cast<T*>(data), n, twiddle.data(), conjugate ? T(-1) : T(1),
                      reinterpret_cast<T*>(stageTwiddle.data()));
}

template <typename T>
void Fft<T>::inverse(std::complex<T>* data) const noexcept
{
    transform(data, true);
    const T scale = T(1) / (T) n;
    for (int64_t i = 0; i < n; ++i)
        data[i] *= scale;
}

template class Fft<double>;
template class Fft<float>;

RealPowerFft::RealPowerFft(int size)
    : n((int) powerOfTwoAtLeast(std::max(size, 1), 4)), half(n / 2), work((size_t) (n / 2)), split((size_t) (n / 2 + 1))
{
    const double step = -2.0 * M_PI / (double) n;
    for (int k = 0; k <= n / 2; ++k)
        split[(size_t) k] = std::complex<float>((float) std::cos(step * k), (float) std::sin(step * k));
}

void RealPowerFft::power(const float* input, float* output) noexcept
{
    // Pack even samples as real and odd as imaginary parts, transform at half size, then split.
    const int h = n / 2;
    for (int k = 0; k < h; ++k)
        work[(size_t) k] = std::complex<float>(input[2 * k], input[2 * k + 1]);
    half.forward(work.data());
    // The complex products spelled out as the complex multiply computes them for finite values
    // (no NaN recovery branch), keeping even the products with 0: the same results to the bit.
    const float hr = 0.0f, hi = -0.5f;   // -i / 2
    for (int k = 0; k <= h; ++k)
    {
        const std::complex<float> z = work[(size_t) (k == h ? 0 : k)];
        const std::complex<float> zc = std::conj(work[(size_t) (k == 0 ? 0 : h - k)]);
        const float er = (z.real() + zc.real()) * 0.5f, ei = (z.imag() + zc.imag()) * 0.5f;
        const float dr = z.real() - zc.real(), di = z.imag() - zc.imag();
        const float orr = dr * hr - di * hi, oi = dr * hi + di * hr;
        const float sr = split[(size_t) k].real(), si = split[(size_t) k].imag();
        const float xr = er + (sr * orr - si * oi), xi = ei + (sr * oi + si * orr);
        output[k] = xr * xr + xi * xi;
    }
}
} // namespace mvx::analysis::detail
