#pragma once
// Pitch measurement written for the tests, independent of the factory's own code: a plain
// radix-2 FFT, a YIN-style period search and a windowed spectral peak.
#include "import/SampleBuffer.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace probe
{
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    std::vector<std::complex<double>> w(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        w[k] = std::polar(1.0, -2 * M_PI * (double) k / (double) n);
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const size_t stride = n / len;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w[k * stride];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

inline std::vector<double> mono(const mvx::SampleBuffer& b, size_t start, size_t length)
{
    std::vector<double> x(length);
    const bool st = b.numChannels == 2 && b.right.size() >= b.left.size();
    for (size_t i = 0; i < length; ++i)
        x[i] = st ? 0.5 * ((double) b.left[start + i] + (double) b.right[start + i]) : (double) b.left[start + i];
    return x;
}

inline std::vector<double> leftOf(const mvx::SampleBuffer& b, size_t start, size_t length)
{
    return std::vector<double>(b.left.begin() + (long) start, b.left.begin() + (long) (start + length));
}

// Magnitude spectrum of a Hann-windowed segment zero-padded to `padded` points.
inline std::vector<double> spectrum(const std::vector<double>& x, size_t padded)
{
    std::vector<std::complex<double>> a(padded);
    for (size_t i = 0; i < x.size(); ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * (double) i / (double) x.size()));
    fft(a);
    std::vector<double> m(padded / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = std::abs(a[i]);
    return m;
}

// Frequency of the largest spectral peak between loHz and hiHz, refined by a parabola on log
// magnitudes.
inline double peakHz(const std::vector<double>& x, double rate, double loHz, double hiHz)
{
    size_t padded = 1;
    while (padded < 4 * x.size())
        padded <<= 1;
    const auto m = spectrum(x, padded);
    const double binHz = rate / (double) padded;
    size_t lo = std::max<size_t>(1, (size_t) (loHz / binHz)), hi = std::min(m.size() - 2, (size_t) (hiHz / binHz));
    size_t best = lo;
    for (size_t i = lo; i <= hi; ++i)
        if (m[i] > m[best])
            best = i;
    const double a = std::log(m[best - 1] + 1e-300), b = std::log(m[best] + 1e-300), c = std::log(m[best + 1] + 1e-300);
    const double denom = a - 2 * b + c;
    const double offset = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
    return ((double) best + offset) * binHz;
}

// For exactly one period of a looped table (a power-of-two length): every partial sits on a bin,
// so the loudest bin between loHz and hiHz is the loudest partial's exact frequency.
inline double loopPeakHz(const std::vector<double>& x, double rate, double loHz, double hiHz)
{
    std::vector<std::complex<double>> a(x.begin(), x.end());
    fft(a);
    const double binHz = rate / (double) x.size();
    size_t lo = std::max<size_t>(1, (size_t) std::ceil(loHz / binHz));
    const size_t hi = std::min(x.size() / 2 - 1, (size_t) (hiHz / binHz));
    size_t best = lo;
    for (size_t i = lo; i <= hi; ++i)
        if (std::abs(a[i]) > std::abs(a[best]))
            best = i;
    return (double) best * binHz;
}

// The fundamental period by the cumulative-mean-normalised difference (first dip below 0.15).
inline double periodHz(const std::vector<double>& x, double rate, double minHz)
{
    const size_t maxLag = std::min(x.size() / 2, (size_t) (rate / minHz));
    const size_t w = x.size() - maxLag;
    std::vector<double> d(maxLag + 1, 0.0);
    double running = 0;
    size_t pick = 0;
    for (size_t tau = 1; tau <= maxLag; ++tau)
    {
        double s = 0;
        for (size_t i = 0; i < w; ++i)
        {
            const double e = x[i] - x[i + tau];
            s += e * e;
        }
        running += s;
        d[tau] = running > 0 ? s * (double) tau / running : 1.0;
    }
    for (size_t tau = 2; tau < maxLag; ++tau)
        if (d[tau] < 0.15 && d[tau] <= d[tau - 1] && d[tau] <= d[tau + 1])
        {
            pick = tau;
            break;
        }
    if (pick == 0)
    {
        pick = 2;
        for (size_t tau = 2; tau < maxLag; ++tau)
            if (d[tau] < d[pick])
                pick = tau;
    }
    const double a = d[pick - 1], b = d[pick], c = d[pick + 1];
    const double denom = a - 2 * b + c;
    const double t = (double) pick + (denom != 0 ? 0.5 * (a - c) / denom : 0.0);
    return rate / t;
}

inline double cents(double hz, double refHz) { return 1200.0 * std::log2(hz / refHz); }
inline double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }
} // namespace probe
