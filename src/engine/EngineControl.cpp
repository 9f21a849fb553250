// The control tick of one voice: LFOs, glide, pitch, interpolation kernel, filter and gains.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include "engine/Lfo.h"
#include "engine/SyncDivisions.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
// ---- voice control ---------------------------------------------------------------------------

void Engine::Impl::readBlockParams() noexcept
{
    ampShape.configure(sampleRate, pv(pid::aenvAttack), pv(pid::aenvHold), pv(pid::aenvDecay), pv(pid::aenvSustain),
                       pv(pid::aenvRelease), true);
    filterShape.configure(sampleRate, pv(pid::fenvAttack), 0.0f, pv(pid::fenvDecay), pv(pid::fenvSustain),
                          pv(pid::fenvRelease), false);
    modShape.configure(sampleRate, pv(pid::menvAttack), 0.0f, pv(pid::menvDecay), pv(pid::menvSustain),
                       pv(pid::menvRelease), false);
    anySlot = false;
    for (int k = 0; k < 8; ++k)
    {
        slotSource[k] = std::min(pint(pid::mx1Src + 3 * k), 11);
        slotTarget[k] = std::clamp(pint(pid::mx1Dst + 3 * k), 0, 12);
        anySlot |= slotSource[k] >= 1 && slotTarget[k] >= 1;
    }
    const double bpm = std::clamp(transport.bpm, 10.0, 999.0);
    for (int k = 0; k < 2; ++k)
    {
        const int base = k == 0 ? pid::lfo1Shape : pid::lfo2Shape;
        auto& l = blockLfo[k];
        l.shape = std::clamp(pint(base), 0, 5);
        l.retrigger = pint(base + 5) >= 1;
        if (pint(base + 2) > 0)
            l.rate = (bpm / 60.0) / kSyncDivBeats[std::clamp(pint(base + 3), 0, 15)];
        else
            l.rate = std::clamp(pv(base + 1), 0.01f, 40.0f);
        l.step = l.rate / sampleRate;
        l.fadeSamples = std::max(1.0, pv(base + 4) * 0.001 * sampleRate);
    }
    blockTranspose = std::clamp(pint(pid::transpose), -24, 24);
    blockBendRange = std::clamp(pint(pid::bendRange), 0, 24);
    wantedQuality = std::clamp(pint(pid::quality), 0, 2);
}

void Engine::Impl::takeBlockQuality() noexcept
{
    using Kind = dsp::SincBank::Kind;
    int quality = wantedQuality;
    if (quality >= 1 && !realtime.load(std::memory_order_relaxed))
        (void) dsp::SincBank::get(quality == 1 ? Kind::high : Kind::ultra);   // offline: may wait
    if (quality == 2 && dsp::SincBank::built(Kind::ultra) == nullptr)
        quality = 1;
    if (quality == 1 && dsp::SincBank::built(Kind::high) == nullptr)
        quality = 0;
    if (quality != blockQuality)
    {
        // settled voices choose their kernel again at the next refresh
        blockQuality = quality;
        newControlGeneration();
    }
}

void Engine::Impl::configureEnvelopes(dsp::Voice& v) noexcept
{
    auto take = [](dsp::Envelope& e, const dsp::Envelope& shape) {
        e.attackStep = shape.attackStep;
        e.decayCoef = shape.decayCoef;
        e.sustain = shape.sustain;
        e.releaseCoef = shape.releaseCoef;
        e.holdLength = shape.holdLength;
        e.fadeLength = shape.fadeLength;
    };
    take(v.ampEnv, ampShape);
    take(v.filterEnv, filterShape);
    take(v.modEnv, modShape);
}

