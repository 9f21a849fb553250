/*
 * Tests the drive from its parts up to the full effect: the halfband filters, the shaping curves
 * with their averaged forms, and the processed signal's level, tone, type change and aliasing.
 * Signal tests run a prepared drive through the drive helper and compare RMS levels or single
 * tones, skipping the start of the output so that filters and smoothed values have settled. Tests
 * that depend on state carried between calls reuse one Drive.
 */
#include "engine/fx/Drive.h"
#include "engine/fx/FxMath.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

using mvx::fx::Drive;
using mvx::fx::HalfbandCoefs;
using namespace mvx::test;

namespace
{
constexpr double kRate = 48000.0;

// Runs a mono signal through both channels of a prepared drive in 32-sample chunks.
std::vector<float> drive(Drive& d, std::vector<float> x, float type, float amount, float tone, float mix)
{
    // Both channels get the same input and only the left one is returned. The length has to be a
    // multiple of 32, because each call to process takes a full chunk.
    std::vector<float> r = x;
    const float smooth = (float) (1.0 - std::exp(-32.0 / (0.02 * kRate)));
    for (size_t i = 0; i < x.size(); i += 32)
        d.process(x.data() + i, r.data() + i, 32, type, amount, tone, mix, smooth);
    return x;
}

// Gaussian noise kept below 8 kHz, so the halfband filters' band limit does not remove power.
std::vector<float> bandNoise(size_t n, double level)
{
    auto v = gaussianNoise(n, 1.0);
    mvx::fx::Svf lp;
    lp.setup(8000.0, kRate);
    float hi;
    for (auto& s : v)
        s = lp.step(s, hi);
    // Scaled after filtering, since the low-pass removes part of the noise's power.
    const double scale = level / rmsOf(v);
    for (auto& s : v)
        s = (float) (s * scale);
    return v;
}
} // namespace

TEST(DriveHalfband, TransitionBandsAt48kReachTheAttenuation)
{
    // 0.4535 * 48000 is 21768, so the 20 kHz limit applies. The steps run at 2, 4 and 8 times the
    // rate, and the transition widens with each: 0.5 - 40000 / 96000 = 0.0833 for the first,
    // 0.3958 for the third.
    const double fc = std::min(0.4535 * kRate, 20000.0);
    const double expected[3] = { 0.0833, 0.2917, 0.3958 };
    Drive d;
    d.prepare(kRate);
    for (int step = 0; step < 3; ++step)
    {
        SCOPED_TRACE(step);
        const double tb = 0.5 - 2.0 * fc / (kRate * (2 << step));
        EXPECT_NEAR(tb, expected[step], 1e-4);
        const auto h = HalfbandCoefs::design(tb, 125.0);
        EXPECT_GE(h.attenuationDb, 125.0);
        EXPECT_GE(h.count, 1);
        EXPECT_LE(h.count, 16);
        EXPECT_EQ(d.stages[step].coefs.count, h.count);
        // Looks at a second group of stages, indices 9 to 11, so that a group left without
        // coefficients is noticed.
        EXPECT_EQ(d.stages[6 + 3 + step].coefs.count, h.count);
        for (int j = 1; j < h.count; ++j)
            EXPECT_GT(h.coefs[j], h.coefs[j - 1]);   // ascending all-pass coefficients in 0..1
        EXPECT_GT(h.coefs[0], 0.0f);
        EXPECT_LT(h.coefs[h.count - 1], 1.0f);
    }
    // a narrower transition needs more coefficients
    EXPECT_GT(HalfbandCoefs::design(0.02, 125.0).count, HalfbandCoefs::design(0.3, 125.0).count);
}

TEST(DriveStage, MixZeroIsFlatTo18kHz)
{
    for (double hz : { 50.0, 1000.0, 10000.0, 18000.0 })
    {
        SCOPED_TRACE(hz);
        Drive d;
        d.prepare(kRate);
        const auto in = sineWave(hz, 0.5, 9600);
        const auto out = drive(d, in, 2.0f, 24.0f, 0.0f, 0.0f);
        // Only levels are compared, so a delay or phase shift in the path does not matter; a loss
        // of treble does.
        EXPECT_NEAR(toDb(rmsOf(out, 4800, 9600) / rmsOf(in, 4800, 9600)), 0.0, 0.1);
    }
}

TEST(DriveStage, TapeOfSilenceIsSilence)
{
    EXPECT_NEAR(Drive::curve(0, 0.0), 0.0, 1e-15);
    // Equal arguments are the case where an average taken as a difference quotient would divide by
    // zero.
    EXPECT_NEAR(Drive::curveAdaa(0, 0.0, 0.0), 0.0, 1e-15);
    Drive d;
    d.prepare(kRate);
    // The highest amount used in these tests would bring out even a small constant offset of the
    // curve.
    const auto out = drive(d, std::vector<float>(4800, 0.0f), 0.0f, 36.0f, 1.0f, 1.0f);
    for (float v : out)
        ASSERT_LT(std::abs(v), 1e-9f);
}

TEST(DriveStage, NoiseKeepsItsLevelAtEveryAmount)
{
    // This level is -18 dB RMS. The drive has to make up for its own gain, within 1 dB, for each
    // type and amount.
    const auto in = bandNoise(48000, 0.12589254117941673);
    for (int type = 0; type < 4; ++type)
        for (float amount : { 0.0f, 12.0f, 24.0f, 36.0f })
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " amount " << amount);
            Drive d;
            d.prepare(kRate);
            const auto out = drive(d, in, (float) type, amount, 0.0f, 1.0f);
            EXPECT_NEAR(toDb(rmsOf(out, 9600, 48000) / rmsOf(in, 9600, 48000)), 0.0, 1.0);
        }
}

