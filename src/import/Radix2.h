#pragma once
// The butterfly stages of an in-place radix-2 transform over interleaved complex values, shared
// by the analysis FFT and the periodic tones' renderer. Each stage's twiddles are gathered into
// one run first, so the butterflies read them in order, and the products are spelled out as the
// complex multiply computes them for finite values: the results are those of the plain
// std::complex loop to the bit, without its NaN recovery branch. Where the processor has AVX2,
// several butterflies run side by side with the same operations in the same order (no FMA), so
// the results do not depend on the machine.
#include <complex>
#include <cstdint>

namespace mvx::fft
{
// x: n complex values (2n T's) already in bit-reversed order; twiddle: the n / 2 entries of the
// full-size table, their imaginary parts taken times sign; scratch: room for n T's.
void radix2Stages(double* x, int64_t n, const std::complex<double>* twiddle, double sign, double* scratch) noexcept;
void radix2Stages(float* x, int64_t n, const std::complex<float>* twiddle, float sign, float* scratch) noexcept;

namespace detail
{
// The one-butterfly-at-a-time form, which the wide one matches; kept callable for tests.
void radix2StagesScalar(double* x, int64_t n, const std::complex<double>* twiddle, double sign, double* scratch) noexcept;
void radix2StagesScalar(float* x, int64_t n, const std::complex<float>* twiddle, float sign, float* scratch) noexcept;
} // namespace detail
} // namespace mvx::fft
