#include "engine/fx/DelayLine.h"
#include <algorithm>
#include <cmath>

namespace mvx::fx
{
namespace
{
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
        for (int j = 0; j < 16; ++j)
            t.rows[r][j] = (float) (h[j] / sum);
    }
}

const SincTable& SincTable::get()
{
    static const SincTable* table = [] {
        static SincTable t;
        make(t);
        return &t;
    }();
    return *table;
}

void DelayLine::allocate(int samples)
{
    size = std::max(samples, 32);
    buffer.assign((size_t) size + 16, 0.0f);
    writePos = filled = 0;
}

void DelayLine::clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writePos = filled = 0;
}

float DelayLine::readSinc(float delay) const noexcept
{
    const auto& table = SincTable::get();
    float d = std::min(std::max(delay, 8.0f), (float) (size - 10));
    const int i = (int) d;
    const float f = d - (float) i;
    int p = std::min((int) (256.0f * f), 255);
    const float t = 256.0f * f - (float) p;
    const float* ra = table.rows[p];
    const float* rb = table.rows[p + 1];
    // A + (B - A) t with A, B the two rows' sums, folded into one row; four partial sums
    float h[16];
    for (int k = 0; k < 16; ++k)
        h[k] = ra[k] + (rb[k] - ra[k]) * t;
    float acc[4] = {};
    if (i + 8 <= filled)
    {
        // tap k is the sample i + 8 - k samples ago: tap 0 is the oldest, the run goes forwards
        int start = writePos - (i + 8);
        if (start < 0)
            start += size;
        const float* run = buffer.data() + start;
        for (int k = 0; k < 16; k += 4)
            for (int j = 0; j < 4; ++j)
                acc[j] += h[k + j] * run[k + j];
    }
    else
    {
        for (int k = 0; k < 16; k += 4)
            for (int j = 0; j < 4; ++j)
                acc[j] += h[k + j] * read(i + 8 - k - j);
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}
} // namespace mvx::fx
