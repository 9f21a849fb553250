/*
 * Runs detectPitch on sines, harmonic mixtures, noise and silence whose true pitch is known, and
 * checks the frequency, the nearest key, the cents offset and when no pitch may be reported. The
 * later tests also call its helpers for the harmonic check, the median and the period refinement
 * directly. An empty range means the whole buffer. Frequencies are compared in cents, so one
 * tolerance means the same at any pitch.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::analysis;
using mvx::testing::monoBuffer;
using mvx::testing::sine;

namespace
{
// Positive when the detected pitch is too high. A result without a pitch has frequency 0 and would
// give minus infinity, so `found` has to be asserted first.
double centsFrom(const Pitch& p, double hz)
{
    return 1200.0 * std::log2(p.frequency / hz);
}

std::vector<float> harmonics(double f0, std::initializer_list<int> numbers, double seconds, double rate = 48000.0)
{
    std::vector<float> out((size_t) (seconds * rate), 0.0f);
    for (int h : numbers)
    {
        // Each partial has amplitude 0.25, so the four used at most stay within full scale. The
        // phase differs per harmonic, which keeps the peaks from lining up.
        const auto s = sine(f0 * h, seconds, rate, 0.25, 0.3 * h);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += s[i];
    }
    return out;
}
} // namespace

TEST(DetectPitch, SinesGiveTheirKeyAndCents)
{
    struct Case { const char* name; double hz; double seconds; int key; double cents; double centsTolerance; };
    // Key and cents belong together: 446 Hz is 1200 * log2(446 / 440) = 23.45 cents above key 69,
    // well under the 50 at which the next key would be nearer.
    const Case cases[] = {
        { "A4", 440.0, 1.0, 69, 0.0, 0.5 },
        { "A4 + 23.4 cents", 446.0, 1.0, 69, 23.45, 0.5 },
        { "A0", 27.5, 2.0, 21, 0.0, 1.0 },
        { "middle C", 261.6255653, 1.0, 60, 0.0, 0.5 },
        { "high", 3520.0, 0.5, 105, 0.0, 1.0 },
        { "near the lowest", 26.0, 2.0, 20, 2.90, 1.0 },   // key 20 is 25.96 Hz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SampleBuffer b = monoBuffer(sine(c.hz, c.seconds, 48000.0, 0.8));
        const Pitch p = detectPitch(b, {});
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.rootKey, c.key);
        EXPECT_NEAR(centsFrom(p, c.hz), 0.0, c.centsTolerance);
        EXPECT_NEAR(p.cents, c.cents, c.centsTolerance);
        EXPECT_GT(p.confidence, 0.9f);
    }
}

TEST(DetectPitch, OutsideTwentyFiveHzToFiveKhzGivesNone)
{
    // Above 5 kHz the shortest lag searched is longer than the period; the tone must not be
    // reported at one of its sub-octaves.
    for (double hz : { 20.0, 24.0, 5500.0, 6000.0, 9000.0 })
    {
        SCOPED_TRACE(hz);
        // Two seconds hold at least 40 periods of even the lowest tone, so the rejection comes
        // from the frequency limits and not from a short signal. The fields then keep their
        // defaults, key 60 and frequency 0.
        const Pitch p = detectPitch(monoBuffer(sine(hz, 2.0, 48000.0, 0.8)), {});
        EXPECT_FALSE(p.found);
        EXPECT_EQ(p.rootKey, 60);
        EXPECT_EQ(p.frequency, 0.0);
    }
}

TEST(DetectPitch, FiftyMillisecondToneIsOneFrameWithAFortyHertzFloor)
{
    // 50 ms is 2400 frames, exactly two periods of 40 Hz. A 38 Hz period is 1263 frames and two no
    // longer fit, while 35 Hz is found once the tone lasts two seconds.
    EXPECT_TRUE(detectPitch(monoBuffer(sine(100.0, 0.05)), {}).found);
    EXPECT_FALSE(detectPitch(monoBuffer(sine(35.0, 0.05)), {}).found);
    EXPECT_FALSE(detectPitch(monoBuffer(sine(38.0, 0.05)), {}).found);
    EXPECT_TRUE(detectPitch(monoBuffer(sine(35.0, 2.0)), {}).found);
}

TEST(DetectPitch, MissingFundamentalAndSecondHarmonicGiveNone)
{
    // Harmonics 3, 4 and 5 repeat at the 200 Hz period, but the spectrum has nothing at 200 or 400 Hz.
    const SampleBuffer without = monoBuffer(harmonics(200.0, { 3, 4, 5 }, 1.0));
    EXPECT_FALSE(detectPitch(without, {}).found);
    // Asks for a spectral peak at the candidate or at twice its frequency within the first 3840
    // frames, 80 ms. The candidate 600 passes because harmonic 3 is really there.
    EXPECT_FALSE(detail::hasLowHarmonic(without, 0, 3840, 200.0, 48000.0));
    EXPECT_TRUE(detail::hasLowHarmonic(without, 0, 3840, 600.0, 48000.0));

    const Pitch with = detectPitch(monoBuffer(harmonics(200.0, { 1, 3, 4, 5 }, 1.0)), {});
    ASSERT_TRUE(with.found);
    EXPECT_NEAR(centsFrom(with, 200.0), 0.0, 1.0);

    const Pitch octave = detectPitch(monoBuffer(harmonics(200.0, { 2, 3, 4, 5 }, 1.0)), {});
    ASSERT_TRUE(octave.found);   // a peak at 2 f0 passes the check
    EXPECT_NEAR(centsFrom(octave, 200.0), 0.0, 1.0);
}

TEST(DetectPitch, NeedsHalfTheLoudFramesVoiced)
{
    struct Case { double toneSeconds; bool found; };
    // The loud noise counts as unvoiced frames. A tone of 1.6 s out of 4 is 40 % and fails; 2.5 s
    // is 62.5 % and passes.
    for (const auto& c : { Case { 1.6, false }, Case { 2.5, true } })
    {
        SCOPED_TRACE(c.toneSeconds);
        auto x = sine(330.0, c.toneSeconds, 48000.0, 0.5);
        const auto n = mvx::testing::noise(4.0 - c.toneSeconds, 48000.0, 0.8);
        x.insert(x.end(), n.begin(), n.end());
        EXPECT_EQ(detectPitch(monoBuffer(x), {}).found, c.found);
    }
}

TEST(DetectPitch, RangesRatesAndSilence)
{
    const auto tone = sine(440.0, 1.0);
    // A range of 63 frames is too short for an estimate, while 4000 frames are enough.
    EXPECT_FALSE(detectPitch(monoBuffer(tone), { 1000, 1063 }).found);
    EXPECT_TRUE(detectPitch(monoBuffer(tone), { 1000, 1000 + 4000 }).found);
    EXPECT_FALSE(detectPitch(monoBuffer(std::vector<float>(48000, 0.0f)), {}).found);

    // Unusable rates fall back to 48 kHz, the rate the tone was made at. Taking 2 MHz literally
    // would put the tone at about 18333 Hz, beyond the search limit.
    for (double rate : { 0.0, std::nan(""), 2.0e6 })
    {
        SCOPED_TRACE(rate);
        const Pitch p = detectPitch(monoBuffer(tone, rate), {});
        ASSERT_TRUE(p.found);
        EXPECT_NEAR(p.frequency, 440.0, 0.1);
    }

    const auto low = sine(220.0, 1.0, 96000.0);
    const Pitch p96 = detectPitch(monoBuffer(low, 96000.0), {});
    ASSERT_TRUE(p96.found);
    EXPECT_NEAR(centsFrom(p96, 220.0), 0.0, 0.5);

    // Only the range is looked at: a 440 Hz half followed by a 660 Hz half.
    auto twoTones = sine(440.0, 1.0);
    const auto upper = sine(660.0, 1.0);
    twoTones.insert(twoTones.end(), upper.begin(), upper.end());
    // An end of 0 stands for the end of the buffer, so this range is the second half. 660 Hz is
    // closest to key 76.
    EXPECT_EQ(detectPitch(monoBuffer(twoTones), { 48000, 0 }).rootKey, 76);
    EXPECT_EQ(detectPitch(monoBuffer(twoTones), { 0, 48000 }).rootKey, 69);
}

TEST(DetectPitch, HelpersMedianAndRefinement)
{
    EXPECT_EQ(detail::median({}), 0.0);
    EXPECT_EQ(detail::median({ 3.0, 1.0, 2.0 }), 2.0);
    // An even count averages the two middle values, here 2 and 3; an empty list gives 0 instead of
    // reading an element.
    EXPECT_EQ(detail::median({ 4.0, 1.0, 2.0, 3.0 }), 2.5);

    // A 1 % wrong first estimate is refined over many periods.
    const auto x = sine(441.0, 1.0);
    std::vector<double> signal(x.begin(), x.end());
    // The periods are in samples: the estimate starts at 109.09 and has to settle at 108.84.
    EXPECT_NEAR(detail::refinePeriod(signal, 48000.0 / 440.0, 48000.0), 48000.0 / 441.0, 0.001);
    // More than 3 % off: the estimate is kept.
    EXPECT_EQ(detail::refinePeriod(signal, 48000.0 / 400.0, 48000.0), 48000.0 / 400.0);
    // Too short a signal: unchanged.
    const std::vector<double> tiny(signal.begin(), signal.begin() + 300);
    // 300 samples hold fewer than three periods of 108.8.
    EXPECT_EQ(detail::refinePeriod(tiny, 108.8, 48000.0), 108.8);
}
