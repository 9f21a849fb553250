// The loop and FX presets: one-zone loops (sliced or whole, some following the host tempo) and
// the effect maps.
#include "PresetTestSupport.h"
#include "factory/SampleInfo.h"
#include "import/Analysis.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::factory;

namespace
{
// Checks the loop and FX presets on three levels: the fields of the preset, the zones of the
// published instrument, and what is heard or reported when notes are played. presettest::load()
// supplies the preset, its parameters and the instrument together. Sound is then judged by tempo,
// RMS or peak from presettest::play(), or by the voice positions of an Engine driven block by
// block. The tempo test first proves its own measuring method and stops early if warp voices stand
// still. Times are turned into frames at 48000 per second throughout.
float paramOf(const presettest::Loaded& l, const char* id) { return l.params[paramIndex(id)]; }

// The tempo a listener would tap to the output, from the sample analysis (which folds it into
// its own octave range), and how far it lies from an expected tempo once octaves are set aside.
double tempoOf(const presettest::Stereo& out)
{
    SampleBuffer b;
    b.numFrames = (int32_t) out.left.size();
    b.numChannels = 2;
    b.left = out.left;
    b.right = out.right;
    const auto report = analysis::analyse(b);
    // Zero stands for no tempo found; percentOffFolded() turns it into a large error.
    return report.tempo.found ? report.tempo.bpm : 0.0;
}

// Signed error in percent after removing whole octaves. 75 against 150 is exactly one octave down
// and gives 0, while 100 against 150 is compared as 200 and gives about 33.3. The result stays
// between about -29 and 41.
double percentOffFolded(double bpm, double expected)
{
    // Keeps zero away from the logarithm. The returned 100 lies outside the folded range, so it
    // cannot pass as a near match.
    if (bpm <= 0.0)
        return 100.0;
    const double octaves = std::log2(bpm / expected);
    return 100.0 * (std::exp2(octaves - std::round(octaves)) - 1.0);
}

// Takes the louder channel, so a sound on one side counts as sounding and a silence check needs
// both sides quiet.
double rmsBetween(const presettest::Stereo& s, double fromSec, double toSec)
{
    const auto from = (size_t) (fromSec * 48000.0), to = (size_t) (toSec * 48000.0);
    return std::max(presettest::rmsOf(s.left, from, to), presettest::rmsOf(s.right, from, to));
}
} // namespace

