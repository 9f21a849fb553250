/*
 * Checks the instrument model's helpers, mostly through tables: a row sets up an input, one call
 * runs, and the result is compared under a trace that names the row. makeBuffer, slot and zoneOn
 * build the small inputs the rows start from. The single rules for zones and slices are tested on
 * their own, then again through sanitise, which applies them to a whole model. Zones and models
 * are built anew for each row, so no result carries over to the next.
 */
#include "processor/model/InstrumentModel.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace mvx;

namespace
{
// Fills the buffer from fn(i), or with silence when fn is null. With two channels the right is a
// copy of the left. fn is a plain function pointer, so a lambda passed here can't capture.
SampleBufferPtr makeBuffer(int frames, int channels = 1, float (*fn)(int) = nullptr)
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = frames;
    b->numChannels = channels;
    b->left.resize((size_t) frames);
    if (channels == 2)
        b->right.resize((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        b->left[(size_t) i] = fn != nullptr ? fn(i) : 0.0f;
        if (channels == 2)
            b->right[(size_t) i] = b->left[(size_t) i];
    }
    return b;
}

SampleSlot slot(uint32_t id) { SampleSlot s; s.id = id; return s; }

// The slot id comes first, the zone's own id second. Both are uint32_t, so swapped arguments still
// compile.
ZoneModel zoneOn(uint32_t sample, uint32_t id)
{
    ZoneModel z;
    z.sample = sample;
    z.zone.id = id;
    return z;
}
} // namespace

TEST(ModelNoteName, SharpsAndOctaveFromMinusTwo)
{
    struct Case { int key; const char* name; };
    // Key 60 is C3 because 60 / 12 = 5, less 2 gives octave 3. Keys outside 0 to 127 take the name
    // of the nearest end, so -5 reads as 0 and 200 as 127.
    const Case cases[] = { { 0, "C-2" }, { 60, "C3" }, { 61, "C#3" }, { 127, "G8" }, { -5, "C-2" },
                           { 200, "G8" }, { 23, "B-1" }, { 24, "C0" } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(model::noteName(c.key), juce::String(c.name));
    }
}

