// Plain playback: runs of samples whose reads take their taps straight from the buffer and need
// none of the per-sample rules, and the per-sample path for the rest.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include "engine/StepSums.h"
#include "processor/model/CpuFeatures.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mvx
{
namespace
{
using dsp::detail::Lane4;
using dsp::detail::load4;
using dsp::detail::store4;
using Mask4 = dsp::detail::Int4;

// Square roots of four lanes (each the correctly rounded one, as std::sqrt's).
inline Lane4 sqrt4(Lane4 x) noexcept
{
#if defined(__x86_64__)
    return __builtin_ia32_sqrtps(x);
#else
    return Lane4 { std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3]) };
#endif
}

// Four cubic reads at once, one per lane: rows[j] points at the four taps of read j. The same
// operations in the same order as detail::cubic, so each lane is the scalar result.
inline Lane4 cubic4(const float* const* rows, Lane4 f) noexcept
{
    Lane4 y0 = load4(rows[0]), y1 = load4(rows[1]), y2 = load4(rows[2]), y3 = load4(rows[3]);
    dsp::detail::transpose4(y0, y1, y2, y3);   // lane j of y_k: tap k of read j
    const Lane4 c1 = 0.5f * (y2 - y0);
    const Lane4 c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const Lane4 c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    return ((c3 * f + c2) * f + c1) * f + y1;
}

enum class Kernel { cubic, sinc, exactSinc };

#if defined(__x86_64__)
// The buffer positions base ± ps[q] of count plain reads (all within the buffer, below 2^31,
// so that 32-bit truncation is (long) a), their fractions and their first taps (none before
// the buffer's start): as the per-sample path finds them, two reads at a time.
template <bool reverse, bool stereo>
inline void tapRows(const double* ps, int count, double base, int32_t centre, const float* left, const float* right,
                    float* fr, const float** rowsL, const float** rowsR) noexcept
{
    const __m128d b2 = _mm_set1_pd(base);
    const __m128i c2 = _mm_set1_epi32(centre), zero = _mm_setzero_si128();
    const __m128i left2 = _mm_set1_epi64x((long long) (uintptr_t) left);
    const __m128i right2 = _mm_set1_epi64x((long long) (uintptr_t) right);
    int q = 0;
    for (; q + 2 <= count; q += 2)
    {
        const __m128d a = reverse ? _mm_sub_pd(b2, _mm_loadu_pd(ps + q)) : _mm_add_pd(b2, _mm_loadu_pd(ps + q));
        const __m128i i = _mm_cvttpd_epi32(a);
        _mm_storel_pi(reinterpret_cast<__m64*>(fr + q), _mm_cvtpd_ps(_mm_sub_pd(a, _mm_cvtepi32_pd(i))));
        const __m128i bytes = _mm_slli_epi64(_mm_unpacklo_epi32(_mm_sub_epi32(i, c2), zero), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowsL + q), _mm_add_epi64(left2, bytes));
        if constexpr (stereo)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rowsR + q), _mm_add_epi64(right2, bytes));
    }
    for (; q < count; ++q)
    {
        const double a = reverse ? base - ps[q] : base + ps[q];
        const long i = (long) a;
        fr[q] = (float) (a - (double) i);
        rowsL[q] = left + (i - centre);
        if constexpr (stereo)
            rowsR[q] = right + (i - centre);
    }
}

// tapRows four reads at a time, where the CPU has AVX2; even: the positions are p + q × step
// (evenSums), made here, and ps is not read.
template <bool reverse, bool stereo, bool even>
__attribute__((target("avx2"))) void tapRowsAvx2(const double* ps, double p, double step, int count, double base,
                                                 int32_t centre, const float* left, const float* right, float* fr,
                                                 const float** rowsL, const float** rowsR) noexcept
{
    const __m256d b4 = _mm256_set1_pd(base);
    const __m128i c4 = _mm_set1_epi32(centre);
    const __m256i left4 = _mm256_set1_epi64x((long long) (uintptr_t) left);
    const __m256i right4 = _mm256_set1_epi64x((long long) (uintptr_t) right);
    const __m256d p4 = _mm256_set1_pd(p), s4 = _mm256_set1_pd(step), four = _mm256_set1_pd(4.0);
    __m256d k4 = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    int q = 0;
    for (; q + 4 <= count; q += 4)
    {
        __m256d at;
        if constexpr (even)
        {
            at = _mm256_add_pd(p4, _mm256_mul_pd(k4, s4));
            k4 = _mm256_add_pd(k4, four);
        }
        else
            at = _mm256_loadu_pd(ps + q);
        const __m256d a = reverse ? _mm256_sub_pd(b4, at) : _mm256_add_pd(b4, at);
        const __m128i i = _mm256_cvttpd_epi32(a);
        _mm_storeu_ps(fr + q, _mm256_cvtpd_ps(_mm256_sub_pd(a, _mm256_cvtepi32_pd(i))));
        const __m256i bytes = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_sub_epi32(i, c4)), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowsL + q), _mm256_add_epi64(left4, bytes));
        if constexpr (stereo)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowsR + q), _mm256_add_epi64(right4, bytes));
    }
    double rest[4] {};
    if constexpr (even)
        for (int j = 0; q + j < count; ++j)
            rest[j] = p + (q + j) * step;
    tapRows<reverse, stereo>(even ? rest : ps + q, count - q, base, centre, left, right, fr + q, rowsL + q, rowsR + q);
}

