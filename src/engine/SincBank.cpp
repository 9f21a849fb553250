#include "engine/SincBank.h"
#include <cmath>
#include <memory>

namespace mvx::dsp
{
namespace
{
double besselI0(double x)
{
    const double q = x * x / 4.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 200; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

struct Banks
{
    SincBank high { 32, 512, 10.0, 0.88, 1.0442737824274138, 16.0 };
    SincBank ultra { 64, 1024, 12.2, 0.965, 1.029302236643492, 8.0 };
};

const Banks& banks()
{
    // Built on first use (high first), destroyed at exit.
    static const Banks instance;
    return instance;
}
} // namespace

SincBank::SincBank(int T, int P, double b, double c, double q, double M) : beta(b)
{
    struct LevelSpec { int taps, phases; double ratio, maxRatio; };
    std::vector<LevelSpec> specs;
    specs.push_back({ T, P, 1.0, 1.000000001 });
    for (int k = 1; k <= 399; ++k)
    {
        double r = std::pow(q, (double) k);
        const bool last = r >= 0.999 * M;
        if (last)
            r = M;
        const int taps = std::max(4, 4 * (int) std::ceil(r * T / 4.0 - 1e-9));
        const int phases = std::max(32, (int) std::ceil(P / r));
        specs.push_back({ taps, phases, r, r });
        if (last)
            break;
    }

    size_t total = 0;
    for (auto& s : specs)
        total += (size_t) (s.phases + 1) * (size_t) s.taps;
    coefficients.assign(total, 0.0f);

    const double i0Beta = besselI0(beta);
    const double pi = 3.14159265358979323846;
    std::vector<double> row;
    size_t offset = 0;
    for (auto& s : specs)
    {
        SincTable t;
        t.taps = s.taps;
        t.centre = s.taps / 2 - 1;
        t.phases = s.phases;
        t.maxRatio = s.maxRatio;
        t.cutoff = c / s.ratio;
        const double fc = t.cutoff;
        const double half = s.taps / 2.0;
        row.assign((size_t) s.taps, 0.0);
        for (int l = 0; l <= s.phases; ++l)
        {
            const double f = (double) l / (double) s.phases;
            double sum = 0.0;
            for (int j = 0; j < s.taps; ++j)
            {
                const double x = j - t.centre - f;
                const double a = pi * fc * x;
                const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
                const double u = x / half;
                const double w = std::abs(u) < 1.0 ? besselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta : 0.0;
                row[(size_t) j] = sinc * fc * w;
                sum += row[(size_t) j];
            }
            float* out = coefficients.data() + offset + (size_t) l * (size_t) s.taps;
            for (int j = 0; j < s.taps; ++j)
                out[j] = (float) (row[(size_t) j] / sum);
        }
        t.table = coefficients.data() + offset;
        offset += (size_t) (s.phases + 1) * (size_t) s.taps;
        maxTaps = std::max(maxTaps, s.taps);
        levels.push_back(t);
    }
}

const SincBank& SincBank::get(Kind kind)
{
    return kind == Kind::high ? banks().high : banks().ultra;
}

const SincTable& SincBank::levelFor(double step) const noexcept
{
    const double d = std::abs(step);
    const size_t last = levels.size() - 1;
    size_t lo = 0, hi = last;   // first index in [0, last) with maxRatio >= d, else last
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        if (levels[mid].maxRatio >= d)
            hi = mid;
        else
            lo = mid + 1;
    }
    return levels[lo];
}

Interp chooseInterp(int quality, double step) noexcept
{
    Interp in;
    if (quality < 1)
        return in;
    const SincBank& bank = SincBank::get(quality == 1 ? SincBank::Kind::high : SincBank::Kind::ultra);
    in.level = &bank.levelFor(step);
    in.taps = in.level->taps;
    in.centre = in.level->centre;
    in.exact = step == 1.0;
    return in;
}
} // namespace mvx::dsp
