#include "support/EditorRig.h"
#include <gtest/gtest.h>

using namespace mvx;

namespace
{
// The output meter's fields, as the header's meter holds them.
struct MeterFields
{
    float levelLeft = -70.0f, levelRight = -70.0f, holdLeft = -70.0f, holdRight = -70.0f, limiter = 0.0f;
    int holdCountLeft = 0, holdCountRight = 0, limiterCount = 0;
};
struct ReductionFields
{
    float reductionDb = 0.0f;
};
} // namespace

TEST(MeterBallistics, PeaksRiseAtOnceAndFallAfterTheHold)
{
    MeterFields m;
    EXPECT_TRUE(ui::stepOutputMeter(m, 1.0f, 0.5f, 0.0f));
    EXPECT_FLOAT_EQ(m.levelLeft, 0.0f);
    EXPECT_NEAR(m.levelRight, -6.02f, 0.01f);
    EXPECT_FLOAT_EQ(m.holdLeft, 0.0f);

    int ticksToFloor = 0;
    int firstHoldFall = 0;
    for (int tick = 1; tick <= 60; ++tick)
    {
        const float hold = m.holdLeft;
        ui::stepOutputMeter(m, 0.0f, 0.0f, 0.0f);
        if (ticksToFloor == 0 && m.levelLeft <= -70.0f)
            ticksToFloor = tick;
        if (firstHoldFall == 0 && m.holdLeft < hold)
        {
            firstHoldFall = tick;
            EXPECT_FLOAT_EQ(m.holdLeft, hold - 2.0f);
        }
    }
    EXPECT_EQ(ticksToFloor, 44);
    EXPECT_EQ(firstHoldFall, 45);
    EXPECT_FLOAT_EQ(m.levelLeft, -70.0f);

    // silence at the floor is not a change
    MeterFields quiet;
    EXPECT_FALSE(ui::stepOutputMeter(quiet, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(ui::stepOutputMeter(quiet, 0.000001f, 0.0f, 0.0f));
}

TEST(MeterBallistics, LimiterDotHoldsFourteenTicks)
{
    MeterFields m;
    EXPECT_TRUE(ui::stepOutputMeter(m, 0.0f, 0.0f, 3.0f));
    EXPECT_FLOAT_EQ(m.limiter, 3.0f);
    int lit = 0;
    for (int tick = 0; tick < 20; ++tick)
    {
        const bool changed = ui::stepOutputMeter(m, 0.0f, 0.0f, 0.0f);
        if (m.limiter > 0.0f)
        {
            ++lit;
            EXPECT_FLOAT_EQ(m.limiter, 0.1f);
        }
        EXPECT_EQ(changed, tick == 14);   // only going out repaints
    }
    EXPECT_EQ(lit, 14);

    // a reduction of 0.1 dB or less does not light it
    MeterFields small;
    EXPECT_FALSE(ui::stepOutputMeter(small, 0.0f, 0.0f, 0.1f));
    EXPECT_FLOAT_EQ(small.limiter, 0.0f);
}

TEST(MeterBallistics, ReductionMetersClampAndFall)
{
    ReductionFields r;
    EXPECT_TRUE(ui::stepReductionMeter(r, 30.0f));
    EXPECT_FLOAT_EQ(r.reductionDb, 24.0f);
    EXPECT_TRUE(ui::stepReductionMeter(r, 0.0f));
    EXPECT_FLOAT_EQ(r.reductionDb, 23.4f);
    int ticks = 1;
    while (r.reductionDb > 0.0f && ticks < 100)
    {
        ui::stepReductionMeter(r, 0.0f);
        ++ticks;
    }
    EXPECT_EQ(ticks, 40);
    EXPECT_FALSE(ui::stepReductionMeter(r, 0.04f));   // below the repaint step
    EXPECT_FALSE(ui::stepReductionMeter(r, -5.0f));
}

TEST(RefreshCycle, AnIdleTickFetchesNoModel)
{
    test::EditorRig rig;
    rig.host.model = test::modelOfZones(3);
    rig.host.selected = 2;
    rig.open();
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
    auto fewer = std::make_shared<InstrumentModel>(*rig.host.model);
    fewer->zones.pop_back();
    rig.host.publish(fewer);
    rig.host.clear();
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("getModel"), 1);
    EXPECT_EQ(rig.host.commands(), juce::StringArray("selectZone(1)"));

    // with no zones at all the selection stays
    rig.host.publish(std::make_shared<InstrumentModel>());
    rig.host.clear();
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("selectZone"), 0);
}
