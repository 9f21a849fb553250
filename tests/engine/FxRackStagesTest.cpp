/*
 * Runs the whole effects rack through the events that disturb its stages: switching off and on, a
 * reset, a NaN in the input, and parameter changes under a real-time guard. Audio is processed in
 * place and the rack keeps its state between calls, so a test renders one stretch of a buffer,
 * changes a parameter or the input, and goes on from the next sample. Many checks ask for exact
 * equality, because a bypassed stage or a forgotten tail must leave no residue at all. The sample
 * positions in the tests follow from the 480-sample fade at 48 kHz.
 */
#include "engine/FxRack.h"
#include "RackFixtures.h"
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>
#include <limits>

using namespace mvx::test;

namespace
{
struct Block
{
    std::vector<float> l, r;
};

void runRack(mvx::FxRack& rack, std::vector<float>& l, std::vector<float>& r, const mvx::Params& p, size_t from,
             size_t to, int block = 256)
{
    // The last block is cut short at the end of the range: 0 to 12000 in blocks of 256 gives 46
    // full ones and one of 224.
    const mvx::Transport t;
    for (size_t i = from; i < to; i += (size_t) block)
        rack.process(l.data() + i, r.data() + i, (int) std::min<size_t>((size_t) block, to - i), p, t);
}

// Each of these stages leaves a tail; switched off and on again it must start from silence.
struct TailCase
{
    const char* name;
    const char* enable;
    // A plain function pointer, so the lambdas in the table can't capture. It sets how long and
    // how wet the tail is and leaves the switch to the test.
    void (*setup)(mvx::Params&);
};

const TailCase kTailCases[] = {
    { "delay", "dlyOn",
      [](mvx::Params& p) {
          setParam(p, "dlySync", 0.0f);
          setParam(p, "dlyTime", 100.0f);
          setParam(p, "dlyFeedback", 0.9f);
          setParam(p, "dlyMix", 1.0f);
      } },
    { "reverb", "revOn",
      [](mvx::Params& p) {
          setParam(p, "revDecay", 10.0f);
          setParam(p, "revMix", 1.0f);
      } },
    { "chorus", "mfxOn",
      [](mvx::Params& p) {
          setParam(p, "mfxFeedback", 0.9f);
          setParam(p, "mfxMix", 1.0f);
      } },
};
} // namespace

TEST(FxRackStages, StageSwitchedOffAndOnHasNoOldTail)
{
    for (const auto& c : kTailCases)
    {
        SCOPED_TRACE(c.name);
        mvx::FxRack rack;
        rack.prepare(48000.0);
        auto p = rackOff();
        setParam(p, c.enable, 1.0f);
        c.setup(p);
        auto l = gaussianNoise(48000, 0.3), r = gaussianNoise(48000, 0.3, 4);
        std::fill(l.begin() + 9600, l.end(), 0.0f);
        std::fill(r.begin() + 9600, r.end(), 0.0f);
        runRack(rack, l, r, p, 0, 12000);
        // The input stopped at 9600, so this level can only come from the stage. Without it the
        // zeros below would prove nothing.
        ASSERT_GT(rmsOf(l, 11000, 12000), 1e-3);   // the tail rings
        setParam(p, c.enable, 0.0f);
        runRack(rack, l, r, p, 12000, 13024);       // fade out (480 samples) and bypass
        setParam(p, c.enable, 1.0f);
        runRack(rack, l, r, p, 13024, 48000);
        // The fade-out before 13024 isn't checked, as the old tail may still sound there. The
        // stretch after it lasts 34976 samples, over seven times the 4800 of the 100 ms delay, so
        // leftover echoes would have time to show.
        for (size_t i = 13024; i < 48000; ++i)
        {
            ASSERT_EQ(l[i], 0.0f) << i;
            ASSERT_EQ(r[i], 0.0f) << i;
        }
    }
}

TEST(FxRackStages, HostResetForgetsEveryTail)
{
    for (const auto& c : kTailCases)
    {
        SCOPED_TRACE(c.name);
        mvx::FxRack rack;
        rack.prepare(48000.0);
        auto p = rackOff();
        setParam(p, c.enable, 1.0f);
        c.setup(p);
        auto l = gaussianNoise(24000, 0.3), r = gaussianNoise(24000, 0.3, 4);
        runRack(rack, l, r, p, 0, 12000);
        // The stage stays switched on across the reset, so no fade or bypass helps to hide the
        // tail: the very next sample must be zero.
        rack.reset();
        std::fill(l.begin() + 12000, l.end(), 0.0f);
        std::fill(r.begin() + 12000, r.end(), 0.0f);
        runRack(rack, l, r, p, 12000, 24000);
        for (size_t i = 12000; i < 24000; ++i)
            ASSERT_EQ(l[i], 0.0f) << i;
    }
}

