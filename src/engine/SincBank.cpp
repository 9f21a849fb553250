#include "engine/SincBank.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace mvx::dsp
{
double besselI0(double x) noexcept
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

namespace
{
#if defined(__x86_64__)
typedef double Double4 __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));

// besselI0 of four arguments side by side in AVX (no FMA): each lane takes the same terms in
// the same order and stops where besselI0 alone would, so the values are the same.
__attribute__((target("avx2"))) void besselI0x4(const double* x, double* out) noexcept
{
    Double4 v;
    std::memcpy(&v, x, sizeof v);
    const Double4 q = v * v / 4.0;
    Double4 sum = { 1.0, 1.0, 1.0, 1.0 }, term = sum;
    Mask4 going = { -1, -1, -1, -1 };
    for (int k = 1; k <= 200; ++k)
    {
        const double kk = (double) k * (double) k;
        const Double4 nextTerm = term * (q / kk);
        const Double4 nextSum = sum + nextTerm;
        term = going ? nextTerm : term;
        sum = going ? nextSum : sum;
        going = going & ~(term < 1e-18 * sum);
        if (!(going[0] | going[1] | going[2] | going[3]))
            break;
    }
    std::memcpy(out, &sum, sizeof sum);
}

bool haveAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif
} // namespace

void besselI0Of(const double* x, double* out, int n) noexcept
{
    int j = 0;
#if defined(__x86_64__)
    static const bool wide = haveAvx2();
    if (wide)
        for (; j + 4 <= n; j += 4)
            besselI0x4(x + j, out + j);
#endif
    for (; j < n; ++j)
        out[j] = besselI0(x[j]);
}

namespace
{

// Rows l and P - l of one level for l in firstPair..endPair - 1: Kaiser-windowed sinc, each row scaled to unity gain at DC.
// Row P - l is row l mirrored wherever its tap offsets come out as the exact negatives of
// row l's (most of them): those coefficients are taken over instead of computed again, which
// gives the same values, since every step of the formula is odd or even in x.
void buildRows(const SincTable& t, int firstPair, int endPair, double beta, double i0Beta, float* out,
               std::vector<double>& scratch)
{
    const double pi = 3.14159265358979323846;
    const double fc = t.cutoff;
    const double half = t.taps / 2.0;
    const int taps = t.taps;
    scratch.assign((size_t) taps * 6, 0.0);
    double* rowA = scratch.data();
    double* offA = rowA + taps;
    double* rowB = offA + taps;
    double* offB = rowB + taps;
    double* windowArg = offB + taps;
    double* windowI0 = windowArg + taps;
    auto coefficient = [&](double x) {
        const double a = pi * fc * x;
        const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
        const double u = x / half;
        const double w = std::abs(u) < 1.0 ? besselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta : 0.0;
        return sinc * fc * w;
    };
    // coefficient() of a whole row of offsets, the window's Bessel sums four at a time
    auto coefficients = [&](const double* x, double* row) {
        for (int j = 0; j < taps; ++j)
        {
            const double u = x[j] / half;
            windowArg[j] = std::abs(u) < 1.0 ? beta * std::sqrt(1.0 - u * u) : 0.0;
        }
        besselI0Of(windowArg, windowI0, taps);
        for (int j = 0; j < taps; ++j)
        {
            const double a = pi * fc * x[j];
            const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            const double u = x[j] / half;
            const double w = std::abs(u) < 1.0 ? windowI0[j] / i0Beta : 0.0;
            row[j] = sinc * fc * w;
        }
    };
    auto store = [&](const double* row, int l) {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
            sum += row[j];
        float* dst = out + (size_t) l * (size_t) taps;
        for (int j = 0; j < taps; ++j)
            dst[j] = (float) (row[j] / sum);
    };
    for (int l = firstPair; l < endPair && 2 * l <= t.phases; ++l)
    {
        const double f = (double) l / (double) t.phases;
        for (int j = 0; j < taps; ++j)
            offA[j] = j - t.centre - f;
        coefficients(offA, rowA);
        store(rowA, l);
        const int m = t.phases - l;
        if (m == l)
            continue;
        const double g = (double) m / (double) t.phases;
        for (int j = 0; j < taps; ++j)
        {
            offB[j] = j - t.centre - g;
            const int mirror = taps - 1 - j;
            rowB[j] = offB[j] == -offA[mirror] ? rowA[mirror] : coefficient(offB[j]);
        }
        store(rowB, m);
    }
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

    std::vector<SincTable> built(specs.size());
    std::vector<size_t> offsets(specs.size());
    size_t offset = 0;
    for (size_t k = 0; k < specs.size(); ++k)
    {
        const auto& s = specs[k];
        SincTable& t = built[k];
        t.taps = s.taps;
        t.centre = s.taps / 2 - 1;
        t.phases = s.phases;
        t.maxRatio = s.maxRatio;
        t.cutoff = c / s.ratio;
        t.table = coefficients.data() + offset;
        offsets[k] = offset;
        offset += (size_t) (s.phases + 1) * (size_t) s.taps;
        maxTaps = std::max(maxTaps, s.taps);
    }

    // The rows are shared out among a few threads in pieces of about the same work (taps x
    // phases is about constant across levels); each coefficient is computed exactly as on one thread.
    constexpr int kPieces = 8;
    const double i0Beta = besselI0(beta);
    std::atomic<size_t> nextPiece { 0 };
    auto work = [&] {
        std::vector<double> scratch;
        for (size_t k = nextPiece++; k < built.size() * kPieces; k = nextPiece++)
        {
            const SincTable& t = built[k / kPieces];
            const int pairs = t.phases / 2 + 1;
            const int piece = (int) (k % kPieces);
            buildRows(t, pairs * piece / kPieces, pairs * (piece + 1) / kPieces, beta, i0Beta,
                      coefficients.data() + offsets[k / kPieces], scratch);
        }
    };
    const unsigned helpers = std::min(15u, std::max(1u, std::thread::hardware_concurrency()) - 1u);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < helpers; ++i)
    {
        try
        {
            pool.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break;   // no more threads: the calling thread does the rest
        }
    }
    work();
    for (auto& t : pool)
        t.join();
    levels = std::move(built);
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
