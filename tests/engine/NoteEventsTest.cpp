/*
 * Plays notes and controllers through a whole engine and checks how they start, steal, release and
 * pitch voices. Each test sets parameters on a rig, publishes zones, renders blocks with events,
 * then reads the output or the engine's voice slots. Slots keep their state from one render to the
 * next, so the order and length of the renders are part of each test. Many checks rely on a new
 * rig filling its slots from 0 upwards, one per voice. Constant or looped samples keep the voices
 * sounding while their flags are read.
 */
#include "EngineFixtures.h"
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace mvx;
using namespace mvx::test;

TEST(NoteEvents, KeysAndBendSetThePitch)
{
    struct Case { const char* name; int key; float bend; double hz; };
    const Case cases[] = {
        { "root key plays the sample's pitch", 69, 0.0f, 440.0 },
        { "an octave up doubles it", 81, 0.0f, 880.0 },
        { "bend +1 with range 2 adds two semitones", 69, 1.0f, 440.0 * std::pow(2.0, 2.0 / 12.0) },
    };
    for (int quality : { 0, 1, 2 })
        for (auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(quality);
            EngineRig rig;
            rig.params[pid::quality] = (float) quality;
            // With whole periods in the loop the phase runs on across the seam, so the loop itself
            // can't shift the measured pitch.
            Zone z = loopedZone(makeSine(440.0, 48000), 1, 12000, 24000);   // 110 whole periods
            z.rootKey = 69;
            rig.publish({ z });
            // The bend comes before the note in the same block, so the note has to start with the
            // bend already applied.
            rig.render(16, { controlEvent(MidiEvent::pitchBend, c.bend), noteOn(c.key) });
            const auto out = rig.renderLeft(9600);
            // The first 2400 samples are left out of the measurement. Two cents are about 0.5 Hz
            // at 440 Hz, tight enough to catch a small error in the read position at any quality.
            EXPECT_NEAR(cents(measureHz(out, 2400, 9600), c.hz), 0.0, 2.0);
        }
}

TEST(NoteEvents, NoteAtEventOffsetSoundsFromThatSample)
{
    EngineRig rig;
    rig.publish({ loopedZone(makeConstant(0.5f, 4000), 1, 1000, 3000) });
    rig.render(32, { noteOn(60, 1.0f, 5) });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.left[(size_t) i], 0.0f) << i;
    // The full 0.5 must be there on the very first sample, so neither a fade-in nor a loss of
    // level is accepted.
    EXPECT_NEAR(rig.left[5], 0.5f, 1e-6f);
    EXPECT_EQ(rig.impl().voiceSlots[0].splitLeft, 0);
}

