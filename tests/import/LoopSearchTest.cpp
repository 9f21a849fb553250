/*
 * Gives findLoop tones and noise whose good loop points are known beforehand, and checks the
 * range, crossfade and quality it returns. Some tests take the range from findTrim first, as the
 * search works inside it; others pass a range by hand or an empty one for the whole buffer.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::analysis;
using mvx::testing::monoBuffer;
using mvx::testing::sine;

TEST(FindLoop, SteadyToneLoopsOverWholePeriodsWithoutCrossfade)
{
    const auto x = sine(220.0, 2.0, 48000.0, 0.7);
    const SampleBuffer b = monoBuffer(x);
    const Loop loop = findLoop(b, findTrim(b));
    ASSERT_TRUE(loop.found);
    const double period = 48000.0 / 220.0;
    const double periods = (loop.end - loop.start) / period;
    // A period is 218.18 frames, so a whole number of them seldom ends on a frame: five make
    // 1090.9, and a loop of 1090 or 1091 frames passes.
    EXPECT_NEAR(loop.end - loop.start, std::round(periods) * period, 1.0);
    EXPECT_GE(std::round(periods), 2.0);
    EXPECT_EQ(loop.crossfade, 0);
    EXPECT_GT(loop.quality, 0.9f);
    // The start on an upward crossing, the end within a frame of one.
    auto rising = [&](int32_t n) { return x[(size_t) n - 1] < 0.0f && x[(size_t) n] >= 0.0f; };
    EXPECT_TRUE(rising(loop.start));
    EXPECT_TRUE(rising(loop.end - 1) || rising(loop.end) || rising(loop.end + 1));
    EXPECT_LE(loop.end, b.numFrames);
}

TEST(FindLoop, NoiseGetsACrossfadeOfAtLeastThirtyMilliseconds)
{
    const SampleBuffer b = monoBuffer(mvx::testing::noise(2.0, 48000.0, 0.5, 11));
    const Range trim = findTrim(b);
    const Loop loop = findLoop(b, trim);
    ASSERT_TRUE(loop.found);
    const int32_t length = loop.end - loop.start;
    // 1440 frames are 30 ms at 48 kHz. The fade can be no longer than half the loop or the audio
    // between the trim start and the loop, so the smallest of the three is the least to expect.
    EXPECT_GE(loop.crossfade, std::min({ 1440, length / 2, loop.start - trim.start }));
    EXPECT_GT(loop.crossfade, 0);
    EXPECT_LE(loop.crossfade, length / 2);
    EXPECT_LE(loop.crossfade, loop.start - trim.start);
    EXPECT_GE(loop.quality, 0.0f);
    EXPECT_LE(loop.quality, 1.0f);
}

TEST(FindLoop, DecayingToneLoopsBeforeTheLevelFalls30Db)
{
    // Falls 30 dB within 0.5 s: 10 ms RMS last reaches -30 dB of the maximum at about 0.5 s.
    auto x = sine(440.0, 1.5, 48000.0, 0.9);
    // 30 dB is a factor of 31.6 in amplitude, and ln 31.6 = 3.45, so tau is about 0.145 s.
    const double tau = 0.5 / std::log(std::pow(10.0, 30.0 / 20.0));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= (float) std::exp(-(double) i / 48000.0 / tau);
    const SampleBuffer b = monoBuffer(x);
    const Loop loop = findLoop(b, {});
    ASSERT_TRUE(loop.found);
    EXPECT_LE(loop.end, (int32_t) (0.51 * 48000));
    EXPECT_GE(loop.start, 3 * 480);
}

TEST(FindLoop, ShortOrSilentRangesGiveNone)
{
    const auto x = sine(220.0, 1.0);
    EXPECT_FALSE(findLoop(monoBuffer(x), { 1000, 1000 + 2399 }).found);
    EXPECT_FALSE(findLoop(monoBuffer(std::vector<float>(48000, 0.0f)), {}).found);
    SampleBuffer broken = monoBuffer(x);
    // Claims twice the frames the buffer holds; the search has to give up instead of reading past
    // the samples.
    broken.numFrames = 96000;
    EXPECT_FALSE(findLoop(broken, {}).found);
}

TEST(FindLoop, LoopLiesInsideTheRange)
{
    const auto x = sine(330.0, 3.0, 48000.0, 0.6);
    const Loop loop = findLoop(monoBuffer(x), { 48000, 96000 });
    ASSERT_TRUE(loop.found);
    // Loop points count from the start of the buffer, not from the start of the range.
    EXPECT_GE(loop.start, 48000);
    EXPECT_LE(loop.end, 96000);
    EXPECT_EQ(loop.crossfade, 0);
}