namespace
{
// A retriggered LFO's phase moves on by n samples at d per sample; wrapping draws its new
// random values.
inline void advanceLfo(Engine::Impl& e, dsp::Voice& v, int k, double d, int n) noexcept
{
    double phase = v.lfoPhase[k] + d * n;
    if (phase >= 1.0)
    {
        const bool twoOrMore = phase >= 2.0;
        phase -= std::floor(phase);
        v.lfoHold[k] = e.draw();
        v.lfoDriftFrom[k] = twoOrMore ? e.draw() : v.lfoDriftTo[k];
        v.lfoDriftTo[k] = e.draw();
    }
    if (phase < 0.0)
        phase = 0.0;
    v.lfoPhase[k] = phase;
    if (v.lfoFade[k] < 1.0f)
        v.lfoFade[k] = (float) std::min(1.0, v.lfoFade[k] + n / e.blockLfo[k].fadeSamples);
}

// Whether the tick just computed leaves the voice steady: with the same engine inputs
// (controlGeneration unchanged) the next regular tick would compute the same pitch, step,
// kernel, filter coefficients, drive and gains, and change nothing but the LFO phases (and
// envelopes nobody hears). So it holds for no matrix or LFO use, no glide, the filter and
// modulation envelopes held or done (at the levels the tick read) or unheard, settled gains,
// and a drive (if any) at rest. Grain voices too, unless synced to the tempo (the transport's
// tempo moves with no new control generation).
inline bool heldEnvelope(const dsp::Envelope& env) noexcept
{
    return env.stage == dsp::Envelope::sustainStage || env.stage == dsp::Envelope::idle;
}

// Without the matrix, the filter envelope reaches the sound only through a running filter's
// cut-off at a non-zero envelope amount, and the modulation envelope only through the pitch;
// while unheard they may move on in steady ticks (which advance them as full ticks do).
inline bool filterEnvUnheard(const Engine::Impl& e, const dsp::Voice& v) noexcept
{
    return v.filter.type == 0 || e.smooth[sm::envAmt].current == 0.0f;
}
inline bool modEnvUnheard(const Engine::Impl& e) noexcept { return e.smooth[sm::menvPitch].current == 0.0f; }

inline bool envelopesSettled(const Engine::Impl& e, const dsp::Voice& v) noexcept
{
    return (heldEnvelope(v.filterEnv) || filterEnvUnheard(e, v)) && (heldEnvelope(v.modEnv) || modEnvUnheard(e));
}

inline bool steadyAfterTick(const Engine::Impl& e, const dsp::Voice& v) noexcept
{
    const auto& f = v.filter;
    return envelopesSettled(e, v) && v.gainSteps[0] == 0.0f && v.gainSteps[1] == 0.0f
           && v.glideLeft <= 0 && v.splitAt == 0 && !v.jumpPending && v.controlled
           && (v.warpMode == 0 || (v.warpMode == 1 && e.pint(pid::warpSync) <= 0))
           && (f.type == 0 || (!f.driveActive && f.driveTarget == 1.0f && f.driveGain == 1.0f && f.rampReady))
           && !e.anySlot && !e.usesLfo1 && !e.usesLfo2 && !e.usesLfoRate;
}
} // namespace

// A control tick (8 samples; refresh: the first of a parameter cycle) of every active voice.
// A voice left steady by its last full tick, under the same control generation, with its
// envelopes still held (or unheard), only does what the full tick would change: the step
// settles on its target, the voice follows the global LFOs, its own LFOs and envelopes run on
// (and on a refresh the LFOs show their phase). Anything that could change the rest (a new
// zone, a glide, a re-evaluation, other parameters or smoothed values) clears the voice's
// steady generation or starts a new one. A refresh also recomputes settled filter
// coefficients, which it takes as they are only when the ramp is over, and runs the jump search
// of LFOs in use, so it needs no LFO use.
void Engine::Impl::controlTick(bool refresh) noexcept
{
    const bool lfosFree = !usesLfo1 && !usesLfo2 && !usesLfoRate;
    // what every voice's test reads of the engine, read once (no control step changes it)
    const bool steadyOn = steadyTicks;
    const uint32_t generation = controlGeneration;
    const bool envAmountZero = smooth[sm::envAmt].current == 0.0f, modUnheard = modEnvUnheard(*this);
    const BlockLfo lfos[2] = { blockLfo[0], blockLfo[1] };
    const float global[2] = { globalLfoOut[0], globalLfoOut[1] };
    for (auto& v : voiceSlots)
    {
        if (!v.active)
            continue;
        const auto& f = v.filter;
        // envelopesSettled
        const bool settled = (heldEnvelope(v.filterEnv) || f.type == 0 || envAmountZero)
                             && (heldEnvelope(v.modEnv) || modUnheard);
        if (!steadyOn || v.steadyGeneration != generation || !settled
            || (refresh && !(lfosFree && (f.type == 0 || (f.rampLeft == 0 && f.g == f.gTarget && f.k == f.kTarget
                                                          && f.k2 == f.k2Target)))))
        {
            voiceControl(v, 8, nullptr, refresh, false);
            continue;
        }
        steadyStep(v, lfos, global, refresh);
    }
}