const bool kAvx2 = cpu::hasAvx2();
#endif

// Every read of a plain run lies at a buffer position above 0, so the integer part is the floor.
// A mono source fills the left channel only: the stages after the source read the right one
// only for a stereo source.
// The first tap of a read whose first buffer frame is first: in the buffer, or (edged) where the
// taps run off either end of it, in the seams' unrolled edge ranges (the values tapValue gives).
template <bool edged>
struct TapRows
{
    const float* left;
    const float* right;
    long frames = 0, taps = 0;
    const dsp::TapSeams* seam = nullptr;

    const float* of(const float* channel, const float* unrolled, long first) const noexcept
    {
        if constexpr (edged)
        {
            if (first < 0)
                return unrolled + seam->edgeOffset[0] + (first - seam->edgeLo[0]);
            if (first + taps > frames)
                return unrolled + seam->edgeOffset[1] + (first - seam->edgeLo[1]);
        }
        (void) unrolled;
        return channel + first;
    }
    const float* l(long first) const noexcept { return of(left, edged ? seam->left : nullptr, first); }
    const float* r(long first) const noexcept { return of(right, edged ? seam->right : nullptr, first); }
};

template <Kernel K, bool reverse, bool stereo, bool edged>
void plainReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, const dsp::TapSeams* seam,
                double& position, double& rate, double rateStep, float* outL, float* outR, int k) noexcept
{
    double p = position, d = rate;
    const long centre = in.centre;
    const double base = reverse ? (double) (m.end - 1) : (double) m.start;
    const TapRows<edged> taps { src.left, src.right, src.frames, in.taps, seam };
    double step = 0.0;
    const bool even = !edged && rateStep == 0.0 && dsp::evenSums(p, d, k, step);
    // the next count reads' fractions and first taps, the position moving on (a mono source
    // reads its left channel only)
    auto next = [&](int count, float* fr, const float** rowsL, const float** rowsR) {
#if defined(__x86_64__)
        // The positions one after another (each the sum before it, as one sample at a time
        // moves), then their buffer positions, frames and fractions several at a time. Every
        // buffer position here lies below the buffer's length, which is below 2^31.
        if (!edged && taps.frames <= 0x7fffffffL)
        {
            if (even && kAvx2)
            {
                tapRowsAvx2<reverse, stereo, true>(nullptr, p, step, count, base, (int32_t) centre, taps.left,
                                                   taps.right, fr, rowsL, rowsR);
                p += count * step;
                return;
            }
            alignas(16) double ps[32];
            if (even)
            {
                const __m128d p2 = _mm_set1_pd(p), s2 = _mm_set1_pd(step);
                __m128d k2 = _mm_set_pd(1.0, 0.0);
                const __m128d two = _mm_set1_pd(2.0);
                for (int q = 0; q < count; q += 2)
                {
                    _mm_store_pd(ps + q, _mm_add_pd(p2, _mm_mul_pd(k2, s2)));
                    k2 = _mm_add_pd(k2, two);
                }
                p += count * step;
            }
            else
                for (int q = 0; q < count; ++q)
                {
                    ps[q] = p;
                    p += d;
                    d += rateStep;
                }
            if (kAvx2)
                tapRowsAvx2<reverse, stereo, false>(ps, 0.0, 0.0, count, base, (int32_t) centre, taps.left, taps.right, fr,
                                                    rowsL, rowsR);
            else
                tapRows<reverse, stereo>(ps, count, base, (int32_t) centre, taps.left, taps.right, fr, rowsL, rowsR);
            return;
        }
#endif
        for (int q = 0; q < count; ++q)
        {
            const double a = reverse ? base - p : base + p;
            const long i = (long) a;
            fr[q] = (float) (a - (double) i);
            rowsL[q] = taps.l(i - centre);
            if constexpr (stereo)
                rowsR[q] = taps.r(i - centre);
            p += d;
            d += rateStep;
        }
    };
    int j = 0;
    if constexpr (K == Kernel::cubic)
        while (k - j >= 4)
        {
            // whole fours of reads, up to 32 found together
            const int batch = std::min((k - j) & ~3, 32);
            const float* rowsL[32];
            const float* rowsR[32];
            float fr[32];
            next(batch, fr, rowsL, rowsR);
            for (int q = 0; q < batch; q += 4)
            {
                const Lane4 f = load4(fr + q);
                store4(outL + j + q, cubic4(rowsL + q, f));
                if constexpr (stereo)
                    store4(outR + j + q, cubic4(rowsR + q, f));
            }
            j += batch;
        }
    if constexpr (K != Kernel::cubic)
        while (j < k)
        {
            // the run's reads, then their sums together
            const int batch = std::min(k - j, 32);
            const float* rowsL[32];
            const float* rowsR[32];
            float fr[32];
            next(batch, fr, rowsL, rowsR);
            dsp::detail::sincDots(*in.level, fr, rowsL, stereo ? rowsR : rowsL, stereo, outL + j, outR + j,
                                  batch);
            if constexpr (K == Kernel::exactSinc)
                for (int q = 0; q < batch; ++q)
                    if (fr[q] == 0.0f)
                    {
                        outL[j + q] = rowsL[q][centre];
                        if constexpr (stereo)
                            outR[j + q] = rowsR[q][centre];
                    }
            j += batch;
        }
    for (; j < k; ++j)
    {
        const double a = reverse ? base - p : base + p;
        const long i = (long) a;
        const float f = (float) (a - (double) i);
        const float* tl = taps.l(i - centre);
        const float* tr = taps.r(i - centre);
        if constexpr (K == Kernel::cubic)
        {
            outL[j] = dsp::detail::cubic(tl, f);
            if constexpr (stereo)
                outR[j] = dsp::detail::cubic(tr, f);
        }
        else if (K == Kernel::exactSinc && f == 0.0f)
        {
            outL[j] = tl[centre];
            if constexpr (stereo)
                outR[j] = tr[centre];
        }
        else
        {
            float l, r;
            dsp::detail::sincDot(*in.level, f, tl, tr, stereo, l, r);
            outL[j] = l;
            if constexpr (stereo)
                outR[j] = r;
        }
        p += d;
        d += rateStep;
    }
    position = p;
    rate = d;
}

