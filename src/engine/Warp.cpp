#include "engine/Warp.h"
#include "engine/Interpolation.h"
#include "engine/WarpSplice.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx::dsp
{
namespace
{
constexpr int32_t kHeld = 1048576;   // life counted for a held grain, and the fade that lets only a release end it
constexpr int kStretch = 64;          // samples at most rendered grain by grain in one go

// Mid value (l + r) / 2 of source frame f, read through the loop once f has reached it.
inline float monoTap(const Voice& v, long f) noexcept
{
    const PlayMap& m = v.map;
    // Before the loop's crossfade the fold leaves f as it is: read the frame straight away.
    const long plainEnd = m.looping ? std::min<long>(m.length, (long) m.loopEnd - (m.loopMode == 1 ? m.crossfade : 0))
                                    : (long) m.length;
    if (f >= 0 && f < plainEnd)
    {
        const long frame = m.frameOf(f);
        if (frame < 0 || frame >= v.src.frames)
            return 0.0f;
        return 0.5f * (v.src.left[frame] + v.src.right[frame]);
    }
    float l, r;
    tapValue(m, v.src, f, m.looping && f >= m.loopStart, true, l, r);
    return 0.5f * (l + r);
}

inline long preRoll(const WarpCtx& ctx) noexcept { return std::max(std::lround(0.0005 * ctx.rate), 4L); }

inline int32_t shortHop(const Voice& v, const WarpCtx& ctx) noexcept
{
    return (int32_t) std::max(std::min((long) v.grainHalf, std::lround(0.01 * ctx.rate)), 32L);
}

// Window weight of one grain at its age (before release, attack and limit).
inline float grainWindow(const Grain& g) noexcept
{
    if (g.age < g.fadeIn)
    {
        const float s = sinQuarter((float) g.age / (float) g.fadeIn);
        return s * s;
    }
    if (g.fadeOut >= 1)
    {
        const float x = std::min(1.0f, std::max(0.0f, (float) (g.age - g.fadeIn) / (float) g.fadeOut));
        const float c = sinQuarter(1.0f - x);
        return c * c;
    }
    return 1.0f;
}
} // namespace

void monoSpan(const Voice& v, long from, int count, float* out) noexcept
{
    const PlayMap& m = v.map;
    const SrcRef& src = v.src;
    // the frames monoTap reads straight from the buffer: before the loop's crossfade and inside the buffer
    const long plainEnd = m.looping ? std::min<long>(m.length, (long) m.loopEnd - (m.loopMode == 1 ? m.crossfade : 0))
                                    : (long) m.length;
    long lo = std::max(from, 0L), hi = std::min(from + (long) count, plainEnd);
    if (m.reverse)
    {
        lo = std::max(lo, (long) m.end - src.frames);
        hi = std::min(hi, (long) m.end);
    }
    else
    {
        lo = std::max(lo, -(long) m.start);
        hi = std::min(hi, (long) src.frames - m.start);
    }
    if (hi <= lo)
        lo = hi = from + count;
    for (long f = from; f < lo; ++f)
        out[f - from] = monoTap(v, f);
    float* o = out + (lo - from);
    if (m.reverse)
    {
        const float* l = src.left + (m.end - 1 - lo);
        const float* r = src.right + (m.end - 1 - lo);
        for (long k = 0; k < hi - lo; ++k)
            o[k] = 0.5f * (l[-k] + r[-k]);
    }
    else
    {
        const float* l = src.left + (m.start + lo);
        const float* r = src.right + (m.start + lo);
        for (long k = 0; k < hi - lo; ++k)
            o[k] = 0.5f * (l[k] + r[k]);
    }
    for (long f = hi; f < from + count; ++f)
        out[f - from] = monoTap(v, f);
}

void primeScanner(Voice& v, double x) noexcept
{
    v.transientCountdown = -1;
    v.scanPosition = std::floor(x);
    v.scanWindow = (int32_t) std::max(std::lround(0.0015 * v.bufferRate), 16L);
    std::fill(std::begin(v.windowEnergies), std::end(v.windowEnergies), 0.0f);
    v.energyCount = v.energyPos = 0;
    v.lastEnergy = 0.0f;
    v.lastOnset = x;
    v.onsetCount = 0;
}

namespace
{
// Removes the first k onsets, keeping the rest in order.
void dropFirstOnsets(Voice& v, int k) noexcept
{
    if (k == 0)
        return;
    for (int i = k; i < v.onsetCount; ++i)
        v.onsets[i - k] = v.onsets[i];
    v.onsetCount -= k;
}
} // namespace

void dropOnsetsUpTo(Voice& v, double bound) noexcept
{
    int k = 0;
    while (k < v.onsetCount && v.onsets[k] <= bound)
        ++k;
    dropFirstOnsets(v, k);
}

void dropOnsetsBefore(Voice& v, double bound) noexcept
{
    int k = 0;
    while (k < v.onsetCount && v.onsets[k] < bound)
        ++k;
    dropFirstOnsets(v, k);
}

void scanTo(Voice& v, double target) noexcept
{
    const int W = std::max(v.scanWindow, 1);
    const double limit = v.map.looping ? 1e300 : (double) v.map.length + W;
    const double spacing = 0.03 * v.bufferRate;
    constexpr int kScanChunk = 256;
    float mid[kScanChunk];
    for (int examined = 0; examined < 8192 && v.scanPosition + W <= target && v.scanPosition < limit; ++examined)
    {
        const long i = (long) v.scanPosition;
        double sum = 0.0;
        float peak = 0.0f;
        for (int j0 = 0; j0 < W; j0 += kScanChunk)
        {
            const int c = std::min(kScanChunk, W - j0);
            monoSpan(v, i + j0, c, mid);
            for (int j = 0; j < c; ++j)
            {
                sum += (double) mid[j] * mid[j];
                peak = std::max(peak, std::abs(mid[j]));
            }
        }
        const float E = (float) (sum / W);
        float avg = 0.0f;
        if (v.energyCount > 0)
        {
            float total = 0.0f;
            for (int k = 0; k < v.energyCount; ++k)
                total += v.windowEnergies[k];
            avg = total / (float) v.energyCount;
        }
        if (v.energyCount >= 2 && E > 1e-7f && E > 6.0f * std::max(1e-9f, avg) && E > 2.0f * v.lastEnergy
            && (double) i - v.lastOnset > spacing)
        {
            // the first frame around the window that rises clearly above the background
            const float h = std::max(3.0f * std::sqrt(avg), 0.2f * peak);
            double at = (double) i;
            for (int j = -W; j < W; ++j)
                if (std::abs(monoTap(v, i + j)) > h)
                {
                    at = (double) (i + j);
                    break;
                }
            if (at > v.lastOnset)
            {
                if (v.onsetCount < 8)
                    v.onsets[v.onsetCount++] = at;
                v.lastOnset = at;
            }
        }
        v.windowEnergies[v.energyPos] = E;
        v.energyPos = (v.energyPos + 1) % 8;
        v.energyCount = std::min(v.energyCount + 1, 8);
        v.lastEnergy = E;
        v.scanPosition += W;
    }
}

int32_t freeGrain(Voice& v) noexcept
{
    int best = 0;
    long bestLife = 0;
    for (int k = 0; k < 6; ++k)
    {
        const Grain& g = v.grains[k];
        if (!g.active)
            return k;
        const long life = g.releasing ? (long) g.releaseLeft
                          : g.fadeOut < 1 ? (long) kHeld
                                          : (long) g.fadeIn + g.fadeOut - g.age;
        if (k == 0 || life < bestLife)
        {
            best = k;
            bestLife = life;
        }
    }
    return best;
}

void doReset(Voice& v, WarpCtx& ctx, double x, bool attack) noexcept
{
    const int32_t b = (int32_t) std::max(std::lround(0.002 * ctx.rate), 8L);
    for (auto& g : v.grains)
        if (g.active && !g.releasing)
        {
            g.releasing = true;
            g.releaseLeft = g.releaseLength = b;
            if (g.fadeOut < 1)
                g.fadeOut = kHeld;
        }
    dropOnsetsUpTo(v, x + 1.0);
    const double d = v.onsetCount > 0 ? v.onsets[0] : -1.0;
    const int32_t a = attack ? (int32_t) preRoll(ctx) : 0;
    v.shortHopsUntil = x + 0.025 * v.bufferRate;
    const int32_t o = shortHop(v, ctx);

    // a falling and a rising half that sum to one: full level at once, then the regular pattern
    for (int k = 0; k < 2; ++k)
    {
        const int slot = freeGrain(v);
        Grain& g = v.grains[slot];
        g = Grain {};
        g.active = true;
        g.pos = x;
        g.limit = d > 0.0 ? d : 1e300;
        g.attackLeft = a;
        g.attackLength = std::max(a, 1);
        g.fadeIn = k == 0 ? 0 : o;
        g.fadeOut = k == 0 ? o : 0;
        v.currentGrain = slot;
    }
    v.grainCountdown = v.lastHop = o;
    v.transientCountdown = -1;
    v.resetPosition = x;
}

void scheduleNext(Voice& v, WarpCtx& ctx) noexcept
{
    scanTo(v, v.readHead + (v.grainCountdown + 2) * v.readStep
                  + std::min(v.warpStep, 4.0) * 2.0 * std::max(v.grainHalf, v.lastHop) + v.scanWindow);
    dropOnsetsBefore(v, v.readHead + 0.5);
    if (v.onsetCount < 1)
        return;
    const double h = v.onsets[0];
    for (auto& g : v.grains)
        if (g.active && g.pos < h)
            g.limit = std::min(g.limit, h);
    if (v.transientCountdown < 0)
    {
        const long o = preRoll(ctx);
        v.transientCountdown = (int32_t) std::max(std::lround((h - v.readHead) / v.readStep - (double) o), 0L);
        v.transientStart = h - (double) o * v.warpStep;
    }
}

void grainStart(Voice& v, WarpCtx& ctx, double start) noexcept
{
    for (auto& g : v.grains)
        g = Grain {};
    v.currentGrain = -1;
    v.headPastEnd = false;
    v.readHead = start;
    primeScanner(v, start);
    scanTo(v, start + 2.0 * v.grainHalf * std::max(v.readStep, std::min(4.0, v.warpStep)) + v.scanWindow);
    doReset(v, ctx, v.readHead, v.readHead > 0.5);
    scheduleNext(v, ctx);
}

namespace
{
// The restart at an onset or the new grain due before the coming sample, if any.
void grainEvents(Voice& v, WarpCtx& ctx) noexcept
{
    const PlayMap& map = v.map;
    if (v.transientCountdown == 0)
    {
        // restart the grains just before the onset so that its attack plays once, at full level
        const double x = v.transientStart;
        dropOnsetsUpTo(v, x + (double) preRoll(ctx) * v.warpStep + 0.5);
        doReset(v, ctx, x, true);
        scheduleNext(v, ctx);
    }
    else if (v.grainCountdown <= 0)
    {
        const int32_t h = v.readHead < v.shortHopsUntil ? shortHop(v, ctx) : v.grainHalf;
        Grain* current = v.currentGrain >= 0 ? &v.grains[v.currentGrain] : nullptr;
        if (current != nullptr && current->active && !current->releasing && current->fadeOut < 1)
            current->fadeOut = h;
        if (!map.looping && v.readHead >= map.length)
            v.headPastEnd = true;   // no more grains; the last one fades over this hop
        else
        {
            dropOnsetsBefore(v, v.readHead + 0.5);
            const double m = v.onsetCount > 0 ? v.onsets[0] : -1.0;
            // the grain, moving at warpStep, meets the read head when its fade-in ends
            double t = v.readHead + (v.readStep - v.warpStep) * h;
            if (current != nullptr && current->active && !current->releasing)
            {
                const long s = std::min(std::lround(0.01 * v.bufferRate), std::lround(0.5 * h * v.warpStep));
                const long L = std::clamp(std::min(std::lround(v.warpStep * h), std::lround(0.02 * v.bufferRate)),
                                          32L, 4096L);
                if (m <= 0.0 || m >= t + (double) s + (double) L)
                    t = spliceTarget(v, ctx, *current, t, s, L);
            }
            t = std::max(t, v.resetPosition);
            const int slot = freeGrain(v);
            Grain& g = v.grains[slot];
            g = Grain {};
            g.active = true;
            g.pos = t;
            g.limit = m > 0.0 ? m : 1e300;
            g.fadeIn = h;
            v.currentGrain = slot;
        }
        v.grainCountdown = v.lastHop = h;
        scheduleNext(v, ctx);
    }
}

// The limit fade's length in source frames.
inline float limitFade(const Voice& v) noexcept { return (float) std::max(32.0 * v.warpStep, 1.0); }

// Weight of grain g in the coming sample (its window, release, attack and limit fade; counts
// the attack down).
inline float grainWeight(Grain& g, float e) noexcept
{
    float w = grainWindow(g);
    if (g.releasing)
        w *= (float) g.releaseLeft / (float) g.releaseLength;
    if (g.attackLeft >= 1)
    {
        w *= 1.0f - (float) g.attackLeft / (float) g.attackLength;
        g.attackLeft -= 1;
    }
    if (g.pos >= g.limit)
        w = 0.0f;
    else if (g.pos > g.limit - e)
        w *= (float) (g.limit - g.pos) / e;
    return w;
}

// Moves grain k on by one sample; false once it has ended.
inline bool advanceGrain(Voice& v, int k, double step) noexcept
{
    Grain& g = v.grains[k];
    g.pos += step;
    g.age += 1;
    bool ends = (g.fadeOut >= 1 && g.age >= g.fadeIn + g.fadeOut) || g.pos >= g.limit;
    if (g.releasing)
    {
        if (g.releaseLeft <= 1)
            ends = true;
        g.releaseLeft -= 1;
    }
    if (ends)
    {
        g.active = false;
        if (v.currentGrain == k)
            v.currentGrain = -1;
    }
    return !ends;
}

// Moves the read head on by one sample; any: a grain was active in it.
inline void advanceHead(Voice& v, bool any) noexcept
{
    v.readHead += v.readStep;
    v.grainCountdown -= 1;
    if (v.transientCountdown >= 1)
        v.transientCountdown -= 1;
    if (!v.map.looping && v.readHead >= v.map.length)
        v.headPastEnd = true;
    if (!any && v.headPastEnd)
        v.sourceEnded = true;
}

// One grain read as the renderer makes it: pos folded into the loop, loop-aware and bounded.
inline void grainRead(Voice& v, WarpCtx& ctx, double pos, float& l, float& r) noexcept
{
    const PlayMap& map = v.map;
    const bool loopOn = map.looping && pos >= map.loopStart;
    readVirtual(map, v.src, v.interp, foldIntoLoop(map, pos), loopOn, true, l, r, ctx.tapsL, ctx.tapsR);
}

// Grain k over the next samples of a stretch of run: its read positions and weights into at
// and w, and its state moved on, as run calls of grainWeight and advanceGrain would leave them
// (stopping where the grain ends). The weights are computed phase by phase in loops without
// branches (vector code, the same values lane by lane). Returns the samples it took part in.
int grainStretch(Voice& v, int k, int run, float e, double* at, float* w) noexcept
{
    Grain& g = v.grains[k];
    constexpr int kNever = 1 << 30;
    // the samples up to the one in which the fade-out or the release ends the grain
    const int byAge = g.fadeOut >= 1 ? std::max(g.fadeIn + g.fadeOut - g.age, 1) : kNever;
    const int byRelease = g.releasing ? std::max(g.releaseLeft, 1) : kNever;
    const int bound = std::min({ run, byAge, byRelease });
    int count = 0;
    bool hitLimit = false;
    double p = g.pos;
    while (count < bound)
    {
        at[count++] = p;
        p += v.warpStep;
        if (p >= g.limit)
        {
            hitLimit = true;
            break;
        }
    }

    const int age0 = g.age;
    const int fadeIn = g.fadeIn;
    const int inEnd = std::clamp(fadeIn - age0, 0, count);
    const float fi = (float) fadeIn;
    for (int j = 0; j < inEnd; ++j)
    {
        const float s = sinQuarter((float) (age0 + j) / fi);
        w[j] = s * s;
    }
    if (g.fadeOut >= 1)
    {
        const float fo = (float) g.fadeOut;
        int j = inEnd;
        // four at a time: std::min(1, std::max(0, q)) as lane selects, the same values
        typedef float Float4 __attribute__((vector_size(16)));
        typedef int32_t Int4 __attribute__((vector_size(16)));
        const Float4 zero = { 0.0f, 0.0f, 0.0f, 0.0f }, one = { 1.0f, 1.0f, 1.0f, 1.0f };
        for (; j + 4 <= count; j += 4)
        {
            const int32_t d = age0 + j - fadeIn;
            const Int4 ages = { d, d + 1, d + 2, d + 3 };
            const Float4 q = __builtin_convertvector(ages, Float4) / fo;
            const Float4 up = q > zero ? q : zero;
            const Float4 x = up < one ? up : one;
            const Float4 c = sinQuarter(one - x);
            const Float4 c2 = c * c;
            std::memcpy(w + j, &c2, sizeof c2);
        }
        for (; j < count; ++j)
        {
            const float x = std::min(1.0f, std::max(0.0f, (float) (age0 + j - fadeIn) / fo));
            const float c = sinQuarter(1.0f - x);
            w[j] = c * c;
        }
    }
    else
        std::fill(w + inEnd, w + count, 1.0f);
    if (g.releasing)
    {
        const int left = g.releaseLeft;
        const float length = (float) g.releaseLength;
        for (int j = 0; j < count; ++j)
            w[j] *= (float) (left - j) / length;
        g.releaseLeft -= count;
    }
    if (g.attackLeft >= 1)
    {
        const int left = g.attackLeft;
        const float length = (float) g.attackLength;
        const int n = std::min(left, count);
        for (int j = 0; j < n; ++j)
            w[j] *= 1.0f - (float) (left - j) / length;
        g.attackLeft = std::max(left - count, 0);
    }
    if (at[count - 1] > g.limit - e)
        for (int j = 0; j < count; ++j)
        {
            if (at[j] >= g.limit)
                w[j] = 0.0f;
            else if (at[j] > g.limit - e)
                w[j] *= (float) (g.limit - at[j]) / e;
        }

    g.pos = p;
    g.age += count;
    if (hitLimit || count == byAge || count == byRelease)
    {
        g.active = false;
        if (v.currentGrain == k)
            v.currentGrain = -1;
    }
    return count;
}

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

// Whether every grain read between positions lo and hi (lo <= hi, folded into the loop) is a
// plain interpolation of buffer frames: no loop crossfade, no seam or edge. The tests hold at both ends,
// so they hold between: the taps move monotonically with the position.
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
typedef float Float8 __attribute__((vector_size(32)));
constexpr int kRowTaps = 512;   // widest kernel the row cache below serves

__attribute__((target("avx2,fma"))) inline Float8 load8(const float* p) noexcept
{
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx2,fma"))) inline Float8 fma8(Float8 a, Float8 b, Float8 c) noexcept
{
    return __builtin_ia32_vfmaddps256(a, b, c);
}

__attribute__((target("avx2,fma"))) inline float sum8(Float8 v) noexcept
{
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// The reads of one grain stretch with the AVX2 sinc kernel (kernels of a multiple of 16 taps),
// each the value detail::sincDot gives: the same blended coefficient row, the same fused
// products and the same order of sums. A grain at an exact step keeps its phase from read to
// read (or, at half steps, alternates between two), so the last two blended rows are kept.
template <bool stereo>
__attribute__((target("avx2,fma"))) void sincReadsAvx2(const SincTable& level, bool exact, int centre,
                                                       const float* frac, const long* first, const float* left,
                                                       const float* right, int reads, float* outL,
                                                       float* outR) noexcept
{
    alignas(32) float rows[2][kRowTaps];
    const int taps = level.taps;
    bool haveRow[2] = { false, false };
    float rowPhase[2] = { 0.0f, 0.0f };
    int older = 0;
    for (int k = 0; k < reads; ++k)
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
        int slot = haveRow[0] && f == rowPhase[0] ? 0 : haveRow[1] && f == rowPhase[1] ? 1 : -1;
        if (slot < 0)
        {
            slot = older;
            older = 1 - older;
            const auto [r0, r1, t] = detail::sincRows(level, f);
            const Float8 tv = { t, t, t, t, t, t, t, t };
            for (int j = 0; j < taps; j += 8)
            {
                const Float8 a = load8(r0 + j);
                const Float8 c = fma8(tv, load8(r1 + j) - a, a);
                std::memcpy(rows[slot] + j, &c, sizeof c);
            }
            haveRow[slot] = true;
            rowPhase[slot] = f;
        }
        const float* row = rows[slot];
        const Float8 zero = {};
        Float8 al = zero, bl = zero, ar = zero, br = zero;
        for (int j = 0; j < taps; j += 16)
        {
            const Float8 c0 = load8(row + j), c1 = load8(row + j + 8);
            al = fma8(c0, load8(tl + j), al);
            bl = fma8(c1, load8(tl + j + 8), bl);
            if constexpr (stereo)
            {
                ar = fma8(c0, load8(tr + j), ar);
                br = fma8(c1, load8(tr + j + 8), br);
            }
        }
        const float tail = 0.0f;   // the kernel adds its (here empty) scalar tail
        outL[k] = sum8(al + bl) + tail;
        outR[k] = stereo ? sum8(ar + br) + tail : outL[k];
    }
}
#endif

// Adds w[j] x the grain read at at[j] to outL/outR[j] for the count samples of one grain with
// w[j] > 0. Where the whole stretch reads plain buffer frames, the kernel runs straight on the
// buffer (the values interpolateAt gives there); elsewhere every read goes the general way.
void addGrainReads(Voice& v, WarpCtx& ctx, const double* at, const float* w, int count, float* outL,
                   float* outR) noexcept
{
    if (count < 1)
        return;
    const PlayMap& map = v.map;
    const SrcRef& src = v.src;
    const Interp& in = v.interp;
    // Positions folded into the loop (only where the fold is not the position itself). Within
    // one pass of the loop the folded positions move as the unfolded ones do; where the stretch
    // turns or wraps, they do not, and every read goes the general way.
    const double* pos = at;
    double folded[kStretch];
    const double last = std::max(at[0], at[count - 1]);
    if (map.looping && last >= map.loopStart && !(map.loopMode == 1 && last < (double) map.loopEnd))
    {
        for (int j = 0; j < count; ++j)
            folded[j] = foldIntoLoop(map, at[j]);
        pos = folded;
    }
    bool rising = true, falling = true;
    for (int j = 1; j < count; ++j)
    {
        rising = rising && pos[j] >= pos[j - 1];
        falling = falling && pos[j] <= pos[j - 1];
    }
    if (!(rising || falling) || !plainSpan(v, std::min(pos[0], pos[count - 1]), std::max(pos[0], pos[count - 1])))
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
    const double top = (double) (map.end - 1), base = (double) map.start;
    long first[kStretch];
    float frac[kStretch], readL[kStretch], readR[kStretch];
    int sample[kStretch];
    int reads = 0;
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
    const float* left = src.left;
    const float* right = src.right;
    const bool stereo = src.stereo;
    const bool exact = in.exact;
    const int centre = in.centre;
#if defined(__x86_64__)
    if (in.level != nullptr && detail::useAvx2Fma && in.level->taps % 16 == 0 && in.level->taps <= kRowTaps)
    {
        if (stereo)
            sincReadsAvx2<true>(*in.level, exact, centre, frac, first, left, right, reads, readL, readR);
        else
            sincReadsAvx2<false>(*in.level, exact, centre, frac, first, left, right, reads, readL, readR);
    }
    else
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
            detail::sincDot(*in.level, frac[k], left + first[k], right + first[k], stereo, readL[k], readR[k]);
    }
    for (int k = 0; k < reads; ++k)
    {
        const int j = sample[k];
        outL[j] += w[j] * readL[k];
        outR[j] += w[j] * readR[k];
    }
}
} // namespace

void grainSample(Voice& v, WarpCtx& ctx, float& outL, float& outR) noexcept
{
    outL = outR = 0.0f;
    if (v.sourceEnded)
        return;
    grainEvents(v, ctx);
    bool any = false;
    float sumL = 0.0f, sumR = 0.0f;
    const float e = limitFade(v);
    for (int k = 0; k < 6; ++k)
    {
        Grain& g = v.grains[k];
        if (!g.active)
            continue;
        any = true;
        const float w = grainWeight(g, e);
        if (w > 0.0f)
        {
            float l, r;
            grainRead(v, ctx, g.pos, l, r);
            sumL += w * l;
            sumR += w * r;
        }
        advanceGrain(v, k, v.warpStep);
    }
    outL = sumL;
    outR = sumR;
    advanceHead(v, any);
}

namespace
{
// Zeroes the first n samples of both channels with vector stores: a memset of a few dozen
// floats (what the compiler makes of a plain loop, as a string store) costs more than the stores.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
inline void clearStretch(float* l, float* r, int n) noexcept
{
    typedef float Float4 __attribute__((vector_size(16)));
    const Float4 zero = { 0.0f, 0.0f, 0.0f, 0.0f };
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        std::memcpy(l + j, &zero, sizeof zero);
        std::memcpy(r + j, &zero, sizeof zero);
    }
    for (; j < n; ++j)
        l[j] = r[j] = 0.0f;
}
} // namespace

