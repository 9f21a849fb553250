/*
 * Runs a stereo buffer in place through drive, EQ, compressor, modulation, delay, reverb, width
 * and limiter, in chunks of at most 32 samples. For each chunk, switched decides whether a stage
 * runs, fades it in or out against the dry signal and hands over to runStage, which turns
 * parameter rows into that stage's settings. After silent input the rack can come to rest once
 * settings and memories have calmed; chunks of zeros then pass untouched until a sound arrives. A
 * NaN or infinity in a chunk's output clears the rack. Nothing runs before prepare.
 */
#include "engine/FxRack.h"
#include "engine/fx/Compressor.h"
#include "engine/fx/Delay.h"
#include "engine/fx/Drive.h"
#include "engine/fx/Eq.h"
#include "engine/fx/Limiter.h"
#include "engine/fx/ModFx.h"
#include "engine/fx/Reverb.h"
#include "engine/fx/Width.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

// The non-finite guard and the stages' NaN handling rely on IEEE comparisons.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "the effects rack must not be built with fast-math"
#endif

namespace mvx
{
namespace
{
constexpr int kNumStages = 7;
// Also the size of the dry buffers in switched, so no stage may be handed a longer run than this.
constexpr int kChunk = 32;

// Parameter rows the rack reads, resolved by id once at construction.
struct RackParams
{
    int enable[kNumStages];
    int drvType = paramIndex("drvType"), drvAmount = paramIndex("drvAmount"), drvTone = paramIndex("drvTone"),
        drvMix = paramIndex("drvMix");
    int eqGain[3] = { paramIndex("eqLowGain"), paramIndex("eqMidGain"), paramIndex("eqHighGain") };
    int eqFreq[3] = { paramIndex("eqLowFreq"), paramIndex("eqMidFreq"), paramIndex("eqHighFreq") };
    int eqMidQ = paramIndex("eqMidQ");
    int cmpThresh = paramIndex("cmpThresh"), cmpRatio = paramIndex("cmpRatio"), cmpAttack = paramIndex("cmpAttack"),
        cmpRelease = paramIndex("cmpRelease"), cmpMakeup = paramIndex("cmpMakeup"), cmpMix = paramIndex("cmpMix");
    int mfxType = paramIndex("mfxType"), mfxRate = paramIndex("mfxRate"), mfxDepth = paramIndex("mfxDepth"),
        mfxFeedback = paramIndex("mfxFeedback"), mfxMix = paramIndex("mfxMix");
    int dlySync = paramIndex("dlySync"), dlyTime = paramIndex("dlyTime"), dlyDiv = paramIndex("dlyDiv"),
        dlyFeedback = paramIndex("dlyFeedback"), dlyPingPong = paramIndex("dlyPingPong"),
        dlyLowCut = paramIndex("dlyLowCut"), dlyHighCut = paramIndex("dlyHighCut"), dlyMod = paramIndex("dlyMod"),
        dlyMix = paramIndex("dlyMix");
    int revSize = paramIndex("revSize"), revDecay = paramIndex("revDecay"), revPreDelay = paramIndex("revPreDelay"),
        revDamp = paramIndex("revDamp"), revLowCut = paramIndex("revLowCut"), revMix = paramIndex("revMix");
    int width = paramIndex("width"), limCeiling = paramIndex("limCeiling");

    RackParams()
    {
        // The order has to match the numeric values of Stage, because isOn indexes enable with the
        // cast stage; a swapped pair would let one effect's switch turn another one on.
        const char* ids[kNumStages] = { "drvOn", "eqOn", "cmpOn", "mfxOn", "dlyOn", "revOn", "limOn" };
        for (int i = 0; i < kNumStages; ++i)
            enable[i] = paramIndex(ids[i]);
    }
};
} // namespace

struct FxRack::Impl
{
    struct StageSwitch
    {
        // Wet share at the end of the last chunk: 0 is bypassed, 1 is fully in, anything between
        // is a fade under way.
        float mix = 0.0f;
        // Set whenever the stage is fully out, so that it starts from cleared memories the next
        // time it is switched on.
        bool needsReset = true;
        bool ran = false;   // the stage ran over the last chunk
    };

