/*
 * Tests the time-stretching grain mode through the engine: pitch, duration and level at several
 * speeds, the read step under speed and host tempo, click handling, splice searches, loops and
 * allocation. Two step sizes run through the tests: the read head moves by readStep, which sets
 * the duration, while each grain moves by warpStep, which sets the pitch. Tests that watch grain
 * starts render one sample per call, because a new grain can be recognised only right after its
 * first sample. The scanner test skips playback and drives a bound voice directly.
 */
#include "WarpFixtures.h"
#include "engine/Warp.h"
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::test;

namespace
{
// A grain started during the last rendered sample: its age is 1 and it fades in.
int newGrain(const dsp::Voice& v)
{
    // The age test works only if the caller renders a single sample at a time. After a longer
    // block a new grain would already be older than 1 and be missed.
    for (int k = 0; k < 6; ++k)
        if (v.grains[k].active && v.grains[k].age == 1 && v.grains[k].fadeIn > 0 && !v.grains[k].releasing)
            return k;
    return -1;
}
} // namespace

TEST(WarpGrain, FullSpeedKeepsPitchAndStartsGrainsEveryHalfGrain)
{
    EngineRig rig;
    setWarp(rig, 1, 100.0f);
    rig.publish({ zoneFor(makeSine(440.0, 48000), 1, 60) });
    std::vector<int> starts;
    std::vector<float> out;
    double worstShift = 0.0;
    for (int i = 0; i < 24000; ++i)
    {
        // The note-on goes with the first sample only. The later calls pass no events.
        rig.render(1, i == 0 ? std::vector<MidiEvent> { noteOn(60) } : std::vector<MidiEvent> {});
        out.push_back(rig.left[0]);
        const dsp::Voice* v = firstActive(rig);
        ASSERT_NE(v, nullptr);
        const int g = newGrain(*v);
        if (g >= 0)
        {
            starts.push_back(i);
            // a steady tone at equal rates: the grain starts at the read head or whole periods
            // from it (the search may match a neighbouring cycle just as well), never out of phase
            const double shift = v->grains[g].pos - v->warpStep - (v->readHead - v->readStep);
            // Grain and head have both moved on by one step since the start, so one step is taken
            // off each. At 440 Hz a period is 109.09 frames: a shift of 218.18 is two whole
            // periods and counts as no error.
            const double period = 48000.0 / 440.0;
            EXPECT_LE(std::abs(shift), 480.0);
            worstShift = std::max(worstShift, std::abs(shift - period * std::round(shift / period)));
        }
    }
    ASSERT_GE(starts.size(), 10u);
    // then the half grain of 60 ms
    // the restart at note start, then 10 ms hops during the first 25 ms of source
    EXPECT_EQ(starts[0], 0);
    // 480 samples are 10 ms, the hop used near the start.
    EXPECT_EQ(starts[1], 480);
    EXPECT_EQ(starts[2], 960);
    EXPECT_EQ(starts[3], 1440);
    // Half of a 60 ms grain is 1440 samples.
    for (size_t k = 4; k < starts.size(); ++k)
        EXPECT_EQ(starts[k] - starts[k - 1], 1440) << k;
    EXPECT_LT(worstShift, 0.05);
    // The first 2000 samples are left out to keep the note start from affecting the pitch and
    // level. A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), so the overlapping grains must
    // neither add up to more nor dip.
    EXPECT_NEAR(cents(measureHz(out, 2000, 24000), 440.0), 0.0, 1.0);
    EXPECT_NEAR(db(rms(out, 2000, 24000) / (0.5 / std::sqrt(2.0))), 0.0, 0.2);
}

TEST(WarpGrain, HalfSpeedKeepsPitchAndLastsTwiceAsLong)
{
    EngineRig rig;
    setWarp(rig, 1, 50.0f);
    rig.publish({ zoneFor(makeSine(440.0, 24000), 1, 60) });   // 0.5 s
    const auto out = rig.renderLeft(60000, { noteOn(60) });
    int last = 0;
    // Finds the last audible sample. 24000 frames at half speed fill 48000 samples.
    for (int i = 0; i < (int) out.size(); ++i)
        if (std::abs(out[(size_t) i]) > 1e-4f)
            last = i;
    EXPECT_EQ(rig.activeVoices(), 0);
    EXPECT_NEAR(last, 48000, 1500);
    EXPECT_NEAR(cents(measureHz(out, 2000, 46000), 440.0), 0.0, 2.0);
    EXPECT_NEAR(db(rms(out, 2000, 46000) / (0.5 / std::sqrt(2.0))), 0.0, 1.0);
}