TEST(NoteEvents, SameInputRendersBitIdenticalOutput)
{
    // Each run builds its own rig, so the random draws have to start from the same state both
    // times.
    auto run = [] {
        EngineRig rig;
        rig.params[pid::mx1Src] = 11.0f;   // Random -> Pitch: uses the note draws
        rig.params[pid::mx1Dst] = 1.0f;
        rig.params[pid::mx1Amt] = 0.1f;
        // A matrix slot takes three parameters, so adding 3 to each index reaches the second slot.
        rig.params[pid::mx1Src + 3] = 6.0f;   // LFO 1 (S&H) -> Pan
        rig.params[pid::mx1Dst + 3] = 5.0f;
        rig.params[pid::mx1Amt + 3] = 1.0f;
        rig.params[pid::lfo1Shape] = 4.0f;
        rig.params[pid::lfo1Rate] = 30.0f;
        rig.params[pid::quality] = 2.0f;
        rig.publish({ loopedZone(makeSine(220.0, 20000), 1, 2000, 18000) });
        std::vector<float> all;
        for (int b = 0; b < 20; ++b)
        {
            std::vector<MidiEvent> ev;
            if (b % 3 == 0)
                ev.push_back(noteOn(48 + b, 0.7f, b * 7));
            // Blocks 4, 9, 14 and 19 release keys 48, 53, 58 and 63. Only 48 and 63 were ever
            // started, so the run also covers note-offs that match no note.
            if (b % 5 == 4)
                ev.push_back(noteOff(48 + b - 4, 100));
            rig.render(256, ev);
            all.insert(all.end(), rig.left.begin(), rig.left.end());
            all.insert(all.end(), rig.right.begin(), rig.right.end());
        }
        return all;
    };
    const auto a = run(), b = run();
    ASSERT_EQ(a.size(), b.size());
    // Compares bits rather than values, so even 0 against -0 counts as a difference.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(NoteEvents, RoundRobinPlaysItsPositionOnEveryThirdNote)
{
    EngineRig rig;
    auto b = makeConstant(0.1f, 4000);
    std::vector<Zone> zones;
    for (int p = 0; p < 3; ++p)
    {
        Zone z = loopedZone(b, 10 + (uint32_t) p, 1000, 3000);
        z.seqLength = 3;
        // Positions count from 0. Position 1 belongs to zone id 11, and the first note plays
        // position 0, so id 11 is due on notes 2, 5 and 8.
        z.seqPosition = p;
        zones.push_back(z);
    }
    rig.publish(zones);
    std::vector<int> playedPosition1;
    for (int note = 1; note <= 9; ++note)
    {
        rig.render(32, { noteOn(60) });
        // The serial picks out the newest voice; voices of earlier notes that are still ending
        // must not be counted again.
        for (auto& v : rig.impl().voiceSlots)
            if (v.active && !v.released && v.serial == rig.impl().voiceSerial && v.zoneId == 11u)
                playedPosition1.push_back(note);
        rig.render(200, { noteOff(60) });
    }
    EXPECT_EQ(playedPosition1, (std::vector<int> { 2, 5, 8 }));
}

TEST(NoteEvents, KillFadesOfChokeAndSteal)
{
    struct Case { const char* name; bool choke; int length; };
    for (const Case c : { Case { "choke group: 5 ms", true, 240 }, Case { "polyphony steal: 3 ms", false, 144 } })
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        Zone z = loopedZone(makeConstant(0.1f, 4000), 1, 1000, 3000);
        // One zone is enough, because a later note in the same group chokes the earlier one. Group
        // 0 means no choking.
        z.chokeGroup = c.choke ? 2 : 0;
        if (!c.choke)
            rig.params[pid::voices] = 1.0f;
        rig.publish({ z });
        rig.render(64, { noteOn(60) });
        // Only 64 samples are rendered after the second note starts, less than either fade, so the
        // first voice is still fading when it is checked.
        rig.render(64, { noteOn(62) });
        auto& first = rig.impl().voiceSlots[0];
        ASSERT_TRUE(first.fading);
        EXPECT_EQ(first.fadeLength, c.length);
        EXPECT_TRUE(rig.impl().voiceSlots[1].active);
        EXPECT_FALSE(rig.impl().voiceSlots[1].fading);
        // With the 64 samples already rendered this passes the end of the fade, and the slot must
        // be free again.
        rig.render(c.length);
        EXPECT_FALSE(first.active);
    }
}

TEST(NoteEvents, TwoZonesOfOneNoteInAChokeGroupBothSound)
{
    EngineRig rig;
    Zone a = loopedZone(makeConstant(0.1f, 4000), 1, 1000, 3000), b = a;
    // Choking must spare voices started by the same note-on, or layered zones in one group would
    // cut each other off and only one would sound.
    a.chokeGroup = b.chokeGroup = 3;
    b.id = 2;
    rig.publish({ a, b });
    rig.render(64, { noteOn(60) });
    EXPECT_EQ(rig.activeVoices(), 2);
    EXPECT_FALSE(rig.impl().voiceSlots[0].fading);
    EXPECT_FALSE(rig.impl().voiceSlots[1].fading);
}

TEST(NoteEvents, AtMostEightVoicesPerNote)
{
    EngineRig rig;
    auto b = makeConstant(0.01f, 4000);
    std::vector<Zone> zones;
    for (uint32_t i = 1; i <= 9; ++i)
        zones.push_back(loopedZone(b, i, 1000, 3000));
    rig.publish(zones);
    rig.render(64, { noteOn(60) });
    EXPECT_EQ(rig.activeVoices(), 8);
    // Zones start in list order, so the ninth one is left out and no voice already started for the
    // note gives way to it.
    for (auto& v : rig.impl().voiceSlots)
        EXPECT_TRUE(!v.active || v.zoneId != 9u);
}

