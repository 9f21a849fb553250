/*
 * Checks how a zone's settings become the play map that a voice reads: loop bounds, crossfade
 * length, end ramp, gain, and the correlation of the two stretches a crossfade blends. Each case
 * builds a zone over synthetic audio, passes it to bindZone on an engine that renders nothing, and
 * reads the result straight from the voice. The last two tests look at the correlation, first on
 * matching material and then on noise against a frame-by-frame reference.
 */
#include "EngineFixtures.h"
#include "WarpFixtures.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::test;

TEST(BindZone, PlayMapFromZoneTable)
{
    // On a ramp the frames at two different loop points differ, so a loop needs a crossfade, while
    // the constant buffer below has no step to hide. Their rates differ as well: the end ramp of 2
    // ms is 88 frames at 44.1 kHz and 96 at 48 kHz.
    auto ramp = [] {
        std::vector<float> x(8000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) i / 8000.0f;
        return makeBuffer(x, {}, 44100.0);
    }();
    auto seamless = makeConstant(0.25f, 8000);

    struct Case
    {
        const char* name;
        Zone zone;
        bool ok;
        bool looping;
        int loopStart, loopEnd, crossfade, endRamp;
        float gain;
    };
    auto withLoop = [](Zone z, int s, int e, LoopMode m, int xf = 0) {
        z.loopMode = (int32_t) m;
        z.loopStart = s;
        z.loopEnd = e;
        z.loopXfade = xf;
        return z;
    };
    // Played backwards from frame 5000, the loop is entered at 5000 - 3000 = 2000 and ends at 5000
    // - 2000 = 3000, so the expected bounds equal the ones set here.
    Zone reverse = withLoop(zoneFor(ramp, 1), 2000, 3000, LoopMode::forward, 10);
    reverse.start = 1000;
    reverse.end = 5000;
    reverse.reverse = true;
    Zone oneShot = withLoop(zoneFor(ramp, 2), 2000, 3000, LoopMode::forward);
    oneShot.trigger = (int32_t) TriggerMode::oneShot;
    Zone tiny = zoneFor(ramp, 3);
    tiny.start = 100;
    tiny.end = 103;
    Zone quiet = zoneFor(ramp, 4);
    quiet.gain = -80.0f;
    Zone loud = zoneFor(ramp, 5);
    loud.gain = 30.0f;
    Zone empty = zoneFor(ramp, 6);
    // Past the buffer's 8000 frames, so the region holds nothing to play.
    empty.start = 9000;
    Zone pingPong = withLoop(zoneFor(ramp, 7), 100, 200, LoopMode::pingPong, 30);

    // With no length set, the crossfade is the smallest of 64 frames, an eighth of the loop and
    // the frames before the loop: 2000 frames give 64, 200 give 25, a start at 10 gives 10. A loop
    // over the whole region has nothing before it, so even a requested 5000 becomes 0.
    const Case cases[] = {
        { "reverse loop counted from the end", reverse, true, true, 2000, 3000, 10, 88, 1.0f },
        { "a one-shot never loops", oneShot, true, false, 0, 0, 0, 88, 1.0f },
        { "a 1-frame loop is off", withLoop(zoneFor(ramp, 8), 500, 501, LoopMode::forward), true, false, 0, 0, 0, 88, 1.0f },
        { "loop limited to the region", withLoop(zoneFor(ramp, 9), -50, 9000, LoopMode::forward, 5000), true, true, 0, 8000, 0, 88, 1.0f },
        { "auto crossfade on a step", withLoop(zoneFor(ramp, 10), 1000, 3000, LoopMode::forward), true, true, 1000, 3000, 64, 88, 1.0f },
        { "auto crossfade by loop length", withLoop(zoneFor(ramp, 11), 1000, 1200, LoopMode::forward), true, true, 1000, 1200, 25, 88, 1.0f },
        { "auto crossfade by loop start", withLoop(zoneFor(ramp, 12), 10, 3000, LoopMode::forward), true, true, 10, 3000, 10, 88, 1.0f },
        { "no crossfade for a loop at the first frame", withLoop(zoneFor(ramp, 13), 0, 3000, LoopMode::forward), true, true, 0, 3000, 0, 88, 1.0f },
        { "seamless loop needs no crossfade", withLoop(zoneFor(seamless, 14), 1000, 3000, LoopMode::forward), true, true, 1000, 3000, 0, 96, 1.0f },
        { "ping-pong has no crossfade", pingPong, true, true, 100, 200, 0, 88, 1.0f },
        { "3-frame zone ramps over 1 frame", tiny, true, false, 0, 0, 0, 1, 1.0f },
        { "gain below -60 dB is limited", quiet, true, false, 0, 0, 0, 88, 0.001f },
        { "gain above 24 dB is limited", loud, true, false, 0, 0, 0, 88, 15.848932f },
        { "an empty region fails", empty, false, false, 0, 0, 0, 0, 0.0f },
    };
    EngineRig rig;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        dsp::Voice v;
        const bool ok = rig.impl().bindZone(v, c.zone);
        ASSERT_EQ(ok, c.ok);
        // A refused zone has no map to compare; the remaining numbers of its row are only fillers.
        if (!ok)
            continue;
        EXPECT_EQ(v.map.looping, c.looping);
        EXPECT_EQ(v.map.loopStart, c.loopStart);
        EXPECT_EQ(v.map.loopEnd, c.loopEnd);
        EXPECT_EQ(v.map.loopLength, c.loopEnd - c.loopStart);
        EXPECT_EQ(v.map.crossfade, c.crossfade);
        EXPECT_EQ(v.map.endRamp, c.endRamp);
        // The tolerance scales with the gain, since the expected gains run from 0.001 to almost
        // 16.
        EXPECT_NEAR(v.zoneGain, c.gain, c.gain * 1e-5f);
        EXPECT_EQ(v.zoneId, c.zone.id);
    }
}