TEST(ModelClampZone, RulesWithAndWithoutLength)
{
    struct Case
    {
        const char* name;
        int length;
        void (*setup)(Zone&);
        void (*check)(const Zone&);
    };
    // Start is limited before end, which must then be at least start + 1. With no length, an end
    // of 0 means as far as possible, 2147483647, while an end of 20 before start 500 gives 501. A
    // crossfade is held to the frames before the loop and to half the loop: min(300, 100, 200) =
    // 100, and a loop of 101 frames gives min(300, 600, 50) = 50. Fade-in is served first: it
    // takes 150 of the region's 200 frames and leaves 50 for fade-out.
    const Case cases[] = {
        { "start past the end, end 0", 1000, [](Zone& z) { z.start = 1200; z.end = 0; },
          [](const Zone& z) { EXPECT_EQ(z.start, 999); EXPECT_EQ(z.end, 1000); } },
        { "end before start", 1000, [](Zone& z) { z.start = 10; z.end = 5; },
          [](const Zone& z) { EXPECT_EQ(z.start, 10); EXPECT_EQ(z.end, 11); } },
        { "end past the sample is the sample's end", 1000, [](Zone& z) { z.end = 5000; },
          [](const Zone& z) { EXPECT_EQ(z.end, 1000); } },
        { "loop outside the region, looping", 1000,
          [](Zone& z) { z.start = 0; z.end = 1000; z.loopStart = 5000; z.loopEnd = 100; z.loopMode = 1; },
          [](const Zone& z) { EXPECT_EQ(z.loopStart, 999); EXPECT_EQ(z.loopEnd, 1000); } },
        { "loop end before start, loop off", 1000, [](Zone& z) { z.loopStart = 300; z.loopEnd = 100; },
          [](const Zone& z) { EXPECT_EQ(z.loopStart, 300); EXPECT_EQ(z.loopEnd, 301); } },
        { "no length: start and end limits", 0, [](Zone& z) { z.start = 2147483647; z.end = 0; },
          [](const Zone& z) { EXPECT_EQ(z.start, 2147483645); EXPECT_EQ(z.end, 2147483647); } },
        { "no length: end before start", -1, [](Zone& z) { z.start = 500; z.end = 20; },
          [](const Zone& z) { EXPECT_EQ(z.start, 500); EXPECT_EQ(z.end, 501); } },
        { "swapped keys", 1000, [](Zone& z) { z.loKey = 100; z.hiKey = 20; },
          [](const Zone& z) { EXPECT_EQ(z.loKey, 20); EXPECT_EQ(z.hiKey, 100); } },
        { "keys out of range", 1000, [](Zone& z) { z.loKey = -4; z.hiKey = 300; z.rootKey = 128; },
          [](const Zone& z) { EXPECT_EQ(z.loKey, 0); EXPECT_EQ(z.hiKey, 127); EXPECT_EQ(z.rootKey, 127); } },
        { "velocity 0 becomes 1", 1000, [](Zone& z) { z.loVel = 0; z.hiVel = 0; },
          [](const Zone& z) { EXPECT_EQ(z.loVel, 1); EXPECT_EQ(z.hiVel, 1); } },
        { "bpm 10", 1000, [](Zone& z) { z.bpm = 10; }, [](const Zone& z) { EXPECT_EQ(z.bpm, 20.0); } },
        { "bpm 1500", 1000, [](Zone& z) { z.bpm = 1500; }, [](const Zone& z) { EXPECT_EQ(z.bpm, 999.0); } },
        { "bpm -5", 1000, [](Zone& z) { z.bpm = -5; }, [](const Zone& z) { EXPECT_EQ(z.bpm, 0.0); } },
        { "bpm NaN", 1000, [](Zone& z) { z.bpm = std::nan(""); }, [](const Zone& z) { EXPECT_EQ(z.bpm, 0.0); } },
        { "bpm infinite", 1000, [](Zone& z) { z.bpm = INFINITY; }, [](const Zone& z) { EXPECT_EQ(z.bpm, 0.0); } },
        { "crossfade 300 on a 400-frame loop 100 after start", 1000,
          [](Zone& z) { z.start = 0; z.loopStart = 100; z.loopEnd = 500; z.loopMode = 1; z.loopXfade = 300; },
          [](const Zone& z) { EXPECT_EQ(z.loopXfade, 100); } },
        { "crossfade half the loop", 1000,
          [](Zone& z) { z.start = 0; z.loopStart = 600; z.loopEnd = 701; z.loopMode = 1; z.loopXfade = 300; },
          [](const Zone& z) { EXPECT_EQ(z.loopXfade, 50); } },
        { "fades limited to the region", 1000,
          [](Zone& z) { z.start = 100; z.end = 300; z.fadeIn = 150; z.fadeOut = 150; },
          [](const Zone& z) { EXPECT_EQ(z.fadeIn, 150); EXPECT_EQ(z.fadeOut, 50); } },
        { "negative fades", 1000, [](Zone& z) { z.fadeIn = -3; z.fadeOut = -9; },
          [](const Zone& z) { EXPECT_EQ(z.fadeIn, 0); EXPECT_EQ(z.fadeOut, 0); } },
        { "non-finite tune, gain, pan", 1000, [](Zone& z) { z.tune = NAN; z.gain = INFINITY; z.pan = -INFINITY; },
          [](const Zone& z) { EXPECT_EQ(z.tune, 0.0f); EXPECT_EQ(z.gain, 0.0f); EXPECT_EQ(z.pan, 0.0f); } },
        { "tune, gain, pan limits", 1000, [](Zone& z) { z.tune = 5000; z.gain = -100; z.pan = 3; },
          [](const Zone& z) { EXPECT_EQ(z.tune, 1200.0f); EXPECT_EQ(z.gain, -60.0f); EXPECT_EQ(z.pan, 1.0f); } },
        { "modes out of range", 1000, [](Zone& z) { z.loopMode = 3; z.trigger = -1; },
          [](const Zone& z) { EXPECT_EQ(z.loopMode, 0); EXPECT_EQ(z.trigger, 0); } },
        { "round robin and choke", 1000, [](Zone& z) { z.seqLength = 500; z.seqPosition = 200; z.chokeGroup = -2; },
          [](const Zone& z) { EXPECT_EQ(z.seqLength, 128); EXPECT_EQ(z.seqPosition, 127); EXPECT_EQ(z.chokeGroup, 0); } },
        { "round robin length 0", 1000, [](Zone& z) { z.seqLength = 0; z.seqPosition = 3; },
          [](const Zone& z) { EXPECT_EQ(z.seqLength, 1); EXPECT_EQ(z.seqPosition, 0); } },
    };
    // Values that aren't finite become 0 rather than a limit, so an infinite gain gives 0 but -100
    // gives -60. A tempo below 0 becomes 0, while 10 is raised to 20. The round robin length is
    // limited before the position: 500 becomes 128, so position 200 becomes 127.
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Zone z;
        // clampZone has no rule for these four fields; the checks after the call prove they come
        // through unchanged in each row.
        z.id = 77;
        z.reverse = true;
        z.keyTrack = false;
        z.loopCorrelation = 0.25f;
        c.setup(z);
        model::clampZone(z, c.length);
        c.check(z);
        EXPECT_EQ(z.id, 77u);
        EXPECT_TRUE(z.reverse);
        EXPECT_FALSE(z.keyTrack);
        EXPECT_EQ(z.loopCorrelation, 0.25f);
        EXPECT_LT(z.start, z.end);
        EXPECT_LE(z.loopStart, z.loopEnd - 1);
    }
}

