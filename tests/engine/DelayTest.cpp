/*
 * Tests the delay line alone, then the whole effect: delay times, echo positions, ping-pong, time
 * changes and the mix. Most tests send an impulse or a constant through runDelay, which overwrites
 * the buffers with the output, and then look for echoes at exact sample positions. All of them
 * start from the same plain settings and change only what they examine.
 */
#include "engine/fx/Delay.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>

using mvx::fx::Delay;
using mvx::fx::DelayLine;
using namespace mvx::test;

namespace
{
Delay::Settings plain()
{
    // 300 ms, no feedback, no modulation, filters open, echo only
    return { false, 5.0f, 300.0f, 120.0f, 0.0f, 1.0f, 0.0f, 20.0f, 20000.0f, false };
}

// Processes from..to in chunks of at most 32 samples; a to of 0 means the end of the buffer.
// Calling it again on the same delay with the next range continues the signal, which lets a test
// change the settings midway.
void runDelay(Delay& d, std::vector<float>& l, std::vector<float>& r, const Delay::Settings& s, size_t from = 0,
              size_t to = 0)
{
    if (to == 0)
        to = l.size();
    const float smooth = (float) (1.0 - std::exp(-32.0 / (0.02 * d.rate)));
    for (size_t i = from; i < to; i += 32)
        d.process(l.data() + i, r.data() + i, (int) std::min<size_t>(32, to - i), s, smooth);
}

// Returns the size of the buffer when nothing exceeds the level, so a missing echo fails a
// position check.
size_t firstAbove(const std::vector<float>& v, float level, size_t from = 0)
{
    for (size_t i = from; i < v.size(); ++i)
        if (std::abs(v[i]) > level)
            return i;
    return v.size();
}
} // namespace

TEST(DelayLine, ForgettingReadsExactlyLikeClearing)
{
    DelayLine used, fresh;
    used.allocate(1000);
    fresh.allocate(1000);
    // 2500 samples overwrite the 1000-sample line more than twice, leaving old noise everywhere
    // that a forgotten line must not let through.
    const auto noise = gaussianNoise(2500, 0.5);
    for (float v : noise)
        used.write(v);
    used.forget();
    fresh.clear();
    const auto next = gaussianNoise(1200, 0.5, 77);
    for (size_t i = 0; i < next.size(); ++i)
    {
        used.write(next[i]);
        fresh.write(next[i]);
        // Includes delays below the shortest sinc read and beyond the line's capacity, so the
        // limits must agree too.
        for (float delay : { 3.0f, 8.0f, 20.5f, 100.25f, 700.75f, 989.0f, 2000.0f })
            ASSERT_EQ(used.readSinc(delay), fresh.readSinc(delay)) << i << " " << delay;
        for (int age : { 1, 5, 500, 999 })
            ASSERT_EQ(used.read(age), fresh.read(age));
    }
}

TEST(DelayLine, SincReadAtWholeDelaysIsExact)
{
    DelayLine d;
    d.allocate(400);
    const auto noise = gaussianNoise(900, 0.5);
    for (float v : noise)
        d.write(v);
    // Delay 1 would be the newest sample. At whole delays the sinc has to pass one sample
    // untouched, hence the exact comparison.
    for (int delay : { 8, 9, 50, 390 })
        EXPECT_EQ(d.readSinc((float) delay), noise[noise.size() - (size_t) delay]) << delay;
    EXPECT_EQ(d.readSinc(2.0f), d.readSinc(8.0f));   // below 8 samples reads at 8
}

