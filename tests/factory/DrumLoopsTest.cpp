/*
 * Checks the drum loops as data first and as sound second. The definitions found by loopDef are
 * held to their lengths, hit lists and step positions, and then drumLoop and makeSample render
 * them to show wrapping, levels and the removal of DC. Loops of the second generation are told
 * apart by their "loop2-" prefix and by hits that carry a level above zero. Unknown names and a
 * definition without hits cover the empty cases.
 */
#include "factory/DrumLoops.h"
#include "factory/Drums.h"
#include "factory/Factory.h"
#include <gtest/gtest.h>
#include <cmath>
#include <set>

using namespace mvx::factory;

namespace
{
const char* const kLoops[] = { "loop-90", "loop-120", "loop-140", "loop-174",
                               "loop2-90", "loop2-120", "loop2-140", "loop2-174" };

// Works on the float channels of a finished sample buffer but returns a double, so it can be
// compared with 0.85 within a tolerance. An empty channel gives 0.
double peakOf(const std::vector<float>& x)
{
    double p = 0;
    for (float v : x)
        p = std::max(p, (double) std::abs(v));
    return p;
}
} // namespace

TEST(DrumLoops, LengthsAndHitCounts)
{
    struct Case
    {
        const char* id;
        int frames;
        size_t hits;
        // How many different drum IDs the hits use; 0 means the number isn't checked for that
        // loop.
        size_t distinct;
    };
    // A loop lasts 32 sixteenths, or 8 beats, rounded to the nearest frame: 8 * 60 / 140 * 48000 =
    // 164571.43 becomes 164571, and at 174 BPM 132413.79 becomes 132414.
    const Case cases[] = { { "loop-90", 256000, 31, 9 },  { "loop-120", 192000, 40, 7 },
                           { "loop-140", 164571, 32, 9 }, { "loop-174", 132414, 42, 7 },
                           { "loop2-90", 256000, 31, 0 }, { "loop2-120", 192000, 40, 7 },
                           { "loop2-140", 164571, 32, 0 }, { "loop2-174", 132414, 42, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const LoopDef* def = loopDef(c.id);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(loopFrames(*def), c.frames);
        EXPECT_EQ(def->hits.size(), c.hits);
        std::set<juce::String> ids;
        for (const auto& h : def->hits)
        {
            ids.insert(h.id);
            EXPECT_TRUE(singleIds().contains(h.id)) << h.id;
            EXPECT_GE(h.step, 0);
            EXPECT_LE(h.step, 31);
            // The comparison works both ways: hits of the second generation must have a positive
            // level, and hits of the first must not.
            EXPECT_EQ(h.level > 0, juce::String(c.id).startsWith("loop2-"));
        }
        if (c.distinct > 0)
        {
            EXPECT_EQ(ids.size(), c.distinct);
        }
    }
}

TEST(DrumLoops, SecondGenerationLoop120UsesItsSevenIds)
{
    const LoopDef* def = loopDef("loop2-120");
    const LoopDef* first = loopDef("loop-120");
    ASSERT_NE(def, nullptr);
    std::set<juce::String> ids;
    // The two loops have 40 hits each, so one index walks both. Timing, gain and pan must match
    // hit for hit; the drum IDs are collected and compared as a set afterwards.
    for (size_t i = 0; i < def->hits.size(); ++i)
    {
        ids.insert(def->hits[i].id);
        EXPECT_EQ(def->hits[i].step, first->hits[i].step);
        EXPECT_EQ(def->hits[i].gain, first->hits[i].gain);
        EXPECT_EQ(def->hits[i].pan, first->hits[i].pan);
    }
    EXPECT_EQ(ids, (std::set<juce::String> { "clap2-e", "cowbell2-e", "hatc2-e-1", "hato2-e-1", "kick2-e-4", "rim2-e",
                                             "zap2-e" }));
}

TEST(DrumLoops, StepsFallOnTheirFrames)
{
    const LoopDef& l90 = *loopDef("loop-90");
    const LoopDef& l140 = *loopDef("loop-140");
    // A sixteenth is 256000 / 32 = 8000 frames here and a pair is 16000. The odd step falls at
    // 0.56 of its pair, 8960, while even steps stay on the grid.
    EXPECT_EQ(stepFrame(l90, 1), 8960);  // swing 0.56: odd sixteenths 960 frames late
    EXPECT_EQ(stepFrame(l90, 2), 16000);
    EXPECT_EQ(stepFrame(l90, 30), 240000);
    // No swing here: a sixteenth is about 5142.86 frames, so step 1 rounds to 5143 and step 3, at
    // 15428.57, to 15429.
    EXPECT_EQ(stepFrame(l140, 1), 5143);
    EXPECT_EQ(stepFrame(l140, 3), 15429);
}

TEST(DrumLoops, RingPastTheEndWrapsToTheStart)
{
    // loop-90's open hat at step 30 starts 16000 frames before the end and rings on from frame 0
    LoopDef only = *loopDef("loop-90");
    only.hits.erase(std::remove_if(only.hits.begin(), only.hits.end(), [](const Hit& h) { return h.id != "hato-a"; }),
                    only.hits.end());
    ASSERT_EQ(only.hits.size(), 1u);
    const auto ring = drum("hato-a");
    // 16000 frames fit before the loop ends, so at least another 2000 must be left over to fill
    // the window read at the start.
    ASSERT_GT(ring.size(), 16000u + 2000u);
    const Out out = drumLoop(only);
    // Highest minus lowest value over 2000 frames. A constant offset cancels out, so the measure
    // ignores the shift left by DC removal and reacts only to sound.
    auto spread = [&](size_t from) {
        double lo = 1e9, hi = -1e9;
        for (size_t i = from; i < from + 2000; ++i)
        {
            lo = std::min(lo, out.left[i]);
            hi = std::max(hi, out.left[i]);
        }
        return hi - lo;
    };
    EXPECT_GT(spread(0), 1e-3);
    EXPECT_EQ(spread(120000), 0.0);  // nothing but the removed DC there
}

TEST(DrumLoops, LouderChannelPeaksAt085)
{
    // Only the louder channel has to reach 0.85, as the pan of the hits may leave the other one
    // lower.
    for (const char* id : kLoops)
    {
        SCOPED_TRACE(id);
        const auto b = makeSample(id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->numChannels, 2);
        EXPECT_EQ(b->sampleRate, 48000.0);
        EXPECT_EQ(b->numFrames, loopFrames(*loopDef(id)));
        EXPECT_NEAR(std::max(peakOf(b->left), peakOf(b->right)), 0.85, 1e-6);
        // "loop2-90" doesn't match this prefix because of its 2, so the zero mean is required of
        // the first generation only.
        if (juce::String(id).startsWith("loop-"))
        {
            double sl = 0, sr = 0;
            for (int i = 0; i < b->numFrames; ++i)
            {
                sl += b->left[(size_t) i];
                sr += b->right[(size_t) i];
            }
            EXPECT_NEAR(sl / b->numFrames, 0.0, 1e-6);
            EXPECT_NEAR(sr / b->numFrames, 0.0, 1e-6);
        }
    }
}

TEST(DrumLoops, UnknownLoopIdsGiveNothing)
{
    for (const char* id : { "loop-100", "LOOP-90", "loop2-91", "loop", "" })
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(loopDef(id), nullptr);
        EXPECT_EQ(makeSample(id), nullptr);
    }
    // A default definition has no hits and lasts as long as loop-120. Its peak is 0, so the exact
    // comparison with 0.0 also catches a NaN from scaling by that peak.
    LoopDef empty;
    const Out silent = drumLoop(empty);
    EXPECT_EQ(silent.left.size(), 192000u);
    for (double v : silent.left)
        ASSERT_EQ(v, 0.0);
}
