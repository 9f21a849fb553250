#include "engine/Warp.h"
#include "engine/Interpolation.h"
#include "engine/StepSums.h"
#include "engine/WarpReads.h"
#include "engine/WarpSplice.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx::dsp
{
namespace
{
constexpr int32_t kHeld = 1048576;   // life counted for a held grain, and the fade that lets only a release end it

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
    // A rounded step moves a position by at most twice warpStep: farther from its limit than
    // that over the stretch (and a frame), the grain cannot reach it here.
    if (g.limit - p > 2.0 * (bound + 1) * std::abs(v.warpStep) + 1.0)
    {
        if (double step; evenSums(p, v.warpStep, bound, step))
        {
            const double p0 = p;
            for (; count < bound; ++count)
                at[count] = p0 + (double) count * step;
            p = p0 + (double) bound * step;
        }
        else
            for (; count < bound; ++count)
            {
                at[count] = p;
                p += v.warpStep;
            }
    }
    else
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
    using detail::Lane4;
    using detail::Int4;
    {
        // four at a time, the same values
        const Lane4 fi4 = { fi, fi, fi, fi };
        int j = 0;
        for (; j + 4 <= inEnd; j += 4)
        {
            const int32_t a = age0 + j;
            const Int4 ages = { a, a + 1, a + 2, a + 3 };
            const Lane4 q = sinQuarter(__builtin_convertvector(ages, Lane4) / fi4);
            const Lane4 q2 = q * q;
            detail::store4(w + j, q2);
        }
        for (; j < inEnd; ++j)
        {
            const float s = sinQuarter((float) (age0 + j) / fi);
            w[j] = s * s;
        }
    }
    if (g.fadeOut >= 1)
    {
        const float fo = (float) g.fadeOut;
        int j = inEnd;
        // four at a time: std::min(1, std::max(0, q)) as lane selects, the same values
        const Lane4 zero = { 0.0f, 0.0f, 0.0f, 0.0f }, one = { 1.0f, 1.0f, 1.0f, 1.0f };
        for (; j + 4 <= count; j += 4)
        {
            const int32_t d = age0 + j - fadeIn;
            const Int4 ages = { d, d + 1, d + 2, d + 3 };
            const Lane4 q = __builtin_convertvector(ages, Lane4) / fo;
            const Lane4 up = q > zero ? q : zero;
            const Lane4 x = up < one ? up : one;
            const Lane4 c = sinQuarter(one - x);
            const Lane4 c2 = c * c;
            detail::store4(w + j, c2);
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
    const detail::Lane4 zero = { 0.0f, 0.0f, 0.0f, 0.0f };
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        detail::store4(l + j, zero);
        detail::store4(r + j, zero);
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
        if (v.map.looping && !v.headPastEnd)
        {
            // a looping head never passes the end: only the read head moves sample by sample
            double head = v.readHead;
            if (double step; evenSums(head, v.readStep, run, step))
            {
                head += (double) run * step;
                j = run;
            }
            else
                for (; j < run; ++j)
                    head += v.readStep;
            v.readHead = head;
            v.grainCountdown -= run;
            if (v.transientCountdown >= 1)
                v.transientCountdown = std::max(v.transientCountdown - run, 0);
        }
        while (j < run && !v.sourceEnded)
            advanceHead(v, j++ < busy);
        i += j;
    }
}
} // namespace mvx::dsp