TEST(Delay, TimesFromTempoAndMilliseconds)
{
    struct Case
    {
        const char* name;
        bool sync;
        float division, ms, bpm;
        float samples;
    };
    // One beat at 120 bpm is 24000 samples, so an eighth is 12000. The dotted quarter at 100 bpm
    // is 0.6 s * 1.5 = 43200 samples, and four bars at 20 bpm would last 48 s.
    const Case cases[] = {
        { "1/8 at 120 bpm", true, 5.0f, 0.0f, 120.0f, 12000.0f },
        { "5 bpm counts as 20", true, 5.0f, 0.0f, 5.0f, 72000.0f },
        { "1/4 dotted at 100 bpm", true, 10.0f, 0.0f, 100.0f, 43200.0f },
        { "4 bars at 20 bpm is limited to 8 s", true, 15.0f, 0.0f, 20.0f, 384000.0f },
        { "free 350 ms", false, 5.0f, 350.0f, 120.0f, 16800.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Delay::Settings s = plain();
        s.sync = c.sync;
        s.division = c.division;
        s.timeMs = c.ms;
        s.bpm = c.bpm;
        EXPECT_NEAR(Delay::targetSamples(s, 48000.0), c.samples, 0.01f);
    }
}

TEST(Delay, SyncedEchoArrivesOnTheSample)
{
    Delay d;
    d.prepare(48000.0);
    std::vector<float> l(14400, 0.0f), r(14400, 0.0f);
    l[0] = r[0] = 1.0f;
    auto s = plain();
    s.sync = true;
    runDelay(d, l, r, s);
    // The search starts at sample 0, so it also proves that the dry impulse is gone at full mix.
    EXPECT_EQ(firstAbove(l, 1e-3f), 12000u);
    EXPECT_NEAR(l[12000], 1.0f, 1e-6f);
}

TEST(Delay, PingPongAlternatesSides)
{
    Delay d;
    d.prepare(48000.0);
    const size_t D = 4800;   // 100 ms
    std::vector<float> l(D * 4 + 100, 0.0f), r(D * 4 + 100, 0.0f);
    l[0] = 1.0f;
    auto s = plain();
    s.timeMs = 100.0f;
    s.feedback = 0.95f;
    s.pingPong = true;
    runDelay(d, l, r, s);
    for (size_t k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE(k);
        const float left = std::abs(l[k * D]), right = std::abs(r[k * D]);
        // The impulse enters on the left only; echoes 1 and 3 must come out left and echo 2 right,
        // with the other side silent.
        const bool onLeft = (k % 2) == 1;
        EXPECT_GT(onLeft ? left : right, 0.1f);
        EXPECT_LT(onLeft ? right : left, 1e-6f);
    }
}

TEST(Delay, TimeChangeIsAnEqualPowerCrossfadeOver40ms)
{
    Delay d;
    d.prepare(48000.0);
    std::vector<float> l(48000, 1.0f), r(48000, 1.0f);   // DC fills both taps with 1
    auto s = plain();
    // 40000 samples are more than the 28800 of the later 600 ms delay, so both the old and the new
    // tap read 1 during the fade.
    runDelay(d, l, r, s, 0, 40000);
    ASSERT_NEAR(l[39999], 1.0f, 1e-5f);
    s.timeMs = 600.0f;
    size_t morphSamples = 0;
    for (size_t i = 40000; i < 48000; i += 32)
    {
        runDelay(d, l, r, s, i, i + 32);
        if (d.morphing)
            morphSamples += 32;
    }
    // The flag is sampled once per chunk, so the measured 1920 samples can be off by one chunk.
    EXPECT_NEAR((double) morphSamples, 1920.0, 32.0);
    float peak = 0.0f;
    for (size_t i = 40000; i < 48000; ++i)
        peak = std::max(peak, l[i]);
    EXPECT_NEAR(peak, std::sqrt(2.0f), 1e-3f);   // cos + sin of equal reads, not a linear fade
    EXPECT_EQ(d.delayNow, 28800.0f);
}

TEST(Delay, MixLaw)
{
    for (float mix : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE(mix);
        Delay d;
        d.prepare(48000.0);
        std::vector<float> l(16000, 0.0f), r(16000, 0.0f);
        l[0] = 1.0f;
        auto s = plain();
        s.mix = mix;
        runDelay(d, l, r, s);
        // At half mix both the dry impulse and its echo keep full level; a plain linear blend
        // would give 0.5 for each and fail.
        EXPECT_NEAR(l[0], mix < 1.0f ? 1.0f : 0.0f, 1e-6f);
        EXPECT_NEAR(l[14400], mix > 0.0f ? 1.0f : 0.0f, 1e-6f);
    }
}