TEST(NoteEvents, LegatoGlidesWithoutAttackWhileMonoRetriggers)
{
    for (int mode : { 1, 2 })
    {
        SCOPED_TRACE(mode == 1 ? "mono" : "legato");
        EngineRig rig;
        rig.params[pid::voiceMode] = (float) mode;
        rig.params[pid::glide] = 100.0f;
        rig.publish({ loopedZone(makeConstant(0.1f, 4000), 1, 1000, 3000) });
        rig.render(64, { noteOn(60) });
        // The serial goes up when a voice starts, which makes it the test for whether the second
        // key reused the voice or started another.
        const uint64_t firstSerial = rig.impl().voiceSerial;
        rig.render(64, { noteOn(64) });   // C held, E pressed
        if (mode == 2)
        {
            EXPECT_EQ(rig.impl().voiceSerial, firstSerial);   // no new voice, no new attack
            auto& v = rig.impl().voiceSlots[0];
            EXPECT_EQ(v.note, 64);
            // The offset is in semitones from the new key: it starts at -4 (60 to 64) and rises to
            // 0. After 64 samples of a 100 ms glide it has to lie strictly between the two.
            EXPECT_LT(v.glideOffset, 0.0);   // still on its way up from C
            EXPECT_GT(v.glideOffset, -4.0);
            // Key 60 is still held, so the voice returns to it instead of being released.
            rig.render(64, { noteOff(64) });   // releasing E glides back to C
            EXPECT_EQ(v.note, 60);
            EXPECT_FALSE(v.released);
        }
        else
        {
            EXPECT_EQ(rig.impl().voiceSerial, firstSerial + 1);
            // Mono starts the new note in another slot while the old voice fades out in slot 0.
            EXPECT_TRUE(rig.impl().voiceSlots[0].fading);
            EXPECT_LT(rig.impl().voiceSlots[1].glideOffset, 0.0);   // glides from the last key
        }
    }
}

TEST(NoteEvents, SustainPedalAndOneShotRules)
{
    EngineRig rig;
    // The long release keeps released voices in their slots, so their flags can still be read
    // several blocks later.
    rig.params[pid::aenvRelease] = 500.0f;
    Zone gate = loopedZone(makeConstant(0.1f, 48000), 1, 1000, 40000);
    // The key ranges split at 70 and 71, so keys 60 and 62 play the gated zone in slots 0 and 1,
    // and key 72 plays the one-shot in slot 2.
    gate.hiKey = 70;
    Zone shot = zoneFor(makeConstant(0.1f, 48000), 2);
    shot.loKey = 71;
    shot.trigger = (int32_t) TriggerMode::oneShot;
    rig.publish({ gate, shot });
    auto& im = rig.impl();
    rig.render(32, { controlEvent(MidiEvent::sustain, 1.0f), noteOn(60), noteOn(62), noteOn(72) });
    rig.render(32, { noteOff(60), noteOff(72) });
    // With the pedal down, a note-off only marks the voice as sustained; the release waits for the
    // pedal.
    EXPECT_TRUE(im.voiceSlots[0].sustained);
    EXPECT_FALSE(im.voiceSlots[0].released);
    EXPECT_FALSE(im.voiceSlots[2].released);   // a one-shot ignores note off
    rig.render(32, { controlEvent(MidiEvent::sustain, 0.0f) });
    EXPECT_TRUE(im.voiceSlots[0].released);    // key up: released with the pedal
    EXPECT_FALSE(im.voiceSlots[1].released);   // key 62 still held
    EXPECT_FALSE(im.voiceSlots[2].released);   // a one-shot ignores the pedal
    rig.render(32, { controlEvent(MidiEvent::allNotesOff, 0.0f) });
    EXPECT_TRUE(im.voiceSlots[1].released);
    EXPECT_TRUE(im.voiceSlots[2].released);    // released by all notes off
    rig.render(32, { controlEvent(MidiEvent::allSoundOff, 0.0f) });
    // Either state is accepted, since a voice may have finished its fade within the block.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(im.voiceSlots[i].fading || !im.voiceSlots[i].active) << i;
}

