#include "engine/WarpReads.h"
#include "engine/Lanes8.h"
#include <algorithm>
#include <cstring>

namespace mvx::dsp
{
namespace
{
// Whether the read at pos takes its taps straight from the buffer (the test of interpolateAt;
// bodyOnly: the taps must also stay in the loop before its crossfade).
inline bool directTaps(const PlayMap& map, const SrcRef& src, const Interp& in, double pos, bool bodyOnly) noexcept
{
    const double a = map.reverse ? (double) (map.end - 1) - pos : (double) map.start + pos;
    long i = (long) a;
    if ((double) i > a)
        --i;
    const long first = i - in.centre;
    const long last = first + in.taps - 1;
    if (first < 0 || last >= src.frames)
        return false;
    const long v0 = map.reverse ? (long) map.end - 1 - last : first - map.start;
    const long v1 = v0 + in.taps - 1;
    if (v0 < 0 || v1 >= map.length)
        return false;
    return !bodyOnly || (v0 >= map.loopStart && v1 <= (long) map.loopEnd - map.crossfade - 1);
}

// Whether every w[0..count) is above 0 (false for NaN), four at a time.
bool allPositive(const float* w, int count) noexcept
{
    const detail::Lane4 zero = { 0.0f, 0.0f, 0.0f, 0.0f };
    detail::Int4 ok = { -1, -1, -1, -1 };
    int j = 0;
    for (; j + 4 <= count; j += 4)
        ok &= detail::load4(w + j) > zero;
    bool all = detail::allLanes(ok);
    for (; j < count; ++j)
        all = all && w[j] > 0.0f;
    return all;
}

// Whether every grain read between positions lo and hi (lo <= hi, folded into the loop) is a
// plain interpolation of buffer frames: no loop crossfade, no seam or edge. The tests hold at
// both ends, so they hold between: the taps move monotonically with the position.
bool plainSpan(const Voice& v, double lo, double hi) noexcept
{
    const PlayMap& map = v.map;
    const bool loopOn = map.looping && hi >= map.loopStart;
    if (loopOn != (map.looping && lo >= map.loopStart))
        return false;
    bool bodyOnly = false;
    if (loopOn && map.loopMode == 1)
    {
        if (!(hi < (double) map.loopEnd))
            return false;
        if (map.crossfade > v.interp.taps / 2)
        {
            if (hi >= (double) (map.loopEnd - map.crossfade))
                return false;
        }
        else
            bodyOnly = true;
    }
    else if (loopOn)
        bodyOnly = true;   // ping-pong: readVirtual keeps the taps inside the loop
    return directTaps(map, v.src, v.interp, lo, bodyOnly) && directTaps(map, v.src, v.interp, hi, bodyOnly);
}

#if defined(__x86_64__)
using lanes::Lane8;
using lanes::load8;
using lanes::sum8;
constexpr int kRowTaps = 512;   // widest kernel the row cache below serves

// Blends the coefficient row at fraction f into row (taps a multiple of 8).
template <int fixedTaps>
__attribute__((target("avx2"))) inline void blendRow(const SincTable& level, float f, float* row) noexcept
{
    const int taps = fixedTaps > 0 ? fixedTaps : level.taps;
    const auto [r0, r1, t] = detail::sincRows(level, f);
    const Lane8 tv = { t, t, t, t, t, t, t, t };
    for (int j = 0; j < taps; j += 8)
    {
        const Lane8 a = load8(r0 + j);
        const Lane8 c = tv * (load8(r1 + j) - a) + a;
        std::memcpy(row + j, &c, sizeof c);
    }
}

// One read's two channel accumulators over taps (a multiple of 16), summed as sincDot sums them.
template <bool stereo, int fixedTaps>
__attribute__((target("avx2"), always_inline)) inline void rowDot(const float* row, int taps, const float* tl,
                                                                       const float* tr, Lane8& vl, Lane8& vr) noexcept
{
    if constexpr (fixedTaps > 0)
        taps = fixedTaps;
    // the first 16 taps start the accumulators, as in sincDot
    Lane8 c0 = load8(row), c1 = load8(row + 8);
    Lane8 al = c0 * load8(tl), bl = c1 * load8(tl + 8), ar = {}, br = {};
    if constexpr (stereo)
    {
        ar = c0 * load8(tr);
        br = c1 * load8(tr + 8);
    }
    for (int j = 16; j < taps; j += 16)
    {
        c0 = load8(row + j);
        c1 = load8(row + j + 8);
        al = c0 * load8(tl + j) + al;
        bl = c1 * load8(tl + j + 8) + bl;
        if constexpr (stereo)
        {
            ar = c0 * load8(tr + j) + ar;
            br = c1 * load8(tr + j + 8) + br;
        }
    }
    vl = al + bl;
    vr = ar + br;
}

// The reads of sincReadsAvx2 when all share one phase (a grain at step 1) and the kernel has
// 32 taps: the row stays in registers, and only the taps are loaded read by read. Read k takes
// its first tap from first[stride x k].
template <bool stereo, int stride = 1>
__attribute__((target("avx2"))) void oneRowReads32(const float* row, const long* first, const float* left,
                                                       const float* right, int reads, float* outL,
                                                       float* outR) noexcept
{
    const Lane8 c0 = load8(row), c1 = load8(row + 8), c2 = load8(row + 16), c3 = load8(row + 24);
    auto dot = [&](const float* t) __attribute__((target("avx2"), always_inline)) {
        // sincDot's order: the blocks at 0 and 16, and at 8 and 24, then those two sums
        return (c2 * load8(t + 16) + c0 * load8(t)) + (c3 * load8(t + 24) + c1 * load8(t + 8));
    };
    const detail::Lane4 tail = { 0.0f, 0.0f, 0.0f, 0.0f };
    int k = 0;
    for (; k + 4 <= reads; k += 4)
    {
        Lane8 vl[4], vr[4];
        for (int q = 0; q < 4; ++q)
        {
            vl[q] = dot(left + first[stride * (k + q)]);
            if constexpr (stereo)
                vr[q] = dot(right + first[stride * (k + q)]);
        }
        const detail::Lane4 sl = lanes::sum8Of4(vl) + tail;
        detail::store4(outL + k, sl);
        detail::store4(outR + k, stereo ? lanes::sum8Of4(vr) + tail : sl);
    }
    for (; k < reads; ++k)
    {
        outL[k] = sum8(dot(left + first[stride * k])) + 0.0f;
        outR[k] = stereo ? sum8(dot(right + first[stride * k])) + 0.0f : outL[k];
    }
}

// The reads of one grain stretch with the AVX2 sinc kernel (kernels of a multiple of 16 taps),
// each the value detail::sincDot gives: the same blended coefficient row, the same products
// and the same order of sums. Four reads run side by
// side, so that their sums overlap and finish together. A grain at an exact step keeps its
// phase from read to read (or, at half steps, alternates between two), so the last two blended
// rows are kept.
// fixedTaps: the kernel size known at compile time (the loops unrolled), 0: level.taps.
template <bool stereo, int fixedTaps>
__attribute__((target("avx2"))) void sincReadsAvx2(const SincTable& level, bool exact, int centre,
                                                       const float* frac, const long* first, const float* left,
                                                       const float* right, int reads, float* outL,
                                                       float* outR) noexcept
{
    alignas(32) float rows[2][kRowTaps];
    alignas(32) float fresh[4][kRowTaps];   // rows of a group whose phases do not fit the two kept
    const int taps = fixedTaps > 0 ? fixedTaps : level.taps;
    bool haveRow[2] = { false, false };
    float rowPhase[2] = { 0.0f, 0.0f };
    auto cached = [&](float f) { return haveRow[0] && f == rowPhase[0] ? 0 : haveRow[1] && f == rowPhase[1] ? 1 : -1; };
    // the row of read q of a group; distinct: the group has at most two phases, which the kept
    // rows then take (a missing one the slot that the group's other phase does not hold)
    auto rowFor = [&](const float* f, int q, bool distinct) -> const float* {
        int slot = cached(f[q]);
        if (slot >= 0)
            return rows[slot];
        if (!distinct)
        {
            blendRow<fixedTaps>(level, f[q], fresh[q]);
            return fresh[q];
        }
        float other = f[q];
        for (int i = 0; i < 4; ++i)
            if (f[i] != f[q])
                other = f[i];
        slot = cached(other) == 0 ? 1 : 0;
        blendRow<fixedTaps>(level, f[q], rows[slot]);
        haveRow[slot] = true;
        rowPhase[slot] = f[q];
        return rows[slot];
    };
    const detail::Lane4 tail = { 0.0f, 0.0f, 0.0f, 0.0f };   // the kernel adds its (here empty) scalar tail
    bool onePhase = reads > 0;
    for (int j = 1; j < reads; ++j)
        onePhase &= frac[j] == frac[0];
    if constexpr (fixedTaps == 32)
        if (onePhase && !(exact && frac[0] == 0.0f))
        {
            blendRow<32>(level, frac[0], rows[0]);
            oneRowReads32<stereo>(rows[0], first, left, right, reads, outL, outR);
            return;
        }
    if constexpr (fixedTaps == 32)
        if (reads >= 8 && reads <= kStretch && frac[1] != frac[0] && !(exact && (frac[0] == 0.0f || frac[1] == 0.0f)))
        {
            // a grain at half step alternates between two phases: the even and the odd reads
            // each share one row
            bool alternating = true;
            for (int j = 2; j < reads; ++j)
                alternating &= frac[j] == frac[j - 2];
            if (alternating)
            {
                float sideL[2][kStretch / 2], sideR[2][kStretch / 2];
                const int counts[2] = { (reads + 1) / 2, reads / 2 };
                for (int p = 0; p < 2; ++p)
                {
                    blendRow<32>(level, frac[p], rows[p]);
                    oneRowReads32<stereo, 2>(rows[p], first + p, left, right, counts[p], sideL[p], sideR[p]);
                }
                for (int j = 0; j < counts[1]; ++j)
                {
                    outL[2 * j] = sideL[0][j];
                    outL[2 * j + 1] = sideL[1][j];
                    outR[2 * j] = sideR[0][j];
                    outR[2 * j + 1] = sideR[1][j];
                }
                if (counts[0] > counts[1])
                {
                    outL[reads - 1] = sideL[0][counts[1]];
                    outR[reads - 1] = sideR[0][counts[1]];
                }
                return;
            }
        }
    int k = 0;
    for (; k + 4 <= reads; k += 4)
    {
        const float* f = frac + k;
        const int phases = 1 + (f[1] != f[0]) + (f[2] != f[0] && f[2] != f[1])
                           + (f[3] != f[0] && f[3] != f[1] && f[3] != f[2]);
        const bool two = phases <= 2;
        Lane8 vl[4], vr[4];
        for (int q = 0; q < 4; ++q)
            rowDot<stereo, fixedTaps>(rowFor(f, q, two), taps, left + first[k + q], right + first[k + q], vl[q],
                                             vr[q]);
        const detail::Lane4 sl = lanes::sum8Of4(vl) + tail;
        detail::store4(outL + k, sl);
        detail::store4(outR + k, stereo ? lanes::sum8Of4(vr) + tail : sl);
        if (exact)
            for (int q = 0; q < 4; ++q)
                if (f[q] == 0.0f)
                {
                    outL[k + q] = left[first[k + q] + centre];
                    outR[k + q] = stereo ? right[first[k + q] + centre] : outL[k + q];
                }
    }
    for (; k < reads; ++k)
    {
        const float f = frac[k];
        const float* tl = left + first[k];
        const float* tr = right + first[k];
        if (exact && f == 0.0f)
        {
            outL[k] = tl[centre];
            outR[k] = stereo ? tr[centre] : outL[k];
            continue;
        }
        const float g[4] = { f, f, f, f };
        Lane8 vl, vr;
        rowDot<stereo, fixedTaps>(rowFor(g, 0, true), taps, tl, tr, vl, vr);
        outL[k] = sum8(vl) + 0.0f;
        outR[k] = stereo ? sum8(vr) + 0.0f : outL[k];
    }
}

// Where the reads at pos[0..count) lie (the first tap and the phase of each), four at a time:
// the values of the scalar loop. The positions of a plain span lie inside the buffer, so a is
// never negative and below 2^31, and truncation is the floor.
__attribute__((target("avx2"))) void plainPhases(const double* pos, int count, bool reverse, double top, double base,
                                                 int centre, long* first, float* frac) noexcept
{
    using detail::Double4;
    using detail::Int4;
    using detail::Lane4;
    typedef int64_t Long4 __attribute__((vector_size(32)));
    static_assert(sizeof(long) == sizeof(int64_t), "first holds 64-bit frames");
    const Double4 t = { top, top, top, top }, b = { base, base, base, base };
    const Long4 c = { centre, centre, centre, centre };
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        Double4 p;
        std::memcpy(&p, pos + j, sizeof p);
        const Double4 a = reverse ? t - p : b + p;
        const Int4 i = __builtin_convertvector(a, Int4);
        const Lane4 f = __builtin_convertvector(a - __builtin_convertvector(i, Double4), Lane4);
        const Long4 at = __builtin_convertvector(i, Long4) - c;
        std::memcpy(frac + j, &f, sizeof f);
        std::memcpy(first + j, &at, sizeof at);
    }
    for (; j < count; ++j)
    {
        const double a = reverse ? top - pos[j] : base + pos[j];
        const long i = (long) a;
        frac[j] = (float) (a - (double) i);
        first[j] = i - centre;
    }
}
#endif

// Positions folded into the loop into folded (only where the fold is not the position itself),
// and whether every read between the first and the last is a plain interpolation of buffer
// frames. Within one pass of the loop the folded positions move as the unfolded ones do; where
// the stretch turns or wraps, they do not, and every read goes the general way.
inline bool plainStretch(const Voice& v, const double* at, int count, double* folded, const double*& pos) noexcept
{
    const PlayMap& map = v.map;
    pos = at;
    const double last = std::max(at[0], at[count - 1]);
    if (map.looping && last >= map.loopStart && !(map.loopMode == 1 && last < (double) map.loopEnd))
    {
        // In one pass of a forward loop the fold takes the same whole number of loop lengths
        // off every position, and x minus it is exact (what the fold gives): both ends tell
        // whether the stretch stays in one pass, without a remainder for every read.
        const double shift = at[0] - foldIntoLoop(map, at[0]);
        if (map.loopMode == 1 && at[0] >= map.loopStart && at[count - 1] - foldIntoLoop(map, at[count - 1]) == shift)
            for (int j = 0; j < count; ++j)
                folded[j] = at[j] - shift;
        else
            for (int j = 0; j < count; ++j)
                folded[j] = foldIntoLoop(map, at[j]);
        pos = folded;
    }
    // unfolded, each position is the last plus warpStep: they never fall while it is not negative
    bool rising = pos == at && v.warpStep >= 0.0, falling = false;
    if (!rising)
    {
        rising = falling = true;
        for (int j = 1; j < count; ++j)
        {
            rising = rising && pos[j] >= pos[j - 1];
            falling = falling && pos[j] <= pos[j - 1];
        }
    }
    return (rising || falling) && plainSpan(v, std::min(pos[0], pos[count - 1]), std::max(pos[0], pos[count - 1]));
}

// The kernel over the buffer for reads whose first taps and phases are given.
void kernelReads(const Voice& v, const long* first, const float* frac, int reads, float* readL, float* readR) noexcept
{
    const SrcRef& src = v.src;
    const Interp& in = v.interp;
    const float* left = src.left;
    const float* right = src.right;
    const bool stereo = src.stereo;
    const bool exact = in.exact;
    const int centre = in.centre;
#if defined(__x86_64__)
    if (in.level != nullptr && detail::useAvx2 && in.level->taps % 16 == 0 && in.level->taps <= kRowTaps)
    {
        using Reads = void (*)(const SincTable&, bool, int, const float*, const long*, const float*, const float*,
                               int, float*, float*) noexcept;
        // by stereo and the high quality's kernel up to step 1 (32 taps)
        static constexpr Reads kReads[2][2] = { { sincReadsAvx2<false, 0>, sincReadsAvx2<false, 32> },
                                                { sincReadsAvx2<true, 0>, sincReadsAvx2<true, 32> } };
        kReads[stereo][in.level->taps == 32](*in.level, exact, centre, frac, first, left, right, reads, readL,
                                                       readR);
        return;
    }
#endif
    for (int k = 0; k < reads; ++k)
    {
        if (exact && frac[k] == 0.0f)
        {
            readL[k] = left[first[k] + centre];
            readR[k] = stereo ? right[first[k] + centre] : readL[k];
        }
        else if (in.level == nullptr)
        {
            readL[k] = detail::cubic(left + first[k], frac[k]);
            readR[k] = stereo ? detail::cubic(right + first[k], frac[k]) : readL[k];
        }
        else
            detail::sincDot(*in.level, frac[k], left + first[k], right + first[k], stereo, readL[k],
                            readR[k]);
    }
}

// First taps and phases of every read of a plain stretch (the floor: positions lie in the buffer).
void allPhases(const Voice& v, const double* pos, int count, long* first, float* frac) noexcept
{
    const PlayMap& map = v.map;
    const double top = (double) (map.end - 1), base = (double) map.start;
#if defined(__x86_64__)
    if (detail::useAvx2)
    {
        plainPhases(pos, count, map.reverse, top, base, v.interp.centre, first, frac);
        return;
    }
#endif
    for (int j = 0; j < count; ++j)
    {
        const double a = map.reverse ? top - pos[j] : base + pos[j];
        long i = (long) a;
        if ((double) i > a)
            --i;
        frac[j] = (float) (a - (double) i);
        first[j] = i - v.interp.centre;
    }
}
} // namespace

