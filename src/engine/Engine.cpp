#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include "engine/SyncDivisions.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>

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

float lfoShape(int shape, float p, float hold, float from, float to) noexcept
{
    switch (shape)
    {
        case 0: return std::sin((float) kTwoPi * p);
        case 1: return p < 0.25f ? 4.0f * p : (p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f);
        case 2: return 2.0f * p - 1.0f;
        case 3: return p < 0.5f ? 1.0f : -1.0f;
        case 4: return hold;
        default: return from + (to - from) * p * p * (3.0f - 2.0f * p);
    }
}

bool jumpingShape(int shape) noexcept { return shape == 2 || shape == 3 || shape == 4; }
} // namespace

// ---- construction, prepare, reset -------------------------------------------------------

Engine::Impl::Impl()
{
    for (int i = 0; i < kNumParams; ++i)
        params[i] = kParamInfo[i].def;
    sincHigh = &dsp::SincBank::get(dsp::SincBank::Kind::high);
    sincUltra = &dsp::SincBank::get(dsp::SincBank::Kind::ultra);
    (void) dsp::driveOsCoefs();   // built here, never on the audio thread
    const size_t taps = (size_t) std::max(sincHigh->maxTaps, sincUltra->maxTaps) + 8;
    tapsL.assign(taps, 0.0f);
    tapsR.assign(taps, 0.0f);
    spectralScratch.assign(16384, 0.0f);
    renderLeft.assign(32, 0.0f);
    renderRight.assign(32, 0.0f);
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
    spectralContext = { sampleRate, tapsL.data(), tapsR.data(), spectralScratch.data(), &fft, n, n / 4, window.data() };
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
    cyclePhase = 0;
    stActiveVoices.store(0, std::memory_order_relaxed);
    stNumEntries.store(0, std::memory_order_relaxed);
    stNotesLow.store(0, std::memory_order_relaxed);
    stNotesHigh.store(0, std::memory_order_relaxed);
    stPeakLeft.store(0.0f, std::memory_order_relaxed);
    stPeakRight.store(0.0f, std::memory_order_relaxed);
}

// ---- smoothing and global LFOs ----------------------------------------------------------

void Engine::Impl::smoothParams(bool snap) noexcept
{
    auto lim = [this](int i, float a, float b) { return std::clamp(params[i], a, b); };
    float t[sm::count];
    t[sm::cutoff] = std::log2(lim(pid::filtCutoff, 20.0f, 20000.0f));
    t[sm::reso] = lim(pid::filtReso, 0.0f, 1.0f);
    t[sm::drive] = lim(pid::filtDrive, 0.0f, 24.0f);
    t[sm::envAmt] = lim(pid::filtEnvAmt, -1.0f, 1.0f);
    t[sm::velAmt] = lim(pid::filtVelAmt, -1.0f, 1.0f);
    t[sm::keyTrack] = lim(pid::filtKeyTrack, 0.0f, 1.0f);
    t[sm::fine] = lim(pid::fine, -100.0f, 100.0f);
    t[sm::warpSpeed] = std::log2(lim(pid::warpSpeed, 25.0f, 400.0f) / 100.0f);
    t[sm::warpGrain] = lim(pid::warpGrain, 10.0f, 200.0f);
    t[sm::vintRate] = std::log2(lim(pid::vintRate, 2000.0f, 48000.0f));
    t[sm::vintBits] = lim(pid::vintBits, 4.0f, 16.0f);
    t[sm::menvPitch] = lim(pid::menvPitch, -48.0f, 48.0f);
    t[sm::volume] = lim(pid::volume, -60.0f, 12.0f);
    t[sm::pan] = lim(pid::pan, -1.0f, 1.0f);
    for (int k = 0; k < 8; ++k)
        t[sm::mxAmt1 + k] = lim(pid::mx1Amt + 3 * k, -1.0f, 1.0f);

    const float a = (float) std::exp(-32.0 / (0.012 * sampleRate));
    const float b = 1.0f - a;
    for (int i = 0; i < sm::count; ++i)
    {
        auto& s = smooth[i];
        s.target = t[i];
        if (snap)
            s.current = s.target;
        else
        {
            s.current = s.current + (s.target - s.current) * b;
            if (std::abs(s.target - s.current) <= (std::abs(s.target) + 1.0f) * 1e-6f)
                s.current = s.target;
        }
    }
    if (snap)
        pitchBendSmoothed = pitchBend;
    else
    {
        const float a5 = (float) std::exp(-32.0 / (0.005 * sampleRate));
        pitchBendSmoothed += (pitchBend - pitchBendSmoothed) * (1.0f - a5);
        if (std::abs(pitchBend - pitchBendSmoothed) < 1e-6f)
            pitchBendSmoothed = pitchBend;
    }
}

float Engine::Impl::draw() noexcept
{
    uint64_t x = rng;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng = x;
    const uint64_t out = (x * 0x2545F4914F6CDD1Dull) >> 40;
    const float u = (float) ((double) out * (1.0 / 16777216.0));
    return 2.0f * u - 1.0f;
}