template <Kernel K, bool edged>
void plainReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, const dsp::TapSeams* seam,
                double& position, double& rate, double rateStep, float* outL, float* outR, int k) noexcept
{
    if (m.reverse)
    {
        if (src.stereo)
            plainReads<K, true, true, edged>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
        else
            plainReads<K, true, false, edged>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
    }
    else if (src.stereo)
        plainReads<K, false, true, edged>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
    else
        plainReads<K, false, false, edged>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
}

template <Kernel K>
void plainReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, const dsp::TapSeams* seam,
                double& position, double& rate, double rateStep, float* outL, float* outR, int k) noexcept
{
    if (seam != nullptr)
        plainReads<K, true>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
    else
        plainReads<K, false>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
}

// Reads inside a forward loop's long crossfade, as readVirtual makes them: the loop end read on
// as plain audio (A) blended with the run-up to the loop start a period earlier (B).
template <Kernel K, bool stereo>
void crossfadeReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, const dsp::TapSeams& seam,
                    double& position, double& rate, double rateStep, float* outL, float* outR, int k) noexcept
{
    if (k < 1 || k > 32)
        return;
    double p = position, d = rate;
    const long centre = in.centre;
    const double base = m.reverse ? (double) (m.end - 1) : (double) m.start;
    const double xfStart = (double) (m.loopEnd - m.crossfade);
    const TapRows<true> taps { src.left, src.right, src.frames, in.taps, &seam };
    const float* rowsL[2][32];
    const float* rowsR[2][32];
    float fr[2][32], t[32], vl[2][32], vr[2][32];
    for (int j = 0; j < k; ++j)
    {
        for (int side = 0; side < 2; ++side)
        {
            const double pos = side == 0 ? p : p - m.loopLength;
            const double a = m.reverse ? base - pos : base + pos;
            long i = (long) a;
            if ((double) i > a)
                --i;
            fr[side][j] = (float) (a - (double) i);
            rowsL[side][j] = taps.l(i - centre);
            rowsR[side][j] = taps.r(i - centre);
        }
        t[j] = std::clamp((float) ((p - xfStart) / m.crossfade), 0.0f, 1.0f);
        p += d;
        d += rateStep;
    }
    for (int side = 0; side < 2; ++side)
    {
        if constexpr (K == Kernel::cubic)
        {
            int j = 0;
            for (; j + 4 <= k; j += 4)
            {
                const Lane4 f = load4(fr[side] + j);
                store4(vl[side] + j, cubic4(rowsL[side] + j, f));
                if constexpr (stereo)
                    store4(vr[side] + j, cubic4(rowsR[side] + j, f));
            }
            for (; j < k; ++j)
            {
                vl[side][j] = dsp::detail::cubic(rowsL[side][j], fr[side][j]);
                if constexpr (stereo)
                    vr[side][j] = dsp::detail::cubic(rowsR[side][j], fr[side][j]);
            }
        }
        else
        {
            dsp::detail::sincDots(*in.level, fr[side], rowsL[side], rowsR[side], stereo, vl[side], vr[side],
                                  k);
            if constexpr (K == Kernel::exactSinc)
                for (int j = 0; j < k; ++j)
                    if (fr[side][j] == 0.0f)
                    {
                        vl[side][j] = rowsL[side][j][centre];
                        vr[side][j] = rowsR[side][j][centre];
                    }
        }
    }
    int j = 0;
    const Lane4 one = { 1.0f, 1.0f, 1.0f, 1.0f }, two = { 2.0f, 2.0f, 2.0f, 2.0f };
    const Lane4 least = { 1e-6f, 1e-6f, 1e-6f, 1e-6f };
    const Lane4 correlation = { m.correlation, m.correlation, m.correlation, m.correlation };
    for (; j + 4 <= k; j += 4)
    {
        // crossfadeGain and the blend, four at a time
        const Lane4 tv = load4(t + j), u = one - tv;
        const Lane4 q = tv * tv + u * u + two * tv * u * correlation;
        const Lane4 g = one / sqrt4((Lane4) ((Mask4) (least < q) & (Mask4) q) + (Lane4) ((Mask4) (least >= q) & (Mask4) least));
        store4(outL + j, u * g * load4(vl[0] + j) + tv * g * load4(vl[1] + j));
        if constexpr (stereo)
            store4(outR + j, u * g * load4(vr[0] + j) + tv * g * load4(vr[1] + j));
    }
    for (; j < k; ++j)
    {
        const float g = dsp::detail::crossfadeGain(t[j], m.correlation);
        outL[j] = (1.0f - t[j]) * g * vl[0][j] + t[j] * g * vl[1][j];
        if constexpr (stereo)
            outR[j] = (1.0f - t[j]) * g * vr[0][j] + t[j] * g * vr[1][j];
    }
    position = p;
    rate = d;
}