void grainRun(Voice& v, WarpCtx& ctx, float* outL, float* outR, int n) noexcept
{
    // Between two grain events no grain starts, so the grains can be rendered one after the
    // other over the whole stretch: each sample still sums them in slot order, as one sample
    // alone would (the same values), and each grain's weights and reads run in one loop.
    double at[kStretch];
    float w[kStretch];
    int i = 0;
    while (i < n)
    {
        if (v.sourceEnded)
        {
            std::fill(outL + i, outL + n, 0.0f);
            std::fill(outR + i, outR + n, 0.0f);
            return;
        }
        grainEvents(v, ctx);
        int run = std::min({ n - i, kStretch, std::max(v.grainCountdown, 1) });
        if (v.transientCountdown >= 0)
            run = std::min(run, std::max(v.transientCountdown, 1));
        float* l = outL + i;
        float* r = outR + i;
        clearStretch(l, r, run);
        const float e = limitFade(v);
        int busy = 0;   // samples of the stretch in which some grain was active
        for (int k = 0; k < 6; ++k)
        {
            if (!v.grains[k].active)
                continue;
            const int count = grainStretch(v, k, run, e, at, w);
            busy = std::max(busy, count);
            addGrainReads(v, ctx, at, w, count, l, r);
        }
        int j = 0;
        while (j < run && !v.sourceEnded)
            advanceHead(v, j++ < busy);
        i += j;
    }
}
} // namespace mvx::dsp
