/*
 * Tests the building blocks of the drum recipes against values worked out independently. Filter
 * designs are compared with a second copy of the formulas, and oscillators and noise with single
 * frames computed by hand. The finishing step and the dense cloud are judged by their lengths,
 * levels and repeatability. Edge cases run throughout: frequencies out of range, zero times,
 * starts beyond the buffer, and silent or empty input.
 */
#include "factory/DrumTools.h"
#include "factory/Rng.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx::factory;
using mvx::factory::dsp::Biquad;

namespace
{
// The cookbook written out again, at 48000 Hz.
struct Coeffs
{
    double b0, b1, b2, a1, a2;
};
// Each result is already divided by the leading denominator term, 1 + al or, for the peak, 1 + al
// / a, so just five numbers remain. A kind other than hp, lp or bp ends up as the peak filter, the
// only one that uses gainDb.
Coeffs cookbook(const char* kind, double f, double q, double gainDb = 0)
{
    const double w = 2 * M_PI * f / 48000, c = std::cos(w), al = std::sin(w) / (2 * q);
    // As a std::string the kind is compared by its text; comparing the char pointers would compare
    // addresses.
    const std::string k = kind;
    if (k == "hp")
        return { (1 + c) / 2 / (1 + al), -(1 + c) / (1 + al), (1 + c) / 2 / (1 + al), -2 * c / (1 + al), (1 - al) / (1 + al) };
    if (k == "lp")
        return { (1 - c) / 2 / (1 + al), (1 - c) / (1 + al), (1 - c) / 2 / (1 + al), -2 * c / (1 + al), (1 - al) / (1 + al) };
    if (k == "bp")
        return { al / (1 + al), 0, -al / (1 + al), -2 * c / (1 + al), (1 - al) / (1 + al) };
    // The divisor is 40 because the gain at the centre is a squared: 2 dB gives a = 1.122, and
    // 1.122 * 1.122 = 1.259 is 2 dB again.
    const double a = std::pow(10, gainDb / 40);
    return { (1 + al * a) / (1 + al / a), -2 * c / (1 + al / a), (1 - al * a) / (1 + al / a), -2 * c / (1 + al / a),
             (1 - al / a) / (1 + al / a) };
}
} // namespace

