// Note events, voice allocation and stealing, zone binding and note starts.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
// ---- notes and voice allocation ---------------------------------------------------------

int Engine::Impl::stealLength() const noexcept
{
    // A length in samples, 144 at 48 kHz, and at least 1 at any rate.
    return std::max({ 1L, std::lround(0.002 * sampleRate), std::lround(0.003 * sampleRate) });
}

int Engine::Impl::chokeLength() const noexcept
{
    // Longer than the steal fade: 240 samples at 48 kHz.
    return std::max({ 1L, std::lround(0.002 * sampleRate), std::lround(0.005 * sampleRate) });
}

// Mode 0 gives each note its own voices; 1 and 2 play a single line, and 2 lets held keys glide
// instead of restarting.
int Engine::Impl::voiceModeNow() const noexcept { return std::clamp(pint(pid::voiceMode), 0, 2); }

// A fade under way can only be shortened. With 200 samples left, a request for 144 replaces it;
// with 100 left, the request is ignored.
void Engine::Impl::killFade(dsp::Voice& v, int length) noexcept
{
    if (!v.fading || v.fadeLeft > length)
    {
        v.fading = true;
        v.fadeLeft = v.fadeLength = length;
    }
}

// Starts the envelopes' release only; the voice stays active and keeps its slot. killFade is the
// quick way out, endVoice the immediate one.
void Engine::Impl::releaseVoice(dsp::Voice& v) noexcept
{
    v.released = true;
    v.sustained = false;
    v.ampEnv.noteOff();
    v.filterEnv.noteOff();
    v.modEnv.noteOff();
}

// Stops the voice without a fade and frees its spectral slot. Clearing the instrument pointer also
// ends its claim on the list.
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
        // Offsetting by the old note minus the new keeps the pitch continuous: from 60 to 64 adds
        // -4, and 64 - 4 is still 60. Adding to the offset instead of setting it lets a new glide
        // start from the middle of an earlier one.
        v.glideOffset += (double) (v.note - key);
        v.glideLeft = (int32_t) std::max(1L, std::lround(glideMs * 0.001 * sampleRate));
        v.glideStep = std::abs(v.glideOffset) / v.glideLeft;
    }
    v.note = key;
    v.steadyGeneration = 0;   // the pitch follows the key
}

void Engine::Impl::handle(const MidiEvent& ev, int toTick) noexcept
{
    switch (ev.type)
    {
        case MidiEvent::noteOn:
        {
            const int key = ev.number & 0x7F;
            // A note-on with zero velocity is a note-off, as in MIDI. Written this way, the test
            // sends a NaN there as well.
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
            // Read before the new key goes on the stack, or the first key of a phrase would look
            // like an overlapping one.
            const bool heldBefore = keyStackCount > 0;
            int w = 0;
            // Removing the key before pushing it keeps each key on the stack once, with the newest
            // last, so noteOff can fall back to the latest key still held.
            for (int i = 0; i < keyStackCount; ++i)
                if (keyStack[i] != key)
                    keyStack[w++] = keyStack[i];
            keyStackCount = w;
            if (keyStackCount < 128)
                keyStack[keyStackCount++] = key;
            // The sounding voices take over the new key with their envelopes running on. If they
            // have all been released or are fading, the key starts a fresh note below.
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
            // lastNote is the pitch to glide from; a negative value, as before the first note,
            // means no glide.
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
            // Only lifting the pedal acts, and voices whose key is down again keep sounding until
            // that key is released.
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
                // All sound off fades even voices already in release, while all notes off lets
                // releases and running fades finish.
                if (ev.type == MidiEvent::allSoundOff)
                    killFade(v, stealLength());
                else if (!v.fading && !v.released)
                    releaseVoice(v);
            }
            return;
        default: return;
    }
}