TEST(WarpGrain, ReadStepFollowsSpeedOrHostTempo)
{
    struct Case
    {
        const char* name;
        bool sync;
        double zoneBpm, hostBpm;
        float speed;
        double bufferRate;
        float speedMod;   // matrix amount of mod wheel on "Warp Speed", wheel fully up
        double readStep;
    };
    // The expected step is the speed ratio times the buffer rate over 48000. With sync and a zone
    // tempo the ratio is host over zone, 90 / 120 = 0.75, held between 1/16 and 16: 10 / 999 is
    // raised to 0.0625 and 999 / 10 lowered to 16. Without either it is the speed, doubled in the
    // matrix row from 4 to 8.
    const Case cases[] = {
        { "synced 120 bpm zone under a 90 bpm host", true, 120.0, 90.0, 100.0f, 48000.0, 0.0f, 0.75 },
        { "synced zone without tempo follows the speed", true, 0.0, 90.0, 50.0f, 48000.0, 0.0f, 0.5 },
        { "sync off ignores the host", false, 120.0, 90.0, 200.0f, 48000.0, 0.0f, 2.0 },
        { "host above 999 counts as 999", true, 100.0, 1000.0, 100.0f, 48000.0, 0.0f, 9.99 },
        { "slow host limited to a sixteenth", true, 999.0, 10.0, 100.0f, 48000.0, 0.0f, 0.0625 },
        { "fast host limited to sixteen", true, 10.0, 999.0, 100.0f, 48000.0, 0.0f, 16.0 },
        { "matrix doubles the speed", false, 0.0, 120.0, 400.0f, 48000.0, 1.0f, 8.0 },
        { "buffer at half the engine rate", false, 0.0, 120.0, 100.0f, 24000.0, 0.0f, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 1, c.speed, c.sync);
        rig.transport.bpm = c.hostBpm;
        rig.transport.playing = true;
        rig.params[pid::mx1Src] = 3.0f;   // mod wheel
        rig.params[pid::mx1Dst] = 9.0f;   // warp speed
        rig.params[pid::mx1Amt] = c.speedMod;
        Zone z = zoneFor(makeSine(440.0, 48000, c.bufferRate), 1, 60);
        z.bpm = c.zoneBpm;
        rig.publish({ z });
        // The wheel event stands before the note so that the voice starts with the modulation
        // already in place.
        rig.render(64, { controlEvent(MidiEvent::modWheel, 1.0f), noteOn(60) });
        const dsp::Voice* v = firstActive(rig);
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->readStep, c.readStep, 1e-9);
        // The grain step depends on the buffer rate alone, so neither tempo nor speed changes the
        // pitch.
        EXPECT_NEAR(v->warpStep, c.bufferRate / 48000.0, 1e-9);
    }
}

TEST(WarpGrain, ClickTrainAtHalfSpeedPlaysEachClickOnceAtFullLevel)
{
    const std::vector<int> clicks = { 4800, 14400, 24000, 33600, 43200 };
    EngineRig rig;
    setWarp(rig, 1, 50.0f);
    rig.publish({ zoneFor(makeClicks(clicks, 48000), 1, 60) });
    const auto out = rig.renderLeft(100000, { noteOn(60) });
    // A burst ends after 960 quiet samples. The clicks are 19200 samples apart in the output, so
    // an echo of one between them would add a burst and break the count.
    const auto found = bursts(out, 0.2f, 960);
    ASSERT_EQ(found.size(), clicks.size());
    for (size_t k = 0; k < clicks.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_NEAR(found[k].at, 2 * clicks[k], 48);     // the output time doubles
        EXPECT_GT(found[k].peak, 0.8f * 0.95f);         // the attack at full level
    }
    // nothing of a click is heard again between the clicks
    for (size_t k = 0; k < clicks.size(); ++k)
    {
        // The search starts 5 ms after a click's onset, when its 96 frames are over, and stops 1
        // ms before the next one.
        const int from = 2 * clicks[k] + 240, to = k + 1 < clicks.size() ? 2 * clicks[k + 1] - 48 : 99000;
        float loudest = 0.0f;
        for (int i = from; i < to; ++i)
            loudest = std::max(loudest, std::abs(out[(size_t) i]));
        EXPECT_LT(loudest, 0.01f) << k;
    }
}

