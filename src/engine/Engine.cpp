// The engine's life cycle (prepare, reset) and its block loop; the public shell.
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx
{
namespace dsp
{
int fftSizeFor(double rate) noexcept
{
    const double need = rate * 2048.0 / 48000.0 * 0.75;
    for (int n : { 2048, 4096, 8192, 16384 })
        if ((double) n >= need)
            return n;
    return 16384;
}
} // namespace dsp

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr uint64_t kRngSeed = 0x1C023BD1198C9830ull;

// The processor's rule: a rate below 1000 Hz or not finite is replaced.
double usableRate(double rate) noexcept { return std::isfinite(rate) && rate >= 1000.0 ? rate : 48000.0; }
} // namespace

// ---- construction, prepare, reset -------------------------------------------------------

Engine::Impl::Impl()
{
    for (int i = 0; i < kNumParams; ++i)
        params[i] = kParamInfo[i].def;
    // the sinc banks are built when a quality first needs them (prepareQuality, or the first
    // block in offline use), so an engine that only plays Eco never builds them
    (void) dsp::driveOsCoefs();   // built here, never on the audio thread
    const size_t taps = (size_t) dsp::SincBank::kMaxTaps + 8;
    tapsL.assign(taps, 0.0f);
    tapsR.assign(taps, 0.0f);
    spectralScratch.assign(16384, 0.0f);
    seamCapacity = dsp::tapSeamsCapacity(dsp::SincBank::kMaxTaps);
    seamStore.assign((size_t) (2 * seamCapacity * kNumVoices), 0.0f);
    renderLeft.assign(32, 0.0f);
    renderRight.assign(32, 0.0f);
    lanedScratch.assign((size_t) (64 * kNumVoices), 0.0f);
    readBlockParams();
}

void Engine::Impl::prepare(double rate, int block)
{
    sampleRate = usableRate(rate);
    dcPole = (float) std::exp(-kTwoPi * 5.0 / sampleRate);
    dcStep = (float) (1.0 / std::max(1.0, 0.01 * sampleRate));
    blockSize = block;
    const int n = dsp::fftSizeFor(sampleRate);
    if (n != fft.size)
    {
        fft.build(n);
        window.assign((size_t) n, 0.0f);
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos(kTwoPi * i / n));
        for (auto& s : spectral)
            s.allocate(n);
        ++fftBuilds;
    }
    readBlockParams();
    spectralContext = { sampleRate, tapsL.data(), tapsR.data(), spectralScratch.data(), &fft, n, n / 4, window.data(),
                        {}, 0, 0 };
    prepared = true;
    reset();
}

void Engine::Impl::reset()
{
    for (auto& v : voiceSlots)
    {
        v.active = false;
        v.fading = false;
        v.spectralSlot = -1;
        v.instrument = nullptr;
    }
    for (auto& s : spectral)
        s.inUse = false;
    std::fill(std::begin(roundRobinCount), std::end(roundRobinCount), 0);
    std::fill(std::begin(keyDown), std::end(keyDown), false);
    std::fill(std::begin(keyVelocity), std::end(keyVelocity), 0);
    sustainDown = false;
    keyStackCount = 0;
    pitchBend = pitchBendSmoothed = 0.0f;
    modWheel = aftertouch = 0.0f;
    voiceSerial = noteSerial = 0;
    lastNote = -1;
    rng = kRngSeed;
    globalLfo[0] = { 0.0, -0.9047692f, -0.4176948f, 0.8342936f };
    globalLfo[1] = { 0.0, 0.6665536f, -0.7968153f, -0.40925896f };
    globalLfoOut[0] = globalLfoOut[1] = 0.0f;
    globalLfoJump[0] = globalLfoJump[1] = 0;
    primed = false;
    smoothedRest = false;
    blockParamsRead = false;
    cyclePhase = 0;
    stActiveVoices.store(0, std::memory_order_relaxed);
    stNumEntries.store(0, std::memory_order_relaxed);
    stNotesLow.store(0, std::memory_order_relaxed);
    stNotesHigh.store(0, std::memory_order_relaxed);
    stPeakLeft.store(0.0f, std::memory_order_relaxed);
    stPeakRight.store(0.0f, std::memory_order_relaxed);
}