    double sampleRate = 48000.0;
    bool prepared = false;
    double innerRate = 384000.0;
    fx::Drive drive;
    fx::EqStage eq;
    fx::Compressor compressor;
    fx::ModFx modFx;
    fx::Delay delay;
    fx::Reverb reverb;
    fx::Width width;
    fx::Limiter limiter;
    std::array<StageSwitch, kNumStages> switches {};
    float fadeStep = 1.0f / 480.0f;
    // The next process call takes the on/off switches as they stand, without fading.
    bool snapPending = true;
    // The input and every running stage are silent and settled: chunks skip the DSP and only the
    // stages' free-running parts (LFO phases, counters) move on.
    bool resting = false;
    bool restAllowed = true;
    // Written by process and read by getStatus, possibly on another thread. Relaxed order is
    // enough because each value stands alone and guards no other data.
    std::atomic<float> compReduction { 0.0f }, limReductionDb { 0.0f }, peakLeft { 0.0f }, peakRight { 0.0f };
    std::atomic<double> tempo { 120.0 };
    RackParams ids;

    void prepare(double rate);
    void resetAll();
    void resetStage(Stage stage);
    void clearStatus();
    void process(float* left, float* right, int n, const Params& params, const Transport& transport);
    void switched(Stage stage, float* left, float* right, int n, const Params& params, const Transport& transport,
                  float smooth, float& limiterGain);
    void runStage(Stage stage, float* left, float* right, int n, const Params& params, const Transport& transport,
                  float smooth, float& limiterGain);
    bool isOn(Stage stage, const Params& params) const { return params[ids.enable[(int) stage]] >= 0.5f; }

    fx::Compressor::Settings compressorSettings(const Params& p) const;
    fx::ModFx::Settings modFxSettings(const Params& p) const;
    fx::Delay::Settings delaySettings(const Params& p, const Transport& t) const;
    fx::Reverb::Settings reverbSettings(const Params& p) const;
    void eqSettings(const Params& p, float (&gains)[3], float (&freqs)[3]) const;