TEST(DriveStage, ToneTiltsNineDecibelsAbove2kHz)
{
    struct Case
    {
        float tone;
        double hz;
        double db;
        double tolerance;
    };
    const Case cases[] = {
        { 1.0f, 12000.0, 9.0, 1.0 }, { -1.0f, 12000.0, -9.0, 1.0 },
        { 1.0f, 100.0, 0.0, 0.3 },   { -1.0f, 100.0, 0.0, 0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "tone " << c.tone << " at " << c.hz);
        // Dividing by an otherwise equal drive with tone 0 cancels the gain of the curve and the
        // filters, leaving the tilt alone. The input is kept at 0.01 so that the shaping stays
        // nearly linear.
        Drive flat, tilted;
        flat.prepare(kRate);
        tilted.prepare(kRate);
        const auto in = sineWave(c.hz, 0.01, 19200);
        const auto a = drive(flat, in, 1.0f, 0.0f, 0.0f, 1.0f);
        const auto b = drive(tilted, in, 1.0f, 0.0f, c.tone, 1.0f);
        EXPECT_NEAR(toDb(rmsOf(b, 9600, 19200) / rmsOf(a, 9600, 19200)), c.db, c.tolerance);
    }
}

TEST(DriveCurves, TableAveragesMatchTheCurve)
{
    for (int type : { 1, 3 })
    {
        SCOPED_TRACE(type);
        const auto& t = Drive::tableFor(type);
        EXPECT_EQ(t.count, type == 1 ? 1536 : 10240);
        // With both arguments equal the average is the curve itself; outside the table the value
        // at its end is expected.
        for (double x : { -30.0, -2.3, -0.01, 0.0, 0.7, 5.5, 200.0 })
            EXPECT_NEAR(t.avg(x, x), Drive::curve(type, std::clamp(x, -t.xMax, t.xMax)), 1e-6) << x;
        // across several segments: the mean of the curve by direct integration
        const double a = -0.4, b = 1.3;
        // Midpoint rule over 20000 steps, an independent reference for the table's stored
        // integrals.
        double sum = 0.0;
        const int steps = 20000;
        for (int i = 0; i < steps; ++i)
            sum += Drive::curve(type, a + (b - a) * (i + 0.5) / steps);
        EXPECT_NEAR(t.avg(b, a), sum / steps, 1e-6);
        // Two almost equal arguments, where subtracting nearly identical integrals would lose its
        // precision.
        EXPECT_NEAR(t.avg(0.1 + 1e-9, 0.1), Drive::curve(type, 0.1), 1e-6);
        // beyond the table the average follows the end slope
        EXPECT_NEAR(t.avg(500.0, 400.0), t.values.back(), 1e-12);
    }
    EXPECT_NEAR(Drive::curveAdaa(2, 0.5, 0.5), 0.5, 1e-12);   // clip midpoint branch
    // Both arguments lie above the clip level, so the average is exactly the ceiling.
    EXPECT_NEAR(Drive::curveAdaa(2, 3.0, 2.0), 1.0, 1e-12);
}

TEST(DriveStage, TypeChangeCrossfadesOver10ms)
{
    Drive d;
    d.prepare(kRate);
    auto in = sineWave(300.0, 0.5, 9600);
    drive(d, std::vector<float>(in.begin(), in.begin() + 4800), 0.0f, 18.0f, 0.0f, 1.0f);
    // Nothing is fading after 100 ms of one type, so the fade seen below comes from the change
    // alone.
    EXPECT_EQ(d.typeFade, 0.0f);
    std::vector<float> chunk(in.begin() + 4800, in.begin() + 4800 + 32);
    drive(d, chunk, 3.0f, 18.0f, 0.0f, 1.0f);
    EXPECT_EQ(d.type, 3);
    EXPECT_EQ(d.previousType, 0);
    EXPECT_GT(d.typeFade, 0.0f);
    // 32 of 480 samples of the fade have passed
    EXPECT_NEAR(d.typeFade, 1.0f - 32.0f / 480.0f, 1e-3f);
    // 32 + 448 samples complete the 480 of the fade, but rounding may leave a tiny rest; the next
    // chunk must end at exactly 0.
    drive(d, std::vector<float>(448, 0.1f), 3.0f, 18.0f, 0.0f, 1.0f);
    EXPECT_LT(d.typeFade, 1e-4f);
    drive(d, std::vector<float>(32, 0.1f), 3.0f, 18.0f, 0.0f, 1.0f);
    EXPECT_EQ(d.typeFade, 0.0f);
}

TEST(DriveStage, HardClipOfAHighToneKeepsAliasesDown)
{
    // 9 kHz clipped hard: its 5th harmonic (45 kHz) would fold to 3 kHz without the 8x chain
    Drive d;
    d.prepare(kRate);
    const auto in = sineWave(9000.0, 0.5, 48000);
    const auto out = drive(d, in, 2.0f, 30.0f, 0.0f, 1.0f);
    // 38400 samples hold whole cycles of 3, 9 and 12 kHz, so the tones do not leak into each
    // other's measurement.
    const double fundamental = toneAmplitude(out, 9600, 48000, 9000.0, kRate);
    // Guards the ratios below: an almost silent output would make them meaningless.
    EXPECT_GT(fundamental, 0.05);
    for (double alias : { 3000.0, 12000.0 })   // 45 and 36 kHz folded
        EXPECT_LT(toDb(toneAmplitude(out, 9600, 48000, alias, kRate) / fundamental), -70.0) << alias;
}
