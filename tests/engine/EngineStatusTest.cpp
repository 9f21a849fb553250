/*
 * Checks the status snapshot that getStatus returns after rendering: voice entries, key masks,
 * peaks and sample positions. Each test publishes a zone to the rig before it renders notes, then
 * reads the status back. One test moves a voice by hand and publishes the status itself, so that
 * the expected frame is exact. The last one polls from a second thread while the main thread
 * renders, and judges a copy only by relations between its own fields, because the reader can't
 * know which round it caught.
 */
#include "EngineFixtures.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace mvx;
using namespace mvx::test;

TEST(EngineStatus, FirstSixteenVoicesKeyMasksAndPeaks)
{
    EngineRig rig;
    rig.publish({ loopedZone(makeConstant(0.01f, 4000), 7, 1000, 3000) });
    std::vector<MidiEvent> notes;
    for (int k = 0; k < 20; ++k)
        notes.push_back(noteOn(50 + k));
    notes.push_back(noteOn(64));   // a second voice on key 64 sets its bit once
    rig.render(64, notes);
    rig.render(64);   // past the start of the sample, where the sinc kernels ring
    const EngineStatus s = rig.engine.getStatus();
    EXPECT_EQ(s.activeVoices, 21);
    EXPECT_EQ(s.numEntries, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(s.voices[i].zoneId, 7u);
    // Keys 50 to 63 land in the same-numbered bits of the low mask, keys 64 to 69 in bits 0 to 5
    // of the high one.
    uint64_t low = 0, high = 0;
    for (int k = 50; k < 70; ++k)
        (k < 64 ? low : high) |= 1ull << (k < 64 ? k : k - 64);
    EXPECT_EQ(s.notesLow, low);
    EXPECT_EQ(s.notesHigh, high);
    EXPECT_TRUE(s.notesHigh & 1ull);   // key 64 is bit 0 of the high mask
    // 21 voices of the 0.01 constant add up to 0.21.
    EXPECT_NEAR(s.peakLeft, 0.21f, 1e-4f);
    EXPECT_NEAR(s.voices[0].level, 1.0f, 1e-6f);

    rig.engine.reset();
    const EngineStatus cleared = rig.engine.getStatus();
    EXPECT_EQ(cleared.activeVoices, 0);
    EXPECT_EQ(cleared.numEntries, 0);
    EXPECT_EQ(cleared.notesLow | cleared.notesHigh, 0u);
    EXPECT_EQ(cleared.peakLeft, 0.0f);
}

TEST(EngineStatus, PositionIsAFrameOfTheSample)
{
    struct Case { const char* name; bool reverse; double position; float frame; };
    // Frames count from the start of the sample, not of the zone: forward is start + position (200
    // + 10.5 = 210.5), reverse starts at end - 1 = 1199, and 200 + 5000 is held at 1199.
    const Case cases[] = {
        { "reversed at position 0", true, 0.0, 1199.0f },
        { "forward at position 0", false, 0.0, 200.0f },
        { "forward at 10.5", false, 10.5, 210.5f },
        { "beyond the map: last frame", false, 5000.0, 1199.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        Zone z = zoneFor(makeConstant(0.1f, 2000), 3);
        z.start = 200;
        z.end = 1200;
        z.reverse = c.reverse;
        rig.publish({ z });
        rig.render(16, { noteOn(60) });
        auto& v = rig.impl().voiceSlots[0];
        ASSERT_TRUE(v.active);
        v.position = c.position;
        rig.impl().publishStatus(0.0f, 0.0f);
        EXPECT_FLOAT_EQ(rig.engine.getStatus().voices[0].position, c.frame);
    }
}

// Each publication is self-consistent; a torn copy would break one of these relations.
TEST(EngineStatus, ReaderRacingTheAudioThreadNeverSeesATornCopy)
{
    EngineRig rig;
    rig.params[pid::aenvRelease] = 1.0f;
    rig.publish({ loopedZone(makeConstant(0.01f, 4000), 9, 1000, 3000) });
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, reads { 0 };
    std::thread reader([&] {
        while (!stop.load())
        {
            const EngineStatus s = rig.engine.getStatus();
            const int expectEntries = std::min(s.activeVoices, 16);
            bool bad = s.numEntries != expectEntries;
            for (int i = 0; i < 16; ++i)
                bad |= (i < s.numEntries) != (s.voices[i].zoneId == 9u);
            bad |= __builtin_popcountll(s.notesLow) + __builtin_popcountll(s.notesHigh) != s.activeVoices;
            torn += bad ? 1 : 0;
            reads += 1;
        }
    });
    for (int round = 0; round < 300; ++round)
    {
        const int count = 1 + round % 40;
        std::vector<MidiEvent> ev;
        for (int k = 0; k < count; ++k)
            ev.push_back(noteOn(20 + k));
        rig.render(32, ev);
        ev.clear();
        for (int k = 0; k < count; ++k)
            ev.push_back(noteOff(20 + k));
        rig.render(32, ev);
        // Without this wait a key could be struck again while its old voice still sounds; two
        // voices would share one mask bit and the reader would count a tear.
        rig.render(128);   // the 2 ms release fades finish
    }
    // Must come before the join, as the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
