#include "engine/Interpolation.h"
#include "engine/Lanes8.h"
#include "processor/model/CpuFeatures.h"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mvx::dsp
{
void tapValue(const PlayMap& map, const SrcRef& src, long v, bool loopOn, bool bounded, float& l, float& r) noexcept
{
    if (loopOn && map.loopMode == 1 && map.loopLength > 0)
    {
        if (v < map.loopStart || v >= map.loopEnd)
        {
            long m = (v - map.loopStart) % map.loopLength;
            if (m < 0)
                m += map.loopLength;
            v = map.loopStart + m;
        }
        if (map.crossfade > 0 && v >= map.loopEnd - map.crossfade)
        {
            const float t = std::clamp((float) (v - (map.loopEnd - map.crossfade)) / (float) map.crossfade, 0.0f, 1.0f);
            const float g = detail::crossfadeGain(t, map.correlation);
            float al, ar, bl, br;
            detail::plainRead(map, src, v, al, ar);
            detail::plainRead(map, src, v - map.loopLength, bl, br);
            l = (1.0f - t) * g * al + t * g * bl;
            r = (1.0f - t) * g * ar + t * g * br;
            return;
        }
    }
    else if (loopOn && map.loopMode == 2)
    {
        if (map.loopLength <= 1)
            v = map.loopStart;
        else
        {
            const long p = 2L * (map.loopLength - 1);
            long m = (v - map.loopStart) % p;
            if (m < 0)
                m += p;
            v = m <= map.loopLength - 1 ? map.loopStart + m : map.loopStart + p - m;
        }
    }
    if (bounded && (v < 0 || v >= map.length))
    {
        l = r = 0.0f;
        return;
    }
    detail::plainRead(map, src, v, l, r);
}

void buildTapSeams(const PlayMap& map, const SrcRef& src, int taps, bool withLoop, float* left, float* right,
                   TapSeams& out) noexcept
{
    out = TapSeams {};
    out.left = left;
    out.right = right;
    if (taps < 1)
        return;
    const long h = taps;
    long at = 0;
    // buffer edges: frames -h..h-1 and frames-h..frames+h-1, zeros outside the buffer
    for (int k = 0; k < 2; ++k)
    {
        out.edgeLo[k] = k == 0 ? -h : (long) src.frames - h;
        out.edgeHi[k] = out.edgeLo[k] + 2 * h;
        out.edgeOffset[k] = at;
        // the frames inside the buffer copied, zeros around them
        const long from = std::clamp(out.edgeLo[k], 0L, (long) src.frames);
        const long to = std::clamp(out.edgeHi[k], from, (long) src.frames);
        const long before = from - out.edgeLo[k], inside = to - from, after = out.edgeHi[k] - to;
        for (float* ch : { left, right })
        {
            std::fill(ch + at, ch + at + before, 0.0f);
            std::fill(ch + at + before + inside, ch + at + before + inside + after, 0.0f);
        }
        std::copy(src.left + from, src.left + to, left + at + before);
        std::copy(src.right + from, src.right + to, right + at + before);
        at += 2 * h;
    }

    out.loop = withLoop;
    if (withLoop && map.looping && map.loopLength >= 2)
    {
        int ranges = 1;
        if (map.loopMode == 1)
        {
            // the taps of reads near the loop end and, shifted by one period, near the loop start
            out.period = map.loopLength;
            out.lo[0] = (long) map.loopEnd - std::min<long>(map.crossfade, h) - h;
            out.hi[0] = (long) map.loopEnd + h;
        }
        else
        {
            out.period = 2L * (map.loopLength - 1);
            out.lo[0] = (long) map.loopStart - h;
            out.hi[0] = (long) map.loopStart + h;
            out.lo[1] = (long) map.loopEnd - 1 - h;
            out.hi[1] = (long) map.loopEnd + h;
            if (out.lo[1] <= out.hi[0])
            {
                out.hi[0] = out.hi[1];   // a short loop: one range over both seams
                out.lo[1] = out.hi[1] = 0;
            }
            else
                ranges = 2;
        }
        for (int k = 0; k < ranges; ++k)
        {
            out.offset[k] = at;
            const long n = out.hi[k] - out.lo[k];
            for (long i = 0; i < n; ++i)
            {
                // buffer order: reversed maps store the range from its top
                const long v = map.reverse ? out.hi[k] - 1 - i : out.lo[k] + i;
                tapValue(map, src, v, true, false, left[at + i], right[at + i]);
            }
            at += n;
        }
    }
    out.taps = taps;
}

namespace detail
{
const bool useAvx2 = cpu::hasAvx2();

#if defined(__x86_64__)
namespace
{
using lanes::Lane8;
using lanes::load8;
using lanes::sum8;

// One read's sums before the last step: the accumulators of both blocks added (sum8 finishes
// them), and the taps past the last block of 8, taken one at a time.
struct SincSums
{
    Lane8 left, right;
    float restL = 0.0f, restR = 0.0f;
};

// Taps j..j+7 into a channel's accumulator each: the blended row block, then its products;
// first: the accumulators take the products.
template <bool stereo, bool first = false>
__attribute__((target("avx2"), always_inline)) inline void sincBlock8(const float* r0, const float* r1, Lane8 tv,
                                                                           const float* tl, const float* tr, int j,
                                                                           Lane8& al, Lane8& ar) noexcept
{
    Lane8 a = load8(r0 + j);
    // in a register: the compiler would otherwise read the row block twice (the loads limit
    // this loop, not the arithmetic); one block at a time, so that its products follow its blend
    asm("" : "+x"(a));
    const Lane8 c = tv * (load8(r1 + j) - a) + a;
    al = first ? c * load8(tl + j) : c * load8(tl + j) + al;
    if constexpr (stereo)
        ar = first ? c * load8(tr + j) : c * load8(tr + j) + ar;
}

// Taps j..j+15 into the accumulators: the blended row blocks with two accumulators per channel.
template <bool stereo, bool first = false>
__attribute__((target("avx2"), always_inline)) inline void sincBlock16(const float* r0, const float* r1, Lane8 tv,
                                                                            const float* tl, const float* tr, int j,
                                                                            Lane8& al, Lane8& bl, Lane8& ar,
                                                                            Lane8& br) noexcept
{
    sincBlock8<stereo, first>(r0, r1, tv, tl, tr, j, al, ar);
    sincBlock8<stereo, first>(r0, r1, tv, tl, tr, j + 8, bl, br);
}

// fixedTaps: the kernel size known at compile time (the loops unrolled), 0: taps.
template <bool stereo, int fixedTaps = 0>
__attribute__((target("avx2"), always_inline)) inline SincSums sincSumsAt(const float* r0, const float* r1,
                                                                               float t, int taps, const float* tl,
                                                                               const float* tr) noexcept
{
    if constexpr (fixedTaps > 0)
        taps = fixedTaps;
    const Lane8 tv = { t, t, t, t, t, t, t, t };
    const Lane8 zero = {};
    Lane8 al = zero, bl = zero, ar = zero, br = zero;
    int j = 0;
    // taps is a multiple of 4: blocks of 16, then 8, then 4; the first 16 start the accumulators
    if (fixedTaps >= 16 || (fixedTaps == 0 && taps >= 16))
    {
        sincBlock16<stereo, true>(r0, r1, tv, tl, tr, 0, al, bl, ar, br);
        j = 16;
    }
    if constexpr (fixedTaps > 0)
    {
#pragma GCC unroll 8
        for (; j + 16 <= taps; j += 16)
            sincBlock16<stereo>(r0, r1, tv, tl, tr, j, al, bl, ar, br);
    }
    else
        for (; j + 16 <= taps; j += 16)
            sincBlock16<stereo>(r0, r1, tv, tl, tr, j, al, bl, ar, br);
    if (j + 8 <= taps)
    {
        sincBlock8<stereo>(r0, r1, tv, tl, tr, j, al, ar);
        j += 8;
    }
    // the last four taps, one at a time, as the plain kernel takes them
    SincSums out;
    for (; j < taps; ++j)
    {
        const float c = r0[j] + t * (r1[j] - r0[j]);
        out.restL += c * tl[j];
        if constexpr (stereo)
            out.restR += c * tr[j];
    }
    out.left = al + bl;
    out.right = ar + br;
    return out;
}

// A read's first row, as an offset into the level's table, and the blend towards the next.
inline void sincPlace(float fraction, float phases, int lastRow, int taps, int32_t& offset, float& blend) noexcept
{
    const float phi = fraction * phases;
    const int p = std::clamp((int) phi, 0, lastRow);
    offset = p * taps;
    blend = phi - (float) p;
}

// One read's sums, with the level's fields passed in (as sincRows).
template <bool stereo, int fixedTaps>
__attribute__((target("avx2"), always_inline)) inline SincSums readSums(const float* table, float phases,
                                                                             int lastRow, int taps, float fraction,
                                                                             const float* l, const float* r) noexcept
{
    int32_t offset;
    float blend;
    sincPlace(fraction, phases, lastRow, taps, offset, blend);
    const float* r0 = table + offset;
    return sincSumsAt<stereo, fixedTaps>(r0, r0 + taps, blend, taps, l, r);
}

template <bool stereo>
__attribute__((target("avx2"))) inline void sincDot8(const SincTable& level, float f, const float* tl,
                                                         const float* tr, float& l, float& r) noexcept
{
    const float phases = (float) level.phases;
    const int lastRow = level.phases - 1;
    SincSums s;
    if (level.taps == 32)
        s = readSums<stereo, 32>(level.table, phases, lastRow, 32, f, tl, tr);
    else if (level.taps == 64)
        s = readSums<stereo, 64>(level.table, phases, lastRow, 64, f, tl, tr);
    else if (level.taps == 96)
        s = readSums<stereo, 96>(level.table, phases, lastRow, 96, f, tl, tr);
    else
        s = readSums<stereo, 0>(level.table, phases, lastRow, level.taps, f, tl, tr);
    l = sum8(s.left) + s.restL;
    r = stereo ? sum8(s.right) + s.restR : l;
}

// The row offsets and blends of up to kSincBatch reads, eight at a time: sincPlace's values
// (truncation, clamp, product, difference), computed ahead so that a
// read's loads wait on no arithmetic of its own.
constexpr int kSincBatch = 32;
typedef int32_t Int8 __attribute__((vector_size(32)));

__attribute__((target("avx2"), always_inline)) inline void sincPlaces(const SincTable& level, int taps,
                                                                           const float* f, int k, int32_t* offset,
                                                                           float* blend) noexcept
{
    const float phases = (float) level.phases;
    const int lastRow = level.phases - 1;
    int j = 0;
    const Lane8 pv = { phases, phases, phases, phases, phases, phases, phases, phases };
    const Int8 lo = {}, hi = Int8 {} + lastRow, tv = Int8 {} + taps;
    for (; j + 8 <= k; j += 8)
    {
        const Lane8 phi = load8(f + j) * pv;
        Int8 p = __builtin_convertvector(phi, Int8);
        p = p < lo ? lo : p;
        p = p > hi ? hi : p;
        const Lane8 t = phi - __builtin_convertvector(p, Lane8);
        const Int8 o = p * tv;
        std::memcpy(blend + j, &t, sizeof t);
        std::memcpy(offset + j, &o, sizeof o);
    }
    for (; j < k; ++j)
        sincPlace(f[j], phases, lastRow, taps, offset[j], blend[j]);
}

// One read at a time (finishing four reads' sums together gained nothing). Each size its own
// function, so that the generic loop is not laid out around the unrolled ones.
template <bool stereo, int fixedTaps>
__attribute__((target("avx2"), noinline)) void sincDots8(const SincTable& level, const float* f,
                                                             const float* const* tl, const float* const* tr,
                                                             float* outL, float* outR, int k) noexcept
{
    const int taps = fixedTaps > 0 ? fixedTaps : level.taps;
    const float* const table = level.table;
    int32_t offset[kSincBatch];
    float blend[kSincBatch];
    for (int done = 0; done < k; done += kSincBatch)
    {
        const int n = std::min(kSincBatch, k - done);
        sincPlaces(level, taps, f + done, n, offset, blend);
        for (int j = 0; j < n; ++j)
        {
            const float* r0 = table + offset[j];
            const SincSums s =
                sincSumsAt<stereo, fixedTaps>(r0, r0 + taps, blend[j], taps, tl[done + j], tr[done + j]);
            outL[done + j] = sum8(s.left) + s.restL;
            if constexpr (stereo)
                outR[done + j] = sum8(s.right) + s.restR;
        }
    }
}

template <bool stereo>
__attribute__((target("avx2"))) void sincDots8(const SincTable& level, const float* f, const float* const* tl,
                                                   const float* const* tr, float* outL, float* outR, int k) noexcept
{
    // the first levels' sizes, and Ultra's at a fifth up (a step of about 1.5), unrolled
    if (level.taps == 32)
        sincDots8<stereo, 32>(level, f, tl, tr, outL, outR, k);
    else if (level.taps == 64)
        sincDots8<stereo, 64>(level, f, tl, tr, outL, outR, k);
    else if (level.taps == 96)
        sincDots8<stereo, 96>(level, f, tl, tr, outL, outR, k);
    else
        sincDots8<stereo, 0>(level, f, tl, tr, outL, outR, k);
}
} // namespace

__attribute__((target("avx2"))) void sincDotsAvx2(const SincTable& level, const float* f,
                                                      const float* const* tl, const float* const* tr, bool stereo,
                                                      float* outL, float* outR, int k) noexcept
{
    if (stereo)
        sincDots8<true>(level, f, tl, tr, outL, outR, k);
    else
        sincDots8<false>(level, f, tl, tr, outL, outR, k);
}

__attribute__((target("avx2"))) void sincDotAvx2(const SincTable& level, float f, const float* tl,
                                                     const float* tr, bool stereo, float& l,
                                                     float& r) noexcept
{
    if (stereo)
        sincDot8<true>(level, f, tl, tr, l, r);
    else
        sincDot8<false>(level, f, tl, tr, l, r);
}
#endif

void sincDots(const SincTable& level, const float* f, const float* const* tl, const float* const* tr, bool stereo,
              float* outL, float* outR, int k) noexcept
{
#if defined(__x86_64__)
    if (useAvx2)
    {
        sincDotsAvx2(level, f, tl, tr, stereo, outL, outR, k);
        return;
    }
#endif
    for (int j = 0; j < k; ++j)
    {
        float r;
        sincDotPlain(level, f[j], tl[j], tr[j], stereo, outL[j], r);
        if (stereo)
            outR[j] = r;
    }
}
} // namespace detail
} // namespace mvx::dsp
