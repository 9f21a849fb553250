/*
 * Builds the shared interpolation table once and sizes or zeroes the sample buffers that are read
 * through it.
 */
#include "engine/fx/DelayLine.h"
#include <algorithm>
#include <cmath>

namespace mvx::fx
{
namespace
{
// Sums the power series of the Bessel function I0 until a term no longer matters.
double besselI0(double y)
{
    double sum = 1.0, term = 1.0;
    const double h = y * 0.5;
    for (int j = 1; j < 500; ++j)
    {
        term *= (h / j) * (h / j);
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}
} // namespace

void SincTable::make(SincTable& t)
{
    const double pi = 3.14159265358979323846;
    const double i0of7 = besselI0(7.0);
    // Row 256, a full sample of shift, lets readSinc blend row p with p + 1 even at p = 255.
    for (int r = 0; r <= 256; ++r)
    {
        const double f = r / 256.0;
        double h[16], sum = 0.0;
        for (int j = 0; j < 16; ++j)
        {
            const double x = j - 8 + f;
            const double u = x / 8.0;
            const double w = std::abs(u) < 1.0 ? besselI0(7.0 * std::sqrt(1.0 - u * u)) / i0of7 : 0.0;
            const double s = std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
            h[j] = w * s;
            sum += h[j];
        }
        // Scaling the taps to sum to 1 keeps a constant signal's level the same at every fraction.
        for (int j = 0; j < 16; ++j)
            t.rows[r][j] = (float) (h[j] / sum);
    }
}

const SincTable& SincTable::get()
{
    // The first call builds the table, so allocate fetches it off the audio thread.
    static const SincTable* table = [] {
        static SincTable t;
        make(t);
        return &t;
    }();
    return *table;
}

void DelayLine::allocate(int samples)
{
    sinc = &SincTable::get();
    size = std::max(samples, 32);
    buffer.assign((size_t) size + 16, 0.0f);
    writePos = filled = 0;
}

void DelayLine::clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writePos = filled = 0;
}
} // namespace mvx::fx
