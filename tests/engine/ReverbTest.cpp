/*
 * Runs a stereo reverb in place over noise, impulses and silence at 48 kHz and checks both its
 * output and its internal line lengths. The tests prepare a fresh Reverb, pass their buffers
 * through it in 32-sample blocks by way of runReverb, then read the samples or the fields
 * lengthNow, intNow, baseLength and morphing. In the settings the first value is the size, the
 * second the decay in seconds, the third the pre-delay in milliseconds and the last the mix.
 */
#include "engine/fx/Reverb.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>

using mvx::fx::Reverb;
using namespace mvx::test;

namespace
{
void runReverb(Reverb& rv, std::vector<float>& l, std::vector<float>& r, const Reverb::Settings& s, size_t from = 0,
               size_t to = 0)
{
    if (to == 0)
        to = l.size();
    // Share of the remaining distance that a 20 ms one-pole smoother covers in 32 samples: at 48
    // kHz 1 - exp(-32 / 960), about 0.033. A shorter last block gets the same value.
    const float smooth = (float) (1.0 - std::exp(-32.0 / (0.02 * rv.rate)));
    for (size_t i = from; i < to; i += 32)
        rv.process(l.data() + i, r.data() + i, (int) std::min<size_t>(32, to - i), s, smooth);
}
} // namespace

TEST(Reverb, MixZeroIsDry)
{
    Reverb rv;
    rv.prepare(48000.0);
    auto l = gaussianNoise(9600, 0.5), r = gaussianNoise(9600, 0.5, 5);
    const auto inL = l, inR = r;
    runReverb(rv, l, r, { 0.5f, 2.0f, 15.0f, 0.5f, 150.0f, 0.0f });
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
}

TEST(Reverb, TwoSecondDecayFallsSixtyDecibelsInTwoSeconds)
{
    Reverb rv;
    rv.prepare(48000.0);
    std::vector<float> l(48000 * 3, 0.0f), r(48000 * 3, 0.0f);
    l[0] = r[0] = 1.0f;
    runReverb(rv, l, r, { 0.5f, 2.0f, 0.0f, 0.0f, 20.0f, 1.0f });
    std::vector<float> sum(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        sum[i] = l[i] * l[i] + r[i] * r[i];
    // Energy of 100 ms (4800 samples) in decibels; the later window ends at 2.4 s, inside the 3 s
    // buffer.
    auto level = [&](double seconds) {
        const size_t a = (size_t) (seconds * 48000.0);
        double s = 0.0;
        for (size_t i = a; i < a + 4800; ++i)
            s += sum[i];
        return 10.0 * std::log10(s);
    };
    const double drop = level(0.3) - level(2.3);
    EXPECT_NEAR(drop, 60.0, 8.0);
}

TEST(Reverb, SizeChangeCrossfadesOver50msWithoutMovingTheLines)
{
    Reverb rv;
    rv.prepare(48000.0);
    auto l = gaussianNoise(48000, 0.3), r = gaussianNoise(48000, 0.3, 9);
    Reverb::Settings s { 0.2f, 2.0f, 10.0f, 0.3f, 100.0f, 0.5f };
    runReverb(rv, l, r, s, 0, 9600);
    const float before = rv.lengthNow[4];
    s.size = 0.9f;
    size_t morphSamples = 0;
    for (size_t i = 9600; i < 48000; i += 32)
    {
        runReverb(rv, l, r, s, i, i + 32);
        if (rv.morphing)
        {
            morphSamples += 32;
            ASSERT_EQ(rv.lengthNow[4], before);   // no sweep: both lengths stay fixed during the fade
        }
    }
    // 50 ms is 2400 samples or 75 blocks; morphing is read only after a block, hence the tolerance
    // of one block.
    EXPECT_NEAR((double) morphSamples, 2400.0, 32.0);
    EXPECT_NEAR(rv.lengthNow[4], rv.baseLength[4] * (0.3f + 1.1f * 0.9f), 1e-3f);
}

TEST(Reverb, LineLengthsFollowTheSize)
{
    Reverb rv;
    rv.prepare(48000.0);
    EXPECT_NEAR(rv.baseLength[0] / 48.0f, 31.5f, 0.6f);
    EXPECT_NEAR(rv.baseLength[15] / 48.0f, 95.5f, 1.0f);
    std::vector<float> l(32, 0.0f), r(32, 0.0f);
    runReverb(rv, l, r, { 0.0f, 2.0f, 0.0f, 0.0f, 20.0f, 1.0f });
    EXPECT_NEAR(rv.lengthNow[2], 0.3f * rv.baseLength[2], 1e-3f);
    // After a reset the new size must hold within one block, with no fade from the old one.
    rv.reset();
    runReverb(rv, l, r, { 1.0f, 2.0f, 0.0f, 0.0f, 20.0f, 1.0f });
    EXPECT_NEAR(rv.lengthNow[2], 1.4f * rv.baseLength[2], 1e-3f);
    EXPECT_EQ(rv.intNow[3], (int) std::lround(1.4f * rv.baseLength[3]));
}

TEST(Reverb, PreDelayDelaysTheOnset)
{
    for (float ms : { 0.0f, 200.0f })
    {
        SCOPED_TRACE(ms);
        Reverb rv;
        rv.prepare(48000.0);
        std::vector<float> l(19200, 0.0f), r(19200, 0.0f);
        l[0] = 1.0f;
        runReverb(rv, l, r, { 0.5f, 2.0f, ms, 0.0f, 20.0f, 1.0f });
        size_t onset = 0;
        while (onset < l.size() && std::abs(l[onset]) < 1e-6f)
            ++onset;
        EXPECT_NEAR((double) onset, ms * 48.0, 1.0);   // the diffusers pass part of the impulse at once
    }
}