template <Kernel K>
void crossfadeReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, const dsp::TapSeams& seam,
                    double& position, double& rate, double rateStep, float* outL, float* outR, int k) noexcept
{
    if (src.stereo)
        crossfadeReads<K, true>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
    else
        crossfadeReads<K, false>(m, src, in, seam, position, rate, rateStep, outL, outR, k);
}
} // namespace

// The samples of plain playback, from the voice's position on, that need none of the per-sample
// rules: no fade or ramp gain, no loop wrap or turn, every read's taps straight from the buffer.
// Renders as many as it can prove so (up to count) and returns how many; the same arithmetic
// as the per-sample path, so the output is the same.
int Engine::Impl::plainRun(dsp::Voice& v, float* outL, float* outR, int count) noexcept
{
    const auto& m = v.map;
    if (count < 2)
        return 0;
    const dsp::Interp& in = v.interp;
    auto& bounds = v.plainBounds;
    if (bounds.taps != in.taps || bounds.inLoop != v.inLoop)
    {
        // The state that rules runs out changes only in the per-sample path (which clears
        // these bounds) or at note start.
        bounds.usable = !(v.sourceEnded || v.turning || v.startRamp > 0 || v.direction != 1 || m.loopMode == 2);
        // allowed virtual tap indices, and the bound every position of a run stays below
        double lo = m.reverse ? (double) (m.end - v.src.frames) : (double) -m.start;
        double hi = m.reverse ? (double) (m.end - 1) : (double) (v.src.frames - 1 - m.start);
        double below;
        if (m.loopMode == 0)
            below = (double) m.length - (double) (m.fadeOut > 0 ? m.fadeOut : m.endRamp);
        else if (!v.inLoop)
            below = m.loopStart;
        else if (m.crossfade > in.taps / 2)
            below = m.loopEnd - m.crossfade;
        else
        {
            lo = std::max(lo, (double) m.loopStart);
            hi = std::min(hi, (double) (m.loopEnd - m.crossfade - 1));
            below = m.loopEnd;
        }
        // the taps of a read at p lie within p - taps - 1 .. p + taps + 1; before the first
        // wrap the fade-in applies below fadeIn
        const double reach = in.taps + 2.0;
        bounds.lowest = lo + reach;
        if (!v.wrapped && m.fadeIn > 0)
            bounds.lowest = std::max(bounds.lowest, (double) m.fadeIn);
        // before the loop, reads whose taps run off the buffer's start take them from the seams'
        // edge range: every position from the buffer's start on
        bounds.edgeLowest = v.inLoop && m.loopMode != 0 ? bounds.lowest : lo;
        if (!v.wrapped && m.fadeIn > 0)
            bounds.edgeLowest = std::max(bounds.edgeLowest, (double) m.fadeIn);
        bounds.limit = std::min(below - 1.0, hi - reach);
        bounds.taps = in.taps;
        bounds.inLoop = v.inLoop;
    }
    if (!bounds.usable)
        return 0;
    const double p0 = v.position;
    const double rmax = std::max(v.rate, v.rate + v.rateStep * count);
    if (!(rmax > 0.0 && rmax < 1e6 && v.rate > 0.0))
        return 0;
    const bool edged = p0 < bounds.lowest;
    if (edged && !(p0 >= bounds.edgeLowest))
        return 0;
    const double limit = bounds.limit - p0;
    if (!(limit > rmax))
        return 0;
    // far from the bound (the usual case) the whole count fits without the division
    const int k = limit > (count + 2.0) * rmax ? count
                                               : (int) std::min((double) count, std::floor(limit / rmax) - 1.0);
    if (k < 1)
        return 0;
    const dsp::TapSeams* seam = nullptr;
    if (edged)
    {
        ensureSeams(v);
        seam = &v.seam;
    }
    if (in.level == nullptr)
        plainReads<Kernel::cubic>(m, v.src, in, seam, v.position, v.rate, v.rateStep, outL, outR, k);
    else if (in.exact)
        plainReads<Kernel::exactSinc>(m, v.src, in, seam, v.position, v.rate, v.rateStep, outL, outR, k);
    else
        plainReads<Kernel::sinc>(m, v.src, in, seam, v.position, v.rate, v.rateStep, outL, outR, k);
    return k;
}