// ---- process ------------------------------------------------------------------------------

// What a cycle of 32 samples starts with: the smoothing step, the master gain's ramp towards the
// smoothed volume and pan, and which LFOs the matrix reads.
void Engine::Impl::cycleStart(int pos) noexcept
{
    tickOffset = pos;
    if (!(primed && smoothedRest && pitchBendSmoothed == pitchBend))
    {
        smoothParams(!primed);
        const float g = std::pow(10.0f, smooth[sm::volume].current / 20.0f);
        const float pn = smooth[sm::pan].current;
        masterTarget[0] = g * (pn > 0.0f ? 1.0f - pn : 1.0f);
        masterTarget[1] = g * (pn < 0.0f ? 1.0f + pn : 1.0f);
    }
    for (int c = 0; c < 2; ++c)
    {
        if (primed)
            masterStep[c] = (masterTarget[c] - masterGain[c]) * 0.03125f;
        else
        {
            masterGain[c] = masterTarget[c];
            masterStep[c] = 0.0f;
        }
    }
    primed = true;
    usesLfo1 = usesLfo2 = usesLfoRate = false;
    for (int k = 0; k < 8; ++k)
    {
        const int s = std::min(pint(pid::mx1Src + 3 * k), 11);
        const int d = std::min(pint(pid::mx1Dst + 3 * k), 12);
        if (s < 1 || d < 1)
            continue;
        usesLfo1 |= s == 6;
        usesLfo2 |= s == 7;
        usesLfoRate |= d == 7 || d == 8;
    }
}

// Every voice has ended and no event comes: the ticks of the global LFOs and the master gain's
// steps are all that changes (the values the LFOs show only matter at the block's last tick).
void Engine::Impl::idleBlock(float* left, float* right, int n) noexcept
{
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    for (int pos = 0; pos < n;)
    {
        if (cyclePhase % 8 == 0)
        {
            if (cyclePhase == 0)
                cycleStart(pos);
            tickOffset = pos;
            globalLfoTick(pos + 8 >= n);
        }
        samplesToTick = 8 - (cyclePhase % 8);
        const int m = std::min(samplesToTick, n - pos);
        for (int i = 0; i < m; ++i)
        {
            masterGain[0] += masterStep[0];
            masterGain[1] += masterStep[1];
        }
        pos += m;
        cyclePhase = (cyclePhase + m) % 32;
    }
}

