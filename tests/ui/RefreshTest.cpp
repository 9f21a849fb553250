/*
 * Steps the meter ballistics tick by tick on bare structs, then runs the editor's refresh by hand
 * against a recording host. The meter functions change the fields in place and return whether the
 * change is worth a repaint. In the refresh tests the host's state is set first, its log is
 * cleared, and refreshNow() stands for one timer tick, so the log holds just what that tick asked
 * for.
 */
#include "support/EditorRig.h"
#include <gtest/gtest.h>

using namespace mvx;

namespace
{
// The output meter's fields, as the header's meter holds them.
struct MeterFields
{
    // The step function reaches these by name, so the names must match the ones it uses. Levels
    // and peaks are in decibels and start at the floor of -70; a limit of 0 means the dot is out.
    float levelLeft = -70.0f, levelRight = -70.0f, peakLeft = -70.0f, peakRight = -70.0f, limit = 0.0f;
    int peakHoldLeft = 0, peakHoldRight = 0, limitHold = 0;
};
struct ReductionFields
{
    float reductionDb = 0.0f;
};
} // namespace

TEST(MeterBallistics, PeaksRiseAtOnceAndFallAfterTheHold)
{
    MeterFields m;
    // Inputs are linear gains: 1.0 is 0 dB and 0.5 is 20 x log10(0.5), about -6.02 dB.
    EXPECT_TRUE(ui::stepOutputMeter(m, 1.0f, 0.5f, 0.0f));
    EXPECT_FLOAT_EQ(m.levelLeft, 0.0f);
    EXPECT_NEAR(m.levelRight, -6.02f, 0.01f);
    EXPECT_FLOAT_EQ(m.peakLeft, 0.0f);

    int ticksToFloor = 0;
    int firstHoldFall = 0;
    for (int tick = 1; tick <= 60; ++tick)
    {
        // Keeps the peak from before the step, to catch the first tick on which it drops.
        const float hold = m.peakLeft;
        ui::stepOutputMeter(m, 0.0f, 0.0f, 0.0f);
        // 0 means not seen yet, so only the first tick at the floor is recorded.
        if (ticksToFloor == 0 && m.levelLeft <= -70.0f)
            ticksToFloor = tick;
        if (firstHoldFall == 0 && m.peakLeft < hold)
        {
            firstHoldFall = tick;
            EXPECT_FLOAT_EQ(m.peakLeft, hold - 2.0f);
        }
    }
    // 70 dB in 44 ticks is about 1.6 dB a tick. The peak stands still for those 44 ticks and drops
    // by 2 dB on the next.
    EXPECT_EQ(ticksToFloor, 44);
    EXPECT_EQ(firstHoldFall, 45);
    EXPECT_FLOAT_EQ(m.levelLeft, -70.0f);

    // silence at the floor is not a change
    MeterFields quiet;
    EXPECT_FALSE(ui::stepOutputMeter(quiet, 0.0f, 0.0f, 0.0f));
    // A gain of 0.000001 is -120 dB, which is held at the floor and so changes nothing.
    EXPECT_FALSE(ui::stepOutputMeter(quiet, 0.000001f, 0.0f, 0.0f));
}

TEST(MeterBallistics, LimiterDotHoldsFourteenTicks)
{
    MeterFields m;
    EXPECT_TRUE(ui::stepOutputMeter(m, 0.0f, 0.0f, 3.0f));
    EXPECT_FLOAT_EQ(m.limit, 3.0f);
    int lit = 0;
    for (int tick = 0; tick < 20; ++tick)
    {
        const bool changed = ui::stepOutputMeter(m, 0.0f, 0.0f, 0.0f);
        if (m.limit > 0.0f)
        {
            ++lit;
            // Once the reduction ends, the limit is held at 0.1 merely to keep the dot lit; the 3
            // dB are not kept.
            EXPECT_FLOAT_EQ(m.limit, 0.1f);
        }
        // Ticks 0 to 13 are the 14 lit ones and tick 14 puts the dot out. The drop from 3.0 to 0.1
        // on tick 0 looks the same, so it is no change.
        EXPECT_EQ(changed, tick == 14);   // only going out repaints
    }
    EXPECT_EQ(lit, 14);

    // a reduction of 0.1 dB or less does not light it
    MeterFields small;
    EXPECT_FALSE(ui::stepOutputMeter(small, 0.0f, 0.0f, 0.1f));
    EXPECT_FLOAT_EQ(small.limit, 0.0f);
}

TEST(MeterBallistics, ReductionMetersClampAndFall)
{
    ReductionFields r;
    EXPECT_TRUE(ui::stepReductionMeter(r, 30.0f));
    // 30 dB is cut to the top of the range, 24.
    EXPECT_FLOAT_EQ(r.reductionDb, 24.0f);
    EXPECT_TRUE(ui::stepReductionMeter(r, 0.0f));
    EXPECT_FLOAT_EQ(r.reductionDb, 23.4f);
    // Starts at 1 because the step to 23.4 was already the first: at 0.6 dB a tick, 24 dB take 40
    // ticks. The limit of 100 ends the loop if the meter never reaches 0.
    int ticks = 1;
    while (r.reductionDb > 0.0f && ticks < 100)
    {
        ui::stepReductionMeter(r, 0.0f);
        ++ticks;
    }
    EXPECT_EQ(ticks, 40);
    EXPECT_FALSE(ui::stepReductionMeter(r, 0.04f));   // below the repaint step
    // A negative reduction counts as none.
    EXPECT_FALSE(ui::stepReductionMeter(r, -5.0f));
}