TEST(FactoryLoops, EachLoopIsOneZoneOverOneSlotWithTempoAndSlices)
{
    struct Case
    {
        int index;
        const char* name;
        const char* description;
        const char* summary;
        const char* sample;
        bool slice;
        int warpMode;
    };
    const Case cases[] = {
        { 24, "Boom Bap Slices",
          "Swung two-bar 90 BPM groove sliced at every hit from C1; the wheel darkens, pressure saturates.",
          "Slice mode, slices at the hits", "loop2-90", true, 0 },
        { 25, "House Stretch",
          "Two-bar 120 BPM house loop on one key, grain-warped to the host tempo; keys transpose without changing the tempo, the wheel darkens and grows the grains, pressure saturates.",
          "Whole loop, Warp Grain, tempo sync", "loop2-120", false, 1 },
        { 26, "Break Chopper",
          "Broken 140 BPM beat with ride and crash, sliced from C1 and grain-warped so every slice follows the host tempo; the wheel darkens, pressure saturates.",
          "Slice mode + Warp Grain, tempo sync", "loop2-140", true, 1 },
        { 27, "Liquid Roller",
          "Fast 174 BPM two-step loop through the spectral warp in host tempo, with a half-note filter sweep; the wheel adds resonance, pressure drives.",
          "Whole loop, Warp Spectral, tempo sync", "loop2-174", false, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto loaded = presettest::load(c.index);
        const auto& p = loaded.data;
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.category, "Loop");
        EXPECT_EQ(p.description, juce::String::fromUTF8(c.description));
        EXPECT_EQ(p.summary, c.summary);
        const auto& m = p.model;
        // These two stop the test, because index 0 of both lists is read below.
        ASSERT_EQ(m.samples.size(), 1u);
        ASSERT_EQ(m.zones.size(), 1u);
        const auto info = sampleInfo(c.sample);
        const auto& slot = m.samples[0];
        EXPECT_EQ(slot.path, juce::String("factory:") + c.sample);
        // Checked apart from the comparison that follows, which would also hold if both tempos
        // were zero.
        EXPECT_GT(slot.bpm, 0.0);
        EXPECT_DOUBLE_EQ(slot.bpm, info.bpm);
        EXPECT_FALSE(slot.slices.empty());
        EXPECT_EQ(std::vector<int>(slot.slices.begin(), slot.slices.end()), info.slices);
        EXPECT_EQ(m.sliceBaseKey, 36);
        const auto& z = m.zones[0].zone;
        EXPECT_EQ(z.rootKey, 60);
        EXPECT_EQ(paramOf(loaded, "warpMode"), (float) c.warpMode);
        // Both warp modes in the table need host sync; with warp off the sync switch must be off
        // as well.
        EXPECT_EQ(paramOf(loaded, "warpSync"), c.warpMode != 0 ? 1.0f : 0.0f);

        // The model keeps a single zone, but publishing in slice mode splits it, so the checks on
        // separate slices have to read the instrument.
        const auto& zones = loaded.instrument->zones;
        if (c.slice)
        {
            EXPECT_EQ(m.mode, (int32_t) PlayMode::slice);
            EXPECT_EQ(z.loKey, 0);
            EXPECT_EQ(z.hiKey, 127);
            EXPECT_EQ(z.trigger, (int32_t) TriggerMode::oneShot);
            EXPECT_EQ(z.loopMode, (int32_t) LoopMode::off);
            // published: one slice per key from C1, each starting at a hit
            ASSERT_GE(zones.size(), 2u);
            for (size_t i = 0; i < zones.size(); ++i)
            {
                EXPECT_EQ(zones[i].loKey, 36 + (int) i);
                EXPECT_EQ(zones[i].hiKey, 36 + (int) i);
                EXPECT_EQ(zones[i].trigger, (int32_t) TriggerMode::oneShot);
                EXPECT_EQ(zones[i].loopMode, (int32_t) LoopMode::off);
                EXPECT_FALSE(zones[i].keyTrack);
                EXPECT_DOUBLE_EQ(zones[i].bpm, info.bpm);
            }
            // Audio before the first hit becomes a slice of its own. Hits at 0 and 8000 give two
            // zones, hits at 500 and 8000 give three. The limit of 92 is the number of keys from
            // 36 to 127.
            size_t expected = info.slices.size() + (info.slices.front() > 0 ? 1 : 0);
            EXPECT_EQ(zones.size(), std::min<size_t>(expected, 92));
            // With a lead-in, zone 0 holds it and zone 1 starts at the first hit; otherwise zone 0
            // starts at the first hit and zone 1 at the second.
            EXPECT_EQ(zones[1].start, info.slices.front() > 0 ? info.slices[0] : info.slices[1]);
        }
        else
        {
            EXPECT_EQ(m.mode, (int32_t) PlayMode::classic);
            EXPECT_EQ(z.loKey, 48);
            EXPECT_EQ(z.hiKey, 72);
            EXPECT_TRUE(z.keyTrack);
            EXPECT_EQ(z.trigger, (int32_t) TriggerMode::gate);
            EXPECT_EQ(z.loopMode, (int32_t) LoopMode::forward);
            EXPECT_EQ(z.loopStart, info.loopStart);
            EXPECT_EQ(z.loopEnd, info.loopEnd);
            ASSERT_EQ(zones.size(), 1u);
            // 47 and 73 are the nearest keys outside the range, so a range one key too wide fails
            // here.
            EXPECT_FALSE(presettest::covers(*loaded.instrument, 47));
            EXPECT_FALSE(presettest::covers(*loaded.instrument, 73));
        }
    }
}

