/*
 * Checks what happens to sounding voices when a new instrument list is published under them. A
 * voice whose zone id and sample buffer both recur in the new list moves over to it, while one
 * whose buffer changed fades out on the old list. An outgoing list stays retained while a voice
 * plays from it, and popUnplayedRetained hands it back once none does. The tests publish and
 * render through EngineRig and read voice slots and retained lists directly.
 */
#include "EngineFixtures.h"
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::test;

namespace
{
// Returns the left channel of 1200 frames: 300 with the note's start, then three blocks of 300.
// The list is republished between the first and second block, while the note sounds.
std::vector<float> renderWithRepublish(bool republish, bool changeSample)
{
    EngineRig rig;
    auto sine = makeSine(330.0, 24000);
    rig.publish({ loopedZone(sine, 5, 4000, 20000) });
    std::vector<float> out;
    rig.render(300, { noteOn(64) });
    out.insert(out.end(), rig.left.begin(), rig.left.end());
    if (republish)
        rig.publish({ loopedZone(changeSample ? makeSine(330.0, 24000) : sine, 5, 4000, 20000) });
    for (int b = 0; b < 3; ++b)
    {
        rig.render(300);
        out.insert(out.end(), rig.left.begin(), rig.left.end());
    }
    return out;
}
} // namespace

TEST(HandOver, SameZonesAndBuffersContinueSampleExactly)
{
    const auto plain = renderWithRepublish(false, false);
    const auto moved = renderWithRepublish(true, false);
    ASSERT_EQ(plain.size(), moved.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(plain[i], moved[i]) << i;
}

TEST(HandOver, ChangedSampleFadesOutOver5ms)
{
    EngineRig rig;
    rig.publish({ loopedZone(makeSine(330.0, 24000), 5, 4000, 20000) });
    rig.render(300, { noteOn(64) });
    // The pointer is taken before the next publish, since currentInstrument then returns the new
    // list.
    const Instrument* old = rig.engine.currentInstrument();
    rig.publish({ loopedZone(makeSine(330.0, 24000), 5, 4000, 20000) });   // same id, a new buffer
    auto& v = rig.impl().voiceSlots[0];
    EXPECT_TRUE(v.fading);
    EXPECT_EQ(v.fadeLength, 240);
    EXPECT_EQ(v.instrument, old);   // still plays from the outgoing list
    EXPECT_EQ(rig.engine.popUnplayedRetained(), nullptr);
    // The 240 frames are exactly the fade's 5 ms at 48 kHz. Once they are rendered the voice ends
    // and the old list can be handed back, once only.
    rig.render(240);
    EXPECT_FALSE(v.active);
    EXPECT_EQ(rig.engine.popUnplayedRetained(), old);
    EXPECT_EQ(rig.engine.popUnplayedRetained(), nullptr);
    EXPECT_EQ(rig.impl().numRetained, 0);
}

TEST(HandOver, MovedVoiceKeepsItsSampleFrameOnAChangedMap)
{
    // A voice's position counts from its zone's start, so a new start shifts it: 1300 - 1200 =
    // 100, and 1300 - 1500 is held at 0. In the third case 1300 lies past the loop end at 700, and
    // the expected value is 200 + (1100 mod 500) = 300.
    struct Case { const char* name; int newStart; int loopStart, loopEnd; double expected; };
    // The voice sits at frame 1000 + 300 = 1300 when the new list arrives.
    const Case cases[] = {
        { "start moved later", 1200, 2000, 3000, 100.0 },
        { "start moved past the frame", 1500, 2000, 3000, 0.0 },
        { "frame beyond the new loop end wraps into it", 0, 200, 700, 200.0 + std::fmod(1300.0 - 200.0, 500.0) },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.params[pid::quality] = 0.0f;
        auto b = makeConstant(0.2f, 5000);
        Zone z = loopedZone(b, 5, 2000, 3000);
        z.start = 1000;
        rig.publish({ z });
        rig.render(300, { noteOn(60) });
        // The zone keeps its id and its buffer, so the voice is carried over instead of faded.
        Zone moved = loopedZone(b, 5, c.loopStart, c.loopEnd);
        moved.start = c.newStart;
        rig.publish({ moved });
        auto& v = rig.impl().voiceSlots[0];
        EXPECT_FALSE(v.fading);
        EXPECT_EQ(v.instrument, rig.engine.currentInstrument());
        EXPECT_DOUBLE_EQ(v.position, c.expected);
    }
}

TEST(HandOver, RetainedListsAreBoundedBySoundingVoices)
{
    EngineRig rig;
    auto& im = rig.impl();
    // Each list plays a new buffer, so every voice stays (fading) on the list that started it;
    // no rendering in between, so none of the fades ends.
    for (int i = 0; i < 11; ++i)
    {
        rig.publish({ loopedZone(makeConstant(0.01f, 4000), 5, 1000, 3000) });
        im.startNote(40 + i, 100, false, -1, 8);
    }
    // Of the eleven published lists the last is current, which leaves ten retained.
    EXPECT_EQ(im.numRetained, 10);
    int listsWithVoices = 0;
    for (int i = 0; i < im.numRetained; ++i)
    {
        bool used = false;
        for (auto& v : im.voiceSlots)
            used |= v.active && v.instrument == im.retained[i];
        listsWithVoices += used ? 1 : 0;
    }
    EXPECT_EQ(listsWithVoices, 8);
    // Ten retained lists less the eight still in use leaves two to pop. The loop relies on a null
    // result once no unplayed list remains.
    int handedBack = 0;
    while (rig.engine.popUnplayedRetained() != nullptr)
        ++handedBack;
    EXPECT_EQ(handedBack, 2);   // the two oldest lists had their voices cut
}

TEST(HandOver, TakeAndReturnAllocateNothing)
{
    EngineRig rig;
    auto b = makeConstant(0.1f, 4000);
    rig.publish({ loopedZone(b, 1, 1000, 3000), loopedZone(b, 2, 1000, 3000) });
    rig.render(64, { noteOn(60) });
    // The new list is built before the measured section, because its construction allocates. It
    // drops the second zone and keeps the first with the same buffer.
    auto next = std::make_unique<Instrument>();
    next->zones = { loopedZone(b, 1, 1000, 3000) };
    const auto report = runRealtime([&] {
        rig.engine.takeInstrument(next.get());
        rig.engine.takeInstrument(next.get());   // the current list again: nothing happens
        while (rig.engine.popUnplayedRetained() != nullptr) {}
    });
    EXPECT_TRUE(report.clean()) << report;
    EXPECT_EQ(rig.engine.currentInstrument(), next.get());
    // The engine still points at this list, so the rig takes over ownership. Left in the local
    // pointer, it would be destroyed before the rig.
    rig.lists.push_back(std::move(next));
}