// The samples inside a forward loop's long crossfade that need no other per-sample rule (as
// plainRun's, with its bounds just worked out): up to count, none reaching the wrap; returns how
// many. The same arithmetic as the per-sample path.
int Engine::Impl::crossfadeRun(dsp::Voice& v, float* outL, float* outR, int count) noexcept
{
    const auto& m = v.map;
    const dsp::Interp& in = v.interp;
    const auto& bounds = v.plainBounds;
    if (count < 1 || !v.inLoop || m.loopMode != 1 || m.crossfade <= in.taps / 2 || bounds.taps != in.taps
        || !bounds.usable || !bounds.inLoop)
        return 0;
    const double p0 = v.position;
    if (!(p0 >= (double) (m.loopEnd - m.crossfade)) || (!v.wrapped && m.fadeIn > 0 && p0 < m.fadeIn))
        return 0;
    const double rmax = std::max(v.rate, v.rate + v.rateStep * count);
    if (!(rmax > 0.0 && rmax < 1e6 && v.rate > 0.0))
        return 0;
    const double limit = (double) m.loopEnd - 1.0 - p0;
    if (!(limit > rmax))
        return 0;
    const int k = std::min(32, limit > (count + 2.0) * rmax
                                   ? count
                                   : (int) std::min((double) count, std::floor(limit / rmax) - 1.0));
    if (k < 1)
        return 0;
    ensureSeams(v);
    if (in.level == nullptr)
        crossfadeReads<Kernel::cubic>(m, v.src, in, v.seam, v.position, v.rate, v.rateStep, outL, outR, k);
    else if (in.exact)
        crossfadeReads<Kernel::exactSinc>(m, v.src, in, v.seam, v.position, v.rate, v.rateStep, outL, outR, k);
    else
        crossfadeReads<Kernel::sinc>(m, v.src, in, v.seam, v.position, v.rate, v.rateStep, outL, outR, k);
    return k;
}

