// One voice's samples: source read, vintage, filter and DC blocker, envelope and gains.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include "engine/Lanes8.h"
#include "processor/model/CpuFeatures.h"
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
using dsp::detail::store4;
using dsp::detail::allLanes;
using Mask4 = dsp::detail::Int4;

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
    bool fine = allLanes(ok);
    for (; i < n; ++i)
        fine = fine && std::abs(x[i]) <= kMixBound;
    return fine;
}

#if defined(__x86_64__)
using Lane8 = dsp::lanes::Lane8;
const bool kAvx = cpu::hasAvx();

// mixVoice<true> eight samples at a time, when every |x| and both |w| are at most 2^50 (the
// same products and sums); false, having added nothing, when one is not.
__attribute__((target("avx"))) bool mixBoundedAvx(const float* bufL, const float* bufR, float wl, float wr,
                                                    float* outL, float* outR, int n) noexcept
{
    if (!(std::abs(wl) <= kMixBound && std::abs(wr) <= kMixBound))
        return false;
    const bool mono = bufR == bufL;
    const Lane8 bound = { kMixBound, kMixBound, kMixBound, kMixBound, kMixBound, kMixBound, kMixBound, kMixBound };
    typedef int32_t Mask8 __attribute__((vector_size(32)));
    const Mask8 absMask = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                            0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    int i = 0;
    Mask8 ok = ~Mask8 {};
    for (; i + 8 <= n; i += 8)
    {
        Lane8 l, r;
        std::memcpy(&l, bufL + i, sizeof l);
        std::memcpy(&r, bufR + i, sizeof r);
        ok &= (Mask8) ((Lane8) ((Mask8) l & absMask) <= bound);
        if (!mono)
            ok &= (Mask8) ((Lane8) ((Mask8) r & absMask) <= bound);
    }
    if (__builtin_ia32_movmskps256((Lane8) ok) != 0xFF)
        return false;
    for (; i < n; ++i)
        if (!(std::abs(bufL[i]) <= kMixBound && std::abs(bufR[i]) <= kMixBound))
            return false;
    const Lane8 a = { wl, wl, wl, wl, wl, wl, wl, wl }, b = { wr, wr, wr, wr, wr, wr, wr, wr };
    for (i = 0; i + 8 <= n; i += 8)
    {
        Lane8 l, r, x, y;
        std::memcpy(&l, outL + i, sizeof l);
        std::memcpy(&r, outR + i, sizeof r);
        std::memcpy(&x, bufL + i, sizeof x);
        std::memcpy(&y, bufR + i, sizeof y);
        l += x * a;
        r += y * b;
        std::memcpy(outL + i, &l, sizeof l);
        std::memcpy(outR + i, &r, sizeof r);
    }
    for (; i < n; ++i)
    {
        outL[i] += bufL[i] * wl;
        outR[i] += bufR[i] * wr;
    }
    return true;
}
#endif

// The output stage's mix: y = x × w per side (bufR is bufL for a mono source) added to out,
// unless the running sum of all the y (in sample order, left then right) is not finite; returns
// whether it was added. When every |x| and every |w| is at most 2^50, each |y| is at most 2^100
// and 64 of them cannot overflow: the sum is then finite and is not formed at all.
// wl/wr hold one weight per sample, or one for the whole run when constant; weightsBounded: the
// caller knows every |weight| to be at most 2^50.
template <bool constant, bool weightsBounded = false>
bool mixVoice(const float* bufL, const float* bufR, const float* wl, const float* wr, float* outL, float* outR,
              int n) noexcept
{
    auto w = [](const float* v, int i) { return constant ? v[0] : v[i]; };
#if defined(__x86_64__)
    if constexpr (constant)
        if (kAvx && mixBoundedAvx(bufL, bufR, wl[0], wr[0], outL, outR, n))
            return true;
#endif
    const bool fine = boundedRun(bufL, n) && (bufR == bufL || boundedRun(bufR, n))
                      && (weightsBounded || (boundedRun(wl, constant ? 1 : n) && boundedRun(wr, constant ? 1 : n)));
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

// mixVoice<false, true> for the weights e × g0 and e × g1, formed as the run is mixed (the same
// products, so the same sums): envelope levels and kill-fade gains lie within 0..1, so no
// weight exceeds its gain, which the caller knows to be at most 2^50.
bool mixEnvelope(const float* bufL, const float* bufR, const float* e, float g0, float g1, float* outL, float* outR,
                 int n) noexcept
{
    const bool mono = bufR == bufL;
    if (!(boundedRun(bufL, n) && (mono || boundedRun(bufR, n))))
    {
        float wl[32], wr[32];
        for (int i = 0; i < n; ++i)
        {
            wl[i] = e[i] * g0;
            wr[i] = e[i] * g1;
        }
        return mixVoice<false, true>(bufL, bufR, wl, wr, outL, outR, n);
    }
    const Lane4 a = { g0, g0, g0, g0 }, b = { g1, g1, g1, g1 };
    int i = 0;
    if (mono)
        for (; i + 4 <= n; i += 4)
        {
            const Lane4 x = load4(bufL + i), env = load4(e + i);
            store4(outL + i, load4(outL + i) + x * (env * a));
            store4(outR + i, load4(outR + i) + x * (env * b));
        }
    else
        for (; i + 4 <= n; i += 4)
        {
            const Lane4 env = load4(e + i);
            store4(outL + i, load4(outL + i) + load4(bufL + i) * (env * a));
            store4(outR + i, load4(outR + i) + load4(bufR + i) * (env * b));
        }
    for (; i < n; ++i)
    {
        outL[i] += bufL[i] * (e[i] * g0);
        outR[i] += bufR[i] * (e[i] * g1);
    }
    return true;
}
} // namespace