TEST(WarpGrain, ScannerKeepsOnsets30msApartAndAtMostEight)
{
    struct Case
    {
        const char* name;
        std::vector<int> clicks;
        std::vector<double> onsets;
    };
    // At 48 kHz, 30 ms is 1440 frames. 5760 comes 960 after 4800 and is dropped, while 6288 comes
    // 1488 after and is kept.
    const Case cases[] = {
        { "a click 20 ms after another is part of it", { 4800, 5760, 7200 }, { 4800, 7200 } },
        { "31 ms apart counts twice", { 4800, 6288 }, { 4800, 6288 } },
        { "twelve clicks keep the first eight",
          { 4800, 6720, 8640, 10560, 12480, 14400, 16320, 18240, 20160, 22080, 24000, 25920 },
          { 4800, 6720, 8640, 10560, 12480, 14400, 16320, 18240 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        auto buffer = makeClicks(c.clicks, 30000);
        Zone z = zoneFor(buffer, 1);
        dsp::Voice v;
        ASSERT_TRUE(rig.impl().bindZone(v, z));
        // Priming sets the scan's starting point and has to come before scanTo. No note is played:
        // the voice is only bound to the zone.
        dsp::primeScanner(v, 0.0);
        dsp::scanTo(v, 30000.0);
        ASSERT_EQ(v.onsetCount, (int) c.onsets.size());
        for (int k = 0; k < v.onsetCount; ++k)
            EXPECT_EQ(v.onsets[k], c.onsets[(size_t) k]) << k;
        EXPECT_EQ(v.scanWindow, 72);
    }
}

TEST(WarpGrain, SpliceSearchMovesGrainsOnNoiseButNotOnSilence)
{
    struct Case
    {
        const char* name;
        float amp;
        bool shifted;
    };
    // Noise of amplitude 1e-7 has a mean square of about 3e-15, so even 10000 samples add up to
    // less than 1e-10.
    const Case cases[] = { { "reference below 1e-10 energy: no search", 1e-7f, false },
                           { "audible noise: grains move to the best match", 0.5f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 1, 75.0f);
        rig.publish({ zoneFor(makeNoise(48000, c.amp), 1, 60) });
        int grains = 0, moved = 0;
        for (int i = 0; i < 12000; ++i)
        {
            rig.render(1, i == 0 ? std::vector<MidiEvent> { noteOn(60) } : std::vector<MidiEvent> {});
            const dsp::Voice* v = firstActive(rig);
            ASSERT_NE(v, nullptr);
            const int g = newGrain(*v);
            // The grain at sample 0 starts the note and is not counted.
            if (g < 0 || i == 0)
                continue;
            ++grains;
            const double head = v->readHead - v->readStep;
            // Where a grain starts without a search: it meets the head when its fade-in ends. At
            // 75 percent speed with a fade-in of 480, it starts 120 frames behind, then moves 480
            // frames while the head moves 360.
            const double target = head + (v->readStep - v->warpStep) * v->grains[g].fadeIn;
            if (std::abs(v->grains[g].pos - v->warpStep - target) > 1e-9)
                ++moved;
        }
        EXPECT_GE(grains, 6);
        if (c.shifted)
            EXPECT_GT(moved, grains / 2);
        else
            EXPECT_EQ(moved, 0);
    }
}

TEST(WarpGrain, LoopedZoneStretchesPastItsEnd)
{
    EngineRig rig;
    setWarp(rig, 1, 50.0f);
    // The loop of 9600 frames holds exactly 88 periods of 440 Hz, so the sine runs on across the
    // loop point and the pitch can be measured there.
    rig.publish({ loopedZone(makeSine(440.0, 12000), 1, 2400, 12000) });
    const auto out = rig.renderLeft(48000, { noteOn(60) });
    EXPECT_EQ(rig.activeVoices(), 1);
    // 48000 samples at half speed take the head to about 24000, twice the length of the buffer.
    EXPECT_GT(firstActive(rig)->readHead, 20000.0);   // the head itself is never folded
    EXPECT_NEAR(cents(measureHz(out, 30000, 48000), 440.0), 0.0, 3.0);
    EXPECT_GT(rms(out, 30000, 48000), 0.3);
}

TEST(WarpGrain, RenderAndNoteOnAllocateNothing)
{
    EngineRig rig;
    setWarp(rig, 1, 70.0f);
    rig.publish({ zoneFor(makeClicks({ 4800, 9600, 14400 }, 48000), 1, 60) });
    // Buffers and events are made before the guarded call, so that their own allocations are not
    // counted.
    std::vector<float> l(512), r(512);
    std::vector<MidiEvent> notes;
    // Sixteen notes, 16 samples apart, all start within the first block, so the guard covers note
    // starts as well as steady rendering.
    for (int k = 0; k < 16; ++k)
        notes.push_back(noteOn(40 + k, 1.0f, k * 16));
    Engine::prepareQuality((int) rig.params[pid::quality]);   // as prepareToPlay does, before the audio thread runs
    const auto report = runRealtime([&] {
        rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, notes.data(), (int) notes.size());
        for (int b = 0; b < 40; ++b)
            rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, nullptr, 0);
    });
    EXPECT_TRUE(report.clean()) << report;
    // The 41 blocks last 20992 samples, while the source at 70 percent speed lasts over 68000. All
    // voices are still sounding, so the whole guarded stretch rendered grains.
    EXPECT_EQ(rig.activeVoices(), 16);
}