void Engine::Impl::process(float* left, float* right, int n, const Params& p, const Transport& t,
                           const MidiEvent* events, int numEvents)
{
    juce::ScopedNoDenormals noDenormals;
    if (left == nullptr || right == nullptr)
        return;
    n = std::max(n, 0);   // a run of 0 samples still applies its events
    if (events == nullptr)
        numEvents = 0;
    // master volume and pan (the first two) are applied after the voices
    static_assert(pid::volume == 0 && pid::pan == 1, "volume and pan lead the parameters");
    const bool sameParams = std::memcmp(p.v, params.v, sizeof(float) * kNumParams) == 0;
    if (!sameParams && std::memcmp(p.v + 2, params.v + 2, sizeof(float) * (kNumParams - 2)) != 0)
        newControlGeneration();
    if (!sameParams)
        smoothedRest = false;
    params = p;
    transport = t;
    // a pure function of the parameters, the tempo and the rate
    if (!sameParams || !blockParamsRead || !(transport.bpm == blockParamsBpm))
    {
        readBlockParams();
        blockParamsRead = true;
        blockParamsBpm = transport.bpm;
    }
    takeBlockQuality();
    tickOffset = 0;
    spectralContext.newBlock();
    if (!primed)
        smoothParams(true);

    // silence in, silence out: an instance with nothing to play costs next to nothing, and its
    // smoothing, master gain and global LFOs move on as when it renders
    if (idleBlocks && primed && numEvents == 0 && pitchBendSmoothed == pitchBend
        && std::none_of(std::begin(voiceSlots), std::end(voiceSlots), [](const dsp::Voice& v) { return v.active; }))
    {
        idleBlock(left, right, n);
        publishStatus(0.0f, 0.0f);
        return;
    }

    int pos = 0, e = 0;
    while (pos < n)
    {
        if (cyclePhase == 0)
        {
            cycleStart(pos);
            globalLfoTick();
            controlTick(true);
        }
        else if (cyclePhase % 8 == 0)
        {
            tickOffset = pos;
            globalLfoTick();
            controlTick(false);
        }
        samplesToTick = 8 - (cyclePhase % 8);

        while (e < numEvents && events[e].offset <= pos)
            handle(events[e++], samplesToTick);

        int m = std::min(samplesToTick, n - pos);
        if (e < numEvents)
            m = std::min(m, std::max(1, events[e].offset - pos));
        // a cycle whose later ticks would change nothing the voices render plays as one run,
        // and those ticks follow it
        bool lfosQuiet = false;
        const bool wholeCycle = cyclePhase == 0 && m == 8 && n - pos >= 32
                                && (e >= numEvents || events[e].offset >= pos + 32) && steadyCycle(lfosQuiet);
        if (wholeCycle)
            m = 32;

        std::fill(left + pos, left + pos + m, 0.0f);
        std::fill(right + pos, right + pos + m, 0.0f);
        renderVoices(left + pos, right + pos, m);
        for (int tick = 8; wholeCycle && tick < 32; tick += 8)
        {
            tickOffset = pos + tick;
            globalLfoTick();
            if (!lfosQuiet)
                controlTick(false);
        }
        if (wholeCycle && lfosQuiet)
            steadyTicksAfterCycle();

        for (int i = pos; i < pos + m; ++i)
        {
            masterGain[0] += masterStep[0];
            masterGain[1] += masterStep[1];
            left[i] = dsp::softCeiling(left[i] * masterGain[0]);
            right[i] = dsp::softCeiling(right[i] * masterGain[1]);
        }
        pos += m;
        cyclePhase = (cyclePhase + m) % 32;
    }
    while (e < numEvents)
        handle(events[e++], 8 - (cyclePhase % 8));

    float peakL = 0.0f, peakR = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        peakL = std::max(peakL, std::abs(left[i]));
        peakR = std::max(peakR, std::abs(right[i]));
    }
    publishStatus(peakL, peakR);
}

// ---- the public shell --------------------------------------------------------------------

Engine::Engine() : pimpl(new Impl) {}

Engine::~Engine()
{
    auto* p = pimpl;
    pimpl = nullptr;
    delete p;
}

void Engine::prepare(double sampleRate, int blockSize) { pimpl->prepare(sampleRate, blockSize); }
void Engine::setRealtime(bool realtime) noexcept { pimpl->realtime.store(realtime, std::memory_order_relaxed); }

namespace
{
bool bankOf(int quality, dsp::SincBank::Kind& kind) noexcept
{
    if (quality < 1)
        return false;
    kind = quality == 1 ? dsp::SincBank::Kind::high : dsp::SincBank::Kind::ultra;
    return true;
}
} // namespace

void Engine::prepareQuality(int quality)
{
    if (dsp::SincBank::Kind kind; bankOf(quality, kind))
        (void) dsp::SincBank::get(kind);
}

void Engine::prepareQualityInBackground(int quality)
{
    if (dsp::SincBank::Kind kind; bankOf(quality, kind))
        dsp::SincBank::buildInBackground(kind);
}

bool Engine::qualityReady(int quality) noexcept
{
    dsp::SincBank::Kind kind;
    return !bankOf(quality, kind) || dsp::SincBank::built(kind) != nullptr;
}
void Engine::reset() { pimpl->reset(); }

void Engine::process(float* left, float* right, int n, const Params& params, const Transport& transport,
                     const MidiEvent* events, int numEvents)
{
    pimpl->process(left, right, n, params, transport, events, numEvents);
}

EngineStatus Engine::getStatus() const { return pimpl->readStatus(); }
void Engine::takeInstrument(const Instrument* next) noexcept { pimpl->takeInstrument(next); }
const Instrument* Engine::popUnplayedRetained() noexcept { return pimpl->popUnplayedRetained(); }
const Instrument* Engine::currentInstrument() const noexcept { return pimpl->instrument; }
} // namespace mvx
