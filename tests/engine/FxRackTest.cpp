/*
 * Drives an mvx::FxRack with synthetic stereo signals and checks the processed samples and the
 * reported status. The helpers build a parameter set, either the defaults or one with the effect
 * switches off, and a signal that runBlocks overwrites in place, so a test that compares against
 * the input copies it first. The rack keeps smoothing, limiter and meter state between process
 * calls. Several tests depend on this: they run it under one setting, change a parameter, then go
 * on with the next samples of the same signal.
 */
#include "engine/FxRack.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

mvx::Params defaults()
{
    mvx::Params p;
    for (int i = 0; i < mvx::kNumParams; ++i)
        p[i] = mvx::param::defaultValue(i);
    return p;
}

void set(mvx::Params& p, const char* id, float v) { p[mvx::paramIndex(id)] = v; }

mvx::Params allOff()
{
    auto p = defaults();
    for (const char* id : { "drvOn", "eqOn", "cmpOn", "mfxOn", "dlyOn", "revOn", "limOn" })
        set(p, id, 0.0f);
    return p;
}

struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo(size_t n) : l(n), r(n) {}
};

// With a negative sideAmp, the default, both channels carry the same wave. With zero or more the
// right channel is the negated left, so the mid is zero and the whole signal is side. The level
// comes from amp in both cases.
Stereo sine(double hz, double amp, size_t n, double rate = 48000.0, double sideAmp = -1.0)
{
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
    {
        const float v = (float) (amp * std::sin(2.0 * kPi * hz * (double) i / rate));
        s.l[i] = v;
        s.r[i] = sideAmp < 0.0 ? v : -v;
    }
    return s;
}

// Processes the samples from up to, but not including, to; a to of 0 means the end of the signal.
// The last block is cut to what is left, so 70 samples in blocks of 32 run as 32, 32 and 6.
void runBlocks(mvx::FxRack& rack, Stereo& s, const mvx::Params& p, int block, size_t from = 0, size_t to = 0)
{
    if (to == 0)
        to = s.l.size();
    const mvx::Transport t;
    for (size_t i = from; i < to; i += (size_t) block)
        rack.process(s.l.data() + i, s.r.data() + i, (int) std::min<size_t>((size_t) block, to - i), p, t);
}

// The range must not be empty, because the sum is divided by to - from.
double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) v[i] * v[i];
    return std::sqrt(s / (double) (to - from));
}
} // namespace

TEST(FxRack, EverythingOffIsBitExact)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto s = sine(440.0, 1.5, 9600);
    // Unequal channels give the signal both mid and side content, so mixing or swapping the
    // channels would break the exact comparison.
    for (size_t i = 0; i < s.r.size(); ++i)
        s.r[i] *= 0.3f;
    const auto in = s;
    runBlocks(rack, s, allOff(), 512);
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
}

TEST(FxRack, LoudSineStaysUnderTheDefaultCeiling)
{
    // a full-scale 1 kHz zone at volume +6 dB reaches the rack at 2x full scale
    mvx::FxRack rack;
    rack.prepare(48000.0);
    const double rate = 48000.0;
    auto s = sine(1000.0, std::pow(10.0, 6.0 / 20.0), 96000);
    // The sine stops at sample 24000, which is block 500 of 48 samples. The silence after it lets
    // the limiter's release be timed in 1 ms steps.
    for (size_t i = 24000; i < s.l.size(); ++i)
        s.l[i] = s.r[i] = 0.0f;
    const auto p = defaults();
    const mvx::Transport t;
    std::vector<float> reduction;
    for (size_t i = 0; i < s.l.size(); i += 48)
    {
        rack.process(s.l.data() + i, s.r.data() + i, 48, p, t);
        reduction.push_back(rack.getStatus().limReductionDb);
    }
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    for (size_t i = 0; i < s.l.size(); ++i)
    {
        ASSERT_LE(std::abs(s.l[i]), ceiling) << i;
        ASSERT_LE(std::abs(s.r[i]), ceiling) << i;
    }
    // The peak is 6 dB over full scale and the ceiling 1 dB below it, so about 7 dB of reduction
    // is needed while the sine plays.
    EXPECT_GT(reduction[100], 6.0f);
    // 1 ms blocks after the stop at block 500: held for 20 to 21 ms, then released with 80 ms
    const float held = reduction[499];
    for (size_t b = 500; b < 519; ++b)
        EXPECT_EQ(reduction[b], held) << b;
    EXPECT_LT(reduction[523], held);
    // The search begins at block 500, so 0 is free to mean that the reduction did not reach zero
    // before the signal ended.
    size_t zeroAt = 0;
    for (size_t b = 500; b < reduction.size(); ++b)
        if (reduction[b] == 0.0f)
        {
            zeroAt = b;
            break;
        }
    ASSERT_GT(zeroAt, 0u) << reduction.back();
    const double gainHeld = std::pow(10.0, -held / 20.0);
    // The gain's distance from 1 is taken to shrink by a factor of e every 80 ms until 1e-6 is
    // left. Held at 7 dB, the gain is about 0.447, which gives 80 * ln(0.553 / 1e-6), about 1058
    // ms. With the 20 ms hold, zero is due some 1078 blocks after the stop, well inside the 1500
    // that remain.
    const double releaseMs = 80.0 * std::log((1.0 - gainHeld) / 1e-6);
    EXPECT_NEAR((double) (zeroAt - 500), 20.0 + releaseMs, 0.05 * releaseMs);
    (void) rate;
}

