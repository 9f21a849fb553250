#include "engine/WarpSplice.h"
#include "engine/Interpolation.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx::dsp
{
namespace
{
// Lags at a time of one search pass (the scores are kept for the refinement).
constexpr int kLagBatch = 256;

// Four lags at a time, each its own sums, so that the additions do not wait on each other.
void lagSumsPlain(const float* ref, const float* cand, int from, int step, int count, int length, int sumStep,
                  double* num, double* den) noexcept
{
    for (int u0 = 0; u0 < count; u0 += 4)
    {
        const int lanes = std::min(4, count - u0);
        const float* c = cand + from + u0 * step;
        double n[4] = { 0.0, 0.0, 0.0, 0.0 }, d[4] = { 0.0, 0.0, 0.0, 0.0 };
        if (lanes == 4)
            for (int j = 0; j < length; j += sumStep)
            {
                const double r = ref[j];
                for (int u = 0; u < 4; ++u)
                {
                    const double x = c[u * step + j];
                    n[u] += r * x;
                    d[u] += x * x;
                }
            }
        else   // the last few lags: only those in range are read
            for (int j = 0; j < length; j += sumStep)
            {
                const double r = ref[j];
                for (int u = 0; u < lanes; ++u)
                {
                    const double x = c[u * step + j];
                    n[u] += r * x;
                    d[u] += x * x;
                }
            }
        for (int u = 0; u < lanes; ++u)
        {
            num[u0 + u] = n[u];
            den[u0 + u] = d[u];
        }
    }
}

#if defined(__x86_64__)
using detail::Double4;
using detail::Lane4;

// Four candidate frames of lags k, k + step, k + 2 step, k + 3 step at offset j, as doubles.
template <bool contiguous>
__attribute__((target("avx2"))) inline Double4 lanes4(const float* c, int step) noexcept
{
    Lane4 x;
    if constexpr (contiguous)
        std::memcpy(&x, c, sizeof x);
    else
        x = Lane4 { c[0], c[step], c[2 * step], c[3 * step] };
    return __builtin_convertvector(x, Double4);
}

// The sums of 4 x groups lags from c, step apart, four lags to a vector: AVX2 without FMA, every
// lane multiplying and adding exactly as the plain loop does.
template <int groups, bool contiguous>
__attribute__((target("avx2"), always_inline)) inline void lagGroups(const float* ref, const float* c, int step,
                                                                     int length, int sumStep, double* num,
                                                                     double* den) noexcept
{
    Double4 n[groups] = {}, d[groups] = {};
    for (int j = 0; j < length; j += sumStep)
    {
        const double rj = ref[j];
        const Double4 r = { rj, rj, rj, rj };
        for (int g = 0; g < groups; ++g)
        {
            const Double4 x = lanes4<contiguous>(c + 4 * g * step + j, step);
            n[g] += r * x;
            d[g] += x * x;
        }
    }
    for (int g = 0; g < groups; ++g)
    {
        std::memcpy(num + 4 * g, &n[g], sizeof n[g]);
        std::memcpy(den + 4 * g, &d[g], sizeof d[g]);
    }
}

template <bool contiguous>
__attribute__((target("avx2"))) void lagSumsAvx2(const float* ref, const float* cand, int from, int step, int count,
                                                 int length, int sumStep, double* num, double* den) noexcept
{
    // sixteen lags (eight sums in flight) while they last: the additions' latency, not their
    // number, bounds the loop
    int u = 0;
    for (; u + 16 <= count; u += 16)
        lagGroups<4, contiguous>(ref, cand + from + u * step, step, length, sumStep, num + u, den + u);
    for (; u + 8 <= count; u += 8)
        lagGroups<2, contiguous>(ref, cand + from + u * step, step, length, sumStep, num + u, den + u);
    for (; u + 4 <= count; u += 4)
        lagGroups<1, contiguous>(ref, cand + from + u * step, step, length, sumStep, num + u, den + u);
    if (u < count)
        lagSumsPlain(ref, cand, from + u * step, step, count - u, length, sumStep, num + u, den + u);
}
#endif

// Lag of the first strictly greatest score ref . cand / |cand| over lags from..to (inclusive,
// step), the sums over every sumStep-th frame; fallback when none scores. The sums of the
// last batch stay in num/den (lags first .. first + count - 1).
int bestLag(const float* ref, const float* cand, int from, int to, int step, int length, int sumStep, int fallback,
            double* num, double* den, int& first, int& count) noexcept
{
    int best = fallback;
    double bestScore = -INFINITY;
    first = from;
    count = 0;
    for (int k = from; k <= to; k += kLagBatch * step)
    {
        first = k;
        count = std::min(kLagBatch, (to - k) / step + 1);
        lagSums(ref, cand, k, step, count, length, sumStep, num, den);
        for (int u = 0; u < count; ++u)
        {
            const double score = num[u] / std::sqrt(den[u] + 1e-12);
            if (score > bestScore)
            {
                bestScore = score;
                best = k + u * step;
            }
        }
    }
    return best;
}

// Normalised correlation of ref with cand at lag k, full sums: from the last pass's sums
// when it holds lag k (the same sums), else summed here.
double correlation(const float* ref, const float* cand, int k, int length, double refEnergy, const double* num,
                   const double* den, int first, int count) noexcept
{
    if (k >= first && k < first + count)
        return num[k - first] / std::sqrt(refEnergy * den[k - first] + 1e-30);
    double n = 0.0, d = 0.0;
    for (int j = 0; j < length; ++j)
    {
        const double c = cand[k + j];
        n += (double) ref[j] * c;
        d += c * c;
    }
    return n / std::sqrt(refEnergy * d + 1e-30);
}
} // namespace

void lagSums(const float* ref, const float* cand, int from, int step, int count, int length, int sumStep,
             double* num, double* den, bool wide) noexcept
{
#if defined(__x86_64__)
    if (wide && detail::useAvx2)
    {
        if (step == 1)
            lagSumsAvx2<true>(ref, cand, from, step, count, length, sumStep, num, den);
        else
            lagSumsAvx2<false>(ref, cand, from, step, count, length, sumStep, num, den);
        return;
    }
#endif
    (void) wide;
    lagSumsPlain(ref, cand, from, step, count, length, sumStep, num, den);
}

namespace
{
bool sameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameSearch(const SpliceMemo& m, const Voice& v, double pos, double t, long s, long length) noexcept
{
    return sameBits(m.pos, pos) && sameBits(m.t, t) && m.s == s && m.length == length && m.src.left == v.src.left
           && m.src.right == v.src.right && m.src.frames == v.src.frames && m.src.stereo == v.src.stereo
           && m.map == v.map;
}

double searchSplice(Voice& v, WarpCtx& ctx, const Grain& current, double t, long s, long length) noexcept;
} // namespace

double spliceTarget(Voice& v, WarpCtx& ctx, const Grain& current, double t, long s, long length) noexcept
{
    // the search reads only the source, its map and these values
    for (int k = 0; k < ctx.spliceMemoCount; ++k)
        if (sameSearch(ctx.spliceMemos[k], v, current.pos, t, s, length))
            return ctx.spliceMemos[k].result;
    const double result = searchSplice(v, ctx, current, t, s, length);
    SpliceMemo& m = ctx.spliceMemos[ctx.spliceMemoNext];
    m.src = v.src;
    m.map = v.map;
    m.pos = current.pos;
    m.t = t;
    m.s = s;
    m.length = length;
    m.result = result;
    ctx.spliceMemoNext = (ctx.spliceMemoNext + 1) % WarpCtx::kSpliceMemos;
    ctx.spliceMemoCount = std::min(ctx.spliceMemoCount + 1, WarpCtx::kSpliceMemos);
    return result;
}

namespace
{
double searchSplice(Voice& v, WarpCtx& ctx, const Grain& current, double t, long s, long length) noexcept
{
    const long lagRange = std::min(s, 2048L);
    if (lagRange < 1 || 2 * (lagRange + length) > kWarpScratch || ctx.spectralScratch == nullptr)
        return t;
    const int B = (int) lagRange;
    const int L = (int) length;
    float* ref = ctx.spectralScratch;
    float* cand = ref + L;
    const long p0 = std::lround(current.pos);
    monoSpan(v, p0, L, ref);
    double refEnergy = 0.0;
    for (int j = 0; j < L; ++j)
        refEnergy += (double) ref[j] * ref[j];
    if (refEnergy < 1e-10)
        return t;   // silence: nothing to match
    const long c0 = std::lround(t) - B;
    monoSpan(v, c0, 2 * B + L, cand);

    double num[kLagBatch], den[kLagBatch];
    int first = 0, count = 0;
    int best;
    if (s >= 96)
    {
        const int q = std::max(B / 48, 1);
        // The coarse pass on decimated copies, where its lags lie side by side: lag 1 + n q at
        // frame j = m q reads cand[1 + (n + m) q] (the same products in the same order).
        const int lags = (2 * B - 2) / q + 1;
        const int refCount = (L + q - 1) / q;
        const int candCount = lags + refCount - 1;
        if (2 * B + 2 * L + refCount + candCount <= kWarpScratch)
        {
            float* refD = cand + 2 * B + L;
            float* candD = refD + refCount;
            for (int m = 0; m < refCount; ++m)
                refD[m] = ref[m * q];
            for (int p = 0; p < candCount; ++p)
                candD[p] = cand[1 + p * q];
            const int n = bestLag(refD, candD, 0, lags - 1, 1, refCount, 1, -1, num, den, first, count);
            best = n < 0 ? B : 1 + n * q;
        }
        else
            best = bestLag(ref, cand, 1, 2 * B - 1, q, L, q, B, num, den, first, count);
        best = bestLag(ref, cand, std::max(best - q, 1), std::min(best + q, 2 * B - 1), 1, L, 1, best, num, den,
                       first, count);
    }
    else
        best = bestLag(ref, cand, 1, 2 * B - 1, 1, L, 1, B, num, den, first, count);

    double delta = 0.0;
    if (best >= 1 && best < 2 * B)
    {
        const double nm = correlation(ref, cand, best - 1, L, refEnergy, num, den, first, count);
        const double n0 = correlation(ref, cand, best, L, refEnergy, num, den, first, count);
        const double np = correlation(ref, cand, best + 1, L, refEnergy, num, den, first, count);
        if (n0 < 0.999999999 && n0 >= nm && n0 >= np)
        {
            const double w = n0 > 0.0 ? (nm + np) / (2.0 * n0) : 2.0;
            if (n0 > 0.0 && std::abs(w) < 0.999)
            {
                // the peak of a cosine through the three points
                const double theta = std::acos(w);
                delta = std::atan2(np - nm, 2.0 * n0 * std::sin(theta)) / theta;
            }
            else
            {
                const double d = nm - 2.0 * n0 + np;
                if (d < 0.0)
                    delta = 0.5 * (nm - np) / d;
            }
            delta = std::clamp(delta, -0.5, 0.5);
        }
    }
    return (double) c0 + best + delta + (current.pos - (double) p0);
}
} // namespace
} // namespace mvx::dsp