// Where the whole stretch reads plain buffer frames, the kernel runs straight on the buffer (the
// values interpolateAt gives there); elsewhere every read goes the general way.
void addGrainReads(Voice& v, WarpCtx& ctx, const double* at, const float* w, int count, float* outL,
                   float* outR) noexcept
{
    if (count < 1)
        return;
    const PlayMap& map = v.map;
    const Interp& in = v.interp;
    double folded[kStretch];
    const double* pos = nullptr;
    if (!plainStretch(v, at, count, folded, pos))
    {
        for (int j = 0; j < count; ++j)
            if (w[j] > 0.0f)
            {
                float l, r;
                grainRead(v, ctx, at[j], l, r);
                outL[j] += w[j] * l;
                outR[j] += w[j] * r;
            }
        return;
    }
    // first where each read lies, then the reads, then the sums: the kernel calls in a loop of
    // their own, with little to keep across them
    long first[kStretch];
    float frac[kStretch], readL[kStretch], readR[kStretch];
    int sample[kStretch];
    int reads = 0;
    const bool everyWeight = allPositive(w, count);   // usually every sample reads: no gaps to skip
    if (everyWeight)
    {
        allPhases(v, pos, count, first, frac);
        reads = count;
    }
    else
    {
        const double top = (double) (map.end - 1), base = (double) map.start;
        for (int j = 0; j < count; ++j)
        {
            if (!(w[j] > 0.0f))
                continue;
            const double a = map.reverse ? top - pos[j] : base + pos[j];
            long i = (long) a;
            if ((double) i > a)
                --i;
            frac[reads] = (float) (a - (double) i);
            first[reads] = i - in.centre;
            sample[reads++] = j;
        }
    }
    kernelReads(v, first, frac, reads, readL, readR);
    if (everyWeight)
        for (int j = 0; j < count; ++j)
        {
            outL[j] += w[j] * readL[j];
            outR[j] += w[j] * readR[j];
        }
    else
        for (int k = 0; k < reads; ++k)
        {
            const int j = sample[k];
            outL[j] += w[j] * readL[k];
            outR[j] += w[j] * readR[k];
        }
}

void stretchReads(Voice& v, WarpCtx& ctx, const double* at, int count, float* outL, float* outR) noexcept
{
    if (count < 1)
        return;
    double folded[kStretch];
    const double* pos = nullptr;
    if (!plainStretch(v, at, count, folded, pos))
    {
        for (int j = 0; j < count; ++j)
            grainRead(v, ctx, at[j], outL[j], outR[j]);
        return;
    }
    long first[kStretch];
    float frac[kStretch];
    allPhases(v, pos, count, first, frac);
    kernelReads(v, first, frac, count, outL, outR);
}
} // namespace mvx::dsp
