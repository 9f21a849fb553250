// The grain renderer's fast paths against the per-sample reference: stretches between grain
// events, direct buffer reads, the vector lag sums and the straight mid-value reads must give
// exactly what the plain forms give.
#include "WarpFixtures.h"
#include "engine/Interpolation.h"
#include "engine/Warp.h"
#include "engine/WarpSplice.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <random>

using namespace mvx;
using namespace mvx::test;

namespace
{
// Noise and a tone with a click every 100 ms: splices, and onsets that restart the grains.
SampleBufferPtr material(bool clicks, bool stereo, int frames)
{
    std::vector<float> l((size_t) frames), r((size_t) frames);
    uint32_t x = 7;
    for (int i = 0; i < frames; ++i)
    {
        x = x * 1664525u + 1013904223u;
        // 23 random bits scaled to 0 up to 1, then centred on zero.
        const float noise = (float) (x >> 9) * (1.0f / 8388608.0f) - 0.5f;
        l[(size_t) i] = noise;
        // Unequal channels expose a swapped or dropped side. Their mean is still 0.15 of the noise
        // and not zero, so mid-value reads have something to compare.
        r[(size_t) i] = -0.7f * noise;
        if (clicks)
        {
            // 4800 frames are 100 ms at 48 kHz. A click starts at 0.8 and has fallen to about
            // 0.015 when it is cut off after 96 frames.
            const int j = i % 4800;
            const float click = j < 96 ? 0.8f * std::exp(-j / 24.0f) : 0.0f;
            l[(size_t) i] = 0.3f * (float) std::sin(6.283185307179586 * 220.0 * i / 48000.0) + click + 0.01f * noise;
            r[(size_t) i] = 0.3f * (float) std::sin(6.283185307179586 * 330.0 * i / 48000.0) + click;
        }
    }
    return stereo ? makeBuffer(std::move(l), std::move(r)) : makeBuffer(std::move(l));
}

// Stricter than ==: 0 and -0 count as different, while two NaNs with the same bits count as equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares the state that carries over to the next samples, so two voices that gave the same
// output but would drift apart later still fail. Positions are compared exactly, without a
// tolerance.
void expectSameGrains(const dsp::Voice& a, const dsp::Voice& b)
{
    EXPECT_EQ(a.readHead, b.readHead);
    EXPECT_EQ(a.grainCountdown, b.grainCountdown);
    EXPECT_EQ(a.transientCountdown, b.transientCountdown);
    EXPECT_EQ(a.currentGrain, b.currentGrain);
    EXPECT_EQ(a.sourceEnded, b.sourceEnded);
    EXPECT_EQ(a.headPastEnd, b.headPastEnd);
    for (int k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        const auto& x = a.grains[k];
        const auto& y = b.grains[k];
        EXPECT_EQ(x.active, y.active);
        EXPECT_EQ(x.pos, y.pos);
        EXPECT_EQ(x.age, y.age);
        EXPECT_EQ(x.fadeOut, y.fadeOut);
        EXPECT_EQ(x.releaseLeft, y.releaseLeft);
        EXPECT_EQ(x.attackLeft, y.attackLeft);
    }
}
} // namespace