// What a steady voice's tick changes (see controlTick).
void Engine::Impl::steadyStep(dsp::Voice& v, const BlockLfo* lfos, const float* global, bool refresh) noexcept
{
    v.splitAt = 0;
    for (int k = 0; k < 2; ++k)
    {
        const BlockLfo& lfo = lfos[k];
        if (!lfo.retrigger)
        {
            v.lfoOut[k] = global[k];
            v.lfoSinePhase[k] = -1.0f;
        }
        else
        {
            if (refresh && lfo.shape == 0)
            {
                // nothing reads it in a steady cycle: the sine waits until it is read
                v.lfoSinePhase[k] = (float) v.lfoPhase[k];
                v.lfoOut[k] = v.lfoFade[k];
            }
            else if (refresh)
            {
                v.lfoOut[k] = dsp::lfoShape(lfo.shape, (float) v.lfoPhase[k], v.lfoHold[k], v.lfoDriftFrom[k],
                                            v.lfoDriftTo[k])
                              * v.lfoFade[k];
                v.lfoSinePhase[k] = -1.0f;
            }
            advanceLfo(*this, v, k, lfo.step, 8);
        }
    }
    v.rate = v.stepTarget;
    v.rateStep = 0.0;
    v.splitLeft = 0;
    v.filterEnv.advance(8);
    v.modEnv.advance(8);
}

// The cycle's three later ticks of voices that steadyCycle found steady with their own LFOs
// quiet, once the global LFOs have made their three ticks: a voice at a time. Those ticks
// draw no random value for the voices, so the global LFOs' draws keep their order, and a
// voice following a global LFO ends on its last value, as tick by tick.
void Engine::Impl::steadyTicksAfterCycle() noexcept
{
    const BlockLfo lfos[2] = { blockLfo[0], blockLfo[1] };
    const float global[2] = { globalLfoOut[0], globalLfoOut[1] };
    for (auto& v : voiceSlots)
        if (v.active)
            for (int tick = 0; tick < 3; ++tick)
                steadyStep(v, lfos, global, false);
}

// Whether every active voice takes the steady path in the cycle's three later ticks (no event,
// generation or smoothed value can change before them) and those ticks leave all it renders
// as it is: its step already on target, no split, no drive stage fading. Then the renderer may
// play the whole cycle at once and the ticks run after it, with the same samples. lfosQuiet:
// besides, no voice's own LFO wraps in those ticks (steadyTicksAfterCycle may run them). A steady
// grain voice renders from warp values that steady ticks leave as they are.
bool Engine::Impl::steadyCycle(bool& lfosQuiet) const noexcept
{
    lfosQuiet = false;
    if (!steadyTicks)
        return false;
    // a retriggered LFO stays below its wrap over the three ticks when its phase is below 1 by
    // more than 24 samples' steps (with room for the sums' rounding)
    double reach[2];
    for (int k = 0; k < 2; ++k)
        reach[k] = blockLfo[k].retrigger ? 1.0 - 25.0 * blockLfo[k].step : 2.0;
    bool quiet = true;
    for (const auto& v : voiceSlots)
        if (v.active)
        {
            if (v.warpMode == 2 || v.steadyGeneration != controlGeneration || !envelopesSettled(*this, v)
                || v.rateStep != 0.0 || v.rate != v.stepTarget || v.splitLeft != 0 || v.splitAt != 0 || v.jumpPending
                || v.filter.oversamplerReady)
                return false;
            quiet = quiet && v.lfoPhase[0] < reach[0] && v.lfoPhase[1] < reach[1];
        }
    lfosQuiet = quiet;
    return true;
}

