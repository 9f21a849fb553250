/*
 * Feeds autoMap with invented analysis reports and checks the zones, slices and message it
 * returns; no audio is involved. The helpers input and pitched build a sample from a name and, if
 * wanted, a detected pitch, which are the two sources a root key can come from. The tests go from
 * one sample to many: a single zone or slices, then multisamples with key ranges, velocity layers
 * and round robins, then drum maps. Key names count C3 as 60, and the expected messages depend on
 * that.
 */
#include "import/AutoMap.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx::importer;
using mvx::analysis::SampleKind;

namespace
{
// A sample without a detected pitch, so its name is the one clue to a key. The default length is
// one second at 48 kHz.
MapInput input(const char* name, SampleKind kind = SampleKind::oneShot, int frames = 48000)
{
    MapInput in;
    in.name = name;
    in.numFrames = frames;
    in.report.kind = (int) kind;
    return in;
}

// Adds a pitch to the report. The cents say how far the sound lies above the key, so a correct
// mapping tunes by the opposite amount.
MapInput pitched(const char* name, int rootKey, float cents = 0.0f, SampleKind kind = SampleKind::note)
{
    auto in = input(name, kind, 96000);
    in.report.pitch.found = true;
    in.report.pitch.rootKey = rootKey;
    in.report.pitch.cents = cents;
    // Keeps the frequency in step with key and cents, counting from key 69 at 440 Hz: key 57 with
    // 14 cents gives about 221.8 Hz.
    in.report.pitch.frequency = 440.0 * std::pow(2.0, (rootKey + cents / 100.0 - 69) / 12.0);
    in.report.pitch.confidence = 0.95f;
    return in;
}
} // namespace

TEST(AutoMap, NothingToMap)
{
    const auto r = autoMap({});
    EXPECT_EQ(r.kind, (int) MapKind::none);
    EXPECT_TRUE(r.zones.empty());
    EXPECT_EQ(r.message, "No samples to map.");
}