TEST(ModelCleanSlices, KeepsSortedUniqueWithinLengthAtMost512)
{
    struct Case { const char* name; std::vector<int32_t> in; int length; std::vector<int32_t> out; };
    // many runs from 1000 down to 1, so the sort has to come before the cap. Cutting first would
    // keep 1000 to 489.
    std::vector<int32_t> many, firstMany;
    for (int i = 1000; i > 0; --i)
        many.push_back(i);
    for (int i = 1; i <= 512; ++i)
        firstMany.push_back(i);
    const Case cases[] = {
        { "within 1000", { 5, -1, 5, 2000, 3 }, 1000, { 3, 5 } },
        { "no length keeps non-negative", { 5, -1, 5, 2000, 3 }, 0, { 3, 5, 2000 } },
        { "position equal to length is out", { 999, 1000 }, 1000, { 999 } },
        { "empty", {}, 1000, {} },
        { "512 smallest of 1000", many, 0, firstMany },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model::cleanSlices(c.in, c.length), c.out);
    }
}

// This call removes unused slots and keeps the rest in slot order, not zone order. sanitise
// differs: it drops zones of a missing slot but leaves unused slots alone.
TEST(ModelDropUnusedSamples, RemovesSlotsNoZonePlays)
{
    InstrumentModel m;
    m.samples = { slot(1), slot(2), slot(3), slot(4) };
    m.zones = { zoneOn(3, 1), zoneOn(1, 2), zoneOn(3, 3) };
    model::dropUnusedSamples(m);
    ASSERT_EQ(m.samples.size(), 2u);
    EXPECT_EQ(m.samples[0].id, 1u);
    EXPECT_EQ(m.samples[1].id, 3u);

    m.zones.clear();
    model::dropUnusedSamples(m);
    EXPECT_TRUE(m.samples.empty());
}