void Engine::Impl::voiceControl(dsp::Voice& v, int n, float* outputs, bool refresh, bool peek) noexcept
{
    for (int k = 0; k < 2; ++k)
        if (v.lfoSinePhase[k] >= 0.0f)
        {
            v.lfoOut[k] *= dsp::lfoShape(0, v.lfoSinePhase[k], 0.0f, 0.0f, 0.0f);   // as the refresh would have
            v.lfoSinePhase[k] = -1.0f;
        }
    if (peek)
        v.steadyGeneration = 0;   // a re-evaluation jumps what ramps: the next tick runs in full
    if (refresh)
        configureEnvelopes(v);
    const bool jump = v.jumpPending || peek;
    v.jumpPending = false;

    float m[13] {};
    if (usesLfoRate && anySlot)
        matrix(v, m);
    if (!peek)
        v.splitAt = 0;
    auto noteSplit = [&v](int at) {
        if (v.splitAt == 0 || at < v.splitAt)
            v.splitAt = at;
    };

    for (int k = 0; k < 2; ++k)
    {
        const BlockLfo& lfo = blockLfo[k];
        const int shape = lfo.shape;
        const bool uses = k == 0 ? usesLfo1 : usesLfo2;
        if (!lfo.retrigger)
        {
            if (peek)
            {
                const auto& g = globalLfo[k];
                v.lfoOut[k] = dsp::lfoShape(shape, (float) g.phase, g.hold, g.driftFrom, g.driftTo);
            }
            else
            {
                v.lfoOut[k] = globalLfoOut[k];
                const int j = globalLfoJump[k];
                if (n == 8 && uses && j >= 1)
                {
                    if (j <= 7)
                        noteSplit(j);
                    else
                        v.jumpPending = true;
                }
            }
            continue;
        }
        if (uses || refresh)
            v.lfoOut[k] = dsp::lfoShape(shape, (float) v.lfoPhase[k], v.lfoHold[k], v.lfoDriftFrom[k], v.lfoDriftTo[k])
                          * v.lfoFade[k];
        if (peek)
            continue;
        double d = lfo.step;
        if (m[7 + k] != 0.0f)   // exp2(0) is 1
            d = lfo.rate * std::exp2(3.0 * std::clamp(m[7 + k], -1.0f, 1.0f)) / sampleRate;
        if (uses && dsp::jumpingShape(shape) && d > 0.0)
        {
            const double at = (shape == 3 && v.lfoPhase[k] < 0.5) ? 0.5 : 1.0;
            const double h = std::ceil((at - v.lfoPhase[k]) / d - 1e-9);
            if (h > 0.0 && h < n)
                noteSplit((int) h);
            else if (h == n)
                v.jumpPending = true;
        }
        advanceLfo(*this, v, k, d, n);
    }

    if (anySlot)
        matrix(v, m);
    if (outputs != nullptr)
        std::copy(m, m + 13, outputs);

    if (!peek && v.glideLeft > 0)
    {
        if (v.glideLeft <= n || n * v.glideStep >= std::abs(v.glideOffset))
        {
            v.glideOffset = 0.0;
            v.glideLeft = 0;
        }
        else
        {
            const double move = n * v.glideStep;
            v.glideOffset += v.glideOffset > 0.0 ? -move : move;
            v.glideLeft -= n;
        }
    }

    const Zone* z = v.zone;
    double semis = (z != nullptr && z->keyTrack ? (double) (v.note - z->rootKey) : 0.0)
                   + blockTranspose
                   + (z != nullptr ? std::clamp((double) z->tune, -1200.0, 1200.0) / 100.0 : 0.0)
                   + smooth[sm::fine].current / 100.0
                   + blockBendRange * (double) pitchBendSmoothed
                   + (double) v.modEnv.level * smooth[sm::menvPitch].current + 24.0 * m[1] + v.glideOffset;
    semis = std::clamp(semis, -96.0, 96.0);
    if (semis != v.pitchSemis || !v.controlled)
    {
        v.pitchSemis = semis;
        v.pitchRatio = std::exp2(semis / 12.0);
    }
    const double step = v.pitchRatio * v.bufferRate / sampleRate;
    const int quality = blockQuality;

    if (v.warpMode != 0)
    {
        // grains and frames read at the pitch step; the read head moves at the warp speed
        v.warpStep = step;
        const int kernelQuality = std::abs(step) > 2.0 ? 0 : quality;
        if (!v.controlled || step != v.lastKernelStep || kernelQuality != v.lastKernelQuality)
        {
            v.interp = dsp::chooseInterp(kernelQuality, step);
            v.lastKernelStep = step;
            v.lastKernelQuality = kernelQuality;
        }
        const double zoneBpm = z != nullptr ? z->bpm : 0.0;
        double speed;
        if (pint(pid::warpSync) > 0 && std::isfinite(zoneBpm) && zoneBpm > 0.0)
            speed = std::clamp(transport.bpm, 10.0, 999.0) / zoneBpm;
        else
            speed = std::exp2((double) smooth[sm::warpSpeed].current);
        speed *= std::exp2((double) std::clamp(m[9], -1.0f, 1.0f));
        v.readStep = std::clamp(speed, 0.0625, 16.0) * v.bufferRate / sampleRate;
        const double grainMs = smooth[sm::warpGrain].current;
        v.grainHalf = (int32_t) std::max(
            std::lround(std::exp2((double) std::clamp(m[10], -1.0f, 1.0f)) * grainMs * 0.5 * 0.001 * sampleRate), 32L);
    }
    if (!v.controlled || jump)
    {
        v.rate = step;
        v.rateStep = 0.0;
    }
    else
    {
        v.rate = v.stepTarget;
        v.rateStep = (step - v.rate) / std::max(n, 1);
    }
    v.stepTarget = step;
    if (v.warpMode == 0 && (refresh || step != v.lastKernelStep))
    {
        v.interp = dsp::chooseInterp(quality, step);
        v.lastKernelStep = step;
        v.lastKernelQuality = -1;
    }
    v.controlled = true;

    if (refresh)
    {
        v.vintageOn = pint(pid::vintOn) > 0;
        if (v.vintageOn)
        {
            const double rateHz = std::clamp(std::exp2(2.0 * std::clamp(m[12], -1.0f, 1.0f) + smooth[sm::vintRate].current),
                                             250.0, 192000.0);
            v.vintageStep = v.pitchRatio * rateHz / sampleRate;
            v.vintageLevels = std::exp2(smooth[sm::vintBits].current - 1.0f);
        }
    }

    // Filter section: coefficients and drive gain for the interval, from the filter envelope's
    // level before it advances below.
    dsp::VoiceFilter::ControlInput fin;
    fin.filtType = pv(pid::filtType);
    fin.logCutoff = smooth[sm::cutoff].current;
    fin.keyTrack = smooth[sm::keyTrack].current;
    fin.envAmount = smooth[sm::envAmt].current;
    fin.velAmount = smooth[sm::velAmt].current;
    fin.resonance = smooth[sm::reso].current;
    fin.driveDb = smooth[sm::drive].current;
    fin.envLevel = v.filterEnv.level;
    fin.cutoffMod = m[2];
    fin.resonanceMod = m[3];
    fin.driveMod = m[11];
    fin.velocityNorm = v.velocityNorm;
    fin.note = v.note;
    const auto filterState = v.filter.control(fin, n, refresh, jump, sampleRate);
    if (filterState.off)
    {
        v.dcWanted = false;
        v.dcMix = 0.0f;
        v.dcInput[0] = v.dcInput[1] = v.dcOutput[0] = v.dcOutput[1] = 0.0f;
    }
    else
    {
        v.dcWanted = filterState.dcWanted;
        if (v.dcMix < 0.0f)
            v.dcMix = v.dcWanted ? 1.0f : 0.0f;
    }

    if (refresh)
    {
        const float velAmp = std::clamp(pv(pid::velAmp), 0.0f, 1.0f);
        v.velocityGain = 1.0f - velAmp * (1.0f - v.velocityNorm * v.velocityNorm);
    }

    const float p = (z != nullptr ? std::clamp(z->pan, -1.0f, 1.0f) : 0.0f) + m[5];
    if (p != v.panPosition || !v.gainsReady)
    {
        v.panPosition = p;
        const float pc = std::clamp(p, -1.0f, 1.0f);
        if (pc == 0.0f)
            v.panGains[0] = v.panGains[1] = 1.0f;
        else
        {
            const float theta = (pc + 1.0f) * 0.7853981633974483f;
            v.panGains[0] = 1.4142135623730951f * std::cos(theta);
            v.panGains[1] = 1.4142135623730951f * std::sin(theta);
        }
    }
    const float a = std::max(0.0f, 1.0f + m[4]) * v.zoneGain * v.velocityGain;
    const float targets[2] = { a * v.panGains[0], a * v.panGains[1] };
    for (int c = 0; c < 2; ++c)
    {
        if (!v.gainsReady || jump)
        {
            v.gains[c] = targets[c];
            v.gainSteps[c] = 0.0f;
        }
        else
            v.gainSteps[c] = (targets[c] - v.gains[c]) / (float) std::max(n, 1);
    }
    v.gainsReady = true;

    if (peek)
        return;
    const float filterLevel = v.filterEnv.level, modLevel = v.modEnv.level;
    v.filterEnv.advance(n);
    v.modEnv.advance(n);
    v.splitLeft = v.splitAt;
    // steady only when this tick already read the levels the envelopes now hold
    const bool levelsKept = (filterLevel == v.filterEnv.level || filterEnvUnheard(*this, v))
                            && (modLevel == v.modEnv.level || modEnvUnheard(*this));
    v.steadyGeneration = levelsKept && steadyAfterTick(*this, v) ? controlGeneration : 0;
}
} // namespace mvx
