// Plain playback's fast path: runs of samples whose reads take their taps straight from the
// buffer and need none of the per-sample rules.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx
{
namespace
{
using dsp::detail::Lane4;
using dsp::detail::load4;
using dsp::detail::store4;

// Four cubic reads at once, one per lane: rows[j] points at the four taps of read j. The same
// operations in the same order as detail::cubic, so each lane is the scalar result.
inline Lane4 cubic4(const float* const* rows, Lane4 f) noexcept
{
    typedef int32_t Index4 __attribute__((vector_size(16)));
    const Lane4 a = load4(rows[0]), b = load4(rows[1]), c = load4(rows[2]), d = load4(rows[3]);
    const Lane4 ab0 = __builtin_shuffle(a, b, Index4 { 0, 4, 1, 5 }), cd0 = __builtin_shuffle(c, d, Index4 { 0, 4, 1, 5 });
    const Lane4 ab1 = __builtin_shuffle(a, b, Index4 { 2, 6, 3, 7 }), cd1 = __builtin_shuffle(c, d, Index4 { 2, 6, 3, 7 });
    const Lane4 y0 = __builtin_shuffle(ab0, cd0, Index4 { 0, 1, 4, 5 });
    const Lane4 y1 = __builtin_shuffle(ab0, cd0, Index4 { 2, 3, 6, 7 });
    const Lane4 y2 = __builtin_shuffle(ab1, cd1, Index4 { 0, 1, 4, 5 });
    const Lane4 y3 = __builtin_shuffle(ab1, cd1, Index4 { 2, 3, 6, 7 });
    const Lane4 c1 = 0.5f * (y2 - y0);
    const Lane4 c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const Lane4 c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    return ((c3 * f + c2) * f + c1) * f + y1;
}

enum class Kernel { cubic, sinc, exactSinc };

// Every read of a plain run lies at a buffer position above 0, so the integer part is the floor.
// A mono source fills the left channel only: the stages after the source read the right one
// only for a stereo source.
template <Kernel K, bool reverse, bool stereo>
void plainReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, double& position, double& rate,
                double rateStep, float* outL, float* outR, int k) noexcept
{
    double p = position, d = rate;
    const long centre = in.centre;
    const double base = reverse ? (double) (m.end - 1) : (double) m.start;
    int j = 0;
    if constexpr (K == Kernel::cubic)
        for (; j + 4 <= k; j += 4)
        {
            const float* rowsL[4];
            const float* rowsR[4];
            float fr[4];
            for (int q = 0; q < 4; ++q)
            {
                const double a = reverse ? base - p : base + p;
                const long i = (long) a;
                fr[q] = (float) (a - (double) i);
                rowsL[q] = src.left + (i - centre);
                rowsR[q] = src.right + (i - centre);
                p += d;
                d += rateStep;
            }
            const Lane4 f = load4(fr);
            store4(outL + j, cubic4(rowsL, f));
            if constexpr (stereo)
                store4(outR + j, cubic4(rowsR, f));
        }
    for (; j < k; ++j)
    {
        const double a = reverse ? base - p : base + p;
        const long i = (long) a;
        const float f = (float) (a - (double) i);
        const float* tl = src.left + (i - centre);
        const float* tr = src.right + (i - centre);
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

template <Kernel K>
void plainReads(const dsp::PlayMap& m, const dsp::SrcRef& src, const dsp::Interp& in, double& position, double& rate,
                double rateStep, float* outL, float* outR, int k) noexcept
{
    if (m.reverse)
    {
        if (src.stereo)
            plainReads<K, true, true>(m, src, in, position, rate, rateStep, outL, outR, k);
        else
            plainReads<K, true, false>(m, src, in, position, rate, rateStep, outL, outR, k);
    }
    else if (src.stereo)
        plainReads<K, false, true>(m, src, in, position, rate, rateStep, outL, outR, k);
    else
        plainReads<K, false, false>(m, src, in, position, rate, rateStep, outL, outR, k);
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
    if (p0 < bounds.lowest)
        return 0;
    const double limit = bounds.limit - p0;
    if (!(limit > rmax))
        return 0;
    // far from the bound (the usual case) the whole count fits without the division
    const int k = limit > (count + 2.0) * rmax ? count
                                               : (int) std::min((double) count, std::floor(limit / rmax) - 1.0);
    if (k < 1)
        return 0;
    if (in.level == nullptr)
        plainReads<Kernel::cubic>(m, v.src, in, v.position, v.rate, v.rateStep, outL, outR, k);
    else if (in.exact)
        plainReads<Kernel::exactSinc>(m, v.src, in, v.position, v.rate, v.rateStep, outL, outR, k);
    else
        plainReads<Kernel::sinc>(m, v.src, in, v.position, v.rate, v.rateStep, outL, outR, k);
    return k;
}

} // namespace mvx