// The samples inside a forward loop with a short crossfade (applied tap by tap) whose reads
// cross a seam, or lie between two that do: each read takes its taps from the buffer when they
// lie in the loop body, else from the seams' loop ranges, as interpolateAt does. Up to count
// samples, none reaching the wrap and none needing another per-sample rule; returns how many.
// The same arithmetic as the per-sample path.
int Engine::Impl::seamRun(dsp::Voice& v, float* outL, float* outR, int count) noexcept
{
    const auto& m = v.map;
    const dsp::Interp& in = v.interp;
    if (count < 1 || !v.inLoop || m.loopMode != 1 || m.crossfade > in.taps / 2 || v.sourceEnded || v.turning
        || v.startRamp > 0 || v.direction != 1 || !(v.rate > 0.0) || v.rate + v.rateStep * count <= 0.0
        || (!v.wrapped && m.fadeIn > 0 && v.position < m.fadeIn))
        return 0;
    ensureSeams(v);
    const int taps = in.taps;
    const long centre = in.centre;
    const long bodyLast = (long) m.loopEnd - m.crossfade - 1;
    const bool stereo = v.src.stereo;
    double p = v.position, d = v.rate;
    int done = 0;
    while (done < count)
    {
        const int batch = std::min(count - done, 32);
        const float* rowsL[32];
        const float* rowsR[32];
        float fr[32];
        int k = 0;
        for (; k < batch; ++k)
        {
            if (!(p >= (double) m.loopStart && p + d < (double) m.loopEnd))
                break;   // the wrap, or a position the loop rules move
            const double a = m.reverse ? (double) (m.end - 1) - p : (double) m.start + p;
            long i = (long) a;
            if ((double) i > a)
                --i;
            const long first = i - centre;
            const long last = first + taps - 1;
            const long v0 = m.reverse ? (long) m.end - 1 - last : first - m.start;
            const float* tl;
            const float* tr;
            if (first >= 0 && last < v.src.frames && v0 >= m.loopStart && v0 + taps - 1 <= bodyLast)
            {
                tl = v.src.left + first;
                tr = v.src.right + first;
            }
            else if (!dsp::seamTaps(m, &v.seam, true, false, taps, first, tl, tr))
                break;
            fr[k] = (float) (a - (double) i);
            rowsL[k] = tl;
            rowsR[k] = tr;
            p += d;
            d += v.rateStep;
        }
        if (k == 0)
            break;
        float* l = outL + done;
        float* r = outR + done;
        if (in.level == nullptr)
            for (int q = 0; q < k; ++q)
            {
                l[q] = dsp::detail::cubic(rowsL[q], fr[q]);
                if (stereo)
                    r[q] = dsp::detail::cubic(rowsR[q], fr[q]);
            }
        else
            dsp::detail::sincDots(*in.level, fr, rowsL, stereo ? rowsR : rowsL, stereo, l, r, k);
        if (in.exact)
            for (int q = 0; q < k; ++q)
                if (fr[q] == 0.0f)
                {
                    l[q] = rowsL[q][centre];
                    if (stereo)
                        r[q] = rowsR[q][centre];
                }
        done += k;
        if (k < batch)
            break;
    }
    v.position = p;
    v.rate = d;
    return done;
}

// The voice's seams for its kernel and loop state, built where they are not yet.
void Engine::Impl::ensureSeams(dsp::Voice& v) noexcept
{
    if (v.seam.taps < v.interp.taps || (v.inLoop && !v.seam.loop))
    {
        float* store = seamStore.data() + 2 * seamCapacity * (&v - voiceSlots);
        dsp::buildTapSeams(v.map, v.src, v.interp.taps, v.inLoop, store, store + seamCapacity, v.seam);
    }
}

