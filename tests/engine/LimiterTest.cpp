/*
 * Feeds known signals through the limiter and checks both the processed samples and its public
 * state, such as blockLength, gain and ceiling. Audio is processed in place and state carries over
 * between calls, so a test copies its input first when it needs to compare, and uses a new Limiter
 * for a new scenario. Most signals go through a helper in 32-sample chunks, while the hold test
 * steps one sample at a time to count exactly.
 */
#include "engine/fx/Limiter.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using mvx::fx::Limiter;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Runs the limiter over a stereo signal in 32-sample chunks; returns the smallest gain of each chunk.
std::vector<float> runChunks(Limiter& lim, std::vector<float>& l, std::vector<float>& r, float ceilingDb, double rate)
{
    std::vector<float> gains;
    // One smoothing step for 32 samples with a 20 ms time constant: at 48 kHz 1 - exp(-32 / 960)
    // is about 0.033. A shorter last chunk uses the same step.
    const float smooth = (float) (1.0 - std::exp(-32.0 / (0.02 * rate)));
    for (size_t i = 0; i < l.size(); i += 32)
    {
        const int n = (int) std::min<size_t>(32, l.size() - i);
        // Starts at 1 for every chunk, so a low gain in one chunk can't show up in the next.
        float g = 1.0f;
        lim.process(l.data() + i, r.data() + i, n, ceilingDb, smooth, g);
        gains.push_back(g);
    }
    return gains;
}
} // namespace

TEST(Limiter, BlockLengthIsOneMillisecond)
{
    struct Case
    {
        double rate;
        int length;
    };
    // The fractions are dropped: 44.1 samples give 44 and 1.1 give 1.
    for (const auto& c : { Case { 44100.0, 44 }, Case { 48000.0, 48 }, Case { 1100.0, 1 }, Case { 96000.0, 96 } })
    {
        SCOPED_TRACE(c.rate);
        Limiter lim;
        lim.prepare(c.rate);
        EXPECT_EQ(lim.blockLength, c.length);
    }
}

TEST(Limiter, QuietSignalPassesBitExact)
{
    Limiter lim;
    lim.prepare(48000.0);
    std::vector<float> l(4800), r(4800);
    for (size_t i = 0; i < l.size(); ++i)
    {
        // The peak of 0.8 stays under the -1 dB ceiling of about 0.891, so even rounding errors
        // from a gain of 1 would fail the exact comparison.
        l[i] = 0.8f * (float) std::sin(2.0 * kPi * 1000.0 * (double) i / 48000.0);
        r[i] = -l[i];
    }
    const auto inL = l, inR = r;
    const auto gains = runChunks(lim, l, r, -1.0f, 48000.0);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
    for (float g : gains)
        EXPECT_EQ(g, 1.0f);
}

TEST(Limiter, InterSamplePeakIsCaught)
{
    // a quarter-rate sine sampled at 45 degrees: every sample is 0.78, the waveform peaks at 1.1
    Limiter lim;
    lim.prepare(48000.0);
    std::vector<float> l(960), r(960);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = 1.1f * (float) std::sin(kPi / 2.0 * (double) i + kPi / 4.0);
    // Makes sure no sample reaches the ceiling, so only a detector that estimates the waveform
    // between samples can lower the gain.
    for (float v : l)
        ASSERT_LT(std::abs(v), 0.891f);
    const auto gains = runChunks(lim, l, r, -1.0f, 48000.0);
    EXPECT_LT(gains.back(), 0.9f);
}

TEST(Limiter, SingleSpikeIsCutAtOnceAndHeld)
{
    Limiter lim;
    lim.prepare(48000.0);
    std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
    l[100] = 4.0f;
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    runChunks(lim, l, r, -1.0f, 48000.0);
    EXPECT_LE(std::abs(l[100]), ceiling);
    (void) r;

    // the gain is held for 20 to 21 blocks of 1 ms, then released
    Limiter hold;
    hold.prepare(48000.0);
    float a = 4.0f, b = 0.0f, g = 1.0f;
    hold.process(&a, &b, 1, -1.0f, 1.0f, g);
    const double held = hold.gain;
    int heldFor = 0;
    for (int i = 0; i < 2000; ++i)
    {
        float x = 0.0f, y = 0.0f, gg = 1.0f;
        hold.process(&x, &y, 1, -1.0f, 1.0f, gg);
        // Compared exactly: the first change of any size ends the hold.
        if (hold.gain != held)
            break;
        ++heldFor;
    }
    // The spike's own sample has already gone through before counting starts, hence the 1 less
    // than 960.
    EXPECT_GE(heldFor, 20 * 48 - 1);
    EXPECT_LE(heldFor, 21 * 48);
}

TEST(Limiter, LoweredCeilingActsAtOnceRaisedCeilingGlides)
{
    Limiter lim;
    lim.prepare(48000.0);
    const float smooth = (float) (1.0 - std::exp(-32.0 / 960.0));
    std::vector<float> l(32, 0.5f), r(32, 0.5f);
    float g = 1.0f;
    for (int i = 0; i < 10; ++i)
    {
        // The left buffer was limited in place, so it is refilled to give the next call the full
        // 0.5 again.
        std::fill(l.begin(), l.end(), 0.5f);
        lim.process(l.data(), r.data(), 32, 0.0f, smooth, g);
    }
    EXPECT_EQ(g, 1.0f);
    std::fill(l.begin(), l.end(), 0.5f);
    lim.process(l.data(), r.data(), 32, -12.0f, smooth, g);
    const float low = std::pow(10.0f, -12.0f / 20.0f);
    for (float v : l)
        ASSERT_LE(v, low * 1.00001f);
    for (int i = 0; i < 900; ++i)   // 600 ms at the low ceiling
        lim.process(l.data(), r.data(), 32, -12.0f, smooth, g);
    EXPECT_NEAR(lim.ceiling, low, 1e-6f);
    // One step should cover about 3.3 % of the way from 0.251 to 1, giving roughly 0.276. The 5 %
    // bound below is about 0.289, so a jump to the new ceiling fails.
    lim.process(l.data(), r.data(), 32, 0.0f, smooth, g);
    EXPECT_GT(lim.ceiling, low);
    EXPECT_LT(lim.ceiling, low + (1.0f - low) * 0.05f);
}
