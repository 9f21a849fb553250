/*
 * Checks the fingerprint of generated buffers: band levels, length, envelope times and the values
 * carried over from a Report. Some tests pass the report that analyse gives for the same buffer;
 * others fill one by hand or leave it at its defaults, to reach limits and fallbacks. Expected
 * numbers follow from the signal's formula, so changing a tone, ramp or rate means working them
 * out again.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::analysis;
using mvx::testing::monoBuffer;
using mvx::testing::sine;

TEST(Fingerprint, SineAtOneKilohertzFillsBandFour)
{
    const SampleBuffer b = monoBuffer(sine(1000.0, 2.0, 48000.0, 0.5));
    const Fingerprint fp = fingerprint(b, analyse(b));
    EXPECT_GT(fp.bands[4], -0.1f);
    EXPECT_LE(fp.bands[4], 0.0f);
    // Bands 3 and 5, next to the tone's own, are left out, so the test sets no limit on what
    // spills into them.
    for (int k : { 0, 1, 2, 6, 7 })
        EXPECT_LT(fp.bands[(size_t) k], -40.0f) << "band " << k;
    EXPECT_EQ(fp.kind, (int32_t) SampleKind::note);
    // 69 + 12 * log2(1000 / 440) = 83.2, which rounds to key 83.
    EXPECT_EQ(fp.rootKey, 83);
    EXPECT_NEAR(fp.seconds, 2.0f, 1e-4f);
    EXPECT_FLOAT_EQ(fp.attackMs, 0.0f);    // full level from the start
    EXPECT_NEAR(fp.decayMs, 2000.0f, 1.0f);   // never falls: runs to the end
}

TEST(Fingerprint, BandBinsFollowTheRate)
{
    struct Case { double rate; int band; int first, end; };
    // The numbers fit a 4096-point transform and octaves centred on 1 kHz for band 4. At 44.1 kHz
    // a bin is 10.77 Hz wide, so the edges at 707 and 1414 Hz fall at 65.7 and 131.3 and round up
    // to 66 and 132. At 8 kHz band 7 would start at bin 2897, past the end at 2048, and so holds
    // nothing.
    for (const auto& c : { Case { 48000.0, 0, 4, 8 }, Case { 48000.0, 7, 483, 966 }, Case { 8000.0, 7, 2897, 2048 },
                           Case { 44100.0, 4, 66, 132 } })
    {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.band);
        const auto bins = detail::octaveBandBins(c.band, c.rate);
        EXPECT_EQ(bins.first, c.first);
        EXPECT_EQ(bins.end, c.end);
    }
    // At 8 kHz band 7 lies above the spectrum and reads -60 dB.
    const SampleBuffer low = monoBuffer(mvx::testing::noise(1.0, 8000.0), 8000.0);
    EXPECT_FLOAT_EQ(fingerprint(low, analyse(low)).bands[7], -60.0f);
}

TEST(Fingerprint, EmptyAndSilentBuffersKeepEqualShares)
{
    Report r;
    // Out of range on purpose: kind 9 falls back to 0, key 130 is held at 127 and a NaN loudness
    // becomes -120.
    r.kind = 9;
    r.pitch.found = true;
    r.pitch.rootKey = 130;
    r.tempo.found = true;
    r.tempo.bpm = 128.0;
    r.loudness = NAN;
    const Fingerprint empty = fingerprint(SampleBuffer(), r);
    EXPECT_EQ(empty.kind, 0);
    EXPECT_EQ(empty.rootKey, 127);
    EXPECT_FLOAT_EQ(empty.bpm, 128.0f);
    EXPECT_FLOAT_EQ(empty.loudness, -120.0f);
    EXPECT_EQ(empty.seconds, 0.0f);
    // With no energy to divide, each of the eight bands gets an equal share: 10 * log10(1 / 8) =
    // -9.0309 dB.
    for (float band : empty.bands)
        EXPECT_FLOAT_EQ(band, -9.0309f);

    Report quiet;
    quiet.loudness = 40.0f;
    const Fingerprint silent = fingerprint(monoBuffer(std::vector<float>(24000, 0.0f)), quiet);
    EXPECT_FLOAT_EQ(silent.seconds, 0.5f);   // trim end 0: the whole buffer
    EXPECT_EQ(silent.rootKey, -1);
    EXPECT_FLOAT_EQ(silent.loudness, 24.0f);
    EXPECT_EQ(silent.attackMs, 0.0f);
    EXPECT_EQ(silent.decayMs, 0.0f);
    for (float band : silent.bands)
        EXPECT_FLOAT_EQ(band, -9.0309f);
}

TEST(Fingerprint, EnvelopeTimesAndLongSamples)
{
    // 50 ms linear rise, then an exponential fall to 10 % after about 230 ms.
    std::vector<float> x(48000, 0.0f);
    for (int i = 0; i < 48000; ++i)
    {
        const double t = i / 48000.0;
        // The fall reaches a tenth of the peak after 0.1 * ln 10 = 0.230 s, counted from the peak
        // at 50 ms.
        const double env = t < 0.05 ? t / 0.05 : std::exp(-(t - 0.05) / 0.1);
        x[(size_t) i] = (float) (env * std::sin(2 * M_PI * 500.0 * t));
    }
    Report r;
    const Fingerprint fp = fingerprint(monoBuffer(x), r);
    EXPECT_NEAR(fp.attackMs, 40.0f, 2.5f);   // 10 % to 90 % of a 50 ms ramp
    EXPECT_NEAR(fp.decayMs, 230.0f, 5.0f);

    const SampleBuffer minute = monoBuffer(sine(250.0, 60.0, 48000.0, 0.5));
    const Fingerprint longFp = fingerprint(minute, r);
    EXPECT_NEAR(longFp.seconds, 60.0f, 1e-3f);
    EXPECT_NEAR(longFp.decayMs, 30000.0f, 2.0f);   // the envelope covers the first 30 s
    EXPECT_GT(longFp.bands[2], -0.1f);

    // The trim range is where the fingerprint looks; rates outside the range read as 48 kHz.
    r.trim = { 24000, 0 };
    // The start skips 24000 frames, or 0.5 s, and an end of 0 means the end of the buffer: 60 -
    // 0.5 = 59.5 s.
    EXPECT_NEAR(fingerprint(minute, r).seconds, 59.5f, 1e-3f);
    SampleBuffer odd = monoBuffer(sine(1000.0, 1.0), 0.0);
    EXPECT_GT(fingerprint(odd, Report()).bands[4], -0.1f);
    odd.sampleRate = 2.0e6;
    EXPECT_GT(fingerprint(odd, Report()).bands[4], -0.1f);

    // Just 100 frames, far fewer than one transform takes; the levels may be anything but NaN or
    // infinite.
    const Fingerprint tiny = fingerprint(monoBuffer(sine(1000.0, 100.0 / 48000.0)), Report());
    for (float band : tiny.bands)
        EXPECT_TRUE(std::isfinite(band));
}