TEST(RefreshCycle, AnIdleTickFetchesNoModel)
{
    test::EditorRig rig;
    rig.host.model = test::modelOfZones(3);
    rig.host.selected = 2;
    rig.open();
    // Opening the editor makes calls of its own; they must not count towards the tick.
    rig.host.clear();
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("getModel"), 0);
    EXPECT_TRUE(rig.host.commands().isEmpty()) << rig.host.commands().joinIntoString(", ");

    // a new selection alone is taken without fetching the model again
    rig.host.selected = 3;
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("getModel"), 0);
    EXPECT_TRUE(rig.content().getZoneInfo().startsWith("Zone 3 of 3"));
}

TEST(RefreshCycle, ADeletedSelectionFallsBackToTheFirstZone)
{
    test::EditorRig rig;
    rig.host.model = test::modelOfZones(3);
    rig.host.selected = 3;
    rig.open();
    // Changes a copy and publishes it, so the model the editor already holds stays as it was and
    // the tick sees a new one.
    auto fewer = std::make_shared<InstrumentModel>(*rig.host.model);
    fewer->zones.pop_back();
    rig.host.publish(fewer);
    rig.host.clear();
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("getModel"), 1);
    // Zone 3 was selected and is gone, so the tick picks the first zone left and tells the host.
    EXPECT_EQ(rig.host.commands(), juce::StringArray("selectZone(1)"));

    // with no zones at all the selection stays
    rig.host.publish(std::make_shared<InstrumentModel>());
    rig.host.clear();
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("selectZone"), 0);
}

TEST(RefreshCycle, PlayheadsAndSoundingSlices)
{
    auto slotWithSlices = test::slotOf(100, "loop", 48000);
    // Three cuts give four slices, since the sample's start counts as one: slice 2 runs from 24000
    // to 36000.
    slotWithSlices.slices = { 12000, 24000, 36000 };
    auto sliced = std::make_shared<InstrumentModel>();
    sliced->mode = (int32_t) PlayMode::slice;
    sliced->samples.push_back(slotWithSlices);
    auto z = test::zoneOf(1, 100);
    z.zone.end = 48000;
    sliced->zones.push_back(z);

    test::EditorRig rig;
    rig.host.model = sliced;
    rig.host.selected = 1;
    rig.open();
    auto& wave = rig.content().getWaveform();
    ASSERT_EQ(wave.sliceStarts.size(), 4u);

    auto& es = rig.host.engineStatus;
    es.numEntries = 4;
    // An entry is an id, a position in samples and a level. 30000 lies inside slice 2.
    es.voices[0] = { kSliceZoneIdBase + 2, 30000.0f, 0.5f };
    es.voices[1] = { 1, 5000.0f, 0.5f };                      // below the slice ids: not shown
    es.voices[2] = { kSliceZoneIdBase + 9, 1000.0f, 0.5f };   // beyond the slices: not shown
    es.voices[3] = { kSliceZoneIdBase + 2, 30000.0f, 1.5f };  // the same place twice: two entries
    rig.content().refreshNow();
    // Two entries play slice 2, yet it is listed once, while each keeps its own playhead.
    EXPECT_EQ(wave.activeSlices, std::vector<int>({ 2 }));
    ASSERT_EQ(wave.playheadX.size(), 2u);
    EXPECT_EQ(wave.playheadX[0], wave.playheadX[1]);
    // The level of 1.5 is limited to 1.
    EXPECT_FLOAT_EQ(wave.playheadLevel[1], 1.0f);
    // Twice a half-pixel position is a whole number, such as 100.5 x 2 = 201, so no remainder is
    // left.
    EXPECT_FLOAT_EQ(std::fmod(wave.playheadX[0] * 2.0f, 1.0f), 0.0f);   // on a half pixel

    // a level change below 0.05 is not taken
    es.voices[0].level = 0.54f;
    rig.content().refreshNow();
    EXPECT_FLOAT_EQ(wave.playheadLevel[0], 0.5f);

    // silence clears both
    es.numEntries = 0;
    rig.content().refreshNow();
    EXPECT_TRUE(wave.playheadX.empty());
    EXPECT_TRUE(wave.activeSlices.empty());
}

TEST(RefreshCycle, APendingReSliceIsSentOncePerTickWithTheLatestValue)
{
    test::EditorRig rig;
    rig.host.model = test::modelOfZones(2);
    rig.host.selected = 2;
    rig.open();
    auto& page = rig.content().getSamplePage();
    rig.host.clear();
    // Holds the value to send on the next tick, with -1 for none. The second assignment replaces
    // the first, so 0.3 never reaches the host.
    page.pendingSensitivity = 0.3;
    page.pendingSensitivity = 0.7;   // a second drag step before the tick
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.commands(), juce::StringArray("autoSlice(101, 0.7)"));
    EXPECT_EQ(page.pendingSensitivity, -1.0);

    // the same value again is not sent; nothing pending sends nothing
    rig.host.clear();
    // Equals the value sent last, so the tick has to compare with that and not merely look for
    // something pending.
    page.pendingSensitivity = 0.7;
    rig.content().refreshNow();
    rig.content().refreshNow();
    EXPECT_TRUE(rig.host.commands().isEmpty());
}