void Engine::Impl::globalLfoTick(int) noexcept
{
    const double tempo = std::clamp(transport.bpm, 10.0, 999.0);
    for (int k = 0; k < 2; ++k)
    {
        const int base = k == 0 ? pid::lfo1Shape : pid::lfo2Shape;
        const int shape = std::clamp(pint(base), 0, 5);
        const bool synced = pint(base + 2) > 0;
        const int division = std::clamp(pint(base + 3), 0, 15);
        auto& g = globalLfo[k];
        auto newValues = [&](bool twoOrMore) {
            g.hold = draw();
            g.driftFrom = twoOrMore ? draw() : g.driftTo;
            g.driftTo = draw();
        };

        const bool locked = synced && transport.playing;
        if (locked)
        {
            const double beats = transport.ppq + tickOffset * tempo / 60.0 / sampleRate;
            const double cycles = beats / kSyncDivBeats[division];
            const double next = cycles - std::floor(cycles);
            if (next < g.phase - 0.5)
                newValues(false);
            g.phase = next;
        }

        const float p = (float) g.phase;
        globalLfoOut[k] = lfoShape(shape, p, g.hold, g.driftFrom, g.driftTo);

        const double d = synced ? (tempo / 60.0) / kSyncDivBeats[division] / sampleRate
                                : (double) std::clamp(pv(base + 1), 0.01f, 40.0f) / sampleRate;
        globalLfoJump[k] = 0;
        if (jumpingShape(shape) && d > 0.0)
        {
            const double at = (shape == 3 && g.phase < 0.5) ? 0.5 : 1.0;
            const double h = std::ceil((at - g.phase) / d - 1e-9);
            if (h >= 1.0 && h <= 8.0)
                globalLfoJump[k] = (int32_t) h;
        }
        if (!locked)
        {
            g.phase += 8.0 * d;
            if (g.phase >= 1.0)
            {
                const bool twoOrMore = g.phase >= 2.0;
                g.phase -= std::floor(g.phase);
                newValues(twoOrMore);
            }
            if (g.phase < 0.0)
                g.phase = 0.0;
        }
    }
}

// ---- process ------------------------------------------------------------------------------