    // Resting (see resting): whether every stage that is on may rest with these settings, whether
    // all their memories are quiet, and the stages' own steps.
    bool canRest(const Params& params, const Transport& transport) const;
    bool allQuiet(const Params& params) const;
    bool stageSettled(Stage stage, const Params& params, const Transport& transport) const;
    bool stageQuiet(Stage stage) const;
    void restStage(Stage stage);
    void idleStage(Stage stage, int n);
    void noteWrites(int n);
    void noteLoud();
};

fx::Compressor::Settings FxRack::Impl::compressorSettings(const Params& p) const
{
    return { p[ids.cmpThresh], p[ids.cmpRatio], p[ids.cmpAttack], p[ids.cmpRelease], p[ids.cmpMakeup], p[ids.cmpMix] };
}

fx::ModFx::Settings FxRack::Impl::modFxSettings(const Params& p) const
{
    return { p[ids.mfxType], p[ids.mfxRate], p[ids.mfxDepth], p[ids.mfxFeedback], p[ids.mfxMix] };
}

fx::Delay::Settings FxRack::Impl::delaySettings(const Params& p, const Transport& t) const
{
    // The values go in by position, so this order is tied to that of Settings. The transport's
    // tempo goes in with them, so that settled and process are both given the current one.
    return { p[ids.dlySync] >= 0.5f, p[ids.dlyDiv],     p[ids.dlyTime],   (float) t.bpm,     p[ids.dlyFeedback],
             p[ids.dlyMix],          p[ids.dlyMod],     p[ids.dlyLowCut], p[ids.dlyHighCut], p[ids.dlyPingPong] >= 0.5f };
}

fx::Reverb::Settings FxRack::Impl::reverbSettings(const Params& p) const
{
    return { p[ids.revSize], p[ids.revDecay], p[ids.revPreDelay], p[ids.revDamp], p[ids.revLowCut], p[ids.revMix] };
}

void FxRack::Impl::eqSettings(const Params& p, float (&gains)[3], float (&freqs)[3]) const
{
    for (int b = 0; b < 3; ++b)
    {
        gains[b] = p[ids.eqGain[b]];
        freqs[b] = p[ids.eqFreq[b]];
    }
}

// Builds the settings with the same helpers as runStage, so the test for resting judges exactly
// the values the stage would run with. A new stage setting has to reach both places.
bool FxRack::Impl::stageSettled(Stage stage, const Params& p, const Transport& t) const
{
    switch (stage)
    {
        case Stage::drive: return drive.settled(p[ids.drvType], p[ids.drvAmount], p[ids.drvTone], p[ids.drvMix]);
        case Stage::eq:
        {
            float gains[3], freqs[3];
            eqSettings(p, gains, freqs);
            return eq.settled(gains, freqs, p[ids.eqMidQ]);
        }
        case Stage::compressor: return compressor.settled(compressorSettings(p));
        case Stage::modFx: return modFx.settled(modFxSettings(p));
        case Stage::delay: return delay.settled(delaySettings(p, t));
        case Stage::reverb: return reverb.settled(reverbSettings(p));
        case Stage::limiter: return limiter.settled(p[ids.limCeiling]);
    }
    return false;
}

bool FxRack::Impl::stageQuiet(Stage stage) const
{
    switch (stage)
    {
        case Stage::drive: return drive.quiet();
        case Stage::eq: return eq.quiet();
        case Stage::compressor: return compressor.quiet();
        case Stage::modFx: return modFx.quiet();
        case Stage::delay: return delay.quiet();
        case Stage::reverb: return reverb.quiet();
        case Stage::limiter: return limiter.quiet();
    }
    return false;
}

void FxRack::Impl::restStage(Stage stage)
{
    switch (stage)
    {
        case Stage::drive: drive.rest(); break;
        case Stage::eq: eq.rest(); break;
        case Stage::compressor: compressor.rest(); break;
        case Stage::modFx: modFx.rest(); break;
        case Stage::delay: delay.rest(); break;
        case Stage::reverb: reverb.rest(); break;
        case Stage::limiter: limiter.rest(); break;
    }
}

void FxRack::Impl::idleStage(Stage stage, int n)
{
    switch (stage)
    {
        case Stage::compressor: compressor.idle(n); break;
        case Stage::modFx: modFx.idle(n); break;
        case Stage::delay: delay.idle(n); break;
        case Stage::reverb: reverb.idle(n); break;
        case Stage::limiter: limiter.idle(n); break;
        case Stage::drive:
        case Stage::eq: break;   // nothing of theirs runs freely
    }
}

// process calls this after a chunk with silent input and noteLoud after any other, so a chunk
// reports one or the other, never both.
void FxRack::Impl::noteWrites(int n)
{
    // only a stage that ran wrote its lines
    if (switches[(size_t) Stage::modFx].ran)
        modFx.noteWrites(n);
    if (switches[(size_t) Stage::delay].ran)
        delay.noteWrites(n);
    if (switches[(size_t) Stage::reverb].ran)
        reverb.noteWrites(n);
}

void FxRack::Impl::noteLoud()
{
    modFx.noteLoud();
    delay.noteLoud();
    reverb.noteLoud();
}

// Holds only when skipping the stages would freeze nothing in motion: no snap waiting, every fade
// finished, and every stage that is on reset and settled at its parameters. process asks again at
// the start of each call, since the parameters may have changed between calls.
bool FxRack::Impl::canRest(const Params& params, const Transport& transport) const
{
    if (snapPending)
        return false;
    for (int s = 0; s < kNumStages; ++s)
    {
        const auto& sw = switches[(size_t) s];
        if (!isOn((Stage) s, params))
        {
            // Fades advance only in switched, which a resting rack does not call, so resting now
            // would leave the mix stuck part of the way.
            if (sw.mix > 0.0f)
                return false;   // fading out
            continue;
        }
        if (sw.mix < 1.0f || sw.needsReset || !stageSettled((Stage) s, params, transport))
            return false;
    }
    return width.settled(params[ids.width]);
}

// Stages that are off are passed over: they add nothing to the output, and whatever they still
// hold is cleared by resetStage before they run again.
bool FxRack::Impl::allQuiet(const Params& params) const
{
    for (int s = 0; s < kNumStages; ++s)
        if (isOn((Stage) s, params) && !stageQuiet((Stage) s))
            return false;
    return width.quiet();
}

void FxRack::Impl::prepare(double rate)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also
    // falls back to 48 kHz; infinity passes this half and is caught by isfinite.
    if (!(rate >= 1000.0) || !std::isfinite(rate))
        rate = 48000.0;
    sampleRate = rate;
    innerRate = 8.0 * rate;
    drive.prepare(rate);
    eq.prepare(rate);
    compressor.prepare(rate);
    modFx.prepare(rate);
    delay.prepare(rate);
    reverb.prepare(rate);
    width.prepare(rate);
    limiter.prepare(rate);
    // A full fade takes 10 ms. At 48 kHz that is 1/480 per sample, so a 32-sample chunk moves the
    // mix by about 0.067.
    fadeStep = (float) (1.0 / (0.01 * rate));
    prepared = true;
    resetAll();
    clearStatus();
}

