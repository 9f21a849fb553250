// Audio-thread side of the processor: the audio callback, event collection and the hand-back of
// retired instrument lists. Nothing here allocates, frees, locks (beyond one try) or waits.
#include "processor/PluginProcessor.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
void Processor::prepareToPlay(double rate, int block)
{
    // the current quality's first notes play with its own tables; built outside the audio lock
    Engine::prepareQuality(currentQuality());
    const juce::SpinLock::ScopedLockType lock(audioLock);
    // Rates beyond any real device would overflow the effect lines' frame counts.
    sampleRate = (!std::isfinite(rate) || rate < 1000.0 || rate > kMaxSampleRate) ? 48000.0 : rate;
    blockSize = block < 1 ? 512 : std::clamp(block, 16, 8192);
    engine->prepare(sampleRate, blockSize);
    rack->prepare(sampleRate, blockSize);
    resetEngineAndRack();
    resetRequested.store(false);   // whatever was asked for is done
    numCarried = 0;                // the reset has silenced what they were for
    prepared = true;
}

void Processor::setNonRealtime(bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(isNonRealtime);
    // an offline render may wait for tables; a live one never does
    engine->setRealtime(!isNonRealtime);
}

void Processor::releaseResources()
{
    const juce::SpinLock::ScopedLockType lock(audioLock);
    prepared = false;
}

void Processor::resetEngineAndRack() noexcept
{
    engine->reset();
    rack->reset();
}

void Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    for (int c = 0; c < numChannels; ++c)
        buffer.clear(c, 0, numSamples);

    // declared in this order so that the MIDI is cleared before the lock is let go, on every way out
    const juce::SpinLock::ScopedTryLockType lock(audioLock);
    struct ClearOnExit
    {
        juce::MidiBuffer& midi;
        ~ClearOnExit() { midi.clear(); }   // keeps its storage: no freeing
    } clearMidi { midi };
    if (!lock.isLocked() || !prepared)
        return;   // silent; queued on-screen notes wait for a processed block

    double tempo = hostBpm.load(std::memory_order_relaxed);
    double ppq0 = 0.0;
    bool playing = false;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                if (*bpm >= 10.0 && *bpm <= 1000.0)
                    tempo = *bpm;
            if (const auto ppq = position->getPpqPosition())
                if (std::isfinite(*ppq))
                    ppq0 = *ppq;
            playing = position->getIsPlaying();
        }
    hostBpm.store(tempo, std::memory_order_relaxed);
    hostPlaying.store(playing, std::memory_order_relaxed);

    // Hosts can send any float (NaN, inf, 0.7 for a toggle): the engine and rack read legal values only.
    for (int i = 0; i < kNumParams; ++i)
        if (const float raw = rawValue(i); !(raw == lastRaw[i]))   // a NaN is never equal: made legal every block
        {
            lastRaw[i] = raw;
            params[i] = legalValue(i, raw);
        }

    if (resetRequested.exchange(false))
        resetEngineAndRack();

    takePendingInstrument();

    if (numSamples > 0 && numChannels >= 2)
    {
        const int numEvents = collectEvents(midi, numSamples);
        runSubBlocks(buffer, numEvents, ppq0, tempo, playing);

        float* left = buffer.getWritePointer(0);
        float* right = buffer.getWritePointer(1);
        previewPlayer.render(left, right, numSamples, sampleRate, tempo, playing);

        bool clipped = false;
        for (float* channel : { left, right })
            for (int i = 0; i < numSamples; ++i)
            {
                const float s = channel[i];   // a NaN compares false both ways and passes
                if (s > kClipLevel)
                {
                    channel[i] = kClipLevel;
                    clipped = true;
                }
                else if (s < -kClipLevel)
                {
                    channel[i] = -kClipLevel;
                    clipped = true;
                }
            }
        if (clipped)
            clippedBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    else
    {
        // A block without samples (or without a stereo pair) still carries the host's MIDI: a
        // note off lost here would hang a note. The engine runs nothing for 0 samples, so the
        // events wait and go first into the next block that runs.
        numCarried = collectEvents(midi, numSamples);
        std::copy(events.begin(), events.begin() + numCarried, carriedEvents.begin());
    }

    returnRetired();
}

void Processor::takePendingInstrument() noexcept
{
    if (const Instrument* next = pendingInstrument.exchange(nullptr))
        engine->takeInstrument(next);   // voices that keep their zone and sample move to it
}