TEST(NoteEvents, NoteOffEndsAHeldNoteAfterTheVoiceModeChanged)
{
    struct Case { const char* name; int startMode; int endMode; };
    const Case cases[] = {
        { "poly note, released in mono", 0, 1 },
        { "poly note, released in legato", 0, 2 },
        { "mono note, released in poly", 1, 0 },
        { "legato note, released in poly", 2, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.publish({ loopedZone(makeConstant(0.1f, 4000), 1, 1000, 3000) });
        rig.params[pid::voiceMode] = (float) c.startMode;
        rig.render(64, { noteOn(60) });
        // The mode changes while the key is down, so the note-off is handled in a different mode
        // from the note-on and must still find the voice.
        rig.params[pid::voiceMode] = (float) c.endMode;
        rig.render(64, { noteOff(60) });
        EXPECT_TRUE(rig.impl().voiceSlots[0].released);
        rig.render(512);
        EXPECT_EQ(rig.activeVoices(), 0);
        // The list of held keys must be empty as well, since a mono or legato mode could otherwise
        // go back to a key that is no longer down.
        EXPECT_EQ(rig.impl().keyStackCount, 0);
    }
}

TEST(NoteEvents, VelocityZeroIsANoteOffAndTinyVelocityPlays)
{
    EngineRig rig;
    rig.publish({ loopedZone(makeConstant(0.1f, 4000), 1, 1000, 3000) });
    rig.render(32, { noteOn(60, 0.001f) });
    // 0.001 of 127 is about 0.13 and would round to 0, so the stored velocity is kept at 1 or
    // above for a real note-on.
    EXPECT_EQ(rig.impl().voiceSlots[0].velocity, 1);
    rig.render(32, { noteOn(60, 0.0f) });
    EXPECT_TRUE(rig.impl().voiceSlots[0].released);
}

TEST(NoteEvents, AudioCallbackIsRealtimeSafeWith96Voices)
{
    EngineRig rig;
    rig.params[pid::quality] = 2.0f;
    rig.params[pid::filtType] = 7.0f;   // ladder with drive: the heaviest voice path
    rig.params[pid::filtDrive] = 12.0f;
    rig.params[pid::vintOn] = 1.0f;
    // The 64 released voices must last through the whole test. All the blocks together are 11 *
    // 512 = 5632 samples, far less than a 2 s release.
    rig.params[pid::aenvRelease] = 2000.0f;
    rig.publish({ loopedZone(makeSine(300.0, 20000), 1, 2000, 18000, LoopMode::pingPong) });
    std::vector<MidiEvent> ev;
    for (int k = 0; k < 64; ++k)
        ev.push_back(noteOn(30 + k));
    MidiEvent offs[64], more[32];
    for (int k = 0; k < 64; ++k)
        offs[k] = noteOff(30 + k);
    for (int k = 0; k < 32; ++k)
        more[k] = noteOn(40 + k, 1.0f, 500);   // late in the block: the stolen voices still fade at its end
    // Buffers and event lists are set up outside the guarded call, so that only the engine's own
    // work is reported on.
    std::vector<float> l(512), r(512);
    int peakVoices = 0;
    Engine::prepareQuality((int) rig.params[pid::quality]);   // as prepareToPlay does, before the audio thread runs
    const auto report = runRealtime([&] {
        rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, ev.data(), (int) ev.size());
        rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, offs, 64);
        // 32 new voices push out 32 of the 64 released ones. Only 12 samples of the block remain
        // after offset 500, less than a 144-sample steal fade, so 64 + 32 = 96 voices are active
        // at its end.
        rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, more, 32);
        peakVoices = rig.engine.getStatus().activeVoices;
        // Eight more blocks let the steal fades finish, which leaves the 32 new voices and the 32
        // released ones that were not stolen.
        for (int b = 0; b < 8; ++b)
            rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, nullptr, 0);
    });
    EXPECT_TRUE(report.clean()) << report;
    EXPECT_EQ(peakVoices, 96);
    EXPECT_EQ(rig.engine.getStatus().activeVoices, 64);
}

TEST(NoteEvents, RunOfZeroSamplesStillAppliesItsEvents)
{
    EngineRig rig;
    rig.publish({ loopedZone(makeConstant(0.1f, 4000), 1, 1000, 3000) });
    rig.render(64, { noteOn(60) });
    const MidiEvent off = noteOff(60);
    float l = 0.0f, r = 0.0f;
    // Passes valid pointers with a length of 0: no audio is made, yet the note-off must not be
    // lost.
    rig.engine.process(&l, &r, 0, rig.params, rig.transport, &off, 1);
    EXPECT_TRUE(rig.impl().voiceSlots[0].released);
}

TEST(NoteEvents, NinthSpectralNoteFadesTheOldestSpectralVoice)
{
    EngineRig rig;
    rig.params[pid::warpMode] = 2.0f;
    rig.publish({ loopedZone(makeConstant(0.01f, 4000), 1, 1000, 3000) });
    std::vector<MidiEvent> notes;
    for (int k = 0; k < 8; ++k)
        notes.push_back(noteOn(50 + k));
    // Eight spectral voices fit without any of them fading; the next one goes over the limit.
    rig.render(32, notes);
    auto& im = rig.impl();
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(im.voiceSlots[i].fading) << i;
    rig.render(32, { noteOn(70) });
    EXPECT_TRUE(im.voiceSlots[0].fading);
    // The same 3 ms fade as a polyphony steal.
    EXPECT_EQ(im.voiceSlots[0].fadeLength, 144);
    // A slot number of 0 or more shows that the new voice got a work area at once, without waiting
    // for the old voice to end.
    EXPECT_GE(im.voiceSlots[8].spectralSlot, 0);
    int slotsInUse = 0;
    for (auto& s : im.spectral)
        slotsInUse += s.inUse ? 1 : 0;
    EXPECT_EQ(slotsInUse, 9);   // the fading voice keeps its work area until its fade ends
    // Longer than the 144-sample fade, so the old voice ends and hands its work area back.
    rig.render(256);
    slotsInUse = 0;
    for (auto& s : im.spectral)
        slotsInUse += s.inUse ? 1 : 0;
    EXPECT_EQ(slotsInUse, 8);
}