void FxRack::Impl::clearStatus()
{
    compReduction.store(0.0f, std::memory_order_relaxed);
    limReductionDb.store(0.0f, std::memory_order_relaxed);
    peakLeft.store(0.0f, std::memory_order_relaxed);
    peakRight.store(0.0f, std::memory_order_relaxed);
}

void FxRack::Impl::resetStage(Stage stage)
{
    // delay memories are forgotten, not zeroed: O(1), and they read exactly like cleared ones
    switch (stage)
    {
        case Stage::drive: drive.reset(); break;
        case Stage::eq: eq.reset(); break;
        case Stage::compressor: compressor.reset(); break;
        case Stage::modFx: modFx.reset(); break;
        case Stage::delay: delay.reset(); break;
        case Stage::reverb: reverb.forget(); break;
        case Stage::limiter: limiter.reset(); break;
    }
}

// Besides clearing the stages, this arms the snap, so the first buffer afterwards starts with the
// enabled effects fully in instead of fading them up from zero.
void FxRack::Impl::resetAll()
{
    for (int s = 0; s < kNumStages; ++s)
    {
        resetStage((Stage) s);
        switches[(size_t) s].mix = 0.0f;
        switches[(size_t) s].needsReset = true;
    }
    width.reset();
    snapPending = true;
    resting = false;
}

void FxRack::Impl::runStage(Stage stage, float* left, float* right, int n, const Params& params,
                            const Transport& transport, float smooth, float& limiterGain)
{
    switch (stage)
    {
        case Stage::drive:
            drive.process(left, right, n, params[ids.drvType], params[ids.drvAmount], params[ids.drvTone],
                          params[ids.drvMix], smooth);
            break;
        case Stage::eq:
        {
            float gains[3], freqs[3];
            eqSettings(params, gains, freqs);
            eq.process(left, right, n, gains, freqs, params[ids.eqMidQ], smooth);
            break;
        }
        case Stage::compressor: compressor.process(left, right, n, compressorSettings(params), smooth); break;
        case Stage::modFx: modFx.process(left, right, n, modFxSettings(params), smooth); break;
        case Stage::delay: delay.process(left, right, n, delaySettings(params, transport), smooth); break;
        case Stage::reverb: reverb.process(left, right, n, reverbSettings(params), smooth); break;
        case Stage::limiter: limiter.process(left, right, n, params[ids.limCeiling], smooth, limiterGain); break;
    }
}

// Moves one stage's mix towards its switch by one chunk's worth and runs the stage unless it is
// fully out. The mix is carried from chunk to chunk in switches, so a fade continues smoothly
// across buffers, and a switch flipped halfway turns the fade round from where it is.
void FxRack::Impl::switched(Stage stage, float* left, float* right, int n, const Params& params,
                            const Transport& transport, float smooth, float& limiterGain)
{
    auto& sw = switches[(size_t) stage];
    float m = sw.mix, target;
    if (!isOn(stage, params))
    {
        if (m <= 0.0f)
        {
            sw.mix = 0.0f;
            sw.needsReset = true;
            // Tells noteWrites that the stage wrote nothing in this chunk.
            sw.ran = false;
            return;
        }
        target = std::max(0.0f, m - (float) n * fadeStep);
        if (target < 1e-5f)   // rounding must not leave a 17th chunk on a 480-sample fade
            target = 0.0f;
    }
    else
    {
        // The clearing waits until the stage is wanted again. A stage switched back on before its
        // fade-out ended has no reset pending, so it keeps its memories and its tail goes on
        // without a gap.
        if (sw.needsReset)
        {
            resetStage(stage);
            sw.needsReset = false;
        }
        // The limiter comes in at full mix at once: a crossfade would let part of the unlimited
        // dry signal through over the ceiling. Switching it off still fades.
        if (stage == Stage::limiter)
            m = sw.mix = 1.0f;
        target = std::min(1.0f, m + (float) n * fadeStep);
        if (target > 1.0f - 1e-5f)
            target = 1.0f;
    }

    sw.ran = true;
    // With the mix at 1 from end to end there is nothing to blend, so the stage works in place and
    // the dry copies are saved.
    if (m >= 1.0f && target >= 1.0f)
    {
        runStage(stage, left, right, n, params, transport, smooth, limiterGain);
    }
    else
    {
        float dryL[kChunk], dryR[kChunk];
        std::memcpy(dryL, left, sizeof(float) * (size_t) n);
        std::memcpy(dryR, right, sizeof(float) * (size_t) n);
        // A fading limiter reports into this local gain, because its full reduction does not reach
        // the output; the scaled value is merged below.
        float g = 1.0f;
        runStage(stage, left, right, n, params, transport, smooth, g);
        const float step = (target - m) / (float) n;
        for (int i = 0; i < n; ++i)
        {
            // Counting from i + 1 makes the last sample land on target, where the next chunk picks
            // up without repeating a value. Fading in from 0 at 48 kHz, the first sample gets
            // 1/480 and the 32nd gets 32/480.
            const float mix = m + (float) (i + 1) * step;
            left[i] = dryL[i] + (left[i] - dryL[i]) * mix;
            right[i] = dryR[i] + (right[i] - dryR[i]) * mix;
        }
        // Scales the reduction by the wet share at the chunk's end: a gain of 0.5 at a mix of 0.25
        // counts as 1 - 0.5 x 0.25 = 0.875. The minimum keeps the strongest reduction of the call.
        if (stage == Stage::limiter)
            limiterGain = std::min(limiterGain, 1.0f - (1.0f - g) * target);
    }
    sw.mix = target;
    if (target <= 0.0f)
        sw.needsReset = true;
}