TEST(WarpGrainRun, StretchesGiveTheSamplesAndStateOfThePerSampleReference)
{
    struct Case
    {
        const char* name;
        bool clicks, stereo;
        LoopMode loop;
        bool crossfade, reverse;
        float cents, speed;
        int quality;
    };
    // The detune sets the read step of a grain as 2^(cents / 1200): -1200 gives 0.5, 700 about 1.5
    // and 2500 about 4.24. Speed is in percent and moves the read head on its own, so pitch and
    // duration vary separately across the rows.
    const Case cases[] = {
        { "noise, no loop, runs past the end", false, true, LoopMode::off, false, false, 0.0f, 75.0f, 1 },
        { "clicks: onset restarts, attacks and limits", true, true, LoopMode::off, false, false, 0.0f, 60.0f, 1 },
        { "octave down", true, true, LoopMode::off, false, false, -1200.0f, 75.0f, 1 },
        { "fifth up, mono, ultra", false, false, LoopMode::off, false, false, 700.0f, 130.0f, 2 },
        { "mono at step 1: one phase a grain", false, false, LoopMode::off, false, false, 0.0f, 75.0f, 1 },
        { "mono octave down, looped: two phases a grain", true, false, LoopMode::forward, false, false, -1200.0f, 80.0f, 1 },
        { "two octaves up: the cubic kernel", true, true, LoopMode::off, false, false, 2500.0f, 75.0f, 1 },
        { "eco quality", false, true, LoopMode::off, false, false, -300.0f, 75.0f, 0 },
        { "forward loop with a long crossfade, folded", false, true, LoopMode::forward, true, false, 0.0f, 150.0f, 1 },
        { "forward loop, short crossfade", true, true, LoopMode::forward, false, false, -700.0f, 120.0f, 1 },
        { "ping-pong loop", false, true, LoopMode::pingPong, false, false, 300.0f, 140.0f, 1 },
        { "reversed zone with a loop", true, true, LoopMode::forward, true, true, 0.0f, 90.0f, 1 },
        { "reversed zone, no loop", false, false, LoopMode::off, false, true, -1200.0f, 50.0f, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 1, c.speed);
        rig.params[pid::quality] = (float) c.quality;
        Zone z = zoneFor(material(c.clicks, c.stereo, 14000), 1, 60);
        z.tune = c.cents;
        z.reverse = c.reverse;
        // The loop covers 9000 of the 14000 frames. The head moves on by at least 32000 frames in
        // the looped cases, so it goes through the loop more than once.
        if (c.loop != LoopMode::off)
        {
            z.loopMode = (int32_t) c.loop;
            z.loopStart = 2000;
            z.loopEnd = 11000;
            z.loopXfade = c.crossfade ? 400 : 0;
        }
        rig.publish({ z });
        // A single sample binds the zone and starts the note. The voice is then copied, and the
        // engine's own one is not rendered again.
        rig.render(1, { noteOn(60) });
        dsp::Voice* started = firstActive(rig);
        ASSERT_NE(started, nullptr);
        auto& ctx = rig.impl().spectralContext;

        // the same voice twice: one sample at a time, and in runs of assorted lengths
        auto reference = std::make_unique<dsp::Voice>(*started);
        auto fast = std::make_unique<dsp::Voice>(*started);
        // Long enough for unlooped cases to run out of source: 14000 frames at 50 percent speed,
        // the slowest row, last 28000 samples.
        constexpr int kTotal = 40000;
        std::vector<float> refL(kTotal), refR(kTotal), runL(kTotal), runR(kTotal);
        for (int i = 0; i < kTotal; ++i)
            dsp::grainSample(*reference, ctx, refL[(size_t) i], refR[(size_t) i]);
        // One cycle of lengths adds up to 739 samples, so the run borders keep falling at
        // different distances from the grain starts. The minimum below trims the last run to the
        // end of the buffers.
        const int lengths[] = { 1, 32, 7, 64, 100, 3, 32, 500 };
        for (int i = 0, k = 0; i < kTotal; ++k)
        {
            const int n = std::min(lengths[k % 8], kTotal - i);
            dsp::grainRun(*fast, ctx, runL.data() + i, runR.data() + i, n);
            i += n;
        }
        // Differences are counted and the first one noted, so a failure gives one message with a
        // place to start from instead of thousands.
        int differ = 0, first = -1;
        for (int i = 0; i < kTotal; ++i)
            if (!sameBits(refL[(size_t) i], runL[(size_t) i]) || !sameBits(refR[(size_t) i], runR[(size_t) i]))
            {
                ++differ;
                first = first < 0 ? i : first;
            }
        EXPECT_EQ(differ, 0) << "first at " << first;
        expectSameGrains(*reference, *fast);
        // Two silent outputs would be equal too. This rules that out.
        EXPECT_GT(rms(refL, 0, kTotal), 0.01);
    }
}

