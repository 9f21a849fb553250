/*
 * Paints the output meter and the reduction meter into images and compares single pixels with the
 * palette colours. The tests write the widgets' public fields directly, and each snapshot paints
 * what those fields hold at that moment, so a field has to be set before the snapshot it should
 * affect. Expected positions are worked out by hand for fixed widget sizes, so changing a size, a
 * scale factor or the layout means recomputing the sampled points.
 */
#include "support/HelpRecorder.h"
#include "support/Snapshot.h"
#include "ui/Look.h"
#include "ui/Widgets/Meters.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
const char* kOutputTip = "Output level after the effects, left and right; the dot lights when the limiter works.";
}

TEST(Meters, OutputMeterBarsOfThe60By30Example)
{
    HelpRecorder help;
    OutputMeter m(help, "Output", kOutputTip);
    // A new meter starts at -70 dB, below the -60 dB where a bar begins, so it shows empty tracks
    // until a level arrives. The right channel is left in this state for the checks further down.
    EXPECT_EQ(m.levelLeft, -70.0f);
    EXPECT_EQ(m.peakRight, -70.0f);
    m.setSize(60, 30);
    m.levelLeft = -12.0f;
    m.peakLeft = -6.0f;
    // at 4x: the left track (6, 7, 36, 6.5), its level bar 28.8 wide, the peak mark at 37.4 .. 38.9;
    // the right bar at y 16.5
    const auto image = snapshotOn(m, col::panel, "output-meter", 4.0f);
    // Turns widget coordinates into a pixel of the 4x image by truncation. The level bar ends at 6
    // + 28.8 = 34.8, so 34.5 (pixel 138) must still be lit while 35.2 (pixel 140) is bare track.
    // The width fits a linear scale from -60 to 0 dB: (-12 + 60) / 60 = 0.8 of 36.
    const auto at = [&](float x, float y) { return image.getPixelAt((int) (x * 4.0f), (int) (y * 4.0f)); };
    EXPECT_TRUE(near(at(8.0f, 10.0f), col::output));
    EXPECT_TRUE(near(at(34.5f, 10.0f), col::output));
    EXPECT_TRUE(near(at(35.2f, 10.0f), col::border));
    // The mark is translucent (0xcc of 0xff, 80 %), so the expected colour is blended over the
    // track, which is what lies under it beyond the end of the level bar.
    EXPECT_TRUE(near(at(38.0f, 10.0f), over(col::border, col::text.withAlpha((juce::uint8) 0xcc))));
    EXPECT_TRUE(near(at(41.5f, 10.0f), col::border));
    EXPECT_TRUE(near(at(42.5f, 10.0f), col::panelDeep));
    EXPECT_TRUE(near(at(20.0f, 14.5f), col::panelDeep));   // the gap between the bars
    EXPECT_TRUE(near(at(20.0f, 17.0f), col::border));      // the right track, at -70: no level
    EXPECT_TRUE(near(at(20.0f, 22.8f), col::border));
    EXPECT_TRUE(near(at(20.0f, 23.3f), col::panelDeep));
    EXPECT_TRUE(near(at(51.0f, 15.0f), col::dim));         // the lamp at (w - 9, h / 2), off
}