TEST(FxRack, SeventySamplesRunAsChunksOf32And32And6)
{
    auto p = allOff();
    auto whole = sine(3000.0, 0.5, 70, 48000.0, 0.5);
    auto split = whole;
    auto other = whole;
    mvx::FxRack a, b, c;
    for (auto* r : { &a, &b, &c })
    {
        r->prepare(48000.0);
        // All three racks run the same 64 samples at the default width first, so they start the
        // width change from equal states.
        auto warm = sine(3000.0, 0.5, 64, 48000.0, 0.5);
        runBlocks(*r, warm, p, 64);
    }
    set(p, "width", 0.0f);   // a smoothed control shows the chunking
    runBlocks(a, whole, p, 70);
    runBlocks(b, split, p, 32);   // 32, 32, 6
    runBlocks(c, other, p, 35);
    EXPECT_EQ(whole.l, split.l);
    EXPECT_EQ(whole.r, split.r);
    // Calls of 35 put the chunk borders elsewhere. This inequality shows that the borders matter
    // to the output; without it the two equalities would pass even if the chunking had no effect.
    EXPECT_NE(whole.l, other.l);
}

TEST(FxRack, WidthZeroIsMono)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = allOff();
    Stereo s(24000);
    for (size_t i = 0; i < s.l.size(); ++i)
    {
        s.l[i] = (float) std::sin(2.0 * kPi * 440.0 * (double) i / 48000.0);
        s.r[i] = 0.25f * (float) std::sin(2.0 * kPi * 1300.0 * (double) i / 48000.0);
    }
    const auto in = s;
    runBlocks(rack, s, p, 512, 0, 512);
    set(p, "width", 0.0f);
    runBlocks(rack, s, p, 512, 512);
    // The check starts 18688 samples, about 389 ms, after the width change, so that the smoothed
    // width has had time to arrive.
    for (size_t i = 19200; i < s.l.size(); ++i)
    {
        const float mono = (in.l[i] + in.r[i]) * 0.5f;
        ASSERT_NEAR(s.l[i], mono, 1e-5f);
        ASSERT_NEAR(s.r[i], mono, 1e-5f);
    }
}

TEST(FxRack, WidthTwoMakesTheBassMonoAndDoublesTheHighSide)
{
    struct Case
    {
        const char* name;
        double hz;
        double sideGain;   // expected side gain
        double tolerance;
    };
    const Case cases[] = {
        { "side at 30 Hz removed", 30.0, 0.0, 0.02 },
        { "side at 3 kHz doubled", 3000.0, 2.0, 0.02 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        mvx::FxRack rack;
        rack.prepare(48000.0);
        auto p = allOff();
        set(p, "width", 2.0f);
        auto s = sine(c.hz, 0.3, 96000, 48000.0, 0.3);   // side only
        runBlocks(rack, s, p, 256);
        std::vector<float> side(s.l.size());
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = (s.l[i] - s.r[i]) * 0.5f;
        // A sine of amplitude 0.3 has an RMS of 0.3 / sqrt(2), so the quotient is the side gain
        // itself. The second half is measured to leave out the settling, and its 48000 samples
        // hold whole periods of both 30 Hz and 3 kHz.
        EXPECT_NEAR(rms(side, 48000, 96000) / (0.3 / std::sqrt(2.0)), c.sideGain, c.tolerance);
    }
}

TEST(FxRack, WidthReturnsToIdleOnlyAfterSettling)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = allOff();
    auto s = sine(500.0, 0.5, 48000, 48000.0, 0.5);
    // The input is side only until this offset on the left adds 0.1 to both mid and side.
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] += 0.2f;
    const auto in = s;
    runBlocks(rack, s, p, 256, 0, 256);
    set(p, "width", 1.5f);
    runBlocks(rack, s, p, 256, 256, 4096);
    set(p, "width", 1.0f);
    runBlocks(rack, s, p, 256, 4096);
    // back to bit-exact once the width has snapped to 1 and the bass fade is out
    for (size_t i = 40000; i < s.l.size(); ++i)
    {
        ASSERT_EQ(s.l[i], in.l[i]);
        ASSERT_EQ(s.r[i], in.r[i]);
    }
    // Sample 2000 lies in the stretch run at width 1.5. It must differ, or the exact match at the
    // end would prove nothing.
    EXPECT_NE(s.l[2000], in.l[2000]);
}