TEST(WarpGrainRun, VectorLagSumsEqualThePlainOnes)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Sized for the longest case: 4096 reference samples, and candidates up to index 1 + 12 * 3 +
    // 4095 = 4132.
    std::vector<float> ref(5000), cand(12000);
    for (auto& x : ref)
        x = u(rng);
    for (auto& x : cand)
        x = u(rng);
    struct Case
    {
        int from, step, count, length, sumStep;
    };
    // whole groups of eight, a group of four and single lags left over; strided coarse lags
    const Case cases[] = { { 1, 1, 21, 960, 1 }, { 1, 10, 96, 960, 10 }, { 5, 1, 8, 33, 1 },
                           { 1, 3, 13, 4096, 3 },  { 2, 1, 189, 480, 1 }, { 7, 42, 3, 4000, 42 } };
    // The counts split as the vector code needs them: 21 is two groups of eight, one of four and
    // one single lag, 189 is 23 eights, a four and a single, and 3 is singles only.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " step " << c.step << " count " << c.count);
        std::vector<double> n0((size_t) c.count), d0((size_t) c.count), n1((size_t) c.count), d1((size_t) c.count);
        // The last argument picks the plain sums here and the vector ones in the next call. Each
        // lag yields a product sum with the reference and an energy sum of the candidate.
        dsp::lagSums(ref.data(), cand.data(), c.from, c.step, c.count, c.length, c.sumStep, n0.data(), d0.data(), false);
        dsp::lagSums(ref.data(), cand.data(), c.from, c.step, c.count, c.length, c.sumStep, n1.data(), d1.data(), true);
        // Floating-point addition depends on its order, so equal bits mean that the vector form
        // adds the terms of each lag in the same order as the plain one.
        EXPECT_EQ(std::memcmp(n0.data(), n1.data(), n0.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(d0.data(), d1.data(), d0.size() * sizeof(double)), 0);
        // and lag by lag what one sum alone gives
        for (int k = 0; k < c.count; k += 7)
        {
            double num = 0.0, den = 0.0;
            for (int j = 0; j < c.length; j += c.sumStep)
            {
                const double x = cand[(size_t) (c.from + k * c.step + j)];
                num += (double) ref[(size_t) j] * x;
                den += x * x;
            }
            EXPECT_EQ(num, n1[(size_t) k]) << k;
            EXPECT_EQ(den, d1[(size_t) k]) << k;
        }
    }
}

TEST(WarpGrainRun, MidSpansReadWhatSingleTapsRead)
{
    struct Case
    {
        const char* name;
        LoopMode loop;
        int crossfade;
        bool reverse;
        long from;
        int count;
    };
    const Case cases[] = {
        { "before the buffer's start into it", LoopMode::off, 0, false, -300, 900 },
        { "past the end of a plain zone", LoopMode::off, 0, false, 5500, 900 },
        { "reversed, over both ends", LoopMode::off, 0, true, -50, 6200 },
        { "into a forward loop's crossfade and around it", LoopMode::forward, 300, false, 3000, 4000 },
        { "reversed forward loop", LoopMode::forward, 300, true, 500, 7000 },
        { "ping-pong loop, several periods", LoopMode::pingPong, 0, false, 900, 9000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 1, 100.0f);
        rig.publish({ playRegionZone(material(false, true, 6000), c.loop, c.crossfade, c.reverse) });
        rig.render(1, { noteOn(60) });
        const dsp::Voice* v = firstActive(rig);
        ASSERT_NE(v, nullptr);
        std::vector<float> span((size_t) c.count);
        // Reads the whole stretch in one call. The loop below asks for the same frames one at a
        // time, including those before the start and past the end.
        dsp::monoSpan(*v, c.from, c.count, span.data());
        int differ = 0;
        for (int k = 0; k < c.count; ++k)
        {
            const long f = c.from + k;
            float l, r;
            // Whether a tap counts as inside the loop is decided per frame, so a span that crosses
            // the loop start has to switch partway through.
            dsp::tapValue(v->map, v->src, f, v->map.looping && f >= v->map.loopStart, true, l, r);
            // The mid value is half the sum of both channels, formed in the same way so that even
            // the last bit can be compared.
            differ += sameBits(span[(size_t) k], 0.5f * (l + r)) ? 0 : 1;
        }
        EXPECT_EQ(differ, 0);
    }
}