TEST(Meters, OutputLevelColoursAndLimits)
{
    HelpRecorder help;
    struct Case
    {
        float level;
        juce::Colour colour;
        float peak;
        bool mark;
    };
    // Pairs sit on either side of each limit: -6.0 and -0.5 still belong to the quieter colour,
    // and a peak of exactly -60.0 draws no mark while -59.9 does.
    const Case cases[] = {
        { -6.0f, col::output, -60.0f, false },  { -5.9f, col::caution, -60.1f, false },
        { -0.5f, col::caution, -59.9f, true },  { -0.4f, col::warn, -30.0f, true },
        { 3.0f, col::warn, 3.0f, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        OutputMeter m(help, "Output", kOutputTip);
        m.setSize(60, 30);
        m.levelLeft = c.level;
        m.peakLeft = c.peak;
        const auto image = snapshotOn(m, col::panel, "output-meter-" + juce::String(c.level), 4.0f);
        EXPECT_TRUE(near(image.getPixelAt(8 * 4, 10 * 4), c.colour));
        // the mark is the only light grey on the bar
        int marks = 0;
        // Starts one px left of the track at x 6, because a mark begins slightly before its
        // level's position and a peak just above -60 dB lies at the very start.
        for (int x = 5 * 4; x < 42 * 4; ++x)
        {
            const auto p = image.getPixelAt(x, 10 * 4);
            marks += p.getSaturation() < 0.25f && p.getBrightness() > 0.6f;
        }
        EXPECT_EQ(marks > 0, c.mark);
    }

    // +3 dB fills the whole track; -60 and below draw only the track
    OutputMeter full(help, "Output", kOutputTip);
    full.setSize(60, 30);
    full.levelLeft = 3.0f;
    full.levelRight = -60.0f;
    const auto image = snapshotOn(full, col::panel, "output-meter-full", 4.0f);
    // Samples x 41.5, half a px before the track ends at 42, so the bar has to reach the end.
    EXPECT_TRUE(near(image.getPixelAt(41 * 4 + 2, 10 * 4), col::warn));
    EXPECT_TRUE(near(image.getPixelAt(8 * 4, 20 * 4), col::border));
}

TEST(Meters, LimiterLampGlowsWhileTheLimiterWorks)
{
    HelpRecorder help;
    OutputMeter m(help, "Output", kOutputTip);
    m.setSize(60, 30);
    m.limit = 2.0f;
    const auto lit = snapshotOn(m, col::panel, "output-meter-lamp", 4.0f);
    EXPECT_TRUE(near(lit.getPixelAt(51 * 4, 15 * 4), col::caution));
    // This point is 4.5 px right of the lamp's centre at x 51, outside the dot, so it shows the
    // faint halo: caution at 0x59 of 0xff (about 35 %) over the meter's ground.
    EXPECT_TRUE(near(lit.getPixelAt(55 * 4 + 2, 15 * 4), over(col::panelDeep, col::caution.withAlpha((juce::uint8) 0x59)), 4));
    m.limit = 0.0f;
    const auto off = snapshotOn(m, col::panel, "output-meter-lamp-off", 4.0f);
    // The same meter goes back to the bare ground, which shows that the glow follows the current
    // limit value and is not held from the earlier paint.
    EXPECT_TRUE(near(off.getPixelAt(55 * 4 + 2, 15 * 4), col::panelDeep));
}

TEST(Meters, ReductionMeterOfThe150By20Example)
{
    HelpRecorder help;
    ReductionMeter m(help, "Compressor reduction", "How much the compressor turns the level down right now.", col::fx);
    EXPECT_EQ(m.reductionDb, 0.0f);
    EXPECT_EQ(m.getTitle(), "Compressor reduction");
    m.setSize(150, 20);
    m.reductionDb = 6.0f;
    // the track (24, 7, 78, 6); the bar from 76 to 102; the text in (106, 0, 44, 20)
    const auto image = snapshotOn(m, col::panel, "reduction-6");
    EXPECT_TRUE(near(image.getPixelAt(30, 10), col::border));
    EXPECT_TRUE(near(image.getPixelAt(75, 10), col::border));
    // The bar grows from the right end of the track towards the left: 6 dB cover 26 of 78 px, a
    // third, so on a linear scale 18 dB fill the track.
    EXPECT_TRUE(near(image.getPixelAt(77, 10), col::fx));
    EXPECT_TRUE(near(image.getPixelAt(100, 10), col::fx));
    EXPECT_TRUE(near(image.getPixelAt(103, 10), col::panel));
    float text = 0.0f, beforeText = 0.0f;
    for (int y = 0; y < 20; ++y)
    {
        for (int x = 106; x < 150; ++x)
            text = std::max(text, image.getPixelAt(x, y).getBrightness());
        // This strip overlaps the first 4 px of the text area, so a left-aligned reading would
        // raise the brightness here.
        for (int x = 103; x < 110; ++x)
            beforeText = std::max(beforeText, image.getPixelAt(x, y).getBrightness());
    }
    EXPECT_GT(text, 0.8f);
    EXPECT_LT(beforeText, 0.2f);   // right-aligned: "-6.0 dB" does not reach back to 106

    m.reductionDb = 30.0f;
    const auto full = snapshotOn(m, col::panel, "reduction-30");
    // 30 dB is more than the track can show, and the bar has to reach the left end at x 24 by
    // then.
    EXPECT_TRUE(near(full.getPixelAt(26, 10), col::fx));
}

// On a 26 px track 0.3 dB would be 0.3 / 18 * 26, about 0.4 px, so the bar is left out while the
// number still changes colour. The text and the bar are therefore checked separately.
TEST(Meters, SmallReductionsShowNoBar)
{
    HelpRecorder help;
    ReductionMeter m(help, "Limiter reduction", "How much the limiter turns the level down right now.", col::fx);
    const auto textBrightness = [](const juce::Image& image) {
        float b = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 80; x < image.getWidth(); ++x)
                b = std::max(b, image.getPixelAt(x, y).getBrightness());
        return b;
    };
    const auto barPixels = [](const juce::Image& image) {
        int n = 0;
        // Runs over the full track width at mid-height and counts whatever differs from the track
        // colour, so 0 means that no part of a bar was drawn.
        for (int x = 24; x < 50; ++x)
            n += !near(image.getPixelAt(x, image.getHeight() / 2), col::border);
        return n;
    };
    // a 26 px track: 98 wide
    m.setSize(98, 20);
    m.reductionDb = 0.04f;
    const auto tiny = snapshotOn(m, col::panel, "reduction-0.04");
    m.reductionDb = 0.3f;
    const auto small = snapshotOn(m, col::panel, "reduction-0.3");
    EXPECT_EQ(barPixels(tiny), 0);
    EXPECT_EQ(barPixels(small), 0);
    EXPECT_NEAR(textBrightness(tiny), col::label.getBrightness(), 0.08f);   // "0.0 dB" in label
    EXPECT_GT(textBrightness(small), col::label.getBrightness() + 0.12f);   // "-0.3 dB" in text
}