TEST(DrumTools, BiquadDesignsMatchTheCookbook)
{
    struct Case
    {
        const char* name;
        Biquad got;
        Coeffs want;
    };
    const Case cases[] = {
        { "hp 1500", Biquad::highPass(1500, 0.7), cookbook("hp", 1500, 0.7) },
        { "lp 4500", Biquad::lowPass(4500, 0.7), cookbook("lp", 4500, 0.7) },
        { "bp 1800", Biquad::bandPass(1800, 0.8), cookbook("bp", 1800, 0.8) },
        { "pk 5600", Biquad::peak(5600, 1.0, 2.0), cookbook("pk", 5600, 1.0, 2.0) },
        { "hp above Nyquist is held at 23520", Biquad::highPass(30000, 0.7), cookbook("hp", 23520, 0.7) },
        // a recipe that computes a negative or absurd cut-off still gets a stable section
        { "hp -350 is held at 10", Biquad::highPass(-350, 0.7), cookbook("hp", 10, 0.7) },
        { "lp NaN is held at 10", Biquad::lowPass(std::nan(""), 0.7), cookbook("lp", 10, 0.7) },
        // metal2's 25 Hz high-pass and the riser's 18 Hz one, as listed
        { "hp 25", Biquad::highPass(25, 0.7071), { 0.9976886516146345, -1.995377303229269, 0.9976886516146345,
                                                   -1.9953719609930047, 0.995382645465533 } },
        { "hp 18", Biquad::highPass(18, 0.7071), { 0.9983352901150762, -1.9966705802301523, 0.9983352901150762,
                                                   -1.9966678090222958, 0.9966733514380087 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.got.b0, c.want.b0, 1e-14);
        EXPECT_NEAR(c.got.b1, c.want.b1, 1e-14);
        EXPECT_NEAR(c.got.b2, c.want.b2, 1e-14);
        EXPECT_NEAR(c.got.a1, c.want.a1, 1e-14);
        EXPECT_NEAR(c.got.a2, c.want.a2, 1e-14);
        // The filter memory has to start at zero, or the first output frames would depend on more
        // than the input.
        EXPECT_EQ(c.got.x1, 0.0);
        EXPECT_EQ(c.got.y1, 0.0);
    }
}

TEST(DrumTools, SweepSkipsFramesAboveTheCeilingButKeepsItsPhase)
{
    std::vector<double> x(100, 0.0);
    // The first ten frames ask for 22 kHz, which is above the ceiling, and from frame 10 on the
    // sweep runs at 1 kHz.
    dsp::addSweep(x, 1.0, [](double t) { return t < 10 / 48000.0 ? 22000.0 : 1000.0; }, 0.0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(x[(size_t) i], 0.0);
    // Ten silent frames still move the phase by 10 * 22000 / 48000 = 4.583 turns. The remaining
    // 0.583 turn makes frame 10 about -0.5; a phase that stood still would give 0.
    double phi = 10 * 2 * M_PI * 22000 / 48000;
    while (phi > 2 * M_PI)
        phi -= 2 * M_PI;  // the sweep subtracts once per frame; 22 kHz never needs more
    EXPECT_NEAR(x[10], std::sin(phi), 1e-12);
}

TEST(DrumTools, DampedAndNoiseEdgeCases)
{
    std::vector<double> x(64, 0.0);
    // None of these calls may write anything: the first frequency is too high, the second level is
    // 0, and the last two start at frame 64, just past the end of the buffer.
    dsp::addDamped(x, 21600, 1.0, 0.1, 0.0);
    dsp::addDamped(x, 1000, 0.0, 0.1, 0.0);
    dsp::addDamped(x, 1000, 1.0, 0.1, 0.0, 64);
    addNoise(x, 5, 1.0, 0.1, 0.0, {}, 64);
    for (double v : x)
        ASSERT_EQ(v, 0.0);

    // A decay time of 0 means no decay rather than a division by zero: 30 frames after the start
    // the sine still has its full 0.5 amplitude.
    dsp::addDamped(x, 1000, 0.5, 0.0, 0.25, 10);
    EXPECT_EQ(x[9], 0.0);
    EXPECT_NEAR(x[10], 0.5 * std::sin(0.25), 1e-12);
    EXPECT_NEAR(x[40], 0.5 * std::sin(0.25 + 30 * 2 * M_PI * 1000 / 48000), 1e-9);

    // attack 0 still means one frame: the first noise frame is 0, the second at full level
    std::vector<double> n(4, 0.0);
    addNoise(n, 9, 1.0, 1.0, 0.0, {});
    dsp::Rng rng(9);
    // The noise generator is advanced for frame 0 as well, although the attack silences it, so the
    // first value is thrown away to line up with n[1].
    rng.next();
    EXPECT_EQ(n[0], 0.0);
    EXPECT_DOUBLE_EQ(n[1], rng.next() * std::exp(-1.0 / 48000.0));
}

TEST(DrumTools, FinishDrum3TrimsAfterTheLastLoudFrame)
{
    // a doublet at frames 99..100: after the high-pass nothing above -78 dB follows frame 100
    std::vector<double> x(48000, 0.0);
    x[99] = -1.0;
    x[100] = 1.0;
    const auto y = finishDrum3(x, 0.7, 10);
    // Frames 0 to 100 are kept and 576 more, 12 ms at 48 kHz, follow: 101 + 576 = 677.
    EXPECT_EQ(y.size(), 677u);
    EXPECT_EQ(y.front(), 0.0);
    EXPECT_EQ(y.back(), 0.0);
    double peak = 0;
    for (double v : y)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.7, 1e-12);

    EXPECT_TRUE(finishDrum3({}, 0.8, 100).empty());
    const auto silent = finishDrum3(std::vector<double>(2000, 0.0), 0.8, 100);
    // With no loud frame at all, the cut is made as if frame 0 were the last one: 1 + 576. Empty
    // input stays empty.
    EXPECT_EQ(silent.size(), 577u);
}

TEST(DrumTools, DenseCloudIsDeterministicAndDecays)
{
    const auto a = dense(77, 60, 4000, 0.05, 0.6, 0.5, 7000, 0.7);
    const auto b = dense(77, 60, 4000, 0.05, 0.6, 0.5, 7000, 0.7);
    const auto c = dense(78, 60, 4000, 0.05, 0.6, 0.5, 7000, 0.7);
    // 0.6 s at 48 kHz.
    ASSERT_EQ(a.size(), 28800u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Energy of two windows of 2400 frames, the later one ending at 28399, just inside the cloud.
    // A factor of 1000 is a fall of 30 dB.
    double early = 0, late = 0;
    for (size_t i = 0; i < 2400; ++i)
    {
        early += a[i] * a[i];
        late += a[26000 + i] * a[26000 + i];
    }
    EXPECT_GT(early, 1000 * late);
}