// Voices in unison share their splice searches within a block; a voice that differs in any input
// of the search (source, map, pitch, position) must still get its own, so every voice renders
// exactly as it does alone.
TEST(WarpGrainRun, SharedSplicesLeaveEachVoiceAsAlone)
{
    struct Case
    {
        const char* name;
        std::function<void(dsp::Voice&)> vary;
    };
    const auto otherSource = material(false, true, 14000);   // the same length, other samples
    // Each row after the first changes one input of the search. The loop row moves the start by
    // 300 and shortens the length by 300, which keeps the loop end in place. The pitch factor
    // 1.0005 is under one cent: even a difference that small must not be served a shared result.
    const Case cases[] = {
        { "unison", [](dsp::Voice&) {} },
        { "another source", [&](dsp::Voice& v) { v.src = dsp::makeSrcRef(*otherSource); } },
        { "another loop", [](dsp::Voice& v) { v.map.loopStart += 300; v.map.loopLength -= 300; } },
        { "another pitch", [](dsp::Voice& v) { v.warpStep *= 1.0005; } },
        { "later grains", [](dsp::Voice& v) { for (auto& g : v.grains) g.pos += 0.25; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 1, 75.0f);
        Zone z = zoneFor(material(true, true, 14000), 1, 60);
        z.loopMode = (int32_t) LoopMode::forward;
        z.loopStart = 2000;
        z.loopEnd = 11000;
        rig.publish({ z });
        rig.render(1, { noteOn(60) });
        dsp::Voice* started = firstActive(rig);
        ASSERT_NE(started, nullptr);
        auto& ctx = rig.impl().spectralContext;

        auto a = std::make_unique<dsp::Voice>(*started);
        auto b = std::make_unique<dsp::Voice>(*started);
        c.vary(*b);
        // Copied after the change, so the solo voice starts from exactly the state of b.
        auto alone = std::make_unique<dsp::Voice>(*b);
        constexpr int kTotal = 30000, kTick = 8, kBlock = 512;
        std::vector<float> al(kTick), ar(kTick), bl(kTotal), br(kTotal), soloL(kTotal), soloR(kTotal);
        for (int i = 0; i < kTotal; i += kTick)
        {
            // A block is 64 ticks of 8 samples. Results may be shared between these calls, and a
            // runs before b in each tick, so b can meet a search that a has just made.
            if (i % kBlock == 0)
                ctx.newBlock();
            dsp::grainRun(*a, ctx, al.data(), ar.data(), kTick);
            dsp::grainRun(*b, ctx, bl.data() + i, br.data() + i, kTick);
        }
        for (int i = 0; i < kTotal; i += kTick)
        {
            ctx.newBlock();   // nothing to share
            dsp::grainRun(*alone, ctx, soloL.data() + i, soloR.data() + i, kTick);
        }
        // Only b is compared. The output of a is overwritten every tick, as a is there just to
        // fill the shared results.
        EXPECT_EQ(0, std::memcmp(bl.data(), soloL.data(), sizeof(float) * kTotal));
        EXPECT_EQ(0, std::memcmp(br.data(), soloR.data(), sizeof(float) * kTotal));
        expectSameGrains(*b, *alone);
        EXPECT_GT(rms(bl, 0, kTotal), 0.01);
    }
}
