#include "factory/Partials.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx::factory;

TEST(Partials, AddPartialsFollowsTheDecayingSineFormula)
{
    std::vector<double> buf(4800, 0.0);
    addPartials(buf, 48000.0,
                { { 440.0, 0.5, 0.05, 0.3 }, { 1000.0, 0.2, 0.0, 0.0 }, { 21600.0, 1.0, 0.0, 0.0 },
                  { 300.0, 0.0, 0.0, 0.0 } });
    for (size_t n = 0; n < buf.size(); n += 97)
    {
        const double t = (double) n / 48000.0;
        const double expected = 0.5 * std::exp(-t / 0.05) * std::sin(2 * M_PI * 440 * t + 0.3)
                                + 0.2 * std::sin(2 * M_PI * 1000 * t);
        ASSERT_NEAR(buf[n], expected, 1e-9) << n;
    }
}

TEST(Partials, DecayingPicksTheRateFromItsHighestPartial)
{
    struct Case
    {
        double freq;
        double rate;
    };
    const Case cases[] = { { 6720.0, 16000 }, { 6720.5, 24000 }, { 10080.0, 24000 }, { 13000.0, 32000 },
                           { 15000.0, 48000 }, { 19000.0, 16000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.freq);
        const Out out = decaying({ { 200.0, 1.0, 0.5 }, { c.freq, 0.1, 0.2 } }, 1.0, 2.0, 0.2, 0.8);
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_FALSE(out.stereo);
    }
    // a zero amplitude does not count
    EXPECT_EQ(decaying({ { 200.0, 1.0, 0.5 }, { 15000.0, 0.0, 0.2 } }, 1.0, 2.0, 0.2, 0.8).rate, 16000);
}

TEST(Partials, DecayingStartsAndEndsAtZeroAndPeaksAtItsTarget)
{
    const Out out = decaying({ { 220.0, 1.0, 0.05 }, { 440.0, 0.3, 0.03 } }, 3.0, 3.0, 0.1, 0.6);
    ASSERT_FALSE(out.left.empty());
    EXPECT_EQ(out.left.front(), 0.0);
    EXPECT_EQ(out.left.back(), 0.0);
    double peak = 0;
    for (double v : out.left)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.6, 1e-12);
    // a fast decay is cut well before the 3 s asked for
    EXPECT_LT(out.left.size(), (size_t) (1.5 * out.rate));
}

TEST(Partials, EmptyListGivesTheTailOfSilence)
{
    const Out out = decaying({}, 2.0, 1.0, 0.25, 0.8);
    EXPECT_EQ(out.rate, 16000);
    EXPECT_EQ(out.left.size(), 4001u);
    for (double v : out.left)
        ASSERT_EQ(v, 0.0);
}

TEST(Partials, Decaying2RandomisesPhasesAboveOneKilohertzOnly)
{
    auto render = [](double freq, uint64_t seed) {
        return decaying2({ { freq, 1.0, 0.4 } }, 0.5, 0.1, 0.1, 0.5, 20.0, seed, 12000.0).left;
    };
    // at 1000 Hz the phase is 0 whatever the seed; at 1000.5 Hz it follows the seed
    EXPECT_EQ(render(1000.0, 1), render(1000.0, 2));
    EXPECT_NE(render(1000.5, 1), render(1000.5, 2));
    EXPECT_EQ(render(1000.5, 7), render(1000.5, 7));
}

TEST(Partials, Decaying2NormalisesLoudnessWithAPeakLimit)
{
    const Out out = decaying2({ { 300.0, 1.0, 2.0 } }, 1.0, 1.0, 0.2, 0.4, 20.0, 3, 9000.0);
    const size_t p = (size_t) (0.3 * out.rate);
    double sum = 0;
    for (size_t i = 0; i < p; ++i)
        sum += out.left[i] * out.left[i];
    EXPECT_NEAR(std::sqrt(sum / (double) p), 0.1, 1e-9);
    // a loud level would exceed 0.85 and is held there
    const Out loud = decaying2({ { 300.0, 1.0, 2.0 } }, 1.0, 1.0, 0.2, 4.0, 20.0, 3, 9000.0);
    double peak = 0;
    for (double v : loud.left)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.85, 1e-12);
}
