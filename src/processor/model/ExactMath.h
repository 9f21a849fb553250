#pragma once
// Elementary functions whose results depend on nothing but their arguments: built from IEEE
// additions, multiplications and divisions in round-to-nearest, with no fused multiply-adds
// (compiled with contraction off), so every machine and every build gives the same bits. The C
// library picks other code on other processors (its FMA variants, another version), and its
// results then differ in the last bit now and then; the built-in samples and the analysis of them
// must not. Results are within 0.5002 ulp of the exact value for finite arguments (tests compare
// them with quad precision), so they are almost always the correctly rounded double. The special
// values (infinities, NaN, signed zeros, overflow and underflow) are those of the C library.
#include <complex>
#include <cstddef>

namespace mvx::exact
{
double sin(double x) noexcept;
double cos(double x) noexcept;
void sincos(double x, double& sine, double& cosine) noexcept;
// n values at once, each the bits of the call for one (two at a time); x may be an output
void sin(const double* x, double* sine, size_t n) noexcept;
void sincos(const double* x, double* sine, double* cosine, size_t n) noexcept;
void exp(const double* x, double* y, size_t n) noexcept;
double tan(double x) noexcept;
double exp(double x) noexcept;
double log(double x) noexcept;
double log2(double x) noexcept;
double log10(double x) noexcept;
double pow(double x, double y) noexcept;
double tanh(double x) noexcept;

// rho e^(i theta), as std::polar forms it from the cosine and the sine
inline std::complex<double> polar(double rho, double theta) noexcept
{
    double s, c;
    sincos(theta, s, c);
    return { rho * c, rho * s };
}

// Float arguments would widen silently; the callers say which precision they mean.
float sin(float) = delete;
float cos(float) = delete;
float tan(float) = delete;
float exp(float) = delete;
float log(float) = delete;
float log2(float) = delete;
float log10(float) = delete;
float tanh(float) = delete;
} // namespace mvx::exact