// Plain playback from sample `from` of the interval on: runs where they fit, else one sample
// at a time with every rule (fades, ramps, loop wrap and turn, the end of the source).
void Engine::Impl::plainSamples(dsp::Voice& v, float* bufL, float* bufR, int n, int from) noexcept
{
    const auto& m = v.map;
    for (int i = from; i < n; ++i)
    {
        if (const int run = plainRun(v, bufL + i, bufR + i, n - i); run > 0)
        {
            i += run - 1;
            continue;
        }
        if (const int run = crossfadeRun(v, bufL + i, bufR + i, n - i); run > 0)
        {
            i += run - 1;
            continue;
        }
        if (const int run = seamRun(v, bufL + i, bufR + i, n - i); run > 0)
        {
            i += run - 1;
            continue;
        }
        v.plainBounds.taps = 0;   // this sample may change what rules runs out
        if (v.sourceEnded)
        {
            bufL[i] = bufR[i] = 0.0f;
            continue;
        }
        float l, r;
        ensureSeams(v);
        dsp::readVirtual(m, v.src, v.interp, v.position, v.inLoop, false, l, r, tapsL.data(), tapsR.data(), &v.seam);
        float g = 1.0f;
        if (!v.wrapped && m.fadeIn > 0 && v.position < m.fadeIn)
            g = (float) (std::max(v.position, 0.0) / m.fadeIn);
        if (!m.looping)
        {
            const double rem = m.length - v.position;
            if (m.fadeOut > 0)
            {
                if (m.fadeOut > rem)
                    g *= (float) std::max(rem / m.fadeOut, 0.0);
            }
            else if (m.endRamp > rem)
                g *= (float) std::max(rem / m.endRamp, 0.0);
        }
        if (v.startRamp > 0)
        {
            const float s = 1.0f - (float) v.startRamp / (float) v.rampLength;
            g *= s * s * (3.0f - 2.0f * s);
            v.startRamp -= 1;
        }
        bufL[i] = l * g;
        bufR[i] = r * g;

        if (v.turning)
        {
            v.position += v.turnVelocity;
            v.turnVelocity += v.turnStep;
        }
        else
            v.position += v.direction * v.rate;
        v.rate += v.rateStep;

        if (m.loopMode == 0)
        {
            if (v.position >= m.length)
                v.sourceEnded = true;
            continue;
        }
        if (!v.inLoop)
        {
            if (v.position < m.loopStart)
                continue;
            v.inLoop = true;
        }
        if (m.loopMode == 1)
        {
            if (v.position >= m.loopEnd)
            {
                v.position = m.loopStart + std::fmod(v.position - m.loopStart, (double) m.loopLength);
                v.wrapped = true;
            }
            continue;
        }

        // ping-pong: brake to a stop at the loop end and accelerate back instead of reversing at once
        const double ls = m.loopStart, le = m.loopEnd - 1;
        if (v.turning)
        {
            if ((v.turnStep > 0.0 && v.turnVelocity >= v.rate) || (v.turnStep < 0.0 && v.turnVelocity <= -v.rate))
            {
                v.turning = false;
                v.direction = v.turnStep > 0.0 ? 1 : -1;
            }
            v.position = std::clamp(v.position, ls, le);
            continue;
        }
        const double brake = std::min((le - ls) * 0.25 / std::max(v.rate, 1e-9), 32.0);
        if (brake >= 2.0)
        {
            if (v.direction < 0 && v.position >= ls && v.rate * 0.5 * brake >= v.position - ls)
            {
                v.turning = v.wrapped = true;
                v.turnVelocity = -v.rate;
                v.turnStep = v.rate / brake;
            }
            else if (v.direction > 0 && v.position <= le && v.rate * 0.5 * brake >= le - v.position)
            {
                v.turning = v.wrapped = true;
                v.turnVelocity = v.rate;
                v.turnStep = -v.rate / brake;
            }
        }
        int reflections = 0;
        while ((v.position > le || v.position < ls) && reflections < 64)
        {
            if (v.position > le)
            {
                v.position = 2.0 * le - v.position;
                v.direction = -1;
            }
            else
            {
                v.position = 2.0 * ls - v.position;
                v.direction = 1;
            }
            v.wrapped = true;
            ++reflections;
        }
        if (v.position > le || v.position < ls)
            v.position = ls;
    }
}
} // namespace mvx