TEST(FxRackStages, SwitchedOffStageFadesOver480Samples)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = rackOff();
    setParam(p, "eqOn", 1.0f);
    setParam(p, "eqLowGain", 12.0f);
    auto l = sineWave(80.0, 0.2, 9600), r = l;
    const auto in = l;
    runRack(rack, l, r, p, 0, 4800, 32);
    setParam(p, "eqOn", 0.0f);
    runRack(rack, l, r, p, 4800, 9600, 32);
    // samples 4800..5279 blend towards the dry signal; from 5280 on the stage no longer runs
    const double early = rmsOf(l, 4800, 4896) / rmsOf(in, 4800, 4896);
    const double late = rmsOf(l, 5184, 5280) / rmsOf(in, 5184, 5280);
    EXPECT_GT(early, 2.0);
    EXPECT_LT(late, 1.4);
    EXPECT_GT(late, 1.0);
    for (size_t i = 5280; i < 9600; ++i)
        ASSERT_EQ(l[i], in[i]) << i;
}

TEST(FxRackStages, NonFiniteChunkResetsAndStagesFadeBackIn)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = rackOff();
    setParam(p, "eqOn", 1.0f);
    setParam(p, "eqLowGain", 12.0f);
    setParam(p, "limOn", 1.0f);
    auto l = sineWave(80.0, 0.1, 4800), r = l;
    const auto in = l;
    runRack(rack, l, r, p, 0, 2400, 32);
    // One bad sample on one side silences the whole chunk. In a recursive filter a NaN would
    // otherwise stay in the state and spoil every later sample.
    l[2410] = std::numeric_limits<float>::quiet_NaN();
    runRack(rack, l, r, p, 2400, 2432, 32);
    for (size_t i = 2400; i < 2432; ++i)
        ASSERT_EQ(l[i], 0.0f);
    runRack(rack, l, r, p, 2432, 4800, 32);
    // the first chunk after the reset is mostly dry, 480 samples later the EQ is fully back
    EXPECT_LT(rmsOf(l, 2432, 2464) / rmsOf(in, 2432, 2464), 1.5);
    // The fade back in ends by 2432 + 480 = 2912, so this window starts well after it.
    EXPECT_GT(rmsOf(l, 3600, 4800) / rmsOf(in, 3600, 4800), 3.0);
}

TEST(FxRackStages, CompressorReadingIsZeroOnceBypassed)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = rackOff();
    setParam(p, "cmpOn", 1.0f);
    setParam(p, "cmpThresh", -30.0f);
    auto l = sineWave(300.0, 0.9, 9600), r = l;
    runRack(rack, l, r, p, 0, 4800);
    EXPECT_GT(rack.getStatus().compReduction, 10.0f);
    setParam(p, "cmpOn", 0.0f);
    // These 320 samples are fewer than the 480 of the fade, so the reading has to be above zero
    // here; the next run goes far past its end.
    runRack(rack, l, r, p, 4800, 5120);
    EXPECT_GT(rack.getStatus().compReduction, 0.0f);   // still fading
    runRack(rack, l, r, p, 5120, 9600);
    EXPECT_EQ(rack.getStatus().compReduction, 0.0f);
}

TEST(FxRackStages, EqAtZeroDecibelsIsBitExactThroughTheRack)
{
    mvx::FxRack rack;
    rack.prepare(44100.0);
    auto p = rackOff();
    setParam(p, "eqOn", 1.0f);
    auto l = gaussianNoise(4410, 0.4), r = gaussianNoise(4410, 0.4, 2);
    const auto inL = l, inR = r;
    // The comparison starts at sample 0, so nothing may settle or fade in audibly at the start.
    // Blocks of 441 also try a length that isn't a multiple of 32.
    runRack(rack, l, r, p, 0, l.size(), 441);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
}

TEST(FxRackStages, AudioThreadNeitherAllocatesNorLocks)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        mvx::FxRack rack;
        rack.prepare(rate);
        auto p = defaultParams();
        for (const char* id : { "drvOn", "eqOn", "cmpOn", "mfxOn", "dlyOn", "revOn", "limOn" })
            setParam(p, id, 1.0f);
        setParam(p, "eqMidGain", 6.0f);
        setParam(p, "width", 1.6f);
        auto l = gaussianNoise(8192, 0.5), r = gaussianNoise(8192, 0.5, 6);
        mvx::Transport t;
        // Buffers and parameters are built before the guarded section and the assertions follow
        // it, so that only the rack, the parameter writes and the status read are measured.
        const auto report = runRealtime([&] {
            for (int round = 0; round < 6; ++round)
            {
                setParam(p, "drvType", (float) (round % 4));
                setParam(p, "mfxType", (float) (round % 3));
                setParam(p, "revSize", 0.2f * (float) round);
                setParam(p, "dlyDiv", (float) round);
                // Round 3 switches the delay off and round 4 brings it back, so both changes
                // happen under the guard. Each round takes the previous round's output as its
                // input.
                setParam(p, "dlyOn", round == 3 ? 0.0f : 1.0f);
                for (size_t i = 0; i < l.size(); i += 512)
                    rack.process(l.data() + i, r.data() + i, 512, p, t);
                if (round == 4)
                    rack.reset();
            }
            (void) rack.getStatus();
        });
        EXPECT_TRUE(report.clean()) << report;
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
    }
}