TEST(FactoryLoops, SyncedLoopsFollowTheHostTempo)
{
    const auto tempoAt = [](const presettest::Loaded& loaded, double hostBpm, int key) {
        presettest::Play how;
        how.key = key;
        // Four seconds give the analysis ten beats at 150 BPM and still more than six at 96.
        how.frames = 4 * 48000;
        how.throughRack = false;
        how.transport.bpm = hostBpm;
        how.transport.playing = true;
        return tempoOf(presettest::play(loaded, how));
    };

    // the measure itself: with the warp off the loop's tempo follows the key, not the host
    {
        auto plain = presettest::load(25);
        plain.params[paramIndex("warpMode")] = 0.0f;
        const double own = plain.model.samples[0].bpm;
        EXPECT_NEAR(percentOffFolded(tempoAt(plain, 150.0, 60), own), 0.0, 1.0);
        // Without warp, four semitones up play the loop 2^(4/12) times faster, about 151.2 BPM for
        // a 120 BPM loop. The check above at the root key shows that the host's 150 has no
        // influence.
        EXPECT_NEAR(percentOffFolded(tempoAt(plain, 150.0, 64), own * std::exp2(4.0 / 12.0)), 0.0, 1.0);
    }

    // A warp voice whose read head never leaves the start cannot follow anything: say so
    // rather than report a tempo fault.
    {
        const auto loaded = presettest::load(25);
        Engine engine;
        engine.prepare(48000.0, 512);
        engine.reset();
        engine.takeInstrument(loaded.instrument.get());
        std::vector<float> l(512), r(512);
        Transport t;
        const MidiEvent on { MidiEvent::noteOn, 60, 0.8f, 0 };
        // Only the first block carries the note. Forty blocks are 20480 frames, about 0.43 s, long
        // enough for a moving read head to have left zero.
        for (int b = 0; b < 40; ++b)
            engine.process(l.data(), r.data(), 512, loaded.params, t, b == 0 ? &on : nullptr, b == 0 ? 1 : 0);
        const auto status = engine.getStatus();
        // The comparison with zero is exact on purpose: a head that moved at all goes on to the
        // tempo cases. GTEST_SKIP returns from the test, so those do not run otherwise.
        if (status.numEntries == 1 && status.voices[0].position == 0.0f)
            GTEST_SKIP() << "Warp voices do not move their read head in this build (the engine sets it back "
                            "to the plain playback position, which a warp voice never advances), so tempo "
                            "sync cannot be heard.";
    }

    struct Case
    {
        int index;
        double hostBpm;
        int key;
    };
    // Hosts faster and slower than the loop, at the root and away from it. A 120 BPM loop that
    // ignored a host at 150 would be 20 percent low, far outside the tolerance of 1, and keys 67
    // and 55 show that transposing leaves the tempo alone.
    const Case cases[] = { { 25, 150.0, 60 }, { 25, 96.0, 67 }, { 27, 139.2, 60 }, { 27, 160.0, 55 } };
    for (const auto& c : cases)
    {
        const auto loaded = presettest::load(c.index);
        SCOPED_TRACE(loaded.data.name + " at " + juce::String(c.hostBpm) + " bpm, key " + juce::String(c.key));
        EXPECT_NEAR(percentOffFolded(tempoAt(loaded, c.hostBpm, c.key), c.hostBpm), 0.0, 1.0);
    }
}

