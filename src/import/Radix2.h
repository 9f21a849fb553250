#pragma once
// The butterfly stages of an in-place radix-2 transform over interleaved complex values, shared
// by the analysis FFT and the periodic tones' renderer. Each stage's twiddles are gathered into
// one run first, so the butterflies read them in order, and the products are spelled out as the
// complex multiply computes them for finite values: the results are those of the plain
// std::complex loop to the bit, without its NaN recovery branch.
#include <complex>
#include <cstdint>

namespace mvx::fft
{
// x: n complex values (2n T's) already in bit-reversed order; twiddle: the n / 2 entries of the
// full-size table, their imaginary parts taken times sign; scratch: room for n T's.
template <typename T>
void radix2Stages(T* x, int64_t n, const std::complex<T>* twiddle, T sign, T* scratch) noexcept
{
    for (int64_t len = 2; len <= n; len <<= 1)
    {
        const int64_t half = len / 2, step = n / len;
        for (int64_t k = 0; k < half; ++k)
        {
            const std::complex<T> t = twiddle[(size_t) (k * step)];
            scratch[2 * k] = t.real();
            scratch[2 * k + 1] = sign * t.imag();
        }
        for (int64_t i = 0; i < n; i += len)
        {
            T* a = x + 2 * i;
            T* b = x + 2 * (i + half);
            for (int64_t k = 0; k < half; ++k)
            {
                const T br = b[2 * k], bi = b[2 * k + 1];
                const T wr = scratch[2 * k], wi = scratch[2 * k + 1];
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
}
} // namespace mvx::fft