void FxRack::Impl::process(float* left, float* right, int n, const Params& params, const Transport& transport)
{
    // Decaying filter and feedback memories run into denormal numbers, which many CPUs process far
    // more slowly; they are flushed to zero until this call returns.
    const juce::ScopedNoDenormals noDenormals;
    tempo.store(transport.bpm, std::memory_order_relaxed);
    if (snapPending)
    {
        snapPending = false;
        for (int s = 0; s < kNumStages; ++s)
        {
            const bool on = isOn((Stage) s, params);
            switches[(size_t) s].mix = on ? 1.0f : 0.0f;
            // A stage that is on was already cleared by resetAll when the snap was armed, so it
            // can run straight away.
            switches[(size_t) s].needsReset = !on;
        }
    }

    float limiterGain = 1.0f;
    float peakL = 0.0f, peakR = 0.0f;
    // The share of the remaining way that a one-pole smoother with a 20 ms time constant covers in
    // one chunk. At 48 kHz it is 1 - exp(-32 / 960), about 0.033.
    const float fullSmooth = (float) (1.0 - std::exp(-kChunk / (0.02 * sampleRate)));
    // the settings of one call do not change within it, and a resting rack changes nothing else
    resting = resting && canRest(params, transport);
    // A buffer of 100 samples is run as 32, 32, 32 and 4.
    for (int start = 0; start < n; start += kChunk)
    {
        const int len = std::min(kChunk, n - start);
        float* l = left + start;
        float* r = right + start;
        // Has to be found before the stages run, since they overwrite the input in place. Only
        // exact zeros in both channels count; a NaN compares unequal to zero and so counts as
        // sound.
        bool silent = true;
        for (int i = 0; i < len; ++i)
            silent = silent && l[i] == 0.0f && r[i] == 0.0f;
        if (resting)
        {
            if (silent)
            {
                // every stage would turn silence into silence: the chunk stays as it is
                for (int s = 0; s < kNumStages; ++s)
                    if (isOn((Stage) s, params))
                        idleStage((Stage) s, len);
                continue;
            }
            // The first chunk with sound wakes the rack and is itself processed in full below, so
            // no sample of the onset is lost.
            resting = false;
        }

        // A short last chunk needs its own coefficient to keep the same 20 ms: 4 samples at 48 kHz
        // give about 0.0042. Using the full one would make the smoothing speed depend on the
        // host's buffer size.
        const float smooth = len == kChunk ? fullSmooth : (float) (1.0 - std::exp(-len / (0.02 * sampleRate)));
        for (Stage s : { Stage::drive, Stage::eq, Stage::compressor, Stage::modFx, Stage::delay, Stage::reverb })
            switched(s, l, r, len, params, transport, smooth, limiterGain);
        // Width has no on/off switch and runs in every chunk that is not rested. It comes before
        // the limiter because it can change the levels that the ceiling has to hold.
        width.process(l, r, len, params[ids.width], smooth);
        switched(Stage::limiter, l, r, len, params, transport, smooth, limiterGain);

        // 0 x a finite sample is 0; a NaN or an infinity makes the sum NaN (IEEE, no fast-math)
        float probe = 0.0f;
        for (int i = 0; i < len; ++i)
            probe += 0.0f * l[i] + 0.0f * r[i];
        // NaN is unequal to everything, so it enters here. The peak loop below could not find it:
        // std::max keeps its first argument when the second is NaN.
        if (probe != 0.0f)
        {
            // A NaN caught in a feedback path would circulate for good, so every stage is cleared,
            // not just the one that made it. With the mixes at 0, the enabled stages fade back in
            // from the next chunk, the limiter at once.
            for (int s = 0; s < kNumStages; ++s)
            {
                resetStage((Stage) s);
                switches[(size_t) s].mix = 0.0f;
                switches[(size_t) s].needsReset = true;
            }
            width.reset();
            std::fill(l, l + len, 0.0f);
            std::fill(r, r + len, 0.0f);
            continue;
        }
        for (int i = 0; i < len; ++i)
        {
            peakL = std::max(peakL, std::abs(l[i]));
            peakR = std::max(peakR, std::abs(r[i]));
        }

        // Judged by the input, not the output: a ringing tail over silent input goes on to the
        // check for resting.
        if (!silent)
        {
            noteLoud();
            continue;
        }
        noteWrites(len);
        // Asked after each silent chunk, because fades and smoothers may have arrived during it.
        // This chunk keeps the output just computed; skipping starts with the next one.
        if (restAllowed && canRest(params, transport) && allQuiet(params))
        {
            // what is left of the tails is below the quiet level: cleared, as running on would do
            for (int s = 0; s < kNumStages; ++s)
                if (isOn((Stage) s, params))
                    restStage((Stage) s);
            width.rest();
            resting = true;
        }
    }

    // A stage that is fully out no longer updates its envelope, so the meter shows 0 instead of
    // the last value it had.
    compReduction.store(switches[(size_t) Stage::compressor].needsReset ? 0.0f : compressor.envelope,
                        std::memory_order_relaxed);
    // Reported as a positive number of dB: a gain of 0.5 gives about 6. The lower bound keeps the
    // logarithm finite and caps the reading at 120 dB.
    limReductionDb.store(limiterGain < 1.0f ? -20.0f * std::log10(std::max(1e-6f, limiterGain)) : 0.0f,
                         std::memory_order_relaxed);
    // The peaks cover this call alone and are not held, so a reader that polls less often than
    // buffers arrive sees only the latest one.
    peakLeft.store(peakL, std::memory_order_relaxed);
    peakRight.store(peakR, std::memory_order_relaxed);
}