// key indexes the 128-entry tables directly, so it must be 0 to 127; handle masks it.
void Engine::Impl::noteOff(int key, int toTick) noexcept
{
    keyDown[key] = false;
    const int mode = voiceModeNow();
    int w = 0;
    for (int i = 0; i < keyStackCount; ++i)
        if (keyStack[i] != key)
            keyStack[w++] = keyStack[i];
    keyStackCount = w;

    // Only the key the single line is playing changes the line. Letting go of another held key
    // just takes it off the stack.
    if (mode != 0 && key == lastNote)
    {
        if (keyStackCount > 0)
        {
            const int k = keyStack[keyStackCount - 1];
            bool sounding = false;
            for (auto& v : voiceSlots)
                sounding |= v.active && v.mono && !v.fading && !v.released;
            // In mode 2 the line glides back to the latest held key; otherwise that key starts
            // again with the velocity it was played with.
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
        // Voices that moved to another key above no longer match, and those being replaced are
        // fading, so neither is released here. One-shot voices play on regardless of the key.
        if (!v.active || v.note != key || v.released || v.fading || v.oneShot)
            continue;
        if (sustainDown)
            v.sustained = true;
        else
            releaseVoice(v);
    }
}

// Finds room in two stages: the voice limit is met by fading a voice, then a slot is looked for.
// Fading voices do not count towards the limit, so a stolen voice can die away while the new one
// starts in another slot.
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
        // Voices in release are preferred for stealing, quietest first; a held voice goes only
        // when none is releasing, and then the oldest.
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
    // The limit is at least 1, so reaching it means at least one voice was counted and oldest is
    // set.
    if (count >= limit)
        killFade(quietest != nullptr ? *quietest : *oldest, stealLength());
    for (auto& v : voiceSlots)
        if (!v.active)
            return &v;

    // With no free slot, the fading voice with the fewest samples left is cut short, as the least
    // of it is lost.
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

// Builds the play map in local variables and returns false for missing data or an empty range. The
// zone's list and its buffer must outlive the voice, which keeps plain pointers to them.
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
    // One-shot zones ignore their loop, and a loop of fewer than 2 frames after clamping is
    // dropped, so both play straight through.
    const bool oneShot = zone.trigger == (int32_t) TriggerMode::oneShot;
    if (!oneShot && zone.loopMode != (int32_t) LoopMode::off)
    {
        const int32_t ls = std::clamp(zone.loopStart, m.start, m.end);
        const int32_t le = std::clamp(zone.loopEnd, m.start, m.end);
        if (le - ls >= 2)
        {
            m.loopMode = zone.loopMode == (int32_t) LoopMode::pingPong ? 2 : 1;
            // Map positions count from 0 in playing direction, so reverse mirrors the loop. For a
            // zone from 100 to 1000 with a loop from 200 to 500, forward gives 100 to 400 and
            // reverse gives 500 to 800.
            m.loopStart = m.reverse ? m.end - le : ls - m.start;
            m.loopEnd = m.reverse ? m.end - ls : le - m.start;
            m.loopLength = m.loopEnd - m.loopStart;
            m.looping = true;
            if (m.loopMode == 1)
            {
                // The crossfade is limited to half the loop and to what lies before it: a
                // 300-frame loop starting at 100 with 200 requested gets 100.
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
    // 2 ms at the sample's own rate, not the engine's, since the map counts sample frames. At 48
    // kHz that is 96 frames, but a 60-frame zone gets 30.
    m.endRamp = (int32_t) std::max(1L, std::min(std::lround(0.002 * rate), (long) (m.length >= 4 ? m.length / 2 : 1)));

    // committed only on success, so a failed re-bind leaves the voice playing what it had
    v.zone = &zone;
    v.zoneId = zone.id;
    v.buffer = buffer;
    v.src = src;
    v.bufferRate = rate;
    v.oneShot = oneShot;
    v.map = m;
    v.seam.taps = 0;   // the seam, the run bounds and steady ticks follow the zone
    v.plainBounds.taps = 0;
    v.steadyGeneration = 0;
    // Decibels to linear gain: 6 dB gives about 2 and -20 dB gives 0.1.
    v.zoneGain = std::pow(10.0f, std::clamp(zone.gain, -60.0f, 24.0f) / 20.0f);
    v.chokeGroup = zone.chokeGroup;
    return true;
}

void Engine::Impl::startNote(int key, int velocity, bool mono, int glideFrom, int toTick) noexcept
{
    const int rr = roundRobinCount[key];
    // The count goes up for each start, even when no zone matches, so zone sequences stay in step
    // with the key.
    roundRobinCount[key] += 1;
    if (instrument == nullptr)
        return;
    // All voices of one call share this serial and one random value, which marks them as layers of
    // the same note.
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
        // With a sequence length of 3, the sixth start of a key has rr 5, and 5 % 3 picks the zone
        // at position 2.
        if (z.seqLength >= 2 && rr % z.seqLength != z.seqPosition)
            continue;
        const SampleBuffer* b = z.data.get();
        // Tested before anything is choked or stolen, so a zone that cannot play does not silence
        // another voice.
        if (b == nullptr || b->numFrames < 1 || b->left.empty()
            || std::min(z.end, b->numFrames) <= std::max(z.start, 0))
            continue;

        // Comparing serials spares layers of this same note that belong to the same group.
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
            // At most 8 unfaded voices are meant to hold the 16 spectral slots, which leaves the
            // rest for voices that are still fading.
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
                // Detached first, so that endVoice does not mark the slot free just as the new
                // note takes it over.
                nearest->spectralSlot = -1;
                endVoice(*nearest);
            }
            // Reserved before allocVoice, and handed back on each failure below, or the slot would
            // stay taken with no voice to release it.
            spectral[slot].inUse = true;
            voice = allocVoice();
            if (voice == nullptr)
            {
                spectral[slot].inUse = false;
                continue;
            }
        }

        dsp::Voice& v = *voice;
        // Clears everything left from the last note. allocVoice has already ended that voice, so
        // no spectral slot is lost with it.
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
            // Starts at 0 when a fade-in time is set, otherwise at full depth.
            v.lfoFade[k] = pv(k == 0 ? pid::lfo1Fade : pid::lfo2Fade) > 0.5f ? 0.0f : 1.0f;
        }

        float outputs[13];
        // Runs before the start position is set because outputs[6] is added to the start offset.
        voiceControl(v, toTick, outputs, true, false);

        const auto& m = v.map;
        const float startAt = std::clamp(pv(pid::startOffset) + outputs[6], 0.0f, 0.95f);
        // A zone of 1000 frames with an offset of 0.25 starts at 250; the limit of 0.95 keeps the
        // start inside the zone.
        double s = std::floor((double) m.length * startAt);
        if (m.looping)
        {
            // A looping voice starts no later than the last loop frame, as positions beyond it lie
            // outside the loop.
            s = std::min(s, (double) (m.loopEnd - 1));
            v.inLoop = s >= m.loopStart;
        }
        v.position = s;
        v.direction = 1;
        v.rampLength = (int32_t) std::max(1L, std::lround(0.001 * sampleRate));
        // Starting partway into the sample could click, so a 1 ms ramp is used unless the zone has
        // its own fade-in.
        v.startRamp = (s > 0.0 && m.fadeIn <= 0) ? v.rampLength : 0;
        v.readHead = s;
        if (v.warpMode == 1)
            dsp::grainStart(v, spectralContext, s);
        else if (v.warpMode == 2)
            dsp::spectralStart(v, spectralContext, spectral[slot], s);
        // Only voices that really started count towards the limit of 8 per note.
        ++started;
    }
}
} // namespace mvx