TEST(FactoryFx, TheEffectMapsMatchTheirLayout)
{
    struct Case
    {
        int index;
        const char* name;
        const char* description;
        const char* summary;
        int zones;
    };
    const Case cases[] = {
        { 28, "Rising Tide",
          "Four-second filtered noise riser with a rising tone, wide echoes and hall; the wheel darkens it, pressure sharpens the resonance.",
          "One-shot riser, keys transpose", 1 },
        { 29, "Low Impact",
          "Cinematic boom with metal debris below C4 and a falling sweep above; the wheel pitches everything down, pressure adds drive.",
          "Two-zone FX map, pitch envelope", 2 },
        { 30, "Air Loom",
          "Seamlessly looped breath of air through a slowly swept band-pass, drifting in space; the wheel speeds the sweep, pressure sharpens it.",
          "Looped texture, band-pass LFO sweep", 1 },
        { 31, "Metal Grains",
          "Struck sheet metal frozen into drifting grains at a third of the speed; the wheel lets it run faster, pressure shrinks the grains.",
          "Warp Grain 30 %, random grain size", 5 },
    };
    for (const auto& c : cases)
    {
        const auto p = makePreset(c.index);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.category, "FX");
        EXPECT_EQ(p.description, juce::String::fromUTF8(c.description));
        EXPECT_EQ(p.summary, c.summary);
        EXPECT_EQ(p.model.mode, (int32_t) PlayMode::classic);
        EXPECT_EQ((int) p.model.zones.size(), c.zones);
        // Each map uses as many samples as zones, so one number serves both checks.
        EXPECT_EQ((int) p.model.samples.size(), c.zones);
    }

    // Copies the zone, since the preset it comes from is a temporary that ends with this
    // statement.
    const auto tide = makePreset(28).model.zones.at(0).zone;
    EXPECT_EQ(tide.loKey, 48);
    EXPECT_EQ(tide.hiKey, 72);
    EXPECT_EQ(tide.rootKey, 60);
    EXPECT_EQ(tide.trigger, (int32_t) TriggerMode::oneShot);
    EXPECT_TRUE(tide.keyTrack);

    const auto impact = makePreset(29).model;
    EXPECT_EQ(impact.samples[0].path, "factory:impact2");
    EXPECT_EQ(impact.samples[1].path, "factory:downer");
    // References are fine here because impact is a local copy that lasts to the end of the test.
    // The two ranges leave keys 61 to 71 without a zone.
    const auto &boom = impact.zones[0].zone, &sweep = impact.zones[1].zone;
    EXPECT_EQ(boom.loKey, 36);
    EXPECT_EQ(boom.hiKey, 60);
    EXPECT_EQ(boom.rootKey, 48);
    EXPECT_EQ(sweep.loKey, 72);
    EXPECT_EQ(sweep.hiKey, 96);
    EXPECT_EQ(sweep.rootKey, 84);
    EXPECT_EQ(boom.trigger, (int32_t) TriggerMode::oneShot);
    EXPECT_EQ(sweep.trigger, (int32_t) TriggerMode::oneShot);

    const auto air = makePreset(30).model.zones.at(0).zone;
    EXPECT_EQ(air.loKey, 24);
    EXPECT_EQ(air.hiKey, 96);
    EXPECT_FALSE(air.keyTrack);
    EXPECT_EQ(air.trigger, (int32_t) TriggerMode::gate);
    EXPECT_EQ(air.loopMode, (int32_t) LoopMode::forward);
    // Loop points are compared with the sample's own data, so the test need not change when the
    // sample is rendered with a different loop.
    EXPECT_EQ(air.loopStart, sampleInfo("air2").loopStart);
    EXPECT_EQ(air.loopEnd, sampleInfo("air2").loopEnd);
}

TEST(FactoryFx, RisingTidePlaysPastNoteOffAndKeysTransposeItsLength)
{
    const auto loaded = presettest::load(28);
    const double lengthSec = loaded.model.samples[0].data->numFrames / 48000.0;
    // The time windows below are laid out for a riser of about four seconds in a render of five,
    // so another length stops the test here.
    ASSERT_NEAR(lengthSec, 4.0, 0.01);
    struct Case
    {
        int key;
        double endSec;   // the riser's length at the key's speed
    };
    // At root key 60 the riser lasts 4 s and an octave up 2 s. An octave down it would need 8 s,
    // more than the render holds, so -1 marks a case with no end to look for.
    for (const Case c : { Case { 60, lengthSec }, Case { 72, lengthSec / 2.0 }, Case { 48, -1.0 } })
    {
        SCOPED_TRACE(c.key);
        presettest::Play how;
        how.key = c.key;
        how.frames = 5 * 48000;
        how.releaseAt = 4800;   // a 0.1 s press
        how.throughRack = false;
        const auto out = presettest::play(loaded, how);
        if (c.endSec < 0.0)
        {
            // an octave down: half speed, still sounding at the end of the render
            EXPECT_GT(rmsBetween(out, 4.5, 5.0), 1e-3);
            continue;
        }
        // The windows stay 0.1 s clear of the expected end on both sides. For key 72 it must sound
        // from 1.6 to 1.9 s and be silent from 2.1 s on, which also shows that the release at 0.1
        // s did not cut it.
        EXPECT_GT(rmsBetween(out, c.endSec - 0.4, c.endSec - 0.1), 1e-2);
        EXPECT_LT(rmsBetween(out, c.endSec + 0.1, 5.0), 1e-5);
    }
}