TEST(AutoMap, OneSample)
{
    struct Case
    {
        const char* name;
        MapInput in;
        int kind, root;
        float tune;
        int trigger;
        const char* message;
    };
    auto looped = pitched("Flute", 57, 14.0f);
    // The numbers after the flag are loop start, end and crossfade in frames, which the end of
    // this test expects to find in the zone.
    looped.report.loop = { true, 10000, 60000, 500, 0.9f };
    // A detected pitch wins over the name, whether the two differ by an octave or a fifth, and the
    // name is used when no pitch was found. The one-shot ignores its name: "Piano C5" still gets
    // root 60. A sound 14 cents sharp gets tune -14.
    const Case cases[] = {
        { "one-shot", input("Piano C5"), 1, 60, 0, 1, "Mapped 1 one-shot across the whole keyboard, root C3." },
        { "texture", input("Wind", SampleKind::texture), 1, 60, 0, 0, "Mapped 1 texture across the whole keyboard, root C3." },
        { "detected note", pitched("Flute", 57, 14.0f), 1, 57, -14, 0, "Mapped 1 sample across the whole keyboard, root A2 -14 cents." },
        { "with a sustain loop", looped, 1, 57, -14, 0, "Mapped 1 sample across the whole keyboard, root A2 -14 cents, with a sustain loop." },
        { "named an octave off", pitched("Piano C3", 72, 10.0f), 1, 72, -10, 0, "Mapped 1 sample across the whole keyboard, root C4 -10 cents." },
        { "named a fifth off", pitched("Piano C3", 65), 1, 65, 0, 0, "Mapped 1 sample across the whole keyboard, root F3." },
        { "nothing known", input("Thing", SampleKind::note), 1, 60, 0, 0, "Mapped 1 sample across the whole keyboard, root C3." },
        { "name only", input("Thing E3", SampleKind::note), 1, 64, 0, 0, "Mapped 1 sample across the whole keyboard, root E3." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = autoMap({ c.in });
        EXPECT_EQ(r.kind, c.kind);
        ASSERT_EQ(r.zones.size(), 1u);
        EXPECT_EQ(r.zones[0].sample, 0);
        EXPECT_EQ(r.zones[0].zone.rootKey, c.root);
        EXPECT_NEAR(r.zones[0].zone.tune, c.tune, 1e-3);
        EXPECT_EQ(r.zones[0].zone.trigger, c.trigger);
        EXPECT_EQ(r.zones[0].zone.loKey, 0);
        EXPECT_EQ(r.zones[0].zone.hiKey, 127);
        EXPECT_EQ(r.message, c.message);
    }
    const auto loop = autoMap({ looped }).zones[0].zone;
    EXPECT_EQ(loop.loopMode, 1);
    EXPECT_EQ(loop.loopStart, 10000);
    EXPECT_EQ(loop.loopEnd, 60000);
    EXPECT_EQ(loop.loopXfade, 500);
}

TEST(AutoMap, TrimRule)
{
    // The sample is 1000 frames long, so a trim end of 1000 cuts nothing off.
    auto in = input("x", SampleKind::texture, 1000);
    in.report.trim = { 100, 1000 };
    auto z = autoMap({ in }).zones[0].zone;
    EXPECT_EQ(z.start, 100);
    EXPECT_EQ(z.end, 0) << "an end at the sample's length is stored as 0";
    // An end before the start is no usable range; the start is kept and the zone plays to the
    // sample's end.
    in.report.trim = { 500, 400 };
    z = autoMap({ in }).zones[0].zone;
    EXPECT_EQ(z.start, 500);
    EXPECT_EQ(z.end, 0);
    in.report.trim = { 100, 900 };
    EXPECT_EQ(autoMap({ in }).zones[0].zone.end, 900);
}

TEST(AutoMap, LoopSlices)
{
    auto in = input("Break", SampleKind::loop, 96000);
    // Onsets count if they rise and lie inside the sample. Here -5 lies before it, the second
    // 12000 is a repeat, 6000 goes backwards and 96000 is the length itself, which leaves 0, 12000
    // and 24000.
    in.report.onsets = { -5, 0, 12000, 12000, 6000, 24000, 96000 };
    in.report.tempo = { true, 120.0, 4.0, 0.9f };
    auto r = autoMap({ in });
    EXPECT_EQ(r.kind, (int) MapKind::slices);
    EXPECT_EQ(r.slices, (std::vector<int> { 0, 12000, 24000 }));
    EXPECT_EQ(r.bpm, 120.0);
    EXPECT_EQ(r.zones[0].zone.bpm, 120.0);
    EXPECT_EQ(r.zones[0].zone.trigger, 1);
    EXPECT_EQ(r.message, "Sliced the loop into 3 slices at 120.0 BPM.");

    // Without onsets the whole sample is one slice from 0, and without a tempo the message names
    // neither a loop nor a BPM.
    in.report.onsets.clear();
    in.report.tempo = {};
    r = autoMap({ in });
    EXPECT_EQ(r.slices, (std::vector<int> { 0 }));
    EXPECT_EQ(r.message, "Sliced the sample into 1 slices.");
}

TEST(AutoMap, MultisampleKeyRanges)
{
    const auto r = autoMap({ input("C2"), input("E2"), input("G2"), input("C3") });
    ASSERT_EQ(r.kind, (int) MapKind::multisample);
    ASSERT_EQ(r.zones.size(), 4u);
    // The roots are 48, 52, 55 and 60. Neighbours meet halfway, rounded down: 52 and 55 meet at
    // 53.5, so one ends at 53 and the next starts at 54. The outer zones reach to 0 and 127, so no
    // key stays silent.
    const int ranges[4][2] = { { 0, 50 }, { 51, 53 }, { 54, 57 }, { 58, 127 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(r.zones[(size_t) i].zone.loKey, ranges[i][0]);
        EXPECT_EQ(r.zones[(size_t) i].zone.hiKey, ranges[i][1]);
    }
    EXPECT_EQ(r.message, "Mapped 4 samples as a multisample, C2 to C3.");
}

TEST(AutoMap, VelocityLayers)
{
    struct Case
    {
        const char* name;
        std::vector<MapInput> in;
        std::vector<std::pair<int, int>> ranges;
    };
    // Gives samples of equal key a different loudness, leaving that as the one sign of a layer.
    auto loud = [](const char* name, float dB) {
        auto in = input(name);
        in.report.loudness = dB;
        return in;
    };
    // A MIDI marker is the top of its layer, and the highest layer is stretched to 127. Words and
    // loudness give an order but no numbers, so the range is split evenly: thirds of 127 end at
    // 42, 84 and 127. In the mixed case v90 and ff fall into the same layer.
    const Case cases[] = {
        { "MIDI markers", { input("C3 v40"), input("C3 v80"), input("C3 v127") }, { { 1, 40 }, { 41, 80 }, { 81, 127 } } },
        { "dynamics words", { input("C3 p"), input("C3 mf"), input("C3 f") }, { { 1, 42 }, { 43, 84 }, { 85, 127 } } },
        { "dynamics next to MIDI", { input("C3 v40"), input("C3 v90"), input("C3 ff") }, { { 1, 40 }, { 41, 127 }, { 41, 127 } } },
        { "loudness", { loud("C3 a", -30), loud("C3 b", -24), loud("C3 c", -18) }, { { 1, 42 }, { 43, 84 }, { 85, 127 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = autoMap(c.in);
        ASSERT_EQ(r.zones.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i)
        {
            EXPECT_EQ(r.zones[i].zone.loVel, c.ranges[i].first) << i;
            EXPECT_EQ(r.zones[i].zone.hiVel, c.ranges[i].second) << i;
        }
    }
    // Steps of 2 dB are too small to be layers, where 6 dB above was enough, so the samples become
    // takes that alternate.
    const auto close = autoMap({ loud("C3 a", -30), loud("C3 b", -28), loud("C3 c", -26) });
    ASSERT_EQ(close.zones.size(), 3u);
    EXPECT_EQ(close.zones[0].zone.seqLength, 3);
    EXPECT_EQ(close.message, "Mapped 3 samples as a multisample, on C3, 3 round robins.");
}

TEST(AutoMap, RoundRobinOrderAndReduction)
{
    // Numbered takes come first in the order of their numbers, and the one without a number goes
    // last, whatever the input order.
    const auto r = autoMap({ input("C3 rr2"), input("C3 rr1"), input("C3 x") });
    ASSERT_EQ(r.zones.size(), 3u);
    EXPECT_EQ(r.zones[0].sample, 1);
    EXPECT_EQ(r.zones[1].sample, 0);
    EXPECT_EQ(r.zones[2].sample, 2);

    std::vector<MapInput> many;
    const char* layersNames[] = { "v20", "v40", "v60", "v80", "v100" };
    std::vector<std::string> names;
    // 64 keys with 5 layers and 2 takes are 640 samples, more than the 512 zones allowed. Keeping
    // one take per layer gives 320, so takes are given up before keys or layers.
    for (int key = 36; key < 100; ++key)
        for (const char* v : layersNames)
            for (int take = 1; take <= 2; ++take)
                names.push_back("inst " + mvx::importer::detail::keyName(key).toStdString() + " " + v + " rr" + std::to_string(take));
    for (const auto& n : names)
        many.push_back(input(n.c_str()));
    const auto big = autoMap(many);
    EXPECT_EQ(big.zones.size(), 320u);
    EXPECT_EQ(big.message, "Mapped 640 samples as a multisample, C1 to D#6, 5 velocity layers. Round robins were reduced to fit 512 zones.");
}

TEST(AutoMap, OctaveVotes)
{
    // Most named samples sound an octave up: every named key moves, also the one without a pitch.
    const auto r = autoMap({ pitched("C3", 72), pitched("E3", 76), input("G3") });
    ASSERT_EQ(r.zones.size(), 3u);
    EXPECT_EQ(r.zones[0].zone.rootKey, 72);
    EXPECT_EQ(r.zones[1].zone.rootKey, 76);
    EXPECT_EQ(r.zones[2].zone.rootKey, 79);

    // A tie between -12 and +12 chooses -12; a tie with 0 keeps 0.
    const auto tie = autoMap({ pitched("C3", 48), pitched("E3", 76), input("G3") });
    // The name G3 is 67, moved down by 12.
    EXPECT_EQ(tie.zones[2].zone.rootKey, 55);
    const auto withZero = autoMap({ pitched("C3", 60), pitched("E3", 76), input("G3") });
    // One vote for 0 against one for +12 leaves G3 at its written key, 67.
    EXPECT_EQ(withZero.zones[2].zone.rootKey, 67);
}

TEST(AutoMap, NumbersAsKeys)
{
    // Small running numbers are a count and not keys, so these samples become a drum map.
    const auto run = autoMap({ input("kick 1"), input("kick 2"), input("kick 3") });
    EXPECT_EQ(run.kind, (int) MapKind::drumMap);
    // Numbers such as 36, 48 and 60 are taken as MIDI keys, with or without leading zeros.
    for (const char* fmt : { "pad %d", "pad %03d" })
    {
        std::vector<MapInput> in;
        for (int k : { 36, 48, 60 })
        {
            char name[32];
            std::snprintf(name, sizeof(name), fmt, k);
            in.push_back(input(name));
        }
        const auto r = autoMap(in);
        SCOPED_TRACE(fmt);
        ASSERT_EQ(r.kind, (int) MapKind::multisample);
        EXPECT_EQ(r.zones[0].zone.rootKey, 36);
        EXPECT_EQ(r.zones[1].zone.rootKey, 48);
        EXPECT_EQ(r.zones[2].zone.rootKey, 60);
    }
}

TEST(AutoMap, DrumMap)
{
    // One sample with a pitch does not make a multisample. Drum maps start at key 36 and give each
    // sample the next key.
    const auto two = autoMap({ pitched("a", 60), input("b") });
    ASSERT_EQ(two.kind, (int) MapKind::drumMap);
    EXPECT_EQ(two.zones[0].zone.loKey, 36);
    EXPECT_EQ(two.zones[1].zone.loKey, 37);
    EXPECT_EQ(two.message, "Mapped 2 samples as a drum map, C1 to C#1.");

    // "Shhh" contains the letters hh but is no hi-hat: the mark has to stand as a word of its own,
    // as in "Open HH".
    const auto hats = autoMap({ input("Kick"), input("Open HH"), input("Shhh"), input("Closed Hat") });
    EXPECT_EQ(hats.zones[1].zone.chokeGroup, 1);
    EXPECT_EQ(hats.zones[2].zone.chokeGroup, 0);
    EXPECT_EQ(hats.zones[3].zone.chokeGroup, 1);
    EXPECT_EQ(hats.zones[0].zone.trigger, 1);
    // A drum sounds at its own pitch on whichever key it is placed.
    EXPECT_FALSE(hats.zones[0].zone.keyTrack);
    EXPECT_EQ(hats.message, "Mapped 4 samples as a drum map, C1 to D#1, hi-hats share a choke group.");

    // Keys 36 to 127 hold 92 samples, so 8 of these 100 are left over and the message has to say
    // so.
    std::vector<MapInput> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(input(("hit" + std::to_string(i)).c_str()));
    const auto r = autoMap(hundred);
    EXPECT_EQ(r.zones.size(), 92u);
    EXPECT_EQ(r.zones.back().zone.loKey, 127);
    EXPECT_EQ(r.message, "Mapped 92 samples as a drum map, C1 to G8. 8 samples did not fit on the keyboard.");
}

TEST(AutoMap, LeftOutSamplesAreCounted)
{
    // "noise" has neither a note in its name nor a detected pitch. The other two are enough for a
    // multisample, so it is dropped and counted instead of turning the result into a drum map.
    const auto r = autoMap({ input("C3"), input("E3"), input("noise") });
    EXPECT_EQ(r.kind, (int) MapKind::multisample);
    EXPECT_EQ(r.zones.size(), 2u);
    EXPECT_EQ(r.message, "Mapped 2 samples as a multisample, C3 to E3. 1 sample without pitch was left out.");
}