TEST(FxRack, LimiterSwitchedOffFadesOver480Samples)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = allOff();
    set(p, "limOn", 1.0f);
    auto s = sine(1000.0, 1.8, 9600);
    const auto in = s;
    runBlocks(rack, s, p, 480, 0, 4800);
    EXPECT_GT(rack.getStatus().limReductionDb, 5.0f);
    set(p, "limOn", 0.0f);
    // This single block of 480 samples spans the whole fade, from 4800 to 5279.
    runBlocks(rack, s, p, 480, 4800, 5280);
    // fading: the reported reduction shrinks with the fade
    EXPECT_GT(rack.getStatus().limReductionDb, 0.0f);
    int limited = 0;
    for (size_t i = 4800; i < 5280; ++i)
        limited += s.l[i] != in.l[i];
    EXPECT_GT(limited, 400);
    // Forty samples before its end the fade must still act. Sample 5239 is 7 samples into a
    // 48-sample period, well away from a zero crossing.
    EXPECT_NE(s.l[5279 - 40], in.l[5279 - 40]);
    runBlocks(rack, s, p, 480, 5280);
    for (size_t i = 5280; i < s.l.size(); ++i)
        ASSERT_EQ(s.l[i], in.l[i]) << i;
    EXPECT_EQ(rack.getStatus().limReductionDb, 0.0f);
}

TEST(FxRack, LimiterSwitchedOnActsFromTheFirstSample)
{
    mvx::FxRack rack;
    rack.prepare(48000.0);
    auto p = allOff();
    auto s = sine(1000.0, 1.8, 4800);
    runBlocks(rack, s, p, 480, 0, 2400);
    set(p, "limOn", 1.0f);
    runBlocks(rack, s, p, 480, 2400);
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    for (size_t i = 2400; i < s.l.size(); ++i)
        ASSERT_LE(std::abs(s.l[i]), ceiling) << i;
}

TEST(FxRack, NonFiniteChunkIsSilencedAndCountsNothing)
{
    // the guard relies on IEEE comparisons: it must fire in this build
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : { nan, inf })
    {
        SCOPED_TRACE(bad);
        mvx::FxRack rack;
        rack.prepare(48000.0);
        auto p = defaults();
        auto s = sine(200.0, 0.5, 96);
        s.l[40] = bad;
        const mvx::Transport t;
        // The call covers samples 32 to 63, one chunk of 32, with the bad value at its ninth
        // sample. Only the left input is bad, yet both channels have to come out silent.
        rack.process(s.l.data() + 32, s.r.data() + 32, 32, p, t);
        for (size_t i = 32; i < 64; ++i)
        {
            ASSERT_EQ(s.l[i], 0.0f);
            ASSERT_EQ(s.r[i], 0.0f);
        }
        EXPECT_EQ(rack.getStatus().peakLeft, 0.0f);
        EXPECT_EQ(rack.getStatus().peakRight, 0.0f);
        // the limiter comes back at once
        auto loud = sine(1000.0, 1.8, 480);
        rack.process(loud.l.data(), loud.r.data(), 480, p, t);
        // The bound 0.8913 is the -1 dB ceiling, 10^(-1/20), rounded up in the fourth decimal.
        for (float v : loud.l)
            ASSERT_LE(std::abs(v), 0.8913f);
        EXPECT_GT(rack.getStatus().peakLeft, 0.8f);
    }
}

TEST(FxRack, PreparesForAFallbackRateAndReportsTempo)
{
    mvx::FxRack rack;
    EXPECT_EQ(rack.getTempo(), 120.0);
    // Preparing with a NaN rate must still leave a rack whose limiter and compressor work, which
    // the reductions below show.
    rack.prepare(std::numeric_limits<double>::quiet_NaN());
    auto s = sine(1000.0, 1.8, 64);
    mvx::Transport t;
    t.bpm = 97.0;
    auto p = defaults();
    set(p, "cmpOn", 1.0f);
    set(p, "cmpThresh", -30.0f);
    rack.process(s.l.data(), s.r.data(), 64, p, t);
    EXPECT_EQ(rack.getTempo(), 97.0);
    EXPECT_GT(rack.getStatus().limReductionDb, 0.0f);
    EXPECT_GT(rack.getStatus().compReduction, 0.0f);
    rack.reset();
    EXPECT_EQ(rack.getStatus().limReductionDb, 0.0f);
    EXPECT_EQ(rack.getStatus().compReduction, 0.0f);
    EXPECT_EQ(rack.getStatus().peakLeft, 0.0f);
}