// Every active voice's next m samples (at most a control tick) added to outL/outR. Voices that
// split inside the run render on their own; of the others, those whose filter fits the lanes
// render their sources first, are filtered together, and are mixed in slot order with the rest,
// so every output sample sums the voices in the same order as one voice at a time would.
void Engine::Impl::renderVoices(float* outL, float* outR, int m) noexcept
{
    filterLanes.clear();
    int lanedVoices = 0;
    int active[kNumVoices];   // the slots sounding at the start, in slot order
    int numActive = 0;
    for (int s = 0; s < kNumVoices; ++s)
    {
        dsp::Voice& v = voiceSlots[s];
        laned[s] = false;
        if (!v.active)
            continue;
        active[numActive++] = s;
        if (v.filter.isOff() || !dsp::FilterLanes::fits(v.filter) || v.warpMode != 0 || m <= 0 || m > 32
            || (v.splitLeft > 0 && v.splitLeft < m))
            continue;
        float* bufL = lanedScratch.data() + 64 * s;
        float* bufR = bufL + 32;
        renderSource(v, bufL, bufR, m);
        filterLanes.add(v.filter, bufL, bufR, v.src.stereo);   // room for every slot in stereo
        laned[s] = true;
        ++lanedVoices;
    }
    if (lanedVoices > 0)
        filterLanes.run(m);

    for (int a = 0; a < numActive; ++a)
    {
        const int s = active[a];
        dsp::Voice& v = voiceSlots[s];
        int done = 0;
        // k samples rendered: a split inside the tick re-evaluates the voice when it is reached
        auto rendered = [&](int k) {
            done += k;
            if (v.splitLeft > 0)
            {
                v.splitLeft -= k;
                if (v.splitLeft <= 0 && v.active)
                    voiceControl(v, std::max(1, samplesToTick - done), nullptr, false, true);
            }
        };
        if (laned[s])
        {
            float* bufL = lanedScratch.data() + 64 * s;
            dcBlock(v, bufL, bufL + 32, m);
            v.freshVoice = false;
            renderOutput(v, bufL, bufL + 32, outL, outR, m);
            rendered(m);
        }
        while (done < m && v.active)
        {
            int k = m - done;
            if (v.splitLeft > 0)
                k = std::min(k, v.splitLeft);
            renderVoice(v, outL + done, outR + done, k);
            rendered(k);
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

    // Source: plain playback, or one of the two stretchers. A spectral voice that could not
    // get a work area stays silent and ends.
    if (v.warpMode >= 2 && (v.spectralSlot < 0 || v.spectralSlot >= 16))
        v.sourceEnded = true;
    if (v.warpMode == 1)
        dsp::grainRun(v, spectralContext, bufL, bufR, n);
    else if (v.warpMode >= 2)
        for (int i = 0; i < n; ++i)
        {
            if (v.sourceEnded)
                bufL[i] = bufR[i] = 0.0f;
            else
                dsp::spectralSample(v, spectralContext, spectral[v.spectralSlot], bufL[i], bufR[i]);
        }
    if (v.warpMode == 0)
    {
        // usually one run covers the whole interval
        const int run = plainRun(v, bufL, bufR, n);
        if (run < n)
            plainSamples(v, bufL, bufR, n, std::max(run, 0));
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
        const float wl = e * v.gains[0], wr = e * v.gains[1];
        if (!mixVoice<true>(bufL, stereo ? bufR : bufL, &wl, &wr, outL, outR, 8) || v.sourceEnded || e <= 0.0f)
            endVoice(v);
        return;
    }

    // Envelope times gain per sample, then the run scaled and mixed four samples at a time:
    // y = x × (e × gain), exactly as one sample at a time.
    float wl[32], wr[32];
    float levels[32];   // the envelope's run, with the kill fade
    bool constant = false, settledBound = false;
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
    {
        // the envelope's run, the kill fade on it, then the gains: each its own loop, with the
        // arithmetic of one sample at a time
        v.ampEnv.render(levels, n);
        if (v.fading)
        {
            int left = v.fadeLeft;
            const float length = (float) v.fadeLength;
            for (int i = 0; i < n; ++i)
            {
                const float t = (float) left / length;
                levels[i] *= t * t * (3.0f - 2.0f * t);
                left -= left > 0 ? 1 : 0;
            }
            v.fadeLeft = left;
        }
        float g0 = v.gains[0], g1 = v.gains[1];
        const float s0 = v.gainSteps[0], s1 = v.gainSteps[1];
        if (s0 == 0.0f && s1 == 0.0f)
        {
            // envelope levels (and the kill fade's gains) lie within 0..1: no weight exceeds its gain
            settledBound = std::abs(g0) <= kMixBound && std::abs(g1) <= kMixBound;
            if (!settledBound)
                for (int i = 0; i < n; ++i)
                {
                    wl[i] = levels[i] * g0;
                    wr[i] = levels[i] * g1;
                }
        }
        else
            for (int i = 0; i < n; ++i)
            {
                g0 += s0;
                g1 += s1;
                wl[i] = levels[i] * g0;
                wr[i] = levels[i] * g1;
            }
        v.gains[0] = g0;
        v.gains[1] = g1;
    }

    const float product = v.ampEnv.level * v.velocityGain;
    v.level = product < 0.0f ? 0.0f : std::min(1.0f, product);
    // A voice that went non-finite ends silently without touching what the other voices mixed in.
    const float* right = stereo ? bufR : bufL;
    const bool mixed = constant       ? mixVoice<true>(bufL, right, wl, wr, outL, outR, n)
                       : settledBound ? mixEnvelope(bufL, right, levels, v.gains[0], v.gains[1], outL, outR, n)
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
