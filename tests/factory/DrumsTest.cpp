/*
 * Covers the first drum kit and the dispatcher in front of both kits. Listed IDs are rendered in
 * parallel, checked for length, end frames and peak, and then rendered again through drum to prove
 * that the result doesn't depend on the thread or the call. Shorter tests look at the finishing
 * step, at single voices and at how drum hands other names on to drum3.
 */
#include "FactoryTestSupport.h"
#include "factory/DrumKit2.h"
#include "factory/Drums.h"
#include "factory/Factory.h"
#include "factory/Partials.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx::factory;

namespace
{
using detail::peakOf;
} // namespace

TEST(Drums, FirstGenerationIdsPeakAtTheirTargets)
{
    struct Case
    {
        const char* id;
        double peak;
        // An upper limit rather than an exact length, because finishing may cut a quiet ending
        // short; 48000 frames are one second.
        int maxFrames;
    };
    const std::vector<Case> cases = {
        { "kick-e", 0.85, 48000 },       { "snare-e", 0.85, 21600 },       { "clap-e", 0.85, 24000 },
        { "hatc-e", 0.55, 7200 },        { "hato-e", 0.6, 43200 },         { "tom-e", 0.85, 38400 },
        { "rim-e", 0.8, 12000 },         { "cym-e", 0.6, 120000 },         { "cowbell-e", 0.7, 24000 },
        { "zap-e", 0.75, 14400 },        { "kick-a-soft", 0.5, 33600 },    { "kick-a-hard", 0.85, 33600 },
        { "snare-a-soft-1", 0.5, 28800 }, { "snare-a-soft-2", 0.5, 28800 }, { "snare-a-hard-1", 0.85, 28800 },
        { "snare-a-hard-2", 0.85, 28800 }, { "clap-a", 0.85, 38400 },      { "hatc-a-1", 0.55, 14400 },
        { "hatc-a-2", 0.5, 14400 },      { "hatp-a", 0.4, 14400 },         { "hato-a", 0.6, 76800 },
        { "tom-a", 0.85, 43200 },        { "rim-a", 0.8, 12000 },          { "crash-a", 0.7, 153600 },
        { "ride-a", 0.6, 144000 },       { "shaker-a", 0.55, 12000 },      { "conga-a", 0.8, 33600 },
        { "tamb-a", 0.55, 28800 },
    };
    ASSERT_EQ(cases.size(), 28u);
    juce::StringArray ids;
    for (const auto& c : cases)
        ids.add(c.id);
    const auto outs = factorytest::renderAll(ids);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].id);
        const auto& x = outs[i].left;
        // Stops the test for this kit before front() and back() are used on an empty result.
        ASSERT_GT(x.size(), 100u);
        EXPECT_LE((int) x.size(), cases[i].maxFrames);
        EXPECT_EQ(x.front(), 0.0);
        EXPECT_EQ(x.back(), 0.0);
        EXPECT_NEAR(peakOf(x), cases[i].peak, 1e-12);
        EXPECT_EQ(x, drum(cases[i].id));  // bit-identical on another call and thread
    }
}

TEST(Drums, FinishDrumKeepsShortSilenceAndCutsLongSilence)
{
    const auto a = finishDrum(std::vector<double>(100, 0.0), 0.85, -70, 8);
    EXPECT_EQ(a.size(), 100u);
    for (double v : a)
        EXPECT_EQ(v, 0.0);
    // Silence is cut to frame 0 plus the 8 ms tail, 1 + 384 frames. The 100 frames above are
    // already shorter than that and keep their length.
    EXPECT_EQ(finishDrum(std::vector<double>(1000, 0.0), 0.85, -70, 8).size(), 385u);
    EXPECT_TRUE(finishDrum({}, 0.85, -70, 8).empty());
}

TEST(Drums, VoicesDifferWhereTheirRecipesDo)
{
    EXPECT_NE(snareA(true, 1), snareA(true, 2));
    EXPECT_NE(hatA(1), hatA(2));
    // Filter cut-offs are held at 23520 Hz, so asking for 30000 gives exactly the same sound.
    EXPECT_EQ(metalE(0.025, 0.15, 30000, 82, 0.35), metalE(0.025, 0.15, 23520, 82, 0.35));
    // These voices come back untrimmed: 0.3 s is 14400 frames, and a length of 0 on the next line
    // gives an empty vector.
    EXPECT_EQ(metalA(91, 48, 3200, 15500, 0.045, 0.3, 0.35, 6500).size(), 14400u);
    EXPECT_TRUE(metalE(0.2, 0.0, 7000, 1, 0.3).empty());
}

TEST(Drums, DispatchSendsEverythingElseToTheSecondKit)
{
    // An ID that the first kit doesn't know gets whatever drum3 returns, and that is empty for
    // names unknown to both.
    EXPECT_EQ(drum("kick2-e-1"), drum3("kick2-e-1"));
    EXPECT_TRUE(drum("Kick-e").empty());
    EXPECT_TRUE(drum("bongo").empty());
    EXPECT_TRUE(drum("").empty());
    EXPECT_EQ(makeSample("Kick-e"), nullptr);
    const auto b = makeSample("kick-e");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numChannels, 1);
    EXPECT_EQ(b->sampleRate, 48000.0);
}
