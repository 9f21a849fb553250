/*
 * Runs tempo estimation and grid fitting on signals whose beat is known in advance. Synthetic
 * click trains pass through the whole chain of flux, onset picking and estimate, whereas
 * hand-built flux curves enter at the last step, so that flux and onsets can be made to disagree.
 * The expected results tie tempo to length: the beats are counted over the whole buffer, and the
 * tempo is folded into 70 to 180 bpm. The grid fit is also called directly with plain lists of
 * times and weights.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::analysis;
using namespace mvx::analysis::detail;
using mvx::testing::clickTrain;
using mvx::testing::monoBuffer;

namespace
{
// The tempo step as the report runs it.
Tempo tempoOf(const SampleBuffer& b)
{
    const FluxData flux = computeFlux(b, {});
    std::vector<float> strengths;
    // The onsets and their strengths are parallel lists that the estimate takes together.
    const auto onsets = pickOnsets(b, flux, 0.5f, &strengths);
    return estimateTempo(flux, onsets, strengths);
}

Tempo clicksAt(double bpm, double seconds, double rate = 48000.0)
{
    // The rate goes in twice, to place the clicks and to label the buffer; if the two differed,
    // the tempo would be scaled by their ratio.
    return tempoOf(monoBuffer(clickTrain(seconds, 0.0, 60.0 / bpm, rate), rate));
}

// A flux curve of impulses every `fluxBeat` values, with onsets (weight 1) at the given times.
Tempo crafted(double fluxBpm, const std::vector<double>& onsetTimes, double seconds)
{
    FluxData fd;
    fd.start = 0;
    fd.end = (int32_t) (seconds * 48000.0);
    fd.hop = 512;
    fd.fftSize = 1024;
    fd.framesPerSecond = 48000.0 / 512;
    fd.peak = 1.0;
    fd.flux.assign((size_t) std::ceil(fd.end / 512.0), 0.0f);
    // At 48000 / 512 = 93.75 values per second, 140 bpm puts the impulses about 40.2 values apart,
    // so each is rounded from its own time and the error does not add up. The last one must round
    // to an index inside the curve: over 8 s that is 723 of 750 values.
    for (double t = 0.0; t < seconds; t += 60.0 / fluxBpm)
        fd.flux[(size_t) std::lround(t * fd.framesPerSecond)] = 1.0f;
    std::vector<int32_t> onsets;
    std::vector<float> strengths;
    for (double t : onsetTimes)
    {
        onsets.push_back((int32_t) std::lround(t * 48000.0));
        strengths.push_back(1.0f);
    }
    return estimateTempo(fd, onsets, strengths);
}

std::vector<double> every(double interval, double seconds, double offset = 0.0)
{
    std::vector<double> t;
    // The small margin keeps rounding in the repeated addition from adding a time that belongs
    // exactly at the end.
    for (double x = offset; x < seconds - 1e-9; x += interval)
        t.push_back(x);
    return t;
}
} // namespace

TEST(EstimateTempo, FourSecondLoopAt120IsEightBeats)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        const Tempo t = clicksAt(120.0, 4.0, rate);
        ASSERT_TRUE(t.found);
        EXPECT_DOUBLE_EQ(t.bpm, 120.0);
        EXPECT_DOUBLE_EQ(t.beats, 8.0);
        EXPECT_GT(t.confidence, 0.5f);
    }
}

TEST(EstimateTempo, LengthSnapsToPowersOfTwoOnly)
{
    const Tempo nearEight = clicksAt(120.0, 3.95);   // 7.9 beats
    ASSERT_TRUE(nearEight.found);
    EXPECT_DOUBLE_EQ(nearEight.beats, 8.0);
    // The tempo follows from the snapped length: 8 beats in 3.95 s make about 121.5 bpm, not the
    // 120 of the clicks.
    EXPECT_NEAR(nearEight.bpm, 60.0 * 8.0 / 3.95, 1e-9);

    const Tempo six = clicksAt(120.0, 3.0);
    ASSERT_TRUE(six.found);
    EXPECT_DOUBLE_EQ(six.beats, 6.0);
    EXPECT_NEAR(six.bpm, 120.0, 0.5);
    // Six beats are reported as they are, but a count that is no power of two keeps the confidence
    // at 0.85 or less.
    EXPECT_LE(six.confidence, 0.85f);

    const Tempo eight = clicksAt(120.0, 4.0);
    EXPECT_GT(eight.confidence, six.confidence);
}

TEST(EstimateTempo, TooShortOrTooFewOnsetsGiveNone)
{
    EXPECT_FALSE(clicksAt(120.0, 0.9).found);
    // Clicks at 0.2, 0.8 and 1.4 s: long enough, but three onsets are too few.
    const Tempo three = tempoOf(monoBuffer(clickTrain(2.0, 0.2, 0.6)));
    EXPECT_FALSE(three.found);
    EXPECT_EQ(three.bpm, 0.0);
    EXPECT_FALSE(tempoOf(monoBuffer(std::vector<float>(96000, 0.0f))).found);
}

TEST(EstimateTempo, TempiAcrossTheRangeFoldInto70To180)
{
    // The first three cases last 16 beats each. The last has a click each second, below the range,
    // so its tempo doubles to 120.
    struct Case { double bpm; double seconds; double expected; };
    for (const auto& c : { Case { 90.0, 60.0 / 90.0 * 16, 90.0 }, Case { 135.0, 60.0 / 135.0 * 16, 135.0 }, Case { 175.0, 60.0 / 175.0 * 16, 175.0 },
                           Case { 60.0, 8.0, 120.0 } })
    {
        SCOPED_TRACE(c.bpm);
        const Tempo t = clicksAt(c.bpm, c.seconds);
        ASSERT_TRUE(t.found);
        EXPECT_NEAR(t.bpm, c.expected, 0.01 * c.expected);
        EXPECT_GE(t.bpm, 70.0);
        EXPECT_LE(t.bpm, 180.0);
    }
}

TEST(EstimateTempo, DoubleAndHalfTempoCorrections)
{
    // Flux says 140; the strong onsets fall on every second beat only: the period doubles to 70.
    const Tempo slower = crafted(140.0, every(60.0 / 70.0, 8.0), 8.0);
    ASSERT_TRUE(slower.found);
    EXPECT_NEAR(slower.bpm, 70.0, 0.7);

    // Flux says 80; onsets also fall half-way between the beats: the period halves to 160.
    const Tempo faster = crafted(80.0, every(60.0 / 160.0, 6.0), 6.0);
    ASSERT_TRUE(faster.found);
    EXPECT_NEAR(faster.bpm, 160.0, 1.6);
}

TEST(EstimateTempo, OnsetsAfterSixtySecondsAreIgnoredButTheLengthCounts)
{
    const Tempo t = clicksAt(120.0, 64.0);
    ASSERT_TRUE(t.found);
    // 64 s at 120 bpm are 128 beats; a count that stopped at 60 s would give 120.
    EXPECT_DOUBLE_EQ(t.beats, 128.0);
    EXPECT_DOUBLE_EQ(t.bpm, 120.0);
}

TEST(FitGrid, RefinesPeriodAndPhaseByWeightedLeastSquares)
{
    const std::vector<double> times = every(0.5, 8.0, 0.1);
    const std::vector<double> weights(times.size(), 1.0);
    // The starting grid is slightly off: its line for the last time lies at 0.12 + 15 * 0.502 =
    // 7.65 s instead of 7.6, still near enough for each time to find its own line.
    const GridFit fit = fitGrid(times, weights, 0.502, 0.12);
    EXPECT_NEAR(fit.period, 0.5, 1e-9);
    // Phases half a beat apart are accepted as equal. Adding 10, a multiple of 0.25, keeps the
    // operand positive, because fmod takes the sign of its first argument.
    EXPECT_NEAR(std::fmod(fit.phase - 0.1 + 10.0, 0.25), 0.0, 1e-9);
    EXPECT_EQ(fit.count, (int32_t) times.size());
    EXPECT_DOUBLE_EQ(fit.score, (double) times.size());
    EXPECT_DOUBLE_EQ(fit.totalWeight, (double) times.size());
}

TEST(FitGrid, DegenerateFitsKeepTheGrid)
{
    struct Case { const char* name; std::vector<double> times; double period; };
    const Case cases[] = {
        { "no times", {}, 0.5 },
        { "two on the grid", { 0.0, 0.5 }, 0.5 },
        { "span under two half-beats", { 0.0, 0.001, 0.25 }, 0.5 },
        { "slope too different", { 0.0, 0.6, 1.2, 1.8 }, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each list is too small, too short or too far from the given period to refine it, so
        // period and phase must come back exactly as passed in. In the last case the times are 0.6
        // apart against a period of 0.5.
        const GridFit fit = fitGrid(c.times, std::vector<double>(c.times.size(), 1.0), c.period, 0.0);
        EXPECT_EQ(fit.period, c.period);
        EXPECT_EQ(fit.phase, 0.0);
    }
}