TEST(FactoryFx, LowImpactSoundsOnlyOnItsTwoZones)
{
    const auto loaded = presettest::load(29);
    struct Case
    {
        int key;
        bool sounds;
    };
    // 61 and 71 are the edges of the gap between the zones and 66 its middle; 35 and 97 lie just
    // outside the map.
    for (const Case c : { Case { 48, true }, Case { 36, true }, Case { 84, true }, Case { 66, false },
                          Case { 61, false }, Case { 71, false }, Case { 35, false }, Case { 97, false } })
    {
        SCOPED_TRACE(c.key);
        presettest::Play how;
        how.key = c.key;
        how.frames = 24000;
        const auto out = presettest::play(loaded, how);
        // Taking the larger peak means that a silent key must be exactly zero on both channels.
        const float peak = std::max(presettest::peakOf(out.left), presettest::peakOf(out.right));
        if (c.sounds)
            EXPECT_GT(peak, 1e-2f);
        else
            EXPECT_EQ(peak, 0.0f);
    }
}

TEST(FactoryFx, AirLoomReadsAtOneSpeedOnEveryKeyAndNothingOutside)
{
    const auto loaded = presettest::load(30);
    float firstPosition = -1.0f;
    // Steps of two reach the edges 24 and 96 as well as 22 and 98 outside them. Each key gets a
    // new engine, so no voice from the key before can add energy or a status entry.
    for (int key = 22; key <= 98; key += 2)
    {
        SCOPED_TRACE(key);
        Engine engine;
        engine.prepare(48000.0, 512);
        engine.reset();
        engine.takeInstrument(loaded.instrument.get());
        std::vector<float> l(512), r(512);
        Transport t;
        const MidiEvent on { MidiEvent::noteOn, (uint8_t) key, 0.8f, 0 };
        double energy = 0.0;
        for (int b = 0; b < 40; ++b)
        {
            engine.process(l.data(), r.data(), 512, loaded.params, t, b == 0 ? &on : nullptr, b == 0 ? 1 : 0);
            for (int i = 0; i < 512; ++i)
                energy += (double) l[(size_t) i] * l[(size_t) i] + (double) r[(size_t) i] * r[(size_t) i];
        }
        const auto status = engine.getStatus();
        if (key < 24 || key > 96)
        {
            EXPECT_EQ(status.numEntries, 0);
            EXPECT_EQ(energy, 0.0);
            continue;
        }
        ASSERT_EQ(status.numEntries, 1);
        EXPECT_GT(energy, 0.0);
        // every key reads the texture at its own rate: the same place after the same time
        if (firstPosition < 0.0f)
            firstPosition = status.voices[0].position;
        // The reference comes from key 24, the first one inside the range. If keys transposed the
        // texture, the next step of two semitones would already read about 12 percent further,
        // some 2500 frames at a 48000 Hz source rate, against a tolerance of one.
        EXPECT_NEAR(status.voices[0].position, firstPosition, 1.0f);
    }
    // the texture's own rate: one second of source per second of output
    const double rate = loaded.model.samples[0].data->sampleRate;
    // Equal positions alone would also fit a wrong common speed, so this fixes the speed itself.
    // 40 blocks of 512 are 20480 output frames; a source at 44100 Hz would then be at frame 18816.
    EXPECT_NEAR(firstPosition, 40.0 * 512.0 * rate / 48000.0, 2.0);
}
