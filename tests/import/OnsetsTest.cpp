/*
 * Checks onset detection from the bottom up: the transforms, the flux curve computed from them,
 * the picking of onsets from that curve, and detectOnsets as a whole. computeFlux turns a buffer
 * and a range into one flux value per hop, and pickOnsets combines those values with the samples
 * to place onsets at exact frames. An empty range stands for the whole buffer. Synthetic signals
 * with known event positions supply the expected results, and hand-made flux curves test the
 * picking rules without the spectral stage.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::analysis;
using namespace mvx::analysis::detail;
using mvx::testing::monoBuffer;

// The reference sums every bin directly from the DFT definition in double precision, which is slow
// but shares no code with the transform under test.
TEST(RealPowerFft, MatchesANaiveDft)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // These sizes are already powers of two of at least four, so the constructor must keep them
    // unrounded.
    for (int n : { 4, 16, 512, 1024, 4096 })
    {
        SCOPED_TRACE(n);
        RealPowerFft fft(n);
        ASSERT_EQ(fft.size(), n);
        std::vector<float> in((size_t) n), out((size_t) fft.bins());
        for (auto& v : in)
            v = dist(rng);
        fft.power(in.data(), out.data());
        // A real signal of n samples has n / 2 + 1 distinct bins, from DC to Nyquist inclusive; n
        // = 4 gives three. `out` is indexed over the same span, so bins() has to cover it.
        std::vector<double> naive((size_t) n / 2 + 1);
        double largest = 0.0;
        for (int k = 0; k <= n / 2; ++k)
        {
            std::complex<double> sum;
            for (int i = 0; i < n; ++i)
                sum += (double) in[(size_t) i] * std::polar(1.0, -2.0 * M_PI * (double) k * i / n);
            // std::norm is the squared magnitude, which matches a power spectrum; std::abs would
            // compare amplitudes with powers.
            naive[(size_t) k] = std::norm(sum);
            largest = std::max(largest, naive[(size_t) k]);
        }
        // Both sides are divided by the largest bin because float rounding error scales with the
        // strongest content. An absolute tolerance would have to grow with n.
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_NEAR(out[(size_t) k] / largest, naive[(size_t) k] / largest, 1.0e-4) << "bin " << k;
    }
}

TEST(RealPowerFft, SizeRoundsUpToAPowerOfTwoOfAtLeastFour)
{
    EXPECT_EQ(RealPowerFft(1).size(), 4);
    EXPECT_EQ(RealPowerFft(100).size(), 128);
    EXPECT_EQ(RealPowerFft(2048).size(), 2048);
}

TEST(Fft, InverseUndoesForward)
{
    Fft<double> fft(100);
    // The transforms receive only a raw pointer, so the size has to be confirmed before a
    // 128-element vector is handed over; a larger transform would run past its end.
    ASSERT_EQ(fft.size(), 128);
    std::vector<std::complex<double>> x(128), y;
    for (int i = 0; i < 128; ++i)
        x[(size_t) i] = { std::sin(i * 0.3), std::cos(i * 0.7) };
    y = x;
    fft.forward(y.data());
    // The round trip returns x itself, so the 1/128 scaling is already applied inside the pair and
    // callers must not divide again.
    fft.inverse(y.data());
    for (int i = 0; i < 128; ++i)
        EXPECT_NEAR(std::abs(y[(size_t) i] - x[(size_t) i]), 0.0, 1.0e-12);
}

// The size doubles with the rate so that a window spans a similar time: 512 / 22050 is 23.2 ms,
// while 1024 / 48000 and 2048 / 96000 are 21.3 ms. A rate of 30000 still takes 512, or 17.1 ms.
TEST(ComputeFlux, TransformSizeFollowsTheRate)
{
    struct Case { double rate; int size; };
    for (const auto& c : { Case { 22050.0, 512 }, Case { 48000.0, 1024 }, Case { 96000.0, 2048 },
                           Case { 30000.0, 512 }, Case { 44100.0, 1024 }, Case { 0.0, 1024 } })
    {
        SCOPED_TRACE(c.rate);
        // For the rate of 0 the noise is generated at 48 kHz but the buffer keeps the 0, which
        // exercises the substitute rate supplied by analysisRate.
        const auto flux = computeFlux(monoBuffer(mvx::testing::noise(0.5, c.rate > 0 ? c.rate : 48000.0), c.rate), {});
        EXPECT_EQ(flux.fftSize, c.size);
        EXPECT_EQ(flux.hop, c.size / 2);
        EXPECT_DOUBLE_EQ(flux.framesPerSecond, analysisRate(c.rate) / (c.size / 2));
    }
}

TEST(ComputeFlux, ShortRangeGivesOneValueAndSilenceGivesNone)
{
    const SampleBuffer noisy = monoBuffer(mvx::testing::noise(1.0));
    // The 100 frames are far shorter than one transform, yet they must still give a single usable
    // value instead of an empty curve.
    const auto shortRange = computeFlux(noisy, { 1000, 1100 });
    EXPECT_EQ(shortRange.flux.size(), 1u);
    EXPECT_GT(shortRange.peak, 0.0);

    const auto silent = computeFlux(monoBuffer(std::vector<float>(48000, 0.0f)), {});
    EXPECT_TRUE(silent.flux.empty());
    EXPECT_TRUE(detectOnsets(monoBuffer(std::vector<float>(48000, 0.0f)), {}, 0.5f).empty());

    SampleBuffer broken = monoBuffer(std::vector<float>(100, 0.5f));
    // The buffer now claims ten times more frames than it holds. Both functions must return
    // nothing instead of reading beyond the 100 samples.
    broken.numFrames = 1000;
    EXPECT_TRUE(computeFlux(broken, {}).flux.empty());
    EXPECT_TRUE(detectOnsets(broken, {}, 0.5f).empty());
}

TEST(ComputeFlux, FramesHangingMostlyPastTheRangeAreNotComputed)
{
    // 10 hops of signal: slots 10, frames computed while start + j*hop + 768 <= end, i.e. j <= 8.
    const auto flux = computeFlux(monoBuffer(mvx::testing::noise(5120.0 / 48000.0)), {});
    // Frame 8 passes with 4096 + 768 = 4864 <= 5120, frame 9 fails with 4608 + 768 = 5376. Slot 9
    // still exists and keeps its initial zero.
    ASSERT_EQ(flux.flux.size(), 10u);
    EXPECT_EQ(flux.flux[9], 0.0f);
}

// The rows fit floor = 0.02 + 0.7 * (1 - s)^2, deviations = 8.5 - 7 * s and a gap falling from 30
// to 15 ms. NaN acts as 0.5, giving 0.02 + 0.175 = 0.195, and values outside 0 to 1 are clamped.
TEST(PickOnsets, SensitivityGivesTheDocumentedThresholds)
{
    struct Case { float s; double floor, deviations; int gap; };
    for (const auto& c : { Case { 0.0f, 0.72, 8.5, 1440 }, Case { 1.0f, 0.02, 1.5, 720 }, Case { NAN, 0.195, 5.0, 1080 },
                           Case { 7.0f, 0.02, 1.5, 720 }, Case { -1.0f, 0.72, 8.5, 1440 } })
    {
        SCOPED_TRACE(c.s);
        const OnsetSettings o = onsetSettings(c.s, 48000.0);
        EXPECT_NEAR(o.fixedFloor, c.floor, 1e-12);
        EXPECT_NEAR(o.deviations, c.deviations, 1e-12);
        EXPECT_EQ(o.minGap, c.gap);
    }
}

TEST(DetectOnsets, TenClicksGiveTenOnsetsWithinOneMillisecond)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        // Clicks start at 0.25 s and repeat every 0.5 s, so the tenth is at 4.75 s and an eleventh
        // at 5.25 s would be past the end. One hop at 48 kHz is 10.7 ms, so the 1 ms tolerance can
        // only be met by locating the onset in the samples themselves.
        const auto x = mvx::testing::clickTrain(5.2, 0.25, 0.5, rate);
        const auto onsets = detectOnsets(monoBuffer(x, rate), {}, 0.5f);
        ASSERT_EQ(onsets.size(), 10u);
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(onsets[(size_t) k], (0.25 + 0.5 * k) * rate, 0.001 * rate) << "click " << k;
    }
}

TEST(DetectOnsets, FullLevelStartGivesAnOnsetAtTheRangeStart)
{
    // A phase of a quarter turn starts the sine at its peak. Nothing precedes the first frame to
    // rise from, so the start needs an onset of its own.
    const auto x = mvx::testing::sine(440.0, 1.0, 48000.0, 0.9, M_PI / 2);
    const auto whole = detectOnsets(monoBuffer(x), {}, 0.5f);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.front(), 0);

    // Frame 12000 is exactly 110 periods in, so the range also opens at a peak. Results are
    // positions in the buffer, not offsets from the range start, and the range end is exclusive.
    const auto ranged = detectOnsets(monoBuffer(x), { 12000, 30000 }, 0.5f);
    ASSERT_FALSE(ranged.empty());
    EXPECT_EQ(ranged.front(), 12000);
    for (int32_t o : ranged)
    {
        EXPECT_GE(o, 12000);
        EXPECT_LT(o, 30000);
    }
}

namespace
{
// A hand-made flux curve (zero but for given peaks) over a buffer with given clicks, so that the
// keeping rules can be tested apart from the spectral stage.
struct Crafted
{
    SampleBuffer buffer;
    FluxData flux;
};

// Peaks are pairs of flux slot and value, clicks are frame positions, and the caller has to keep
// them together. Slot j belongs to frame j * 512, and the tests place each click within 1024
// frames of it: slot 10 is frame 5120, used with clicks at 5000 or 6000.
Crafted crafted(std::vector<std::pair<int, float>> peaks, std::vector<int64_t> clicks, bool soundAtStart = false)
{
    std::vector<float> x(48000, 0.0f);
    for (auto c : clicks)
        mvx::testing::addClick(x, c);
    // Sound within the first 100 frames is what makes the picker report an onset at frame 0.
    if (soundAtStart)
        for (int i = 0; i < 100; ++i)
            x[(size_t) i] = 0.5f * (float) std::sin(i * 0.2);
    Crafted c { monoBuffer(x), {} };
    c.flux.start = 0;
    c.flux.end = 48000;
    c.flux.fftSize = 1024;
    c.flux.hop = 512;
    c.flux.framesPerSecond = 48000.0 / 512;
    c.flux.peak = 0.9;
    // 48000 / 512 is 93.75, rounded up to 94 slots. Peak slots are not range-checked below, so
    // they must stay under 94.
    c.flux.flux.assign(94, 0.0f);
    for (auto p : peaks)
        c.flux.flux[(size_t) p.first] = p.second;
    return c;
}
} // namespace

TEST(PickOnsets, MinimumGapKeepsTheStrongerOfTwoCloseOnsets)
{
    // Peaks 4 hops apart whose clicks lie 700 frames apart (under the 1080-frame gap at 0.5).
    struct Case { const char* name; float first, second; std::vector<int64_t> clicks; std::vector<int64_t> expected; float firstStrength; };
    const Case cases[] = {
        { "stronger second replaces", 2.0f, 3.0f, { 6000, 6700 }, { 6700 }, 3.0f },
        { "weaker second is dropped", 3.0f, 2.0f, { 6000, 6700 }, { 6000 }, 3.0f },
        { "far enough apart both stay", 3.0f, 2.0f, { 5000, 6700 }, { 5000, 6700 }, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Slots 10 and 14 are 2048 frames apart, more than the gap. The first two cases therefore
        // show that the gap is measured between the placed onsets and not between flux slots.
        auto f = crafted({ { 10, c.first }, { 14, c.second } }, c.clicks);
        std::vector<float> strengths;
        const auto onsets = pickOnsets(f.buffer, f.flux, 0.5f, &strengths);
        ASSERT_EQ(onsets.size(), c.expected.size());
        ASSERT_EQ(strengths.size(), onsets.size());
        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR(onsets[i], c.expected[i], 3);
        EXPECT_FLOAT_EQ(strengths[0], c.firstStrength);
    }
}

TEST(PickOnsets, StartOnsetIsNeverReplacedWhileItIsTheOnlyOne)
{
    auto f = crafted({ { 1, 5.0f } }, { 700 }, true);
    // The stale 99 shows that the picker overwrites the caller's vector. The click at 700 is
    // stronger and inside the 1080-frame gap, but it is dropped instead of replacing the onset at
    // 0.
    std::vector<float> strengths { 99.0f };
    const auto onsets = pickOnsets(f.buffer, f.flux, 0.5f, &strengths);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_EQ(onsets[0], 0);
    EXPECT_FLOAT_EQ(strengths[0], 0.0f);   // the start onset carries flux[0]
}

TEST(PickOnsets, AdjacentFluxPeaksMergeIntoTheEarlierOfEqualValues)
{
    // At sensitivity 1 the gap is 720 frames and these clicks are 1000 apart, so the gap rule
    // would keep both. The single result comes from merging the neighbouring flux peaks, with a
    // tie going to the earlier one.
    auto f = crafted({ { 10, 2.0f }, { 12, 2.0f } }, { 5000, 6000 });
    const auto onsets = pickOnsets(f.buffer, f.flux, 1.0f);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0], 5000, 3);
}

TEST(PickOnsets, ThresholdsFollowTheSensitivity)
{
    // A flux peak of 0.5 is below the fixed floor at sensitivity 0 (0.72) but above it at 1 (0.02).
    auto f = crafted({ { 10, 0.5f }, { 40, 1.0f } }, { 5000, 20000 });
    EXPECT_EQ(pickOnsets(f.buffer, f.flux, 0.0f).size(), 1u);
    EXPECT_EQ(pickOnsets(f.buffer, f.flux, 1.0f).size(), 2u);
}

TEST(PickOnsets, OnsetIsPlacedOnTheRiseOfTheHighBand)
{
    // A low thump that rises early and a bright click 5 ms later: the click's band rises most.
    std::vector<float> x(48000, 0.0f);
    for (int i = 0; i < 4000; ++i)
        x[(size_t) (9000 + i)] += 0.05f * (float) std::sin(2 * M_PI * 60.0 * i / 48000.0);
    mvx::testing::addClick(x, 9240, 48000.0, 0.9);
    const auto onsets = detectOnsets(monoBuffer(x), {}, 0.5f);
    ASSERT_FALSE(onsets.empty());
    // The tolerance is 1 ms. Placing the onset at the thump's start, frame 9000, would miss by 240
    // frames.
    EXPECT_NEAR(onsets[0], 9240, 48);
}