TEST(ModelSanitise, IdsZonesAndCaps)
{
    struct Case
    {
        const char* name;
        void (*setup)(InstrumentModel&);
        void (*check)(const InstrumentModel&);
    };
    const Case cases[] = {
        { "slot ids 0,3,3 become 1,3,2",
          [](InstrumentModel& m) { m.samples = { slot(0), slot(3), slot(3) }; },
          [](const InstrumentModel& m) {
              ASSERT_EQ(m.samples.size(), 3u);
              // A slot takes the lowest free id: 0 becomes 1, and the second 3 becomes 2.
              EXPECT_EQ(m.samples[0].id, 1u);
              EXPECT_EQ(m.samples[1].id, 3u);
              EXPECT_EQ(m.samples[2].id, 2u);
          } },
        { "zone ids 5,7,5 become 5,7,8",
          [](InstrumentModel& m) { m.samples = { slot(1) }; m.zones = { zoneOn(1, 5), zoneOn(1, 7), zoneOn(1, 5) }; },
          [](const InstrumentModel& m) {
              ASSERT_EQ(m.zones.size(), 3u);
              // Zones count on from the highest id in the list instead: after 7 the repeated 5
              // becomes 8, not the unused 1.
              EXPECT_EQ(m.zones[0].zone.id, 5u);
              EXPECT_EQ(m.zones[1].zone.id, 7u);
              EXPECT_EQ(m.zones[2].zone.id, 8u);
          } },
        { "zone id 0 and slice-range ids get fresh ids",
          [](InstrumentModel& m) { m.samples = { slot(1) }; m.zones = { zoneOn(1, 0), zoneOn(1, 0xF0000004u), zoneOn(1, 3) }; },
          [](const InstrumentModel& m) {
              ASSERT_EQ(m.zones.size(), 3u);
              // Ids from 0xF0000000 up are the slice range, so 0xF0000004 is replaced and doesn't
              // count as the highest. The highest is then 3, from the last zone, so the whole list
              // is scanned before 4 and 5 are given out.
              EXPECT_EQ(m.zones[0].zone.id, 4u);
              EXPECT_EQ(m.zones[1].zone.id, 5u);
              EXPECT_EQ(m.zones[2].zone.id, 3u);
          } },
        { "fresh ids wrap from the slice range back to 1",
          [](InstrumentModel& m) { m.samples = { slot(1) }; m.zones = { zoneOn(1, 0xEFFFFFFFu), zoneOn(1, 0), zoneOn(1, 1) }; },
          [](const InstrumentModel& m) {
              ASSERT_EQ(m.zones.size(), 3u);
              EXPECT_EQ(m.zones[1].zone.id, 1u);
              EXPECT_EQ(m.zones[2].zone.id, 2u);   // 1 was taken by the zone before it
          } },
        { "zones of a missing slot are dropped, slots stay",
          [](InstrumentModel& m) { m.samples = { slot(1), slot(2) }; m.zones = { zoneOn(9, 1), zoneOn(9, 2) }; },
          [](const InstrumentModel& m) { EXPECT_TRUE(m.zones.empty()); EXPECT_EQ(m.samples.size(), 2u); } },
        { "no slots: no zones",
          [](InstrumentModel& m) { m.zones = { zoneOn(0, 1) }; },
          [](const InstrumentModel& m) { EXPECT_TRUE(m.zones.empty()); } },
        { "at most 512 zones",
          [](InstrumentModel& m) {
              m.samples = { slot(1) };
              for (uint32_t i = 0; i < 600; ++i)
                  m.zones.push_back(zoneOn(1, i + 1));
          },
          [](const InstrumentModel& m) {
              ASSERT_EQ(m.zones.size(), 512u);
              EXPECT_EQ(m.zones.back().zone.id, 512u);
          } },
        { "at most 512 slices per slot, cleaned with the slot's length",
          [](InstrumentModel& m) {
              auto s = slot(1);
              s.data = makeBuffer(100);
              s.slices = { 50, 10, 200, 10 };
              m.samples = { s, slot(2) };
              // This slot has no audio, so no upper bound applies. Positions run from 700 down to
              // 1, and a front of 1 shows they're sorted before the cap.
              for (int i = 0; i < 700; ++i)
                  m.samples[1].slices.push_back(700 - i);
          },
          [](const InstrumentModel& m) {
              EXPECT_EQ(m.samples[0].slices, (std::vector<int32_t> { 10, 50 }));
              ASSERT_EQ(m.samples[1].slices.size(), 512u);
              EXPECT_EQ(m.samples[1].slices.front(), 1);
          } },
        { "mode, base key, slot bpm; missing audio loses its overview",
          [](InstrumentModel& m) {
              // An unknown mode falls back to 0, not to the nearest mode; the base key is held to
              // its range, so -3 gives 0.
              m.mode = 5;
              m.sliceBaseKey = -3;
              auto s = slot(1);
              s.bpm = 1500;
              static char token;   // Overview is opaque here: any non-null pointer will do
              // The deleter does nothing because the pointer refers to a static char, which must
              // not be freed. The slot has no audio, so sanitise has to clear this pointer.
              s.overview = std::shared_ptr<const analysis::Overview>(reinterpret_cast<const analysis::Overview*>(&token),
                                                                     [](const analysis::Overview*) {});
              m.samples = { s };
          },
          [](const InstrumentModel& m) {
              EXPECT_EQ(m.mode, 0);
              EXPECT_EQ(m.sliceBaseKey, 0);
              EXPECT_EQ(m.samples[0].bpm, 999.0);
              EXPECT_EQ(m.samples[0].overview, nullptr);
          } },
        { "zones take their slot's audio and are clamped to its length",
          [](InstrumentModel& m) {
              auto s = slot(4);
              s.data = makeBuffer(1000);
              m.samples = { s };
              auto z = zoneOn(4, 1);
              // The zone starts without audio. sanitise must give it the slot's buffer before
              // clamping, or there'd be no length to bring 5000 down to 999.
              z.zone.start = 5000;
              m.zones = { z };
          },
          [](const InstrumentModel& m) {
              ASSERT_EQ(m.zones.size(), 1u);
              EXPECT_EQ(m.zones[0].zone.data, m.samples[0].data);
              EXPECT_EQ(m.zones[0].zone.start, 999);
              EXPECT_EQ(m.zones[0].zone.end, 1000);
          } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstrumentModel m;
        c.setup(m);
        model::sanitise(m);
        c.check(m);
    }
}

TEST(ModelLoopCorrelation, MeasuresTheLoopEnds)
{
    // A period is 100 frames, so frames 2000 apart hold the same value and the signal at loopStart
    // matches the signal at loopEnd, which gives a correlation of 1.
    auto sine = [](int i) { return (float) std::sin(2.0 * M_PI * i / 100.0); };
    // Repeatable values from -1 to about 0.998. The product needs 64 bits: at i = 3999 it's about
    // 1.27e11. The pattern repeats every 1009 frames, and 2000 isn't a multiple of that, so the
    // loop ends differ.
    auto noise = [](int i) { return (float) (((int64_t) i * i * 7919 % 1009) / 504.5 - 1.0); };
    struct Case { const char* name; SampleBufferPtr data; int loopMode; int xfade; bool reverse; float lo, hi; };
    // The result must lie between lo and hi. Where both are 0 the result must be exactly 0, as
    // with silence, which has no energy to compare.
    const Case cases[] = {
        { "equal ends give 1", makeBuffer(4000, 1, sine), 1, 200, false, 0.999f, 1.0f },
        { "equal ends, stereo, reverse", makeBuffer(4000, 2, sine), 1, 200, true, 0.999f, 1.0f },
        { "crossfade 0 gives 0", makeBuffer(4000, 1, sine), 1, 0, false, 0.0f, 0.0f },
        { "not forward gives 0", makeBuffer(4000, 1, sine), 2, 200, false, 0.0f, 0.0f },
        { "silence gives 0", makeBuffer(4000), 1, 200, false, 0.0f, 0.0f },
        { "no buffer gives 0", nullptr, 1, 200, false, 0.0f, 0.0f },
        { "unrelated ends are far from 1", makeBuffer(4000, 1, noise), 1, 200, false, -1.0f, 0.9f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Zone z;
        z.data = c.data;
        z.start = 0;
        z.end = 4000;
        z.loopStart = 1000;   // loop of 2000 frames: 20 periods of the sine
        z.loopEnd = 3000;
        z.loopMode = c.loopMode;
        z.loopXfade = c.xfade;
        z.reverse = c.reverse;
        const float r = model::loopCorrelationOf(z);
        EXPECT_GE(r, c.lo);
        EXPECT_LE(r, c.hi);
    }
}

TEST(ModelFloatText, NineDigitsNeverTheLocale)
{
    struct Case { float v; const char* text; };
    // Nine significant digits bring any float back exactly, hence 0.100000001 for 0.1f. Values
    // that aren't finite are written as 0, so the text can be read as a number again.
    const Case cases[] = { { 0.1f, "0.100000001" }, { INFINITY, "0" }, { NAN, "0" }, { 120.0f, "120" },
                           { -2.5f, "-2.5" }, { 1e-10f, "1.00000001e-10" } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(model::floatText(c.v), juce::String(c.text));
    }
    EXPECT_EQ(model::doubleText(120.0), juce::String("120"));
    EXPECT_EQ(model::doubleText(0.1), juce::String("0.10000000000000001"));
}

TEST(ModelSplitSf2Suffix, AcceptsOnlyWellFormedReferences)
{
    struct Case { const char* path; bool ok; const char* file; const char* suffix; };
    // The split is at the last #, so the one in the folder name /x#y stays in the file part. The
    // suffix is a number of one to six digits, optionally followed by a colon and a second number,
    // and the file must end in .sf2, in upper or lower case.
    const Case cases[] = {
        { "Piano.SF2#0", true, "Piano.SF2", "#0" },
        { "a/b.sf2#12:345", true, "a/b.sf2", "#12:345" },
        { "/x#y/b.sf2#123456:654321", true, "/x#y/b.sf2", "#123456:654321" },
        { "a.sf2#", false, "a.sf2#", "" },
        { "a.sf2#1234567", false, "a.sf2#1234567", "" },
        { "a.sf2#1:", false, "a.sf2#1:", "" },
        { "a.sf2#:1", false, "a.sf2#:1", "" },
        { "a.sf2#1:2:3", false, "a.sf2#1:2:3", "" },
        { "a.sf2#x", false, "a.sf2#x", "" },
        { "a.sf2#-1", false, "a.sf2#-1", "" },
        { "a.wav#1", false, "a.wav#1", "" },
        { "#1", false, "#1", "" },
        { "plain.sf2", false, "plain.sf2", "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Both outputs start as junk to prove they're written on refusal too: file gets the whole
        // path and suffix is emptied.
        juce::String file = "junk", suffix = "junk";
        EXPECT_EQ(model::splitSf2Suffix(c.path, file, suffix), c.ok);
        EXPECT_EQ(file, juce::String(c.file));
        EXPECT_EQ(suffix, juce::String(c.suffix));
    }
}