int Processor::collectEvents(const juce::MidiBuffer& midi, int numSamples) noexcept
{
    int count = 0;
    uint32_t lateOffs[4] = {};   // note-offs past the limit, one per key
    bool lateSoundOff = false, lateNotesOff = false;
    auto add = [&](uint8_t type, int number, float value, int offset) {
        if (count < kMaxEventsPerBlock)
            events[(size_t) count++] = { type, (uint8_t) (number & 0x7F), value, offset };
        else if (type == MidiEvent::noteOff)
            lateOffs[(number & 0x7F) >> 5] |= 1u << (number & 31);
        else if (type == MidiEvent::allSoundOff)
            lateSoundOff = true;
        else if (type == MidiEvent::allNotesOff)
            lateNotesOff = true;
    };

    for (int i = 0; i < numCarried; ++i)
        add(carriedEvents[(size_t) i].type, carriedEvents[(size_t) i].number, carriedEvents[(size_t) i].value, 0);
    numCarried = 0;

    NoteItem item;
    while (noteQueue.pop(item, NoteItem {}))
    {
        if (item.velocity > 0.0f)   // false for NaN too
            add(MidiEvent::noteOn, item.note, item.velocity, 0);
        else
            add(MidiEvent::noteOff, item.note, 0.0f, 0);
    }

    for (int w = 0; w < 4; ++w)
    {
        uint32_t bits = noteOffMask[w].exchange(0);
        while (bits != 0)
        {
            const int b = __builtin_ctz(bits);
            add(MidiEvent::noteOff, 32 * w + b, 0.0f, 0);
            bits &= bits - 1;
        }
    }

    const int lastOffset = std::max(numSamples - 1, 0);
    for (const auto meta : midi)
    {
        const uint8_t* d = meta.data;
        const int size = meta.numBytes;
        if (size < 1)
            continue;
        const int offset = std::clamp(meta.samplePosition, 0, lastOffset);
        const int kind = d[0] & 0xF0;
        switch (kind)
        {
            case 0x80:
                if (size >= 2)
                    add(MidiEvent::noteOff, d[1], 0.0f, offset);
                break;
            case 0x90:
                if (size >= 3)
                {
                    const int velocity = d[2] & 0x7F;
                    if (velocity == 0)
                        add(MidiEvent::noteOff, d[1], 0.0f, offset);
                    else
                        add(MidiEvent::noteOn, d[1], (float) velocity / 127.0f, offset);
                }
                break;
            case 0xB0:
                if (size >= 3)
                {
                    const int controller = d[1] & 0x7F, value = d[2] & 0x7F;
                    if (controller == 1)
                        add(MidiEvent::modWheel, controller, (float) value / 127.0f, offset);
                    else if (controller == 64)
                        add(MidiEvent::sustain, controller, value >= 64 ? 1.0f : 0.0f, offset);
                    else if (controller == 120)
                        add(MidiEvent::allSoundOff, controller, 0.0f, offset);
                    else if (controller == 123)
                        add(MidiEvent::allNotesOff, controller, 0.0f, offset);
                }
                break;
            case 0xD0:
                if (size >= 2)
                    add(MidiEvent::aftertouch, d[1], (float) (d[1] & 0x7F) / 127.0f, offset);
                break;
            case 0xE0:
                if (size >= 3)
                {
                    const int raw = (d[2] & 0x7F) * 128 + (d[1] & 0x7F);
                    add(MidiEvent::pitchBend, d[1], std::clamp((float) (raw - 8192) / 8192.0f, -1.0f, 1.0f), offset);
                }
                break;
            default: break;   // polyphonic pressure, program change, system, data bytes
        }
    }
    // What did not fit goes last, at the block's last sample, where it keeps the offsets ascending.
    auto late = [&](uint8_t type, int number) { events[(size_t) count++] = { type, (uint8_t) number, 0.0f, lastOffset }; };
    for (int w = 0; w < 4; ++w)
        for (uint32_t bits = lateOffs[w]; bits != 0; bits &= bits - 1)
            late(MidiEvent::noteOff, 32 * w + __builtin_ctz(bits));
    if (lateNotesOff)
        late(MidiEvent::allNotesOff, 123);
    if (lateSoundOff)
        late(MidiEvent::allSoundOff, 120);
    return count;
}

int Processor::takeSubBlockEvents(const MidiEvent* events, int numEvents, int& next, int start, int n,
                                  MidiEvent* out) noexcept
{
    int count = 0;
    while (next < numEvents && events[next].offset < start + n)
    {
        out[count] = events[next++];
        out[count++].offset -= start;
    }
    return count;
}

void Processor::runSubBlocks(juce::AudioBuffer<float>& buffer, int numEvents, double ppq0, double tempo,
                             bool playing) noexcept
{
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    const int numSamples = buffer.getNumSamples();
    int next = 0;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min(numSamples - start, (int) blockSize);
        const int count = takeSubBlockEvents(events.data(), numEvents, next, start, n, blockEvents.data());
        const Transport transport { tempo, playing ? ppq0 + start * tempo / (60.0 * sampleRate) : ppq0, playing };
        engine->process(left + start, right + start, n, params, transport, blockEvents.data(), count);
        rack->process(left + start, right + start, n, params, transport);
    }
}

void Processor::returnRetired() noexcept
{
    int kept = 0;
    for (int i = 0; i < retireOverflowCount; ++i)
        if (!retireFifo.push(retireOverflow[i]))
            retireOverflow[kept++] = retireOverflow[i];
    retireOverflowCount = kept;

    while (const Instrument* list = engine->popUnplayedRetained())
        handBack(list);
}

void Processor::handBack(const Instrument* list) noexcept
{
    if (retireFifo.push(list))
        return;
    if (retireOverflowCount < kRetireOverflow)
        retireOverflow[retireOverflowCount++] = list;
    // otherwise it stays stranded in the live set until the processor is destroyed
}
} // namespace mvx