void Engine::Impl::process(float* left, float* right, int n, const Params& p, const Transport& t,
                           const MidiEvent* events, int numEvents)
{
    juce::ScopedNoDenormals noDenormals;
    if (left == nullptr || right == nullptr)
        return;
    n = std::max(n, 0);   // a run of 0 samples still applies its events
    if (events == nullptr)
        numEvents = 0;
    params = p;
    transport = t;
    readBlockParams();
    tickOffset = 0;
    if (!primed)
        smoothParams(true);

    int pos = 0, e = 0;
    while (pos < n)
    {
        if (cyclePhase == 0)
        {
            tickOffset = pos;
            smoothParams(!primed);
            const float g = std::pow(10.0f, smooth[sm::volume].current / 20.0f);
            const float pn = smooth[sm::pan].current;
            const float target[2] = { g * (pn > 0.0f ? 1.0f - pn : 1.0f), g * (pn < 0.0f ? 1.0f + pn : 1.0f) };
            for (int c = 0; c < 2; ++c)
            {
                if (primed)
                    masterStep[c] = (target[c] - masterGain[c]) * 0.03125f;
                else
                {
                    masterGain[c] = target[c];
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
            globalLfoTick(8);
            for (auto& v : voiceSlots)
                if (v.active)
                    voiceControl(v, 8, nullptr, true, false);
        }
        else if (cyclePhase % 8 == 0)
        {
            tickOffset = pos;
            globalLfoTick(8);
            for (auto& v : voiceSlots)
                if (v.active)
                    voiceControl(v, 8, nullptr, false, false);
        }
        samplesToTick = 8 - (cyclePhase % 8);

        while (e < numEvents && events[e].offset <= pos)
            handle(events[e++], samplesToTick);

        int m = std::min(samplesToTick, n - pos);
        if (e < numEvents)
            m = std::min(m, std::max(1, events[e].offset - pos));

        std::fill(left + pos, left + pos + m, 0.0f);
        std::fill(right + pos, right + pos + m, 0.0f);
        for (auto& v : voiceSlots)
        {
            int done = 0;
            while (done < m && v.active)
            {
                int k = m - done;
                if (v.splitLeft > 0)
                    k = std::min(k, v.splitLeft);
                renderVoice(v, left + pos + done, right + pos + done, k);
                done += k;
                if (v.splitLeft > 0)
                {
                    v.splitLeft -= k;
                    if (v.splitLeft <= 0 && v.active)
                        voiceControl(v, std::max(1, samplesToTick - done), nullptr, false, true);
                }
            }
        }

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

// ---- status ---------------------------------------------------------------------------------

void Engine::Impl::publishStatus(float peakL, float peakR) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const uint32_t s = statusSequence.load(relaxed);
    statusSequence.store(s + 1, relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    int count = 0, entries = 0;
    uint64_t low = 0, high = 0;
    for (auto& v : voiceSlots)
    {
        if (!v.active)
            continue;
        const int k = v.note & 0x7F;
        if (k < 64)
            low |= 1ull << k;
        else
            high |= 1ull << (k - 64);
        ++count;
        if (entries < 16)
        {
            const auto& map = v.map;
            double p = v.warpMode != 0 ? v.readHead : v.position;
            if (v.warpMode != 0 && map.looping && p >= map.loopStart)
            {
                if (map.loopMode == 1)
                    p = map.loopStart + std::fmod(p - map.loopStart, (double) map.loopLength);
                else
                {
                    const double period = 2.0 * (map.loopLength - 1);
                    if (period <= 0.0)
                        p = map.loopStart;
                    else
                    {
                        const double m = std::fmod(p - map.loopStart, period);
                        p = m <= map.loopLength - 1 ? map.loopStart + m : map.loopStart + period - m;
                    }
                }
            }
            const double lastIndex = (map.length < 2 ? 1 : map.length) - 1;
            p = std::clamp(p, 0.0, lastIndex);
            const double frame = map.reverse ? map.end - 1 - p : map.start + p;
            stZoneIds[entries].store(v.zoneId, relaxed);
            stPositions[entries].store((float) frame, relaxed);
            stLevels[entries].store(v.level, relaxed);
            ++entries;
        }
    }
    for (int i = entries; i < 16; ++i)
    {
        stZoneIds[i].store(0, relaxed);
        stPositions[i].store(0.0f, relaxed);
        stLevels[i].store(0.0f, relaxed);
    }
    stActiveVoices.store(count, relaxed);
    stNumEntries.store(entries, relaxed);
    stNotesLow.store(low, relaxed);
    stNotesHigh.store(high, relaxed);
    stPeakLeft.store(peakL, relaxed);
    stPeakRight.store(peakR, relaxed);
    statusSequence.store(s + 2, std::memory_order_release);
}

EngineStatus Engine::Impl::readStatus() const noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    EngineStatus out;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const uint32_t s1 = statusSequence.load(std::memory_order_acquire);
        if (s1 & 1u)
            continue;
        EngineStatus copy;
        copy.activeVoices = stActiveVoices.load(relaxed);
        const int n = std::min(stNumEntries.load(relaxed), 16);
        copy.numEntries = n < 1 ? 0 : n;
        for (int i = 0; i < copy.numEntries; ++i)
            copy.voices[i] = { stZoneIds[i].load(relaxed), stPositions[i].load(relaxed), stLevels[i].load(relaxed) };
        copy.notesLow = stNotesLow.load(relaxed);
        copy.notesHigh = stNotesHigh.load(relaxed);
        copy.peakLeft = stPeakLeft.load(relaxed);
        copy.peakRight = stPeakRight.load(relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (statusSequence.load(relaxed) == s1)
            return copy;
    }
    // No consistent copy within the bound (the writer was pre-empted mid-publication): an
    // empty status rather than a mix of two publications.
    return out;
}

// ---- notes and voice allocation ---------------------------------------------------------

int Engine::Impl::stealLength() const noexcept
{
    return std::max({ 1L, std::lround(0.002 * sampleRate), std::lround(0.003 * sampleRate) });
}

int Engine::Impl::chokeLength() const noexcept
{
    return std::max({ 1L, std::lround(0.002 * sampleRate), std::lround(0.005 * sampleRate) });
}

int Engine::Impl::voiceModeNow() const noexcept { return std::clamp(pint(pid::voiceMode), 0, 2); }

void Engine::Impl::killFade(dsp::Voice& v, int length) noexcept
{
    if (!v.fading || v.fadeLeft > length)
    {
        v.fading = true;
        v.fadeLeft = v.fadeLength = length;
    }
}

void Engine::Impl::releaseVoice(dsp::Voice& v) noexcept
{
    v.released = true;
    v.sustained = false;
    v.ampEnv.noteOff();
    v.filterEnv.noteOff();
    v.modEnv.noteOff();
}

void Engine::Impl::endVoice(dsp::Voice& v) noexcept
{
    v.active = false;
    v.fading = false;
    if (v.spectralSlot >= 0 && v.spectralSlot < 16)
        spectral[v.spectralSlot].inUse = false;
    v.spectralSlot = -1;
    v.instrument = nullptr;
}

void Engine::Impl::glideTo(dsp::Voice& v, int key) noexcept
{
    const float glideMs = pv(pid::glide);
    if (glideMs > 0.5f && v.zone != nullptr && v.zone->keyTrack)
    {
        v.glideOffset += (double) (v.note - key);
        v.glideLeft = (int32_t) std::max(1L, std::lround(glideMs * 0.001 * sampleRate));
        v.glideStep = std::abs(v.glideOffset) / v.glideLeft;
    }
    v.note = key;
}

void Engine::Impl::handle(const MidiEvent& ev, int toTick) noexcept
{
    switch (ev.type)
    {
        case MidiEvent::noteOn:
        {
            const int key = ev.number & 0x7F;
            if (!(ev.value > 0.0f))
            {
                noteOff(key, toTick);
                return;
            }
            const int velocity = (int) std::clamp(std::lround(ev.value * 127.0f), 1L, 127L);
            keyDown[key] = true;
            keyVelocity[key] = velocity;
            const int mode = voiceModeNow();
            if (mode == 0)
            {
                startNote(key, velocity, false, -1, toTick);
                return;
            }
            const bool heldBefore = keyStackCount > 0;
            int w = 0;
            for (int i = 0; i < keyStackCount; ++i)
                if (keyStack[i] != key)
                    keyStack[w++] = keyStack[i];
            keyStackCount = w;
            if (keyStackCount < 128)
                keyStack[keyStackCount++] = key;
            if (mode == 2 && heldBefore)
            {
                bool sounding = false;
                for (auto& v : voiceSlots)
                    sounding |= v.active && v.mono && !v.fading && !v.released;
                if (sounding)
                {
                    for (auto& v : voiceSlots)
                        if (v.active && v.mono && !v.fading)
                            glideTo(v, key);
                    lastNote = key;
                    return;
                }
            }
            for (auto& v : voiceSlots)
                if (v.active && v.mono)
                    killFade(v, stealLength());
            startNote(key, velocity, true, lastNote, toTick);
            lastNote = key;
            return;
        }
        case MidiEvent::noteOff: noteOff(ev.number & 0x7F, toTick); return;
        case MidiEvent::pitchBend: pitchBend = std::clamp(ev.value, -1.0f, 1.0f); return;
        case MidiEvent::modWheel: modWheel = std::clamp(ev.value, 0.0f, 1.0f); return;
        case MidiEvent::aftertouch: aftertouch = std::clamp(ev.value, 0.0f, 1.0f); return;
        case MidiEvent::sustain:
        {
            const bool down = ev.value >= 0.5f;
            const bool wasDown = sustainDown;
            sustainDown = down;
            if (wasDown && !down)
                for (auto& v : voiceSlots)
                    if (v.active && v.sustained && !v.released && !keyDown[v.note & 0x7F])
                        releaseVoice(v);
            return;
        }
        case MidiEvent::allNotesOff:
        case MidiEvent::allSoundOff:
            sustainDown = false;
            keyStackCount = 0;
            std::fill(std::begin(keyDown), std::end(keyDown), false);
            for (auto& v : voiceSlots)
            {
                if (!v.active)
                    continue;
                if (ev.type == MidiEvent::allSoundOff)
                    killFade(v, stealLength());
                else if (!v.fading && !v.released)
                    releaseVoice(v);
            }
            return;
        default: return;
    }
}

void Engine::Impl::noteOff(int key, int toTick) noexcept
{
    keyDown[key] = false;
    const int mode = voiceModeNow();
    int w = 0;
    for (int i = 0; i < keyStackCount; ++i)
        if (keyStack[i] != key)
            keyStack[w++] = keyStack[i];
    keyStackCount = w;

    if (mode != 0 && key == lastNote)
    {
        if (keyStackCount > 0)
        {
            const int k = keyStack[keyStackCount - 1];
            bool sounding = false;
            for (auto& v : voiceSlots)
                sounding |= v.active && v.mono && !v.fading && !v.released;
            if (mode == 2 && sounding)
            {
                for (auto& v : voiceSlots)
                    if (v.active && v.mono && !v.fading)
                        glideTo(v, k);
                lastNote = k;
            }
            else
            {
                for (auto& v : voiceSlots)
                    if (v.active && v.mono)
                        killFade(v, stealLength());
                startNote(k, std::max(1, keyVelocity[k]), true, key, toTick);
                lastNote = k;
            }
        }
        else
        {
            for (auto& v : voiceSlots)
            {
                if (!v.active || !v.mono || v.fading || v.oneShot)
                    continue;
                if (sustainDown)
                    v.sustained = true;
                else if (!v.released)
                    releaseVoice(v);
            }
        }
    }

    // Every voice still sounding this key ends with it, whichever mode started it: a held
    // note must not outlive its key when the voice mode changed in between.
    for (auto& v : voiceSlots)
    {
        if (!v.active || v.note != key || v.released || v.fading || v.oneShot)
            continue;
        if (sustainDown)
            v.sustained = true;
        else
            releaseVoice(v);
    }
}

dsp::Voice* Engine::Impl::allocVoice() noexcept
{
    const int limit = std::max(1, std::min(pint(pid::voices), 64));
    int count = 0;
    dsp::Voice* oldest = nullptr;
    dsp::Voice* quietest = nullptr;
    float quietLevel = 0.0f;
    for (auto& v : voiceSlots)
    {
        if (!v.active || v.fading)
            continue;
        ++count;
        if (oldest == nullptr || v.serial < oldest->serial)
            oldest = &v;
        if (v.released || v.ampEnv.releasing())
        {
            const float l = v.ampEnv.level * v.velocityGain;
            if (quietest == nullptr || l < quietLevel)
            {
                quietest = &v;
                quietLevel = l;
            }
        }
    }
    if (count >= limit)
        killFade(quietest != nullptr ? *quietest : *oldest, stealLength());
    for (auto& v : voiceSlots)
        if (!v.active)
            return &v;

    dsp::Voice* taken = nullptr;
    for (auto& v : voiceSlots)
        if (v.active && v.fading && (taken == nullptr || v.fadeLeft < taken->fadeLeft))
            taken = &v;
    if (taken == nullptr)
        taken = oldest;
    if (taken == nullptr)
        return nullptr;
    endVoice(*taken);
    return taken;
}

bool Engine::Impl::bindZone(dsp::Voice& v, const Zone& zone) noexcept
{
    const SampleBuffer* buffer = zone.data.get();
    if (buffer == nullptr || buffer->numFrames < 1 || buffer->left.empty())
        return false;
    const dsp::SrcRef src = dsp::makeSrcRef(*buffer);
    const int32_t frames = buffer->numFrames;
    dsp::PlayMap m;
    m.start = std::clamp(zone.start, 0, frames);
    m.end = std::clamp(zone.end, 0, frames);
    if (std::min(zone.end, frames) <= m.start)
        return false;
    m.length = m.end - m.start;
    m.reverse = zone.reverse;
    m.correlation = std::isfinite(zone.loopCorrelation) ? std::clamp(zone.loopCorrelation, -0.9f, 1.0f) : 0.0f;
    const bool oneShot = zone.trigger == (int32_t) TriggerMode::oneShot;
    if (!oneShot && zone.loopMode != (int32_t) LoopMode::off)
    {
        const int32_t ls = std::clamp(zone.loopStart, m.start, m.end);
        const int32_t le = std::clamp(zone.loopEnd, m.start, m.end);
        if (le - ls >= 2)
        {
            m.loopMode = zone.loopMode == (int32_t) LoopMode::pingPong ? 2 : 1;
            m.loopStart = m.reverse ? m.end - le : ls - m.start;
            m.loopEnd = m.reverse ? m.end - ls : le - m.start;
            m.loopLength = m.loopEnd - m.loopStart;
            m.looping = true;
            if (m.loopMode == 1)
            {
                if (zone.loopXfade > 0)
                    m.crossfade = std::max(0, std::min({ m.loopLength / 2, m.loopStart, zone.loopXfade }));
                else
                    m.autoXfade(src);
            }
        }
    }
    m.fadeIn = std::clamp(zone.fadeIn, 0, m.length);
    m.fadeOut = std::clamp(zone.fadeOut, 0, m.length);
    const double rate = buffer->sampleRate > 1.0 ? buffer->sampleRate : 48000.0;
    m.endRamp = (int32_t) std::max(1L, std::min(std::lround(0.002 * rate), (long) (m.length >= 4 ? m.length / 2 : 1)));

    // committed only on success, so a failed re-bind leaves the voice playing what it had
    v.zone = &zone;
    v.zoneId = zone.id;
    v.buffer = buffer;
    v.src = src;
    v.bufferRate = rate;
    v.oneShot = oneShot;
    v.map = m;
    v.zoneGain = std::pow(10.0f, std::clamp(zone.gain, -60.0f, 24.0f) / 20.0f);
    v.chokeGroup = zone.chokeGroup;
    return true;
}

void Engine::Impl::startNote(int key, int velocity, bool mono, int glideFrom, int toTick) noexcept
{
    const int rr = roundRobinCount[key];
    roundRobinCount[key] += 1;
    if (instrument == nullptr)
        return;
    const uint64_t serialOfCall = ++noteSerial;
    const float random = draw();
    const auto& zones = instrument->zones;
    const int numZones = std::min((int) zones.size(), kMaxZones);
    const int w = pint(pid::warpMode);
    int started = 0;
    for (int zi = 0; zi < numZones && started < 8; ++zi)
    {
        const Zone& z = zones[(size_t) zi];
        if (key < z.loKey || key > z.hiKey || velocity < z.loVel || velocity > z.hiVel)
            continue;
        if (z.seqLength >= 2 && rr % z.seqLength != z.seqPosition)
            continue;
        const SampleBuffer* b = z.data.get();
        if (b == nullptr || b->numFrames < 1 || b->left.empty()
            || std::min(z.end, b->numFrames) <= std::max(z.start, 0))
            continue;

        if (z.chokeGroup > 0)
            for (auto& v : voiceSlots)
                if (v.active && !v.fading && v.chokeGroup == z.chokeGroup && v.noteSerial != serialOfCall)
                {
                    v.fading = true;
                    v.fadeLeft = v.fadeLength = chokeLength();
                }

        int slot = -1;
        dsp::Voice* voice = nullptr;
        if (w < 2)
        {
            voice = allocVoice();
            if (voice == nullptr)
                continue;
        }
        else
        {
            int holders = 0;
            dsp::Voice* oldestHolder = nullptr;
            for (auto& v : voiceSlots)
                if (v.active && !v.fading && v.spectralSlot >= 0)
                {
                    ++holders;
                    if (oldestHolder == nullptr || v.serial < oldestHolder->serial)
                        oldestHolder = &v;
                }
            if (holders >= 8 && oldestHolder != nullptr)
                killFade(*oldestHolder, stealLength());
            for (int s = 0; s < 16 && slot < 0; ++s)
                if (!spectral[s].inUse)
                    slot = s;
            if (slot < 0)
            {
                dsp::Voice* nearest = nullptr;
                for (auto& v : voiceSlots)
                    if (v.active && v.fading && v.spectralSlot >= 0
                        && (nearest == nullptr || v.fadeLeft < nearest->fadeLeft))
                        nearest = &v;
                if (nearest == nullptr)
                    continue;
                slot = nearest->spectralSlot;
                nearest->spectralSlot = -1;
                endVoice(*nearest);
            }
            spectral[slot].inUse = true;
            voice = allocVoice();
            if (voice == nullptr)
            {
                spectral[slot].inUse = false;
                continue;
            }
        }

        dsp::Voice& v = *voice;
        v = dsp::Voice {};
        v.active = true;
        v.instrument = instrument;
        if (!bindZone(v, z))
        {
            if (slot >= 0)
                spectral[slot].inUse = false;
            v.active = false;
            v.instrument = nullptr;
            continue;
        }
        v.note = key;
        v.velocity = velocity;
        v.velocityNorm = (float) velocity / 127.0f;
        v.noteRandom = random;
        v.serial = ++voiceSerial;
        v.noteSerial = serialOfCall;
        v.mono = mono;
        const float glideMs = pv(pid::glide);
        if (glideFrom >= 0 && glideMs > 0.5f && z.keyTrack)
        {
            v.glideOffset = (double) (glideFrom - key);
            v.glideLeft = (int32_t) std::max(1L, std::lround(glideMs * 0.001 * sampleRate));
            v.glideStep = std::abs((double) (glideFrom - key)) / v.glideLeft;
        }
        v.warpMode = std::clamp(w, 0, 2);
        v.spectralSlot = slot;
        v.filter.noteStart();

        configureEnvelopes(v);
        v.ampEnv.start();
        v.filterEnv.start();
        v.modEnv.start();

        for (int k = 0; k < 2; ++k)
        {
            v.lfoPhase[k] = 0.0;
            v.lfoDriftFrom[k] = draw();
            v.lfoDriftTo[k] = draw();
            v.lfoHold[k] = draw();
            v.lfoFade[k] = pv(k == 0 ? pid::lfo1Fade : pid::lfo2Fade) > 0.5f ? 0.0f : 1.0f;
        }

        float outputs[13];
        voiceControl(v, toTick, outputs, true, false);

        const auto& m = v.map;
        const float startAt = std::clamp(pv(pid::startOffset) + outputs[6], 0.0f, 0.95f);
        double s = std::floor((double) m.length * startAt);
        if (m.looping)
        {
            s = std::min(s, (double) (m.loopEnd - 1));
            v.inLoop = s >= m.loopStart;
        }
        v.position = s;
        v.direction = 1;
        v.rampLength = (int32_t) std::max(1L, std::lround(0.001 * sampleRate));
        v.startRamp = (s > 0.0 && m.fadeIn <= 0) ? v.rampLength : 0;
        v.readHead = s;
        if (v.warpMode == 1)
            dsp::grainStart(v, spectralContext, s);
        else if (v.warpMode == 2)
            dsp::spectralStart(v, spectralContext, spectral[slot], s);
        ++started;
    }
}

// ---- voice control ---------------------------------------------------------------------------

void Engine::Impl::readBlockParams() noexcept
{
    ampShape.configure(sampleRate, pv(pid::aenvAttack), pv(pid::aenvHold), pv(pid::aenvDecay), pv(pid::aenvSustain),
                       pv(pid::aenvRelease), true);
    filterShape.configure(sampleRate, pv(pid::fenvAttack), 0.0f, pv(pid::fenvDecay), pv(pid::fenvSustain),
                          pv(pid::fenvRelease), false);
    modShape.configure(sampleRate, pv(pid::menvAttack), 0.0f, pv(pid::menvDecay), pv(pid::menvSustain),
                       pv(pid::menvRelease), false);
    for (int k = 0; k < 8; ++k)
    {
        slotSource[k] = std::min(pint(pid::mx1Src + 3 * k), 11);
        slotTarget[k] = std::clamp(pint(pid::mx1Dst + 3 * k), 0, 12);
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

void Engine::Impl::matrix(const dsp::Voice& v, float* out) const noexcept
{
    std::fill(out, out + 13, 0.0f);
    for (int k = 0; k < 8; ++k)
    {
        const int source = slotSource[k];
        const int target = slotTarget[k];
        if (source < 1 || target < 1)
            continue;
        float value = 0.0f;
        switch (source)
        {
            case 1: value = v.velocityNorm; break;
            case 2: value = (float) (v.note - 60) / 60.0f; break;
            case 3: value = modWheel; break;
            case 4: value = aftertouch; break;
            case 5: value = pitchBendSmoothed; break;
            case 6: value = v.lfoOut[0]; break;
            case 7: value = v.lfoOut[1]; break;
            case 8: value = v.ampEnv.level; break;
            case 9: value = v.filterEnv.level; break;
            case 10: value = v.modEnv.level; break;
            default: value = v.noteRandom; break;
        }
        out[target] += value * smooth[sm::mxAmt1 + k].current;
    }
}

void Engine::Impl::voiceControl(dsp::Voice& v, int n, float* outputs, bool refresh, bool peek) noexcept
{
    if (refresh)
        configureEnvelopes(v);
    const bool jump = v.jumpPending || peek;
    v.jumpPending = false;

    float m[13];
    if (usesLfoRate)
        matrix(v, m);
    else
        std::fill(m, m + 13, 0.0f);
    if (!peek)
        v.splitAt = 0;
    auto noteSplit = [&v](int at) {
        if (v.splitAt == 0 || at < v.splitAt)
            v.splitAt = at;
    };

    for (int k = 0; k < 2; ++k)
    {
        const int base = k == 0 ? pid::lfo1Shape : pid::lfo2Shape;
        const int shape = std::clamp(pint(base), 0, 5);
        const bool uses = k == 0 ? usesLfo1 : usesLfo2;
        if (pint(base + 5) < 1)
        {
            if (peek)
            {
                const auto& g = globalLfo[k];
                v.lfoOut[k] = lfoShape(shape, (float) g.phase, g.hold, g.driftFrom, g.driftTo);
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
            v.lfoOut[k] = lfoShape(shape, (float) v.lfoPhase[k], v.lfoHold[k], v.lfoDriftFrom[k], v.lfoDriftTo[k])
                          * v.lfoFade[k];
        if (peek)
            continue;
        double f;
        if (pint(base + 2) > 0)
        {
            const double bpm = std::clamp(transport.bpm, 10.0, 999.0);
            f = (bpm / 60.0) / kSyncDivBeats[std::clamp(pint(base + 3), 0, 15)];
        }
        else
            f = std::clamp(pv(base + 1), 0.01f, 40.0f);
        f *= std::exp2(3.0 * std::clamp(m[7 + k], -1.0f, 1.0f));
        const double d = f / sampleRate;
        if (uses && jumpingShape(shape) && d > 0.0)
        {
            const double at = (shape == 3 && v.lfoPhase[k] < 0.5) ? 0.5 : 1.0;
            const double h = std::ceil((at - v.lfoPhase[k]) / d - 1e-9);
            if (h > 0.0 && h < n)
                noteSplit((int) h);
            else if (h == n)
                v.jumpPending = true;
        }
        v.lfoPhase[k] += d * n;
        if (v.lfoPhase[k] >= 1.0)
        {
            const bool twoOrMore = v.lfoPhase[k] >= 2.0;
            v.lfoPhase[k] -= std::floor(v.lfoPhase[k]);
            v.lfoHold[k] = draw();
            v.lfoDriftFrom[k] = twoOrMore ? draw() : v.lfoDriftTo[k];
            v.lfoDriftTo[k] = draw();
        }
        if (v.lfoPhase[k] < 0.0)
            v.lfoPhase[k] = 0.0;
        if (v.lfoFade[k] < 1.0f)
        {
            const double fadeSamples = std::max(1.0, pv(base + 4) * 0.001 * sampleRate);
            v.lfoFade[k] = (float) std::min(1.0, v.lfoFade[k] + n / fadeSamples);
        }
    }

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
                   + std::clamp(pint(pid::transpose), -24, 24)
                   + (z != nullptr ? std::clamp((double) z->tune, -1200.0, 1200.0) / 100.0 : 0.0)
                   + smooth[sm::fine].current / 100.0
                   + std::clamp(pint(pid::bendRange), 0, 24) * (double) pitchBendSmoothed
                   + (double) v.modEnv.level * smooth[sm::menvPitch].current + 24.0 * m[1] + v.glideOffset;
    semis = std::clamp(semis, -96.0, 96.0);
    if (semis != v.pitchSemis || !v.controlled)
    {
        v.pitchSemis = semis;
        v.pitchRatio = std::exp2(semis / 12.0);
    }
    const double step = v.pitchRatio * v.bufferRate / sampleRate;
    const int quality = std::clamp(pint(pid::quality), 0, 2);

    if (v.warpMode != 0)
    {
        // grains and frames read at the pitch step; the read head moves at the warp speed
        v.warpStep = step;
        v.interp = dsp::chooseInterp(std::abs(step) > 2.0 ? 0 : quality, step);
        v.lastKernelStep = step;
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
    for (int i = 0; i < n; ++i)
    {
        v.filterEnv.next();
        v.modEnv.next();
    }
    v.splitLeft = v.splitAt;
}

// ---- voice rendering -------------------------------------------------------------------------

void Engine::Impl::renderVoice(dsp::Voice& v, float* outL, float* outR, int n) noexcept
{
    n = std::min(n, 32);
    float* bufL = renderLeft.data();
    float* bufR = renderRight.data();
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
        if (v.sourceEnded)
        {
            bufL[i] = bufR[i] = 0.0f;
            continue;
        }
        float l, r;
        dsp::readVirtual(m, v.src, v.interp, v.position, v.inLoop, false, l, r, tapsL.data(), tapsR.data());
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

    if (!v.filter.isOff())
    {
        v.filter.process(bufL, bufR, n, stereo, v.freshVoice);
        if (v.dcWanted || v.dcMix > 0.0f)
        {
            const float target = v.dcWanted ? 1.0f : 0.0f;
            float mix = v.dcMix < 0.0f ? target : v.dcMix;
            const int channels = stereo ? 2 : 1;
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
    }
    v.freshVoice = false;

    float sum = 0.0f;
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
        const float l = bufL[i];
        const float r = stereo ? bufR[i] : l;
        const float yl = l * (e * v.gains[0]);
        const float yr = r * (e * v.gains[1]);
        bufL[i] = yl;
        bufR[i] = yr;
        sum += yl + yr;
    }

    const float product = v.ampEnv.level * v.velocityGain;
    v.level = product < 0.0f ? 0.0f : std::min(1.0f, product);
    // A voice that went non-finite ends silently without touching what the other voices mixed in.
    if (!std::isfinite(sum))
    {
        endVoice(v);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        outL[i] += bufL[i];
        outR[i] += bufR[i];
    }
    if (v.sourceEnded || v.ampEnv.stage == dsp::Envelope::idle
        || (v.ampEnv.stage == dsp::Envelope::sustainStage && v.ampEnv.level <= 0.0f) || (v.fading && v.fadeLeft <= 0))
        endVoice(v);
}

// ---- instrument hand-over ----------------------------------------------------------------

void Engine::Impl::cutVoicesOf(const Instrument* list) noexcept
{
    for (auto& v : voiceSlots)
        if (v.active && v.instrument == list)
            endVoice(v);
}

void Engine::Impl::takeInstrument(const Instrument* next) noexcept
{
    if (next == nullptr || next == instrument)
        return;
    if (instrument == nullptr)
    {
        instrument = next;
        return;
    }
    const Instrument* old = instrument;
    const int numZones = std::min((int) next->zones.size(), kMaxZones);
    for (auto& v : voiceSlots)
    {
        if (!v.active || v.instrument != old)
            continue;
        const Zone* zone = nullptr;
        for (int i = 0; i < numZones && zone == nullptr; ++i)
            if (next->zones[(size_t) i].id == v.zoneId)
                zone = &next->zones[(size_t) i];
        bool movable = zone != nullptr && !v.fading && zone->data.get() == v.buffer;
        if (movable)
        {
            const SampleBuffer& b = *zone->data;
            movable = b.numFrames >= 1 && !b.left.empty() && std::min(zone->end, b.numFrames) > std::max(zone->start, 0);
        }
        if (!movable)
        {
            killFade(v, chokeLength());
            continue;
        }
        const dsp::PlayMap before = v.map;
        const bool warp = v.warpMode != 0;
        // sample frames of the voice's positions; a stretch position first folded into the loop
        auto frameOf = [&before, warp](double x) {
            if (warp)
                x = dsp::foldIntoLoop(before, x);
            return before.reverse ? before.end - 1 - x : before.start + x;
        };
        const double frame = frameOf(warp ? v.readHead : v.position);
        double grainFrames[6] {};
        if (warp)
            for (int k = 0; k < 6; ++k)
                grainFrames[k] = frameOf(v.grains[k].pos);
        if (!bindZone(v, *zone))
        {
            killFade(v, chokeLength());
            continue;
        }
        v.instrument = next;
        const dsp::PlayMap& after = v.map;
        if (after == before)
            continue;
        auto loopRule = [&after](double x) {
            if (after.looping && x >= after.loopEnd)
                x = after.loopMode == 1 ? after.loopStart + std::fmod(x - after.loopStart, (double) after.loopLength)
                                        : (double) (after.loopEnd - 1);
            return x;
        };
        if (warp)
        {
            auto place = [&after, &loopRule](double f) {
                return std::max(0.0, loopRule(after.reverse ? after.end - 1 - f : f - after.start));
            };
            const double x = place(frame);
            const double d = x - v.readHead;
            v.readHead = x;
            for (int k = 0; k < 6; ++k)
            {
                auto& g = v.grains[k];
                if (!g.active)
                    continue;
                g.pos = place(grainFrames[k]);
                if (g.limit < 1e299)
                    g.limit += d;
            }
            dsp::primeScanner(v, x);
            if (v.spectralSlot >= 0 && v.spectralSlot < 16)
                spectral[v.spectralSlot].lastCentre += d;
            continue;
        }
        double x = after.reverse ? after.end - 1 - frame : frame - after.start;
        x = loopRule(std::max(0.0, x));
        v.position = x;
        v.readHead = x;
        if (after.loopMode == 2 && v.direction < 0 && x < after.loopStart)
            v.direction = 1;
        v.turning = false;
        if (after.looping)
            v.inLoop = x >= after.loopStart;
        else
        {
            v.inLoop = false;
            if (x >= after.length)
                killFade(v, chokeLength());
        }
    }

    if (numRetained < 64)
        retained[numRetained++] = old;
    else
        cutVoicesOf(old);

    for (;;)
    {
        int sounding = 0, oldest = -1;
        for (int i = 0; i < numRetained; ++i)
        {
            bool used = false;
            for (auto& v : voiceSlots)
                used |= v.active && v.instrument == retained[i];
            if (used)
            {
                ++sounding;
                if (oldest < 0)
                    oldest = i;
            }
        }
        if (sounding <= 8)
            break;
        cutVoicesOf(retained[oldest]);
    }
    instrument = next;
}

const Instrument* Engine::Impl::popUnplayedRetained() noexcept
{
    for (int i = 0; i < numRetained; ++i)
    {
        bool used = false;
        for (auto& v : voiceSlots)
            used |= v.active && v.instrument == retained[i];
        if (used)
            continue;
        const Instrument* list = retained[i];
        for (int j = i + 1; j < numRetained; ++j)
            retained[j - 1] = retained[j];
        retained[--numRetained] = nullptr;
        return list;
    }
    return nullptr;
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
