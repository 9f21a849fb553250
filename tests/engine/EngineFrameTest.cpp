/*
 * Tests what surrounds the voices in the engine: the output ceiling, preparation for a sample
 * rate, the 32-sample parameter cycle, smoothing, modulation usage flags, the global LFOs and the
 * parameter row numbers. Some tests render through EngineRig, where cycles continue from one block
 * to the next; others prepare an Engine, write into its implementation and call a single step such
 * as smoothParams or globalLfoTick. The order matters there: prepare comes first, then the fields
 * are overwritten.
 */
#include "EngineFixtures.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::test;

TEST(EngineFrame, SoftCeilingBendsAboveEightAndZeroesNonFinite)
{
    struct Case { const char* name; float in; float expected; float tolerance; };
    const Case cases[] = {
        { "20 bends to about 15.42", 20.0f, 15.42f, 0.01f },
        { "-20 bends symmetrically", -20.0f, -15.42f, 0.01f },
        { "12 bends to about 11.7", 12.0f, 11.72f, 0.01f },
        { "7.9 passes", 7.9f, 7.9f, 0.0f },
        { "8 passes", 8.0f, 8.0f, 0.0f },
        { "-8 passes", -8.0f, -8.0f, 0.0f },
        { "huge stays below 16", 1e30f, 15.992f, 0.001f },
        { "NaN becomes 0", std::nanf(""), 0.0f, 0.0f },
        { "infinity becomes 0", INFINITY, 0.0f, 0.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A tolerance of 0 demands that values up to and including 8 pass unchanged. Above that
        // the curve flattens towards 16, so even 1e30 ends at about 15.992.
        EXPECT_NEAR(dsp::softCeiling(c.in), c.expected, c.tolerance);
    }
}

TEST(EngineFrame, RateThresholdAndFftSize)
{
    struct Case { const char* name; double rate; double engineRate; int fftSize; };
    // The FFT grows with the rate, 4096 at 96 kHz and 8192 at 192 kHz, but does not go below 2048,
    // even at 1000 Hz.
    const Case cases[] = {
        { "44.1 kHz", 44100.0, 44100.0, 2048 },
        { "48 kHz", 48000.0, 48000.0, 2048 },
        { "96 kHz", 96000.0, 96000.0, 4096 },
        { "192 kHz", 192000.0, 192000.0, 8192 },
        { "exactly 1000 Hz is accepted, as by the processor", 1000.0, 1000.0, 2048 },
        { "below 1000 Hz is replaced", 999.0, 48000.0, 2048 },
        { "NaN is replaced", std::nan(""), 48000.0, 2048 },
        { "infinity is replaced", INFINITY, 48000.0, 2048 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine e;
        e.prepare(c.rate, 512);
        EXPECT_EQ(e.impl()->sampleRate, c.engineRate);
        EXPECT_EQ(e.impl()->fft.size, c.fftSize);
        EXPECT_EQ((int) e.impl()->window.size(), c.fftSize);
        // Checks a spectral unit far from the first, so that resizing only the first ones would
        // show.
        EXPECT_EQ(e.impl()->spectral[15].size, c.fftSize);
        EXPECT_EQ(e.impl()->spectralContext.hop, c.fftSize / 4);
    }
}

TEST(EngineFrame, FftTablesRebuiltOnlyWhenTheSizeChanges)
{
    Engine e;
    e.prepare(44100.0, 512);
    const int builds = e.impl()->fftBuilds;
    // 44.1 and 48 kHz share the size 2048, so neither the new rate nor the new block size may
    // cause a rebuild.
    e.prepare(48000.0, 256);
    EXPECT_EQ(e.impl()->fftBuilds, builds);
    e.prepare(96000.0, 256);
    EXPECT_EQ(e.impl()->fftBuilds, builds + 1);
    EXPECT_EQ(e.impl()->fft.bitReversal[1], 2048);   // 1 reversed in 12 bits
    // The middle of a 4096-point window, where it peaks at 1.
    EXPECT_NEAR(e.impl()->window[2048], 1.0f, 1e-6f);
}

// A constant sample makes the master gain visible: the output is 0.5 times the gain.
TEST(EngineFrame, ParameterCyclesContinueAcrossBlocks)
{
    EngineRig rig;
    auto dc = makeConstant(0.5f, 4000);
    rig.publish({ loopedZone(dc, 1, 1000, 3000) });
    rig.params[pid::volume] = -6.0f;
    rig.render(100, { noteOn(60) });
    const float settled = rig.left[99];
    EXPECT_NEAR(settled, 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-5f);

    rig.params[pid::volume] = 0.0f;   // the new target is read at the next cycle start
    rig.render(100);
    // The first block ended 4 samples into a cycle (100 = 3 * 32 + 4), so the old gain holds for
    // 28 more samples. The next cycles then start at 60 and 92.
    for (int i = 0; i < 28; ++i)
        ASSERT_EQ(rig.left[(size_t) i], settled) << i;
    EXPECT_GT(rig.left[28], settled);
    // Within a cycle the gain moves in equal steps; the step changes where a cycle starts.
    auto slope = [&](int i) { return rig.left[(size_t) i] - rig.left[(size_t) i - 1]; };
    for (int start : { 60, 92 })
    {
        SCOPED_TRACE(start);
        EXPECT_NEAR(slope(start - 1), slope(start - 2), 1e-6f);
        EXPECT_GT(std::abs(slope(start) - slope(start - 1)), 1e-6f);
    }
    // 200 samples rendered are 6 * 32 + 8.
    EXPECT_EQ(rig.impl().cyclePhase, 8);
}

TEST(EngineFrame, FirstBlockAfterResetSnapsSmoothedValues)
{
    EngineRig rig;
    rig.params[pid::filtCutoff] = 20.0f;
    // Exactly one cycle per render, so each block here begins on a cycle start and makes one
    // smoothing step.
    rig.render(32);
    // The cutoff is smoothed as log2 of its frequency, so steps are in octaves; 20 Hz to 20 kHz is
    // nearly 10 of them.
    EXPECT_FLOAT_EQ(rig.impl().smooth[sm::cutoff].current, std::log2(20.0f));
    rig.params[pid::filtCutoff] = 20000.0f;
    rig.render(32);
    const float moved = rig.impl().smooth[sm::cutoff].current;
    EXPECT_GT(moved, std::log2(20.0f));
    EXPECT_LT(moved, std::log2(20000.0f) - 1.0f);   // one 32-sample step of a 12 ms smoother
    // Without the reset this block would take just one more step; after it the smoother has to
    // start on its target.
    rig.engine.reset();
    rig.render(32);
    EXPECT_FLOAT_EQ(rig.impl().smooth[sm::cutoff].current, std::log2(20000.0f));
}

TEST(EngineFrame, SmoothingTargetsAndSettling)
{
    Engine e;
    e.prepare(48000.0, 512);
    auto& im = *e.impl();
    im.params[pid::warpSpeed] = 10.0f;
    im.params[pid::vintRate] = 48000.0f;
    im.params[pid::volume] = -80.0f;
    // Passing true jumps to the targets, which are limited first: a speed of 10 % is log2(0.1) =
    // -3.3 and becomes -2, and -80 dB becomes -60.
    im.smoothParams(true);
    EXPECT_FLOAT_EQ(im.smooth[sm::warpSpeed].current, -2.0f);
    EXPECT_FLOAT_EQ(im.smooth[sm::volume].current, -60.0f);
    im.params[pid::warpSpeed] = 400.0f;
    for (int i = 0; i < 2000; ++i)
        im.smoothParams(false);
    // Exact equality: a smoother that only creeps towards its target would never equal 2, the log2
    // of 400 %.
    EXPECT_EQ(im.smooth[sm::warpSpeed].current, 2.0f);   // lands exactly and stops changing
}

TEST(EngineFrame, MatrixUsageFlagsClearWhenNoSlotUsesAnLfo)
{
    EngineRig rig;
    // Set before the first block, so the LFO counts as used until the matrix has been looked at.
    EXPECT_TRUE(rig.impl().usesLfo1);
    rig.render(8);
    EXPECT_FALSE(rig.impl().usesLfo1);
    EXPECT_FALSE(rig.impl().usesLfo2);
    EXPECT_FALSE(rig.impl().usesLfoRate);
    // Each slot takes three rows, so adding 3 reaches slot 2.
    rig.params[pid::mx1Src + 3] = 7.0f;   // slot 2: LFO 2 -> LFO 1 Rate
    rig.params[pid::mx1Dst + 3] = 7.0f;
    // 32 samples contain a cycle start wherever the previous block stopped, here after 8, so the
    // changed slot is picked up.
    rig.render(32);
    // LFO 1 is only a destination here; having its rate modulated does not make it a used source.
    EXPECT_FALSE(rig.impl().usesLfo1);
    EXPECT_TRUE(rig.impl().usesLfo2);
    EXPECT_TRUE(rig.impl().usesLfoRate);
}

TEST(GlobalLfo, SyncedQuarterAt120BpmFollowsHostPosition)
{
    Engine e;
    e.prepare(48000.0, 512);
    auto& im = *e.impl();
    im.params[pid::lfo1Sync] = 1.0f;
    im.params[pid::lfo1Div] = 8.0f;   // "1/4"
    im.params[pid::lfo1Shape] = 2.0f; // saw
    // Tempo, position in quarter notes, playing. With a cycle of one quarter, position 1.5 is
    // phase 0.5, where the saw crosses zero.
    im.transport = { 120.0, 1.5, true };
    im.tickOffset = 0;
    im.globalLfoTick(8);
    EXPECT_DOUBLE_EQ(im.globalLfo[0].phase, 0.5);
    EXPECT_NEAR(im.globalLfoOut[0], 0.0f, 1e-6f);

    // Stopped: runs freely at 2 Hz (one beat per half second) from where it was.
    im.transport.playing = false;
    im.globalLfoTick(8);
    EXPECT_NEAR(im.globalLfo[0].phase, 0.5 + 8.0 * 2.0 / 48000.0, 1e-12);
}

TEST(GlobalLfo, RandomValuesRedrawnOnlyOnAWrap)
{
    Engine e;
    e.prepare(48000.0, 512);
    auto& im = *e.impl();
    im.params[pid::lfo1Sync] = 1.0f;
    im.params[pid::lfo1Div] = 8.0f;
    im.params[pid::lfo1Shape] = 4.0f;
    im.transport = { 120.0, 1.6, true };
    im.globalLfoTick(8);
    const float hold = im.globalLfo[0].hold;
    // Phase 0.6 to 0.3: a small step back, such as a host correcting its position, is not a new
    // cycle.
    im.transport.ppq = 1.3;   // backwards by less than half a cycle
    im.globalLfoTick(8);
    EXPECT_EQ(im.globalLfo[0].hold, hold);
    // Forward by 0.6 of a cycle but still inside the same one, so the value has to stay.
    im.transport.ppq = 1.9;
    im.globalLfoTick(8);
    EXPECT_EQ(im.globalLfo[0].hold, hold);
    // The phase falls from 0.9 to 0.05, more than half a cycle, and that counts as a wrap.
    im.transport.ppq = 2.05;   // into the next cycle
    im.globalLfoTick(8);
    EXPECT_NE(im.globalLfo[0].hold, hold);
}

TEST(GlobalLfo, JumpsReportedInsideTheTick)
{
    struct Case { const char* name; int shape; double phase; float rateHz; int jump; };
    // 0.02 per sample at 48 kHz is 960 Hz: beyond the rate range, so the rate is set directly below.
    const Case cases[] = {
        { "square before the half", 3, 0.45, 0.0f, 3 },
        { "square near the end", 3, 0.995, 0.0f, 1 },
        { "saw far from the end", 2, 0.1, 0.0f, 0 },
        { "sine never jumps", 0, 0.99, 0.0f, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine e;
        e.prepare(48000.0, 512);
        auto& im = *e.impl();
        // Set after prepare, which would replace it, and giving 40 / 2000 = 0.02 per sample.
        im.sampleRate = 40.0 / 0.02;    // a 40 Hz LFO then moves 0.02 per sample
        im.params[pid::lfo1Shape] = (float) c.shape;
        im.params[pid::lfo1Rate] = 40.0f;
        im.globalLfo[0].phase = c.phase;
        im.globalLfoTick(8);
        // The jump is the first sample past the edge, 0 for none. From 0.45 the square reaches 0.5
        // after 2.5 samples, so 3; from 0.995 it wraps after 0.25, so 1. The saw only gets to 0.26
        // in 8 samples.
        EXPECT_EQ(im.globalLfoJump[0], c.jump);
    }
}

TEST(EngineFrame, ParameterRowsTheEngineReadsMatchTheTable)
{
    struct Case { int row; const char* id; };
    // The engine reads parameters by row constant, so a row inserted in the table without moving
    // these constants would silently feed it the wrong values. The last entry also proves the
    // stride of three per matrix slot: 7 * 3 = 21 rows from slot 1 to slot 8.
    const Case cases[] = {
        { pid::volume, "volume" }, { pid::voiceMode, "voiceMode" }, { pid::glide, "glide" },
        { pid::quality, "quality" }, { pid::warpMode, "warpMode" }, { pid::vintBits, "vintBits" },
        { pid::filtType, "filtType" }, { pid::filtVelAmt, "filtVelAmt" }, { pid::aenvRelease, "aenvRelease" },
        { pid::menvPitch, "menvPitch" }, { pid::lfo1Retrig, "lfo1Retrig" }, { pid::lfo2Shape, "lfo2Shape" },
        { pid::lfo2Retrig, "lfo2Retrig" }, { pid::mx1Src, "mx1Src" }, { pid::mx1Amt + 21, "mx8Amt" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(paramIndex(c.id), c.row);
    }
}
