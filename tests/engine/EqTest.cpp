/*
 * Tests the equaliser at two levels: the coefficients of a single band, and the three-band stage
 * running on audio. The band tests never filter a signal; they work out the response from the
 * coefficients and compare it with known gains. The stage tests process buffers in place in blocks
 * of 32, so they keep a copy of the input to compare with. The glide test uses both, taking its
 * expected level from a separately designed band.
 */
#include "engine/fx/Eq.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>
#include <complex>

using mvx::fx::Eq;
using mvx::fx::EqStage;
using namespace mvx::test;

namespace
{
double responseDb(const Eq& e, double hz, double rate)
{
    // This is z^-1 on the unit circle. At 0 Hz it is 1, so the gain there is (b0 + b1 + b2) / (1 +
    // a1 + a2).
    const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.14159265358979323846 * hz / rate);
    const auto num = e.b0 + e.b1 * z1 + e.b2 * z1 * z1;
    const auto den = 1.0 + e.a1 * z1 + e.a2 * z1 * z1;
    return 20.0 * std::log10(std::abs(num / den));
}

void runEq(EqStage& eq, std::vector<float>& l, std::vector<float>& r, const float (&g)[3], const float (&f)[3], float q)
{
    // One-pole step per block for a 20 ms time constant: at 48 kHz 1 - exp(-32 / 960) is about
    // 0.033. The buffer length must be a multiple of 32, since full blocks are processed
    // throughout.
    const float smooth = (float) (1.0 - std::exp(-32.0 / (0.02 * eq.sampleRate)));
    for (size_t i = 0; i < l.size(); i += 32)
        eq.process(l.data() + i, r.data() + i, 32, g, f, q, smooth);
}
} // namespace

TEST(Eq, DesignsMatchTheAnaloguePrototypes)
{
    struct Case
    {
        const char* name;
        int type;
        double freq, q, gainDb, rate, probeHz, expectDb, tolerance;
    };
    const Case cases[] = {
        { "low shelf +18 at 120 Hz: DC", 0, 120.0, 0.7071067811865476, 18.0, 48000.0, 0.0, 18.0, 0.01 },
        { "low shelf +18 at 120 Hz: 10 kHz", 0, 120.0, 0.7071067811865476, 18.0, 48000.0, 10000.0, 0.0, 0.1 },
        { "high shelf -12 at 4 kHz: 20 kHz", 2, 4000.0, 0.7071067811865476, -12.0, 48000.0, 20000.0, -12.0, 0.5 },
        { "high shelf -12 at 4 kHz: DC", 2, 4000.0, 0.7071067811865476, -12.0, 48000.0, 0.0, 0.0, 0.01 },
        { "peak +12 at 1 kHz: centre", 1, 1000.0, 0.9, 12.0, 48000.0, 1000.0, 12.0, 0.1 },
        { "peak near Nyquist keeps its gain", 1, 8000.0, 8.0, 12.0, 44100.0, 8000.0, 12.0, 0.5 },
        // the analogue peak at 8.5 kHz: 6.15 dB
        { "peak Q 8 near Nyquist keeps its width", 1, 8000.0, 8.0, 12.0, 44100.0, 8500.0, 6.15, 0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Eq e;
        e.design(c.type, c.freq, c.q, c.gainDb, c.rate);
        EXPECT_NEAR(responseDb(e, c.probeHz, c.rate), c.expectDb, c.tolerance);
    }
    Eq flat;
    flat.design(1, 1000.0, 1.0, 0.0, 48000.0);
    // Compared exactly: a numerator that merely cancels the denominator would also be flat, but
    // its rounding would change samples.
    EXPECT_EQ(flat.b0, 1.0);
    EXPECT_EQ(flat.b1, 0.0);
    EXPECT_EQ(flat.a2, 0.0);
}

TEST(Eq, ZeroGainIsBitExact)
{
    EqStage eq;
    eq.prepare(48000.0);
    auto l = gaussianNoise(4800, 0.3, 7), r = gaussianNoise(4800, 0.3, 8);
    const auto inL = l, inR = r;
    runEq(eq, l, r, { 0.0f, 0.0f, 0.0f }, { 120.0f, 1000.0f, 6000.0f }, 0.9f);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
}

TEST(Eq, GainChangeGlidesWithoutSteps)
{
    EqStage eq;
    eq.prepare(48000.0);
    auto l = sineWave(100.0, 0.5, 9600), r = l;
    const auto in = l;
    std::vector<float> a(l.begin(), l.begin() + 4800), b = a;
    runEq(eq, a, b, { 0.0f, 0.0f, 0.0f }, { 120.0f, 1000.0f, 6000.0f }, 0.9f);
    std::vector<float> c(l.begin() + 4800, l.end()), d = c;
    runEq(eq, c, d, { 18.0f, 0.0f, 0.0f }, { 120.0f, 1000.0f, 6000.0f }, 0.9f);
    // the 100 Hz sine grows smoothly: no sample-to-sample jump beyond what the sine itself does at +18 dB
    float worst = 0.0f;
    for (size_t i = 1; i < c.size(); ++i)
        worst = std::max(worst, std::abs(c[i] - c[i - 1]));
    // +18 dB is a factor of about 8, so the steepest step is 4 * 2 pi * 100 / 48000 = 0.052; the
    // 1.2 leaves a margin.
    EXPECT_LT(worst, 0.5f * 8.0f * 2.0f * 3.1416f * 100.0f / 48000.0f * 1.2f);
    // after 80 ms the smoothed gain is within 0.4 dB of +18
    Eq settled;
    // Four time constants leave 18 * exp(-4), about 0.3 dB, still to go, hence 17.7. The 100 Hz
    // tone lies near the 120 Hz corner, below the full shelf gain, so the expected level is read
    // from the curve.
    settled.design(0, 120.0, 0.7071067811865476, 17.7, 48000.0);
    EXPECT_NEAR(toDb(rmsOf(c, 3800, 4800) / rmsOf(in, 8600, 9600)), responseDb(settled, 100.0, 48000.0), 0.5);
}
