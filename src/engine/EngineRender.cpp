// One voice's samples: source read, vintage, filter and DC blocker, envelope and gains.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx
{
// ---- voice rendering -------------------------------------------------------------------------

namespace
{
using dsp::detail::Lane4;
using dsp::detail::load4;
typedef int32_t Mask4 __attribute__((vector_size(16)));

inline void store4(float* p, Lane4 x) noexcept { std::memcpy(p, &x, sizeof x); }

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

// The output stage's mix: y = x × w per side (bufR is bufL for a mono source) added to out,
// unless the running sum of all the y (in sample order, left then right) is not finite; returns
// whether it was added. When every |x| and every |w| is at most 2^50, each |y| is at most 2^100
// and 64 of them cannot overflow: the sum is then finite and is not formed at all.
// wl/wr hold one weight per sample, or one for the whole run when constant.

inline Lane4 abs4(Lane4 x) noexcept
{
    const Mask4 m = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    return (Lane4) ((Mask4) x & m);
}

constexpr float kMixBound = 1.1258999e15f;   // 2^50

// Every |x| of the run at most 2^50 (false for NaN and infinities).
inline bool boundedRun(const float* x, int n) noexcept
{
    const Lane4 bound = { kMixBound, kMixBound, kMixBound, kMixBound };
    Mask4 ok = { -1, -1, -1, -1 };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        ok &= abs4(load4(x + i)) <= bound;
    bool fine = (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
    for (; i < n; ++i)
        fine = fine && std::abs(x[i]) <= kMixBound;
    return fine;
}

template <bool constant>
bool mixVoice(const float* bufL, const float* bufR, const float* wl, const float* wr, float* outL, float* outR,
              int n) noexcept
{
    auto w = [](const float* v, int i) { return constant ? v[0] : v[i]; };
    const bool fine = boundedRun(bufL, n) && (bufR == bufL || boundedRun(bufR, n))
                      && boundedRun(wl, constant ? 1 : n) && boundedRun(wr, constant ? 1 : n);
    if (!fine)
    {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += bufL[i] * w(wl, i) + bufR[i] * w(wr, i);
        if (!std::isfinite(sum))
            return false;
    }
    int i = 0;
    if constexpr (constant)
    {
        const Lane4 a = { wl[0], wl[0], wl[0], wl[0] }, b = { wr[0], wr[0], wr[0], wr[0] };
        for (; i + 4 <= n; i += 4)
        {
            store4(outL + i, load4(outL + i) + load4(bufL + i) * a);
            store4(outR + i, load4(outR + i) + load4(bufR + i) * b);
        }
    }
    else
        for (; i + 4 <= n; i += 4)
        {
            store4(outL + i, load4(outL + i) + load4(bufL + i) * load4(wl + i));
            store4(outR + i, load4(outR + i) + load4(bufR + i) * load4(wr + i));
        }
    for (; i < n; ++i)
    {
        outL[i] += bufL[i] * w(wl, i);
        outR[i] += bufR[i] * w(wr, i);
    }
    return true;
}
// mixVoice for a full tick of a held voice: eight samples, one weight per side.
bool mixHeldTick(const float* bufL, const float* bufR, float wl, float wr, float* outL, float* outR) noexcept
{
    const Lane4 bound = { kMixBound, kMixBound, kMixBound, kMixBound };
    const Lane4 l0 = load4(bufL), l1 = load4(bufL + 4), r0 = load4(bufR), r1 = load4(bufR + 4);
    const Mask4 ok = (abs4(l0) <= bound) & (abs4(l1) <= bound) & (abs4(r0) <= bound) & (abs4(r1) <= bound);
    if (!((ok[0] & ok[1] & ok[2] & ok[3]) != 0 && std::abs(wl) <= kMixBound && std::abs(wr) <= kMixBound))
    {
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i)
            sum += bufL[i] * wl + bufR[i] * wr;
        if (!std::isfinite(sum))
            return false;
    }
    const Lane4 a = { wl, wl, wl, wl }, b = { wr, wr, wr, wr };
    store4(outL, load4(outL) + l0 * a);
    store4(outL + 4, load4(outL + 4) + l1 * a);
    store4(outR, load4(outR) + r0 * b);
    store4(outR + 4, load4(outR + 4) + r1 * b);
    return true;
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

// Every active voice's next m samples (at most a control tick) added to outL/outR. Voices that
// split inside the run render on their own; of the others, those whose filter fits the lanes
// render their sources first, are filtered together, and are mixed in slot order with the rest,
// so every output sample sums the voices in the same order as one voice at a time would.
void Engine::Impl::renderVoices(float* outL, float* outR, int m) noexcept
{
    filterLanes.clear();
    int lanedVoices = 0;
    for (int s = 0; s < kNumVoices; ++s)
    {
        dsp::Voice& v = voiceSlots[s];
        laned[s] = false;
        if (!v.active || v.filter.isOff() || !dsp::FilterLanes::fits(v.filter) || v.warpMode != 0 || m <= 0 || m > 32
            || (v.splitLeft > 0 && v.splitLeft < m))
            continue;
        float* bufL = lanedScratch.data() + 64 * s;
        float* bufR = bufL + 32;
        renderSource(v, bufL, bufR, m);
        if (!filterLanes.add(v.filter, bufL, bufR, v.src.stereo))
        {
            // cannot happen with two lanes per slot; rendered alone, all the same
            v.filter.processFilter(bufL, bufR, m, v.src.stereo);
        }
        laned[s] = true;
        ++lanedVoices;
    }
    if (lanedVoices > 0)
        filterLanes.run(m);

    for (int s = 0; s < kNumVoices; ++s)
    {
        dsp::Voice& v = voiceSlots[s];
        int done = 0;
        if (laned[s])
        {
            float* bufL = lanedScratch.data() + 64 * s;
            dcBlock(v, bufL, bufL + 32, m);
            v.freshVoice = false;
            renderOutput(v, bufL, bufL + 32, outL, outR, m);
            done = m;
            if (v.splitLeft > 0)
            {
                v.splitLeft -= m;
                if (v.splitLeft <= 0 && v.active)
                    voiceControl(v, std::max(1, samplesToTick - done), nullptr, false, true);
            }
        }
        while (done < m && v.active)
        {
            int k = m - done;
            if (v.splitLeft > 0)
                k = std::min(k, v.splitLeft);
            renderVoice(v, outL + done, outR + done, k);
            done += k;
            if (v.splitLeft > 0)
            {
                v.splitLeft -= k;
                if (v.splitLeft <= 0 && v.active)
                    voiceControl(v, std::max(1, samplesToTick - done), nullptr, false, true);
            }
        }
    }
}

void Engine::Impl::renderVoice(dsp::Voice& v, float* outL, float* outR, int n) noexcept
{
    n = std::min(n, 32);
    float* bufL = renderLeft.data();
    float* bufR = renderRight.data();
    renderSource(v, bufL, bufR, n);
    if (!v.filter.isOff())
    {
        v.filter.process(bufL, bufR, n, v.src.stereo, v.freshVoice);
        dcBlock(v, bufL, bufR, n);
    }
    v.freshVoice = false;
    renderOutput(v, bufL, bufR, outL, outR, n);
}

// Source and vintage stages into bufL/bufR (n at most 32).
void Engine::Impl::renderSource(dsp::Voice& v, float* bufL, float* bufR, int n) noexcept
{
    const bool stereo = v.src.stereo;
    const auto& m = v.map;

    // Source: plain playback, or one of the two stretchers. A spectral voice that could not
    // get a work area stays silent and ends.
    if (v.warpMode >= 2 && (v.spectralSlot < 0 || v.spectralSlot >= 16))
        v.sourceEnded = true;
    if (v.warpMode == 1)
        for (int i = 0; i < n; ++i)
            dsp::grainSample(v, spectralContext, bufL[i], bufR[i]);
    else if (v.warpMode >= 2)
        for (int i = 0; i < n; ++i)
        {
            if (v.sourceEnded)
                bufL[i] = bufR[i] = 0.0f;
            else
                dsp::spectralSample(v, spectralContext, spectral[v.spectralSlot], bufL[i], bufR[i]);
        }
    for (int i = 0; i < n && v.warpMode == 0; ++i)
    {
        if (const int run = plainRun(v, bufL + i, bufR + i, n - i); run > 0)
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
        if (v.seam.taps < v.interp.taps || (v.inLoop && !v.seam.loop))
        {
            float* store = seamStore.data() + 2 * seamCapacity * (&v - voiceSlots);
            dsp::buildTapSeams(m, v.src, v.interp.taps, v.inLoop, store, store + seamCapacity, v.seam);
        }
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

    if (v.vintageOn)
    {
        const float q = v.vintageLevels;
        auto crush = [q](float x) {
            const float k = std::rint(x * q);
            return (k < -q ? -q : std::min(q - 1.0f, k)) * (1.0f / q);
        };
        for (int i = 0; i < n; ++i)
        {
            v.holdPhase += v.vintageStep;
            if (v.holdPhase >= 1.0)
            {
                v.heldLeft = crush(bufL[i]);
                v.heldRight = stereo ? crush(bufR[i]) : v.heldLeft;
                v.holdPhase -= std::floor(v.holdPhase);
            }
            bufL[i] = v.heldLeft;
            bufR[i] = v.heldRight;
        }
    }

}

// The DC blocker after the filter (only while wanted or fading out).
void Engine::Impl::dcBlock(dsp::Voice& v, float* bufL, float* bufR, int n) noexcept
{
    if (!(v.dcWanted || v.dcMix > 0.0f))
        return;
    const float target = v.dcWanted ? 1.0f : 0.0f;
    float mix = v.dcMix < 0.0f ? target : v.dcMix;
    const int channels = v.src.stereo ? 2 : 1;
    float* bufs[2] = { bufL, bufR };
    for (int i = 0; i < n; ++i)
    {
        if (mix < target)
            mix = std::min(target, mix + dcStep);
        else if (mix > target)
            mix = std::max(target, mix - dcStep);
        for (int c = 0; c < channels; ++c)
        {
            const float x = bufs[c][i];
            const float y = dcPole * v.dcOutput[c] + (x - v.dcInput[c]);
            bufs[c][i] = mix >= 1.0f ? y : x + (y - x) * mix;
            v.dcInput[c] = x;
            v.dcOutput[c] = y;
        }
    }
    if (mix <= 0.0f && !v.dcWanted)
        v.dcInput[0] = v.dcInput[1] = v.dcOutput[0] = v.dcOutput[1] = 0.0f;
    v.dcMix = mix;
}

// Envelope, gains and the mix into outL/outR; then the tests that end the voice.
void Engine::Impl::renderOutput(dsp::Voice& v, float* bufL, float* bufR, float* outL, float* outR, int n) noexcept
{
    const bool stereo = v.src.stereo;
    if (n == 8 && v.ampEnv.stage == dsp::Envelope::sustainStage && !v.fading && v.gainSteps[0] == 0.0f
        && v.gainSteps[1] == 0.0f)
    {
        // the usual tick: a held note at settled gains (what the general path below does then)
        const float e = v.ampEnv.level = v.ampEnv.sustain;
        const float product = e * v.velocityGain;
        v.level = product < 0.0f ? 0.0f : std::min(1.0f, product);
        if (!mixHeldTick(bufL, stereo ? bufR : bufL, e * v.gains[0], e * v.gains[1], outL, outR)
            || v.sourceEnded || e <= 0.0f)
            endVoice(v);
        return;
    }

    // Envelope times gain per sample, then the run scaled and mixed four samples at a time:
    // y = x × (e × gain), exactly as one sample at a time.
    float wl[32], wr[32];
    bool constant = false;
    if (v.ampEnv.stage == dsp::Envelope::sustainStage && !v.fading)
    {
        // held note: the envelope stays at the sustain level (what next() returns there)
        const float e = v.ampEnv.level = v.ampEnv.sustain;
        float g0 = v.gains[0], g1 = v.gains[1];
        const float s0 = v.gainSteps[0], s1 = v.gainSteps[1];
        if (s0 == 0.0f && s1 == 0.0f)
        {
            // adding a zero step leaves the gains as they are
            constant = true;
            wl[0] = e * g0;
            wr[0] = e * g1;
        }
        else
            for (int i = 0; i < n; ++i)
            {
                g0 += s0;
                g1 += s1;
                wl[i] = e * g0;
                wr[i] = e * g1;
            }
        v.gains[0] = g0;
        v.gains[1] = g1;
    }
    else
        for (int i = 0; i < n; ++i)
        {
            float e = v.ampEnv.next();
            if (v.fading)
            {
                const float t = (float) v.fadeLeft / (float) v.fadeLength;
                e *= t * t * (3.0f - 2.0f * t);
                if (v.fadeLeft > 0)
                    v.fadeLeft -= 1;
            }
            v.gains[0] += v.gainSteps[0];
            v.gains[1] += v.gainSteps[1];
            wl[i] = e * v.gains[0];
            wr[i] = e * v.gains[1];
        }

    const float product = v.ampEnv.level * v.velocityGain;
    v.level = product < 0.0f ? 0.0f : std::min(1.0f, product);
    // A voice that went non-finite ends silently without touching what the other voices mixed in.
    const float* right = stereo ? bufR : bufL;
    const bool mixed = constant ? mixVoice<true>(bufL, right, wl, wr, outL, outR, n)
                                : mixVoice<false>(bufL, right, wl, wr, outL, outR, n);
    if (!mixed)
    {
        endVoice(v);
        return;
    }
    if (v.sourceEnded || v.ampEnv.stage == dsp::Envelope::idle
        || (v.ampEnv.stage == dsp::Envelope::sustainStage && v.ampEnv.level <= 0.0f) || (v.fading && v.fadeLeft <= 0))
        endVoice(v);
}
} // namespace mvx