FxRack::FxRack() : pimpl(new Impl) { fx::Drive::buildTablesInBackground(); }

FxRack::~FxRack()
{
    auto* p = pimpl;
    pimpl = nullptr;
    delete p;
}

// The block size is ignored because the work is cut into chunks of fixed length whatever the host
// delivers.
void FxRack::prepare(double sampleRate, int) { pimpl->prepare(sampleRate); }

void FxRack::reset()
{
    pimpl->resetAll();
    // Otherwise the meters would go on showing the old readings until the next process call.
    pimpl->clearStatus();
}

void FxRack::process(float* left, float* right, int n, const Params& params, const Transport& transport)
{
    // Until prepare has run, the audio passes through unchanged.
    if (n <= 0 || left == nullptr || right == nullptr || !pimpl->prepared)
        return;
    pimpl->process(left, right, n, params, transport);
}

FxStatus FxRack::getStatus() const
{
    // The four loads are separate, so a snapshot taken while process is storing can mix values of
    // two neighbouring calls.
    FxStatus s;
    s.compReduction = pimpl->compReduction.load(std::memory_order_relaxed);
    s.limReductionDb = pimpl->limReductionDb.load(std::memory_order_relaxed);
    s.peakLeft = pimpl->peakLeft.load(std::memory_order_relaxed);
    s.peakRight = pimpl->peakRight.load(std::memory_order_relaxed);
    return s;
}

void FxRack::setRestAllowed(bool allowed)
{
    pimpl->restAllowed = allowed;
    // Forbidding rest also ends one in progress, so the next chunk runs all the enabled stages
    // even if it is silent. Allowing it again does not resume the rest; process has to find the
    // rack quiet first.
    pimpl->resting = pimpl->resting && allowed;
}

bool FxRack::isResting() const { return pimpl->resting; }

double FxRack::getTempo() const { return pimpl->tempo.load(std::memory_order_relaxed); }
} // namespace mvx
