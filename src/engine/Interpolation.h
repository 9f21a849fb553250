#pragma once
// Reading one stereo value at a fractional virtual position of a play map, loop-aware.
// Audio thread: no allocation; the caller provides the tap scratch. The kernels are inline so
// that the renderers' per-sample loops see through them.
#include "engine/PlayMap.h"
#include "engine/SincBank.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mvx::dsp
{
// One source tap at virtual index v.
void tapValue(const PlayMap& map, const SrcRef& src, long v, bool loopOn, bool bounded, float& l, float& r) noexcept;

// The taps around a loop's seams and the buffer's edges, unrolled: tapValue of every index in
// a few short ranges (buffer order, so that a read takes them like buffer frames). A read
// inside the loop whose taps cross a seam shifts by whole loop periods into a loop range; a
// plain read whose taps run past either end of the buffer reads an edge range (the frames
// there and zeros beyond). Either way the values are tapValue's, so the result is the same.
struct TapSeams
{
    const float* left = nullptr;
    const float* right = nullptr;
    long lo[2] {}, hi[2] {};   // loop ranges, virtual indices [lo, hi); empty when lo == hi
    long offset[2] {};         // index of each range's first value in left/right
    long period = 0;           // loop period in virtual frames
    long edgeLo[2] {}, edgeHi[2] {}, edgeOffset[2] {};   // buffer start and end, buffer frames
    int32_t taps = 0;          // built for kernels of at most this many taps; 0: not built
    bool loop = false;         // the loop ranges are built (only needed once a voice is in its loop)
};

// Floats per channel the seams need at most for kernels of up to maxTaps taps.
constexpr long tapSeamsCapacity(long maxTaps) noexcept { return 8 * maxTaps + 8; }

// Builds the seams of a map for kernels of up to taps taps into left/right (each of
// tapSeamsCapacity(taps) floats): the edges, and the loop ranges when withLoop. Any thread; no
// allocation.
void buildTapSeams(const PlayMap& map, const SrcRef& src, int taps, bool withLoop, float* left, float* right,
                   TapSeams& out) noexcept;

namespace detail
{
inline float crossfadeGain(float t, float correlation) noexcept
{
    return 1.0f / std::sqrt(std::max(1e-6f, t * t + (1.0f - t) * (1.0f - t) + 2.0f * t * (1.0f - t) * correlation));
}

inline void plainRead(const PlayMap& map, const SrcRef& src, long v, float& l, float& r) noexcept
{
    const long f = map.frameOf(v);
    if (f < 0 || f >= src.frames)
    {
        l = r = 0.0f;
        return;
    }
    l = src.left[f];
    r = src.right[f];
}

inline float cubic(const float* y, float f) noexcept
{
    const float c1 = 0.5f * (y[2] - y[0]);
    const float c2 = y[0] - 2.5f * y[1] + 2.0f * y[2] - 0.5f * y[3];
    const float c3 = 0.5f * (y[3] - y[0]) + 1.5f * (y[1] - y[2]);
    return ((c3 * f + c2) * f + c1) * f + y[1];
}

// Four-lane vectors (SSE or NEON through the compiler's vector extension): the taps and both
// coefficient rows are read linearly, four at a time, with no per-tap branch.
typedef float Lane4 __attribute__((vector_size(16)));

inline Lane4 load4(const float* p) noexcept
{
    Lane4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Lane4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// Four 32-bit integers (comparison results of Lane4), and four doubles.
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// Every lane of a comparison's result true (its sign bits, in one instruction of the baseline).
inline bool allLanes(Int4 m) noexcept
{
#if defined(__x86_64__)
    return __builtin_ia32_movmskps((Lane4) m) == 0xF;
#else
    return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}

// Rows a..d become columns: lane j of the result k is lane k of row j. (__builtin_shufflevector,
// which both GCC and clang know.)
inline void transpose4(Lane4& a, Lane4& b, Lane4& c, Lane4& d) noexcept
{
    const Lane4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Lane4 ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// The two table rows around fraction f and the blend between them.
struct SincRows
{
    const float* r0;
    const float* r1;
    float t;
};

inline SincRows sincRows(const SincTable& level, float f) noexcept
{
    const float phi = f * (float) level.phases;
    const int p = std::clamp((int) phi, 0, level.phases - 1);
    const float* r0 = level.table + (size_t) p * (size_t) level.taps;
    return { r0, r0 + level.taps, phi - (float) p };
}

// The kernel in the baseline instruction set (SSE2), summed as the eight-lane kernel sums: the
// taps in blocks of eight, which alternate between two accumulators (tap i of a block into lane
// i) that start with the first two blocks' products, the taps past the last block of eight one
// at a time, then the accumulators' sum, its lanes summed as lanes::sum8 sums them. Each
// eight-lane accumulator is two of four lanes here; products and sums are rounded one by one,
// as the wide kernel rounds them.
struct SincAccumulators
{
    Lane4 a0 = {}, a1 = {}, b0 = {}, b1 = {};   // the even blocks' lanes 0-3 and 4-7, the odd blocks'
    float rest = 0.0f;

    float sum() const noexcept
    {
        const Lane4 h = (a0 + b0) + (a1 + b1);
        return ((h[0] + h[1]) + (h[2] + h[3])) + rest;
    }
};

// Taps j..j+7 of the blended rows into lanes lo and hi of one accumulator per channel; first:
// the accumulator takes the products.
template <bool stereo, bool first = false>
inline void sincBlock(const float* r0, const float* r1, Lane4 tv, const float* tl, const float* tr, int j,
                      Lane4& l0, Lane4& l1, Lane4& rr0, Lane4& rr1) noexcept
{
    const Lane4 a0 = load4(r0 + j), a1 = load4(r0 + j + 4);
    const Lane4 c0 = a0 + tv * (load4(r1 + j) - a0);
    const Lane4 c1 = a1 + tv * (load4(r1 + j + 4) - a1);
    const auto into = [](Lane4& acc, Lane4 product) { acc = first ? product : acc + product; };
    into(l0, c0 * load4(tl + j));
    into(l1, c1 * load4(tl + j + 4));
    if constexpr (stereo)
    {
        into(rr0, c0 * load4(tr + j));
        into(rr1, c1 * load4(tr + j + 4));
    }
}

template <bool stereo>
inline void sincDotPlainOf(const SincTable& level, float f, const float* tl, const float* tr, float& l,
                           float& r) noexcept
{
    const int taps = level.taps;
    const auto [r0, r1, t] = sincRows(level, f);
    const Lane4 tv = { t, t, t, t };
    SincAccumulators L, R;
    int j = 0;
    if (taps >= 16)
    {
        sincBlock<stereo, true>(r0, r1, tv, tl, tr, 0, L.a0, L.a1, R.a0, R.a1);
        sincBlock<stereo, true>(r0, r1, tv, tl, tr, 8, L.b0, L.b1, R.b0, R.b1);
        j = 16;
    }
    for (; j + 16 <= taps; j += 16)
    {
        sincBlock<stereo>(r0, r1, tv, tl, tr, j, L.a0, L.a1, R.a0, R.a1);
        sincBlock<stereo>(r0, r1, tv, tl, tr, j + 8, L.b0, L.b1, R.b0, R.b1);
    }
    if (j + 8 <= taps)
    {
        sincBlock<stereo>(r0, r1, tv, tl, tr, j, L.a0, L.a1, R.a0, R.a1);
        j += 8;
    }
    for (; j < taps; ++j)
    {
        const float c = r0[j] + t * (r1[j] - r0[j]);
        L.rest += c * tl[j];
        if constexpr (stereo)
            R.rest += c * tr[j];
    }
    l = L.sum();
    r = stereo ? R.sum() : l;
}

inline void sincDotPlain(const SincTable& level, float f, const float* tl, const float* tr, bool stereo, float& l,
                         float& r) noexcept
{
    if (stereo)
        sincDotPlainOf<true>(level, f, tl, tr, l, r);
    else
        sincDotPlainOf<false>(level, f, tl, tr, l, r);
}

// The same kernel in eight-lane AVX2, the same operations in the same order (no fused
// multiply-adds), so the same bits; only called where the processor has AVX2 (useAvx2, set once
// at start-up), so the binaries still run on any x86-64.
void sincDotAvx2(const SincTable& level, float f, const float* tl, const float* tr, bool stereo, float& l,
                 float& r) noexcept;
void sincDotsAvx2(const SincTable& level, const float* f, const float* const* tl, const float* const* tr,
                  bool stereo, float* outL, float* outR, int k) noexcept;
// The engine's wide paths (reads, stretch reads, splice search, transform): cpu::hasAvx2().
extern const bool useAvx2;

// k reads of one level at once: read j blends the rows at fraction f[j] over the taps from tl[j]
// (and tr[j] when stereo) into outL[j] (outR[j]), each exactly as sincDot.
void sincDots(const SincTable& level, const float* f, const float* const* tl, const float* const* tr, bool stereo,
              float* outL, float* outR, int k) noexcept;

inline void sincDot(const SincTable& level, float f, const float* tl, const float* tr, bool stereo, float& l,
                    float& r) noexcept
{
#if defined(__x86_64__)
    if (useAvx2)
    {
        sincDotAvx2(level, f, tl, tr, stereo, l, r);
        return;
    }
#endif
    sincDotPlain(level, f, tl, tr, stereo, l, r);
}
} // namespace detail

// Points tl/tr at the seams' unrolled taps for the read whose first buffer frame is first;
// false when no range covers it. Unbounded reads only (the stretch readers go tap by tap).
inline bool seamTaps(const PlayMap& map, const TapSeams* seam, bool loopOn, bool bounded, int taps, long first,
                     const float*& tl, const float*& tr) noexcept
{
    if (seam == nullptr || bounded || seam->taps < taps)
        return false;
    const long last = first + taps - 1;
    if (!loopOn)
    {
        for (int k = 0; k < 2; ++k)
            if (first >= seam->edgeLo[k] && last < seam->edgeHi[k])
            {
                tl = seam->left + seam->edgeOffset[k] + (first - seam->edgeLo[k]);
                tr = seam->right + seam->edgeOffset[k] + (first - seam->edgeLo[k]);
                return true;
            }
        return false;
    }
    if (seam->period <= 0)
        return false;
    const long v0 = map.reverse ? (long) map.end - 1 - last : first - map.start;
    const long v1 = v0 + taps - 1;
    for (int k = 0; k < 2; ++k)
    {
        if (seam->hi[k] <= seam->lo[k])
            continue;
        const long d = seam->lo[k] - v0;   // shift by the least whole number of periods that reaches lo
        const long periods = d > 0 ? (d + seam->period - 1) / seam->period : -((-d) / seam->period);
        const long s = periods * seam->period;
        if (v1 + s >= seam->hi[k])
            continue;
        const long index = seam->offset[k] + (map.reverse ? seam->hi[k] - 1 - (v1 + s) : v0 + s - seam->lo[k]);
        tl = seam->left + index;
        tr = seam->right + index;
        return true;
    }
    return false;
}

// One interpolated value at virtual position pos; tapsL/tapsR hold at least interp.taps floats.
inline void interpolateAt(const PlayMap& map, const SrcRef& src, const Interp& interp, double pos, bool loopOn,
                   bool bounded, bool loopBodyOnly, float& l, float& r, float* tapsL, float* tapsR,
                   const TapSeams* seam = nullptr) noexcept
{
    const double a = map.reverse ? (double) (map.end - 1) - pos : (double) map.start + pos;
    // floor without a library call (no SSE4.1 rounding in the baseline instruction set)
    long i = (long) a;
    if ((double) i > a)
        --i;
    const float f = (float) (a - (double) i);
    const int taps = interp.taps;
    const long first = i - interp.centre;
    const long last = first + taps - 1;

    bool fast = first >= 0 && last < src.frames;
    if (fast && (bounded || (loopBodyOnly && loopOn)))
    {
        // virtual index range covered by the taps
        const long v0 = map.reverse ? (long) map.end - 1 - last : first - map.start;
        const long v1 = v0 + taps - 1;
        if (bounded && (v0 < 0 || v1 >= map.length))
            fast = false;
        if (loopBodyOnly && loopOn && (v0 < map.loopStart || v1 > (long) map.loopEnd - map.crossfade - 1))
            fast = false;
    }

    const float* tl;
    const float* tr;
    if (fast)
    {
        tl = src.left + first;
        tr = src.right + first;
    }
    else if (!seamTaps(map, seam, loopOn, bounded, taps, first, tl, tr))
    {
        for (int j = 0; j < taps; ++j)
        {
            const long frame = first + j;
            const long v = map.reverse ? (long) map.end - 1 - frame : frame - map.start;
            tapValue(map, src, v, loopOn, bounded, tapsL[j], tapsR[j]);
        }
        tl = tapsL;
        tr = tapsR;
    }

    if (interp.exact && f == 0.0f)
    {
        l = tl[interp.centre];
        r = src.stereo ? tr[interp.centre] : l;
        return;
    }
    if (interp.level == nullptr)
    {
        l = detail::cubic(tl, f);
        r = src.stereo ? detail::cubic(tr, f) : l;
        return;
    }
    detail::sincDot(*interp.level, f, tl, tr, src.stereo, l, r);
}

// The reader the renderers call: applies long loop crossfades around interpolateAt.
inline void readVirtual(const PlayMap& map, const SrcRef& src, const Interp& interp, double pos, bool loopOn,
                 bool bounded, float& l, float& r, float* tapsL, float* tapsR, const TapSeams* seam = nullptr) noexcept
{
    if (map.loopMode == 1 && loopOn)
    {
        if (map.crossfade > interp.taps / 2)
        {
            const double xfStart = (double) (map.loopEnd - map.crossfade);
            if (pos >= xfStart)
            {
                float al, ar, bl, br;
                // both stretches read as plain audio: the loop end running on, and the run-up to the loop start
                interpolateAt(map, src, interp, pos, false, bounded, false, al, ar, tapsL, tapsR, seam);
                interpolateAt(map, src, interp, pos - map.loopLength, false, bounded, false, bl, br, tapsL, tapsR, seam);
                const float t = std::clamp((float) ((pos - xfStart) / map.crossfade), 0.0f, 1.0f);
                const float g = detail::crossfadeGain(t, map.correlation);
                l = (1.0f - t) * g * al + t * g * bl;
                r = (1.0f - t) * g * ar + t * g * br;
                return;
            }
            interpolateAt(map, src, interp, pos, true, bounded, false, l, r, tapsL, tapsR, seam);
            return;
        }
        interpolateAt(map, src, interp, pos, true, bounded, true, l, r, tapsL, tapsR, seam);
        return;
    }
    if (map.loopMode == 2 && loopOn)
    {
        interpolateAt(map, src, interp, pos, true, bounded, true, l, r, tapsL, tapsR, seam);
        return;
    }
    interpolateAt(map, src, interp, pos, loopOn, bounded, false, l, r, tapsL, tapsR, seam);
}
} // namespace mvx::dsp
