/*
 * Tests the compressor's static curve on its own, then its behaviour over time by running whole
 * buffers through process and watching the envelope, which holds the current gain reduction in dB.
 * The helper works in place, so tests that compare with the input keep a copy first.
 */
#include "engine/fx/Compressor.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>

using mvx::fx::Compressor;
using namespace mvx::test;

namespace
{
// Feeds fixed chunks of 32 samples, so both buffers must have the same length, a multiple of 32.
// The envelope is recorded once per chunk, after it was processed.
void runComp(Compressor& c, std::vector<float>& l, std::vector<float>& r, const Compressor::Settings& s,
             std::vector<float>* envelope = nullptr)
{
    // One-pole coefficient for a 20 ms time constant at one update per chunk, about 0.033 at 48
    // kHz.
    const float smooth = (float) (1.0 - std::exp(-32.0 / (0.02 * c.sampleRate)));
    for (size_t i = 0; i < l.size(); i += 32)
    {
        c.process(l.data() + i, r.data() + i, 32, s, smooth);
        if (envelope)
            envelope->push_back(c.envelope);
    }
}
} // namespace

TEST(Compressor, KneeCurve)
{
    struct Case
    {
        float level, threshold, ratio, reduction;
    };
    // The fourth row sits inside the knee, where the reduction is (1 - 1 / ratio) * (over + 3)^2 /
    // 12: at the threshold, 0.75 * 9 / 12 = 0.5625 dB.
    const Case cases[] = {
        { -23.0f, -20.0f, 4.0f, 0.0f },                 // knee starts 3 dB below
        { -17.0f, -20.0f, 4.0f, 3.0f - 3.0f / 4.0f },   // and ends at threshold + 3 / ratio
        { -10.0f, -20.0f, 4.0f, 7.5f },                 // above: threshold + over / ratio
        { -20.0f, -20.0f, 4.0f, 0.75f * 9.0f / 12.0f },
        { 0.0f, -20.0f, 1.0f, 0.0f },                   // ratio 1 never reduces
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(Compressor::neededReduction(c.level, c.threshold, c.ratio), c.reduction, 1e-5f);
    }
}

TEST(Compressor, RatioOneAppliesMakeUpOnly)
{
    Compressor c;
    c.prepare(48000.0);
    auto l = gaussianNoise(4800, 0.5), r = gaussianNoise(4800, 0.5, 99);
    const auto inL = l;
    runComp(c, l, r, { -40.0f, 1.0f, 1.0f, 100.0f, 6.0f, 1.0f });
    const float g = std::pow(10.0f, 6.0f / 20.0f);
    // Checked from the first sample on, so the make-up gain of about 1.995 may not glide in after
    // prepare.
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_NEAR(l[i], inL[i] * g, 1e-5f);
    EXPECT_LT(c.envelope, 1e-4f);
}

TEST(Compressor, ClickIsHeld20msThenReleasedWith80ms)
{
    Compressor c;
    c.prepare(48000.0);
    std::vector<float> l(48000, 0.0f), r(48000, 0.0f);
    l[0] = 1.0f;
    std::vector<float> env;
    runComp(c, l, r, { -20.0f, 20.0f, 0.1f, 100.0f, 0.0f, 1.0f }, &env);
    const float need = Compressor::neededReduction(0.0f, -20.0f, 20.0f);
    // chunk k ends at sample 32 (k + 1); the hold lasts 960 samples = 30 chunks
    EXPECT_NEAR(env[28], need, need * 0.01f);
    // Chunk 149 ends at sample 4800, one release time constant of 3840 samples after the hold.
    const size_t tauChunk = (960 + 3840) / 32 - 1;
    EXPECT_NEAR(env[tauChunk], need * std::exp(-1.0f), need * 0.03f);
    EXPECT_NEAR(env[600], need * std::exp(-(19232.0f - 960.0f) / 3840.0f), need * 0.002f);
}

TEST(Compressor, MixZeroLeavesTheSignalButStillReads)
{
    Compressor c;
    c.prepare(48000.0);
    auto l = sineWave(500.0, 0.9, 4800), r = l;
    const auto in = l;
    runComp(c, l, r, { -30.0f, 8.0f, 1.0f, 100.0f, 12.0f, 0.0f });
    // Exact equality: the 12 dB of make-up must not leak into the dry signal.
    EXPECT_EQ(l, in);
    EXPECT_GT(c.envelope, 10.0f);
}