TEST(BindZone, AutoCrossfadeCorrelationOfTheTwoStretches)
{
    // Identical material before both loop points, then a step: full correlation.
    std::vector<float> x(4000);
    // The wave repeats every 100 frames and the loop is 2000 long, so frames 936..999 equal
    // 2936..2999. The step at 3000 lies just past the second stretch: it makes the crossfade
    // necessary without touching the correlation.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin((float) (i % 100) * 0.0628f) + (i >= 3000 ? 0.5f : 0.0f);
    auto b = makeBuffer(x);
    EngineRig rig;
    dsp::Voice v;
    ASSERT_TRUE(rig.impl().bindZone(v, loopedZone(b, 1, 1000, 3000)));
    EXPECT_EQ(v.map.crossfade, 64);
    EXPECT_NEAR(v.map.correlation, 1.0f, 1e-5f);
}

TEST(BindZone, AutoCrossfadeCorrelationReadsTheStretchesOfEitherDirection)
{
    // Noise, so every frame counts: the correlation equals the formula read frame by frame through
    // the map, forwards and reversed, with the stretches inside the buffer and touching its ends.
    auto b = makeNoise(4000, 0.5f);
    const std::vector<float>& x = b->left;
    struct Case
    {
        int loopStart, loopEnd;
        bool reverse;
    };
    // The loop 64..3936 leaves exactly 64 frames on either side, so the stretch before it begins
    // at the very first frame played, in both directions.
    for (const Case c : { Case { 1000, 3000, false }, Case { 1000, 3000, true }, Case { 64, 3936, false },
                          Case { 64, 3936, true } })
    {
        SCOPED_TRACE(std::to_string(c.loopStart) + ".." + std::to_string(c.loopEnd) + (c.reverse ? " reversed" : ""));
        Zone z = loopedZone(b, 1, c.loopStart, c.loopEnd);
        z.reverse = c.reverse;
        EngineRig rig;
        dsp::Voice v;
        ASSERT_TRUE(rig.impl().bindZone(v, z));
        const dsp::PlayMap& m = v.map;
        ASSERT_EQ(m.crossfade, 64);
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = 0; i < m.crossfade; ++i)
        {
            const double a = x[(size_t) m.frameOf(m.loopStart - m.crossfade + i)];
            const double e = x[(size_t) m.frameOf(m.loopEnd - m.crossfade + i)];
            ab += a * e;
            aa += a * a;
            bb += e * e;
        }
        // Compared exactly, so a different summing order or a narrower type in bindZone can fail
        // here.
        EXPECT_EQ(m.correlation, (float) std::clamp(ab / std::sqrt(aa * bb), -0.9, 1.0));
        // Separate stretches of noise hardly correlate, which also shows that the match above did
        // not come from the clamp.
        EXPECT_LT(std::abs(m.correlation), 0.5f);
    }
}
