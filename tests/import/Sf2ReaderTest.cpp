/*
 * Builds small SF2 files in memory, changes one property at a time and checks what the importer
 * makes of them: zones, sample buffers, envelope, parameters, warnings and error texts. Most tests
 * take a file from Sf2Builder, run it through parse() and inspect the result; a few call the chunk
 * walk or the sample header reader directly. Where the builder cannot express a state, the built
 * bytes are patched in place, after parseRiff has located the chunk to patch. Tables of cases name
 * the variant through SCOPED_TRACE, so a failure tells which row broke. Message texts are compared
 * word for word, so rewording one in the importer means changing it here too.
 */
#include "import/Sf2Reader.h"
#include "support/Sf2Builder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using mvx::importer::listSf2Presets;
using mvx::importer::parseSf2;
using mvx::test::Sf2Builder;
namespace sf2 = mvx::importer::sf2;

namespace
{
using Bytes = std::vector<uint8_t>;

// The preset argument is a position in the file's preset list, counted from 0, and not a program
// or bank number.
mvx::importer::ImportResult parse(const Bytes& b, int preset = 0) { return parseSf2(b.data(), b.size(), preset); }

// Runs the chunk walk alone, without reading presets or samples, so a test can tell a damaged
// container from a problem found later. An empty string means the walk succeeded. The File points
// into b, which has to stay alive and keep its size during the call.
juce::String walkError(const Bytes& b)
{
    sf2::File f;
    f.data = b.data();
    f.size = b.size();
    return sf2::parseRiff(f) ? juce::String() : f.error;
}

// Wraps ready-made lists in a fresh RIFF header. The form type goes inside the chunk body, so the
// size field written by chunk() covers it together with the lists.
Bytes riff(const Bytes& body)
{
    Bytes inner = Sf2Builder::tag("sfbk");
    inner.insert(inner.end(), body.begin(), body.end());
    Bytes out;
    Sf2Builder::chunk(out, "RIFF", inner);
    return out;
}

// Looks for the complete text of a warning; part of a message does not match.
bool hasWarning(const mvx::importer::ImportResult& r, const char* text) { return r.warnings.contains(text); }

// Makes an instrument zone that plays a sample, given as an index into the builder's samples.
// Generator 53 is what makes the zone playable: a first zone without it counts as the instrument's
// global zone. The list is taken by value, so the caller's generators stay as they were.
Sf2Builder::Zone sampleZone(std::vector<Sf2Builder::Gen> gens = {}, int sample = 0)
{
    gens.push_back(Sf2Builder::gen(53, sample));
    return gens;
}
} // namespace

// Runs the same broken bytes through three entry points. The walk and the full parse must report
// the same text, while the preset list has no error channel and just comes back empty.
TEST(Sf2Reader, ChunkWalkFailuresAreNamed)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The size field of 4 covers exactly the form type 'sfbk', so this is a well-formed container
    // with nothing in it. That makes it fail on the missing chunk and not on its header.
    Bytes header12 = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b', 'k' };
    Bytes wrong = header12;
    wrong[8] = 'x';
    // One phdr record takes 38 bytes and the last one only closes the list, so a usable chunk
    // needs at least two records. A single record is therefore damage and not an empty preset
    // list.
    auto onlyPhdr38 = [] {
        auto b = Sf2Builder::simple({ sampleZone() });
        b.presets.clear();   // phdr holds only the closing record
        return b.build();
    }();
    const Case cases[] = {
        { "eleven bytes", Bytes(header12.begin(), header12.end() - 1), "The file is too short to be an SF2 file." },
        { "wrong form type", wrong, "The file is not an SF2 file (missing RIFF sfbk header)." },
        { "header only", header12, "The SF2 file has no 'phdr' chunk." },
        { "phdr of 38 bytes", onlyPhdr38, "The 'phdr' chunk of the SF2 file is damaged." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walkError(c.bytes), c.error);
        EXPECT_EQ(parse(c.bytes).error, c.error);
        EXPECT_TRUE(listSf2Presets(c.bytes.data(), c.bytes.size()).empty());
    }
}

// The reader has to find the chunk after an odd-sized one even when the writer left out the pad
// byte. Samples, warnings and preset lines must equal those of the padded file.
TEST(Sf2Reader, MissingPadByteAfterAnOddChunkIsTolerated)
{
    const Bytes padded = Sf2Builder::simple({ sampleZone() }).build();
    const Bytes unpadded = Sf2Builder::withoutPadByte(padded);
    // Chunks padded to even sizes add up to an even file, so a file one byte longer has an odd
    // size. This confirms that the input really lacks its pad byte before the reader is judged by
    // it.
    ASSERT_EQ(unpadded.size(), padded.size() + 1);
    EXPECT_EQ(walkError(unpadded), "");
    const auto r = parse(unpadded), before = parse(padded);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.samples.size(), 1u);
    EXPECT_EQ(r.samples[0].data->left, before.samples[0].data->left);
    EXPECT_EQ(r.warnings, before.warnings);
    EXPECT_EQ(listSf2Presets(unpadded.data(), unpadded.size()), listSf2Presets(padded.data(), padded.size()));
}

// Joins the lists of two files in one container. The 3-byte chunk between them tests the skipping
// of a pad byte, and the second pdta list must replace the first instead of adding a preset to it.
TEST(Sf2Reader, OddChunksArePaddedAndLaterListsReplaceEarlierOnes)
{
    auto b = Sf2Builder::simple({ sampleZone() });
    b.presets[0].name = "First";
    Bytes one = b.build();
    b.presets[0].name = "Second";
    Bytes two = b.build();

    // Body of the second file's pdta list, appended after an odd-sized chunk and the whole first file's lists.
    Bytes body(one.begin() + 12, one.end());
    Sf2Builder::chunk(body, "odd ", { 1, 2, 3 });
    // The search finds the list's type tag, which follows the 4-byte chunk id and the 4-byte size.
    // Stepping back 8 bytes gives the start of the whole chunk, header included. The + 4 keeps the
    // literal's closing zero out of the pattern.
    const auto pdtaAt = std::search(two.begin(), two.end(), std::begin("pdta"), std::begin("pdta") + 4) - 8;
    body.insert(body.end(), pdtaAt, two.end());
    const Bytes file = riff(body);

    const auto lines = listSf2Presets(file.data(), file.size());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "000:000 Second");
}

TEST(Sf2Reader, RiffSizeBeyondTheFileStopsAtItsEnd)
{
    auto bytes = Sf2Builder::simple({ sampleZone() }).build();
    // Sets the low three bytes of the little-endian size, which makes it at least 16,777,215 and
    // far more than this file holds. The reader must take the real end of the data as its limit.
    bytes[4] = bytes[5] = bytes[6] = 0xFF;
    EXPECT_TRUE(parse(bytes).ok);
}

// Lines read bank:program name and keep the file's order, so bank 1 comes before bank 0 here.
// Numbers are padded to three digits but not cut, which is why bank 1000 shows four.
TEST(Sf2Reader, NamesAndPresetLines)
{
    Sf2Builder b = Sf2Builder::simple({ sampleZone() });
    b.presets[0] = { "Strings   ", 5, 1, { { Sf2Builder::gen(41, 0) } } };
    // Twenty characters fill the name field completely and leave no room for a closing zero, so
    // the reader must stop at the field's width.
    b.presets.push_back({ "ABCDEFGHIJKLMNOPQRST", 12, 1000, { { Sf2Builder::gen(41, 0) } } });
    // The accented letter is two bytes in UTF-8, and each byte outside ASCII becomes its own
    // question mark.
    b.presets.push_back({ "caf\xc3\xa9", 0, 0, { { Sf2Builder::gen(41, 0) } } });
    const auto bytes = b.build();
    const auto lines = listSf2Presets(bytes.data(), bytes.size());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "001:005 Strings");
    EXPECT_EQ(lines[1], "1000:012 ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(lines[2], "000:000 caf??");
}

// The sample has 100 values from position 0, so moving the start by 100 makes it meet the end, and
// moving the end by 1000 leads past the data. In the types, 0x8001 is mono with the ROM bit and
// 0x11 is mono with the compression bit 0x10.
TEST(Sf2Reader, SampleHeaderValidity)
{
    struct Case
    {
        const char* name;
        uint32_t startShift;   // moves the header's start forward
        int64_t endShift;
        uint16_t type;
        bool valid;
    };
    const Case cases[] = {
        { "plain mono", 0, 0, 1, true },
        { "end beyond the data", 0, 1000, 1, false },
        { "start equal to end", 100, 0, 1, false },
        { "ROM sample", 0, 0, 0x8001, false },
        { "compressed sample of a renamed SF3", 0, 0, 0x11, false },
        { "unknown type", 0, 0, 3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sf2Builder b = Sf2Builder::simple({ sampleZone() });
        b.samples[0].type = c.type;
        auto bytes = b.build();
        sf2::File f;
        f.data = bytes.data();
        f.size = bytes.size();
        // The walk fills f.chunks, so it has to run before the offset of the sample headers can be
        // used.
        ASSERT_TRUE(sf2::parseRiff(f));
        // Patch the header in place.
        auto* h = bytes.data() + f.chunks[sf2::shdr].offset;
        // Writes a 32-bit value in little-endian order. Since f points at the same bytes, the
        // patched header is seen by readSample without another walk; resizing the vector would
        // leave f.data dangling.
        auto put = [](uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (uint8_t) (v >> (8 * i)); };
        // Within a sample header, the start position lies at byte 20 and the end position at byte
        // 24. Shifting the values already there keeps the test independent of where the builder
        // put the sample.
        put(h + 20, f.u32(f.chunks[sf2::shdr].offset + 20) + c.startShift);
        put(h + 24, (uint32_t) (f.u32(f.chunks[sf2::shdr].offset + 24) + c.endShift));
        EXPECT_EQ(sf2::readSample(f, 0).valid, c.valid);
        EXPECT_FALSE(sf2::readSample(f, 1).valid) << "the closing record is never a sample";
    }
}

// Compression is refused for the whole import with a message of its own, and neither samples nor
// zones are left in the result. The types are 0x10 added to mono (1), right (2) and left (4), so
// stereo halves must not slip past the check.
TEST(Sf2Reader, CompressedSamplesAreRefused)
{
    // a renamed SF3: compressed mono, left and right samples behind an unpadded odd smpl chunk
    for (uint16_t type : { 0x11, 0x12, 0x14 })
    {
        SCOPED_TRACE(type);
        Sf2Builder b = Sf2Builder::simple({ sampleZone() });
        b.samples[0].type = type;
        const auto r = parse(Sf2Builder::withoutPadByte(b.build()));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, mvx::importer::kCompressedSamples);
        EXPECT_TRUE(r.samples.empty());
        EXPECT_TRUE(r.zones.empty());
    }
    EXPECT_EQ(juce::String(mvx::importer::kCompressedSamples), "its samples are compressed (SF3), which is not supported.");
}

TEST(Sf2Reader, PresetNumberOutOfRange)
{
    const auto bytes = Sf2Builder::simple({ sampleZone() }).build();
    // The file has one preset, so only position 0 exists: 1 is the first value past the end, and
    // -1 must be caught before it is used as an index.
    for (int preset : { -1, 1, 99 })
        EXPECT_EQ(parse(bytes, preset).error, "The SF2 file has no preset with this number.") << preset;
    EXPECT_TRUE(parse(bytes, 0).ok);
}

// Preset generators add to those of the instrument, while key and velocity ranges intersect. For
// the row "tune sums", coarse tuning gives (1 + 0) * 100 cents, fine tuning -10 + 5 and the
// sample's correction 3, which makes 98.
TEST(Sf2Reader, GeneratorsCombineAcrossPresetAndInstrument)
{
    using G = Sf2Builder;
    struct Case
    {
        const char* name;
        std::vector<G::Gen> preset, instrument;
        int loKey, hiKey, loVel, hiVel;
        float tune, gain, pan;
        bool keyTrack;
    };
    const Case cases[] = {
        { "defaults", {}, {}, 0, 127, 1, 127, 0, 0, 0, true },
        { "key ranges intersect", { G::range(43, 60, 72) }, { G::range(43, 48, 64) }, 60, 64, 1, 127, 0, 0, 0, true },
        { "empty velocity ranges", { G::range(44, 0, 0) }, { G::range(44, 0, 0) }, 0, 127, 1, 1, 0, 0, 0, true },
        { "tune sums", { G::gen(51, 1), G::gen(52, -10) }, { G::gen(51, 0), G::gen(52, 5) }, 0, 127, 1, 127, 98, 0, 0, true },
        // 0.4 of the attenuation, as players of the format apply it
        { "attenuation sums", { G::gen(48, 100) }, { G::gen(48, 200) }, 0, 127, 1, 127, 0, -12, 0, true },
        { "attenuation of 1000 cB", {}, { G::gen(48, 1000) }, 0, 127, 1, 127, 0, -40, 0, true },
        { "attenuation stops at 1440 cB", {}, { G::gen(48, 2000) }, 0, 127, 1, 127, 0, -57.6f, 0, true },
        { "pan", { G::gen(17, 100) }, { G::gen(17, 150) }, 0, 127, 1, 127, 0, 0, 0.5f, true },
        { "scale tuning 0", {}, { G::gen(56, 0) }, 0, 127, 1, 127, 0, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sf2Builder b = Sf2Builder::simple({ sampleZone(c.instrument) }, { c.preset });
        // Only the tuning row needs a pitch correction in the sample header. It is recognised by
        // its expected result of 98, so changing that number also takes the correction away.
        b.samples[0].correction = c.tune == 98 ? 3 : 0;
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.zones.size(), 1u);
        const auto& z = r.zones[0].zone;
        EXPECT_EQ(z.loKey, c.loKey);
        EXPECT_EQ(z.hiKey, c.hiKey);
        EXPECT_EQ(z.loVel, c.loVel);
        EXPECT_EQ(z.hiVel, c.hiVel);
        EXPECT_FLOAT_EQ(z.tune, c.tune);
        EXPECT_FLOAT_EQ(z.gain, c.gain);
        EXPECT_FLOAT_EQ(z.pan, c.pan);
        EXPECT_EQ(z.keyTrack, c.keyTrack);
    }
}

// The zone's tune holds at most 1200 cents either way, so the excess moves into the root key in
// whole semitones. A lower root key raises the pitch: +2400 cents becomes a tune of 1200 with the
// root 12 keys lower, at 48.
TEST(Sf2Reader, TuningsBeyondAnOctaveMoveIntoTheRootKey)
{
    using G = Sf2Builder;
    const char* const limited = "Tunings beyond 1200 cents that the root key could not take were limited.";
    struct Case
    {
        const char* name;
        std::vector<G::Gen> preset, instrument;
        int sampleRoot, rootKey;
        float tune;
        bool warned;
    };
    const Case cases[] = {
        { "coarse +24", {}, { G::gen(51, 24) }, 60, 48, 1200, false },
        { "coarse -24 over both levels", { G::gen(51, -12) }, { G::gen(51, -12), G::gen(52, -30) }, 60, 73, -1130, false },
        { "within an octave stays in the tune", {}, { G::gen(51, 12) }, 60, 60, 1200, false },
        { "root key at its end", {}, { G::gen(51, 36) }, 10, 0, 1200, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sf2Builder b = Sf2Builder::simple({ sampleZone(c.instrument) }, { c.preset });
        b.samples[0].root = (uint8_t) c.sampleRoot;
        const auto r = parse(b.build());
        ASSERT_EQ(r.zones.size(), 1u) << r.error;
        EXPECT_EQ(r.zones[0].zone.rootKey, c.rootKey);
        EXPECT_FLOAT_EQ(r.zones[0].zone.tune, c.tune);
        EXPECT_EQ(hasWarning(r, limited), c.warned);
    }
}

// Ranges 48 to 64 and 70 to 80 share no key. Files use this on purpose to select zones, so
// dropping one gives no warning; the import fails only because no other zone is left.
TEST(Sf2Reader, DisjointKeyRangesSkipTheZoneSilently)
{
    const auto r = parse(Sf2Builder::simple({ sampleZone({ Sf2Builder::range(43, 48, 64) }) }, { { Sf2Builder::range(43, 70, 80) } }).build());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The preset has no playable zones.");
    EXPECT_EQ(r.warnings.size(), 0);
}

// A preset's first zone without an instrument supplies defaults to the others. A zone's own
// generator replaces the global one: adding them would give -250 + 250 = 0 for the second zone,
// not the expected 0.5.
TEST(Sf2Reader, PresetGlobalZoneAppliesToTheOthers)
{
    Sf2Builder b = Sf2Builder::simple({ sampleZone() });
    b.presets[0].zones = {
        { Sf2Builder::gen(17, -250) },                           // global: no instrument
        { Sf2Builder::gen(41, 0) },                              // uses the global pan
        { Sf2Builder::gen(17, 250), Sf2Builder::gen(41, 0) },    // its own pan
        { Sf2Builder::gen(17, 100) },                            // not first, no instrument: ignored
    };
    const auto r = parse(b.build());
    ASSERT_EQ(r.zones.size(), 2u);
    EXPECT_FLOAT_EQ(r.zones[0].zone.pan, -0.5f);
    EXPECT_FLOAT_EQ(r.zones[1].zone.pan, 0.5f);
}

// Times in the file are timecents, where 0 is one second and 1200 more doubles it. The default of
// -12000 gives 1000 / 1024 = 0.9765625 ms. Attack and hold are taken as they are; decay and
// release are scaled by 0.6.
TEST(Sf2Reader, DefaultEnvelopeAndTheOneHeardWins)
{
    const auto plain = parse(Sf2Builder::simple({ sampleZone() }).build());
    ASSERT_TRUE(plain.envelope.valid);
    EXPECT_FLOAT_EQ(plain.envelope.attackMs, 0.9765625f);
    EXPECT_FLOAT_EQ(plain.envelope.holdMs, 0.9765625f);
    // decay and release become the engine's 60 dB times: 0.6 of the file's 100 dB ones
    EXPECT_FLOAT_EQ(plain.envelope.decayMs, 0.9765625f * 0.6f);
    EXPECT_FLOAT_EQ(plain.envelope.releaseMs, 0.9765625f * 0.6f);
    EXPECT_FLOAT_EQ(plain.envelope.sustain, 1.0f);

    // Varies only the release, so the tests below differ in nothing but that stage. At 1200
    // timecents the file's release is 2 s, which becomes 2000 * 0.6 = 1200 ms.
    auto zoneWithRelease = [](int tc) { return sampleZone({ Sf2Builder::gen(38, tc) }); };
    const auto abb = parse(Sf2Builder::simple({ zoneWithRelease(0), zoneWithRelease(1200), zoneWithRelease(1200) }).build());
    EXPECT_FLOAT_EQ(abb.envelope.releaseMs, 1200.0f);
    // two layers over the same keys: once the shorter release has gone, the longer one is heard
    const auto ab = parse(Sf2Builder::simple({ zoneWithRelease(0), zoneWithRelease(1200) }).build());
    EXPECT_FLOAT_EQ(ab.envelope.releaseMs, 1200.0f);
    // decay and release of 1 s (0 timecents): a 100 dB fall in 1 s is a 60 dB fall in 0.6 s
    const auto second = parse(Sf2Builder::simple({ sampleZone({ Sf2Builder::gen(36, 0), Sf2Builder::gen(38, 0) }) }).build());
    EXPECT_FLOAT_EQ(second.envelope.decayMs, 600.0f);
    EXPECT_FLOAT_EQ(second.envelope.releaseMs, 600.0f);
    // A sustain value is an attenuation in centibels: 200 cB is 20 dB down, a level of 0.1.
    const auto sustain = parse(Sf2Builder::simple({ sampleZone({ Sf2Builder::gen(37, 200) }) }).build());
    EXPECT_NEAR(sustain.envelope.sustain, 0.1f, 1e-6);
}

// The sampler gets one envelope for the whole preset, so the reader must choose among the zones.
// The two parts check that a sustaining layer wins over a decaying one, and that a middle key is
// picked when the values drift along the keyboard.
TEST(Sf2Reader, TheEnvelopeOfTheLayerThatHoldsAndOfTheMiddleKeys)
{
    using G = Sf2Builder;
    auto zone = [](int lo, int hi, std::vector<G::Gen> env) {
        env.push_back(G::range(43, lo, hi));
        return sampleZone(env);
    };
    // An attack layer of four zones that share a decaying envelope, then a sustaining layer of
    // five whose releases differ a little: the sustaining layer speaks for the instrument.
    std::vector<G::Zone> layered;
    for (int i = 0; i < 4; ++i)
        layered.push_back(zone(i * 32, i * 32 + 31, { G::gen(36, -1200), G::gen(37, 960) }));
    const int releases[] = { 0, 40, 20, 60, 30 };   // timecents: up to 3.5 % apart
    // Five ranges of 25 keys reach only key 124, so the last one is stretched to 127 to cover the
    // keyboard.
    for (int i = 0; i < 5; ++i)
        layered.push_back(zone(i * 25, i == 4 ? 127 : i * 25 + 24, { G::gen(38, releases[i]) }));
    const auto r = parse(Sf2Builder::simple(layered).build());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FLOAT_EQ(r.envelope.sustain, 1.0f);
    // Any of the five releases is acceptable: they run from 600 ms at 0 timecents to about 621 ms
    // at 60. The small addition absorbs rounding.
    EXPECT_GE(r.envelope.releaseMs, 600.0f);
    EXPECT_LE(r.envelope.releaseMs, 600.0 * std::pow(2.0, 60 / 1200.0) + 0.01);

    // Nine looped zones whose decays to -20 dB differ slightly, low keys first: one of the middle keys'.
    std::vector<G::Zone> graded;
    for (int i = 0; i < 9; ++i)
        graded.push_back(zone(i * 14, i == 8 ? 127 : i * 14 + 13, { G::gen(36, 1200 - i * 60), G::gen(37, 200), G::gen(54, 1) }));
    const auto g = parse(Sf2Builder::simple(graded).build());
    // The fifth of nine zones has a decay of 1200 - 240 = 960 timecents, about 1045 ms after the
    // factor 0.6. The 10 % tolerance admits neighbouring zones but not the outermost ones, at 1200
    // and about 909 ms.
    const double middle = 0.6 * 1000.0 * std::pow(2.0, (1200 - 4 * 60) / 1200.0);
    EXPECT_NEAR(g.envelope.decayMs, middle, 0.1 * middle);
}

// Five zones with the same odd scale tuning must give a single line. The modulator warning comes
// first, and the others follow in the order in which the zones raise them.
TEST(Sf2Reader, WarningsAppearOncePerKeyInOrder)
{
    std::vector<Sf2Builder::Zone> zones;
    for (int i = 0; i < 5; ++i)
        zones.push_back(sampleZone({ Sf2Builder::gen(56, 50) }));
    zones.push_back(sampleZone({ Sf2Builder::gen(54, 3) }));
    // Moves the loop end 500 values on, from 90 to 590, past the sample's 100 values. The loop is
    // then dropped and its points are reset to 0, while the zone itself still plays.
    zones.push_back(sampleZone({ Sf2Builder::gen(54, 1), Sf2Builder::gen(3, 500) }));
    Sf2Builder b = Sf2Builder::simple(zones);
    b.modulators = 1;
    const auto r = parse(b.build());
    ASSERT_TRUE(r.ok);
    const juce::StringArray expected { "Modulators of the SF2 file are ignored.", "Scale tuning other than 0 or 100 is played as 100.",
                                       "Loops that end on release are played as continuous loops.",
                                       "Zones with invalid loop points play without a loop." };
    EXPECT_EQ(r.warnings, expected);
    EXPECT_TRUE(r.zones[0].zone.keyTrack);
    EXPECT_EQ(r.zones[5].zone.loopMode, (int) mvx::LoopMode::forward);
    EXPECT_EQ(r.zones[5].zone.loopStart, 10);
    EXPECT_EQ(r.zones[5].zone.loopEnd, 90);
    EXPECT_EQ(r.zones[6].zone.loopMode, (int) mvx::LoopMode::off);
    EXPECT_EQ(r.zones[6].zone.loopEnd, 0);
}

// Offsets are limited so that at least one frame remains. A start of 5000 becomes 99, the last of
// 100 values. With the start at 50 and the end moved to 100 - 80 = 20, the end is pulled up to 51.
TEST(Sf2Reader, SampleOffsetsClampToTheSample)
{
    const auto far = parse(Sf2Builder::simple({ sampleZone({ Sf2Builder::gen(0, 5000) }) }).build());
    EXPECT_EQ(far.zones[0].zone.start, 99);
    const auto before = parse(Sf2Builder::simple({ sampleZone({ Sf2Builder::gen(0, 50), Sf2Builder::gen(1, -80) }) }).build());
    EXPECT_EQ(before.zones[0].zone.start, 50);
    EXPECT_EQ(before.zones[0].zone.end, 51);
    const auto whole = parse(Sf2Builder::simple({ sampleZone() }).build());
    // An end of 0 stands for the end of the sample, so an untouched zone stores no explicit
    // length.
    EXPECT_EQ(whole.zones[0].zone.end, 0);
}

// Two linked halves become one stereo sample with one zone. The pans of -300 and 300 only describe
// the halves' sides, so the merged zone is centred. The shorter right half is filled with silence
// from frame 900.
TEST(Sf2Reader, StereoPairsFoldIntoOneZone)
{
    auto pair = [](int leftFrames, int rightFrames, bool rightOnly) {
        Sf2Builder b;
        Sf2Builder::Sample left, right;
        left.name = "L";
        left.data.assign((size_t) leftFrames, 100);
        left.type = 4;
        left.link = 1;
        right.name = "R";
        right.data.assign((size_t) rightFrames, -100);
        right.type = 2;
        right.link = 0;
        b.samples = { left, right };
        std::vector<Sf2Builder::Zone> zones;
        // When only the right half has a zone, the left one must still be fetched through the
        // sample's link, and the result must equal that of the complete pair.
        if (!rightOnly)
            zones.push_back(sampleZone({ Sf2Builder::gen(17, -300) }, 0));
        zones.push_back(sampleZone({ Sf2Builder::gen(17, 300) }, 1));
        b.instruments = { { "I", zones } };
        b.presets = { { "P", 0, 0, { { Sf2Builder::gen(41, 0) } } } };
        return parse(b.build());
    };
    for (bool rightOnly : { false, true })
    {
        SCOPED_TRACE(rightOnly ? "right half alone" : "both halves");
        const auto r = pair(1000, 900, rightOnly);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.zones.size(), 1u);
        ASSERT_EQ(r.samples.size(), 1u);
        const auto& buf = *r.samples[0].data;
        EXPECT_EQ(r.samples[0].name, "L");
        EXPECT_EQ(buf.numChannels, 2);
        EXPECT_EQ(buf.numFrames, 1000);
        EXPECT_FLOAT_EQ(buf.left[999], 100.0f / 32768.0f);
        EXPECT_FLOAT_EQ(buf.right[899], -100.0f / 32768.0f);
        EXPECT_EQ(buf.right[900], 0.0f);
        EXPECT_EQ(r.zones[0].zone.pan, 0.0f);
    }
}

// Pans decide which side a half is heard on, so a left sample panned right belongs in the right
// channel. The order of the two pans counts and not their size: 100 against -100 already swaps,
// while equal pans leave the channels as the types say.
TEST(Sf2Reader, PairPannedTheOtherWayRoundSwapsItsChannels)
{
    struct Case
    {
        const char* name;
        int leftPan, rightPan;
        bool swapped;
    };
    const Case cases[] = {
        { "as usual", -500, 500, false },
        { "centred", 0, 0, false },
        { "mirrored", 500, -500, true },
        { "mirrored a little", 100, -100, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sf2Builder b;
        Sf2Builder::Sample left, right;
        left.data.assign(100, 100);
        left.type = 4;
        left.link = 1;
        right.data.assign(100, -100);
        right.type = 2;
        right.link = 0;
        b.samples = { left, right };
        b.instruments = { { "I", { sampleZone({ Sf2Builder::gen(17, c.leftPan) }, 0), sampleZone({ Sf2Builder::gen(17, c.rightPan) }, 1) } } };
        b.presets = { { "P", 0, 0, { { Sf2Builder::gen(41, 0) } } } };
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.zones.size(), 1u);
        const auto& buf = *r.samples[0].data;
        ASSERT_EQ(buf.numChannels, 2);
        EXPECT_FLOAT_EQ(buf.left[0], (c.swapped ? -100.0f : 100.0f) / 32768.0f);
        EXPECT_FLOAT_EQ(buf.right[0], (c.swapped ? 100.0f : -100.0f) / 32768.0f);
        EXPECT_EQ(r.zones[0].zone.pan, 0.0f);
    }
}

// Without usable links, a left and a right half may still be joined if they agree in key and
// velocity range, length, rate, loop and root key. Each mismatch row breaks one of these
// conditions and must leave two mono zones.
TEST(Sf2Reader, HalvesWhoseLinksAreBrokenPairWithinTheirInstrument)
{
    using G = Sf2Builder;
    struct Case
    {
        const char* name;
        std::function<void(Sf2Builder&)> change;   // of a left (sample 1) and a right half (sample 2), links 0
        int zones, channels;
    };
    const Case cases[] = {
        { "same ranges, length, rate and loop", [](Sf2Builder&) {}, 1, 2 },
        { "right half first", [](Sf2Builder& b) { std::swap(b.instruments[0].zones[0], b.instruments[0].zones[1]); }, 1, 2 },
        { "other lengths", [](Sf2Builder& b) { b.samples[2].data.resize(90); }, 2, 1 },
        { "other rates", [](Sf2Builder& b) { b.samples[2].rate = 48000; }, 2, 1 },
        { "other loops", [](Sf2Builder& b) { b.samples[2].loopEnd = 80; }, 2, 1 },
        { "other keys", [](Sf2Builder& b) { b.instruments[0].zones[1].push_back(G::range(43, 0, 60)); }, 2, 1 },
        { "other velocities", [](Sf2Builder& b) { b.instruments[0].zones[1].push_back(G::range(44, 0, 60)); }, 2, 1 },
        { "other root keys", [](Sf2Builder& b) { b.samples[2].root = 61; }, 2, 1 },
        { "two left halves", [](Sf2Builder& b) { b.samples[2].type = 4; }, 2, 1 },
        // sample 0 is a left half linked to nothing: a link of 0 names it, and it does not link back
        { "a link that names a left half not linking back", [](Sf2Builder& b) { b.samples[0].type = 4; }, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sf2Builder b;
        // Sample 0 is a spare that no zone plays. The halves are samples 1 and 2, so their links
        // of 0 point at the spare and not at each other.
        b.samples.resize(3);
        b.samples[1].type = 4;
        b.samples[2].type = 2;
        b.samples[1].data.assign(100, 100);
        b.samples[2].data.assign(100, -100);
        b.instruments = { { "I", { sampleZone({ G::gen(17, -500) }, 1), sampleZone({ G::gen(17, 500) }, 2) } } };
        b.presets = { { "P", 0, 0, { { G::gen(41, 0) } } } };
        // Applied last, so a row alters a file that would otherwise pair.
        c.change(b);
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ((int) r.zones.size(), c.zones);
        // Goes through the zone's sample index, as the check is about what this zone plays and not
        // about where its buffer stands in the list.
        EXPECT_EQ(r.samples[(size_t) r.zones[0].sample].data->numChannels, c.channels);
        if (c.channels == 2)
        {
            const auto& buf = *r.samples[(size_t) r.zones[0].sample].data;
            EXPECT_FLOAT_EQ(buf.left[0], 100.0f / 32768.0f);
            EXPECT_FLOAT_EQ(buf.right[0], -100.0f / 32768.0f);
            EXPECT_EQ(r.zones[0].zone.pan, 0.0f);
        }
        else
        {
            // Halves that stay separate keep their own hard pans: -500 and 500 in the file are -1
            // and 1 here.
            EXPECT_EQ(r.zones[0].zone.pan, -1.0f);
            EXPECT_EQ(r.zones[1].zone.pan, 1.0f);
        }
    }

    // 300 pairs count as 300 zones against the limit, as linked pairs do
    Sf2Builder b;
    b.samples.clear();
    std::vector<Sf2Builder::Zone> zones;
    for (int i = 0; i < 300; ++i)
    {
        Sf2Builder::Sample left, right;
        left.type = 4;
        right.type = 2;
        left.data.assign(100, (int16_t) i);
        // Velocities repeat after 127 pairs, so pairs 0, 127 and 254 have equal ranges and their
        // halves could match one another. Each half must be used once only, or the count would not
        // come to 300. Counted singly, the 600 zones would exceed the limit of 512.
        zones.push_back(sampleZone({ G::range(44, i % 127, i % 127) }, (int) b.samples.size()));
        b.samples.push_back(left);
        zones.push_back(sampleZone({ G::range(44, i % 127, i % 127) }, (int) b.samples.size()));
        b.samples.push_back(right);
    }
    b.instruments = { { "I", zones } };
    b.presets = { { "P", 0, 0, { { G::gen(41, 0) } } } };
    const auto many = parse(b.build());
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_EQ(many.zones.size(), 300u);
    EXPECT_EQ(many.warnings.size(), 0);
}

// A modulator from velocity to attenuation is turned into the sampler's velAmp parameter instead
// of being ignored. An instrument's amount replaces the default of 960 cB, while a preset's amount
// is added to it: 960 - 160 gives the same 800 cB as the rows before.
TEST(Sf2Reader, AVelocityModulatorSetsTheVelocityAmount)
{
    using G = Sf2Builder;
    const G::Mod velocity800 { 0x0502, 48, 800, 0, 0 }, presetLess { 0x0502, 48, -160, 0, 0 }, velocity960 { 0x0502, 48, 960, 0, 0 };
    const G::Mod toPitch { 0x0502, 52, 100, 0, 0 };
    struct Case
    {
        const char* name;
        std::vector<G::Mods> instrument;   // per zone: a global zone first, then two zones over keys 0..63 and 64..127
        G::Mods preset;
        // Bounds are used because 800 cB maps to a value between 0.96 and 0.98, not to a round
        // number. Where both bounds are 1.0, the value must be exact.
        float lo, hi;   // the amount
        bool warned;
    };
    const Case cases[] = {
        { "none: the format's default", {}, {}, 1.0f, 1.0f, false },
        { "960 cB, the default's own amount", { {}, { velocity960 }, { velocity960 } }, {}, 1.0f, 1.0f, false },
        { "800 cB in the global zone", { { velocity800 } }, {}, 0.96f, 0.98f, false },
        { "800 cB in each zone", { {}, { velocity800 }, { velocity800 } }, {}, 0.96f, 0.98f, false },
        { "the preset's amount adds to the default", {}, { presetLess }, 0.96f, 0.98f, false },
        { "zones that differ keep the default", { {}, { velocity800 }, {} }, {}, 1.0f, 1.0f, false },
        { "another modulator is ignored and told", { {}, { toPitch }, { toPitch } }, {}, 1.0f, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sf2Builder b = Sf2Builder::simple({});
        // The first zone names no sample and is therefore global. The modulator lists are matched
        // to the zones by position, so an empty first list leaves the global zone without
        // modulators.
        b.instruments[0].zones = { { G::gen(52, 0) }, sampleZone({ G::range(43, 0, 63) }), sampleZone({ G::range(43, 64, 127) }) };
        b.instruments[0].mods = c.instrument;
        b.presets[0].mods = { c.preset };
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok) << r.error;
        const auto velAmp = std::find_if(r.params.begin(), r.params.end(), [](const auto& p) { return std::string(p.first) == "velAmp"; });
        // The parameter has to be present even when the file has no modulators, since the default
        // amount is then written out. The assertion also guards the dereference below.
        ASSERT_NE(velAmp, r.params.end());
        EXPECT_GE(velAmp->second, c.lo);
        EXPECT_LE(velAmp->second, c.hi);
        EXPECT_EQ(hasWarning(r, "Modulators of the SF2 file are ignored."), c.warned);
    }
}

// Both samples link to each other but both are left halves, so the links alone must not make a
// pair. The zone stays mono and keeps its pan: 250 of 500 is 0.5.
TEST(Sf2Reader, LeftLinkedToLeftPlaysMono)
{
    Sf2Builder b;
    Sf2Builder::Sample a, c;
    a.type = 4;
    a.link = 1;
    c.type = 4;
    b.samples = { a, c };
    b.instruments = { { "I", { sampleZone({ Sf2Builder::gen(17, 250) }, 0) } } };
    b.presets = { { "P", 0, 0, { { Sf2Builder::gen(41, 0) } } } };
    const auto r = parse(b.build());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.samples[0].data->numChannels, 1);
    EXPECT_FLOAT_EQ(r.zones[0].zone.pan, 0.5f);
}

// Two zones over the same stretch of data must refer to one decoded buffer, so splitting a sample
// across keys costs no further memory.
TEST(Sf2Reader, SharedSamplesShareOneBuffer)
{
    const auto r = parse(Sf2Builder::simple({ sampleZone({ Sf2Builder::range(43, 0, 60) }), sampleZone({ Sf2Builder::range(43, 61, 127) }) }).build());
    ASSERT_EQ(r.zones.size(), 2u);
    EXPECT_EQ(r.samples.size(), 1u);
    EXPECT_EQ(r.zones[0].sample, 0);
    EXPECT_EQ(r.zones[1].sample, 0);
}

// The first 512 zones are kept and the surplus is reported. Exactly 512 must pass without a
// warning, which pins the comparison at the edge.
TEST(Sf2Reader, ZoneLimit)
{
    std::vector<Sf2Builder::Zone> zones(600, sampleZone());
    const auto r = parse(Sf2Builder::simple(zones).build());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.zones.size(), 512u);
    EXPECT_TRUE(hasWarning(r, "The preset has more zones than the sampler can hold; the rest was skipped."));
    const auto exact = parse(Sf2Builder::simple(std::vector<Sf2Builder::Zone>(512, sampleZone())).build());
    EXPECT_EQ(exact.zones.size(), 512u);
    EXPECT_EQ(exact.warnings.size(), 0);
}

// The zone limit cannot stop this file, because a key range from 100 down to 10 is empty and no
// zone is ever added. Visits have to be counted separately, whether or not they produce anything.
TEST(Sf2Reader, WorkLimitEndsAnInstrumentReusedOverAndOver)
{
    // 2000 zones that never play, reused by 1100 preset zones: 2.2 million zone visits.
    Sf2Builder b;
    b.samples.push_back({});
    b.instruments = { { "I", std::vector<Sf2Builder::Zone>(2000, sampleZone({ Sf2Builder::range(43, 100, 10) })) } };
    b.presets = { { "Bomb", 0, 0, std::vector<Sf2Builder::Zone>(1100, { Sf2Builder::gen(41, 0) }) } };
    const auto r = parse(b.build());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The SF2 preset is too complex to read.");

    // With one playable zone first, what was read is kept and the user is told.
    b.instruments.insert(b.instruments.begin(), { "Playable", { sampleZone() } });
    for (auto& z : b.presets[0].zones)
        z = { Sf2Builder::gen(41, 1) };
    b.presets[0].zones[0] = { Sf2Builder::gen(41, 0) };
    const auto partial = parse(b.build());
    ASSERT_TRUE(partial.ok);
    EXPECT_TRUE(hasWarning(partial, "The SF2 preset is too complex; only part of it was read."));
}

// Rates from 400 to 384000 Hz are accepted, both ends included. One step outside, the sample is
// kept and played at 44100 Hz with a warning, instead of being refused.
TEST(Sf2Reader, SampleRates)
{
    struct Case
    {
        uint32_t rate;
        double played;
        bool warns;
    };
    for (const auto& c : { Case { 0, 44100, true }, Case { 399, 44100, true }, Case { 400, 400, false }, Case { 384000, 384000, false },
                           Case { 384001, 44100, true } })
    {
        SCOPED_TRACE(c.rate);
        Sf2Builder b = Sf2Builder::simple({ sampleZone() });
        b.samples[0].rate = c.rate;
        const auto r = parse(b.build());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.samples[0].data->sampleRate, c.played);
        EXPECT_EQ(hasWarning(r, "Samples with an invalid sample rate are played at 44100 Hz."), c.warns);
    }
}

// The sm24 chunk adds a low byte to each 16-bit value. It is used as a whole or not at all: if its
// length does not fit, the import goes on with 16 bits and a warning.
TEST(Sf2Reader, TwentyFourBitData)
{
    Sf2Builder b = Sf2Builder::simple({ sampleZone() });
    b.samples[0].data.assign(100, -32768);
    b.withSm24 = true;
    // One byte per value, counting the 46 zero values the format puts after a sample's 100.
    const size_t values = 100 + 46;
    b.sm24.assign(values, 255);
    auto r = parse(b.build());
    ASSERT_TRUE(r.ok);
    // The extra byte is unsigned and always adds upwards: -32768 * 256 + 255 = -8388353, just
    // above full scale. Without it the result is exactly -1, as checked further down, so the two
    // cases can be told apart.
    EXPECT_FLOAT_EQ(r.samples[0].data->left[0], (float) ((-32768.0 * 256 + 255) / 8388608.0));
    EXPECT_EQ(r.warnings.size(), 0);

    b.sm24.assign(values - 1, 255);
    r = parse(b.build());
    ASSERT_TRUE(r.ok);
    EXPECT_FLOAT_EQ(r.samples[0].data->left[0], -1.0f);
    EXPECT_TRUE(hasWarning(r, "The 24-bit part of the SF2 file is damaged and was ignored."));
}

// The zone ends before its loop does. Moving the loop end to 80 would change the loop's length and
// pitch, so the loop is dropped instead.
TEST(Sf2Reader, LoopBeyondTheBufferIsDropped)
{
    Sf2Builder b = Sf2Builder::simple({ sampleZone({ Sf2Builder::gen(54, 1), Sf2Builder::gen(1, -20) }) });
    const auto r = parse(b.build());   // loop end 90 > zone end 80
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.zones[0].zone.loopMode, 0);
    EXPECT_TRUE(hasWarning(r, "Zones with invalid loop points play without a loop."));
}

// 400 regions of 1,000,000 values reach the limit exactly and must pass; one value more must fail.
// The regions start one value apart, so none of them can share a buffer with another.
TEST(Sf2Reader, SampleDataLimitIsExactlyFourHundredMillionValues)
{
    // Distinct regions over one stretch of data: each counts on its own.
    auto build = [](uint32_t extra) {
        Sf2Builder b;
        Sf2Builder::Sample s;
        // The last region starts at 399 and, with the extra value, ends at 1,000,400. It thus
        // stays within the data, and only the total limit can refuse it.
        s.data.assign(1000400, 0);
        s.loopStart = s.loopEnd = 0;
        b.samples.push_back(s);
        Bytes bytes;
        std::vector<Sf2Builder::Zone> zones;
        for (int i = 0; i < 400; ++i)
            zones.push_back(sampleZone({}, i));
        b.instruments = { { "I", zones } };
        b.presets = { { "P", 0, 0, { { Sf2Builder::gen(41, 0) } } } };
        // 400 headers: region i starts at i and holds 1,000,000 values (the last one `extra` more).
        Sf2Builder::Sample small;
        small.data.assign(1, 0);
        small.loopStart = small.loopEnd = 0;
        // The other 399 samples are one value long, just to get headers. Giving them real data
        // would make a file of some 800 MB.
        b.samples.resize(400, small);
        auto file = b.build();
        sf2::File f;
        f.data = file.data();
        f.size = file.size();
        // Needed only to learn where the sample headers lie. The patches below overwrite bytes
        // without resizing the vector, so the offsets stay valid.
        sf2::parseRiff(f);
        auto put = [&](uint64_t at, uint32_t v) { for (int k = 0; k < 4; ++k) file[at + k] = (uint8_t) (v >> (8 * k)); };
        for (uint32_t i = 0; i < 400; ++i)
        {
            // Sample headers are 46 bytes long, so header i starts i * 46 bytes into the chunk.
            const uint64_t h = f.chunks[sf2::shdr].offset + i * 46;
            put(h + 20, i);
            put(h + 24, i + 1000000 + (i == 399 ? extra : 0));
        }
        return file;
    };
    const auto over = parse(build(1));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "The preset has more sample data than the sampler can hold (over 400 million values).");
    const auto exact = parse(build(0));
    EXPECT_TRUE(exact.ok) << exact.error;
    EXPECT_EQ(exact.samples.size(), 400u);
}

// Reads a complete real sound font where one is installed and skips the test elsewhere. No preset
// may fail, and a warning outside the list below counts as a failure, so a new kind of warning for
// this file has to be added there.
TEST(Sf2Reader, TimGM6mbPresetsAllImport)
{
    const juce::File sf2("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (!sf2.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    juce::MemoryBlock data;
    ASSERT_TRUE(sf2.loadFileAsData(data));
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    const auto lines = listSf2Presets(bytes, data.getSize());
    ASSERT_EQ(lines.size(), 136u);
    EXPECT_EQ(lines[0], "000:073 Flute TB");
    // The position in the preset list is also the number parseSf2 expects, so the lines serve as
    // names in failure messages.
    for (int p = 0; p < (int) lines.size(); ++p)
    {
        const auto r = parseSf2(bytes, data.getSize(), p);
        SCOPED_TRACE(lines[(size_t) p]);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_LE(r.zones.size(), 512u);
        for (const auto& w : r.warnings)
            EXPECT_TRUE(w == "Modulators of the SF2 file are ignored." || w == "Loops that end on release are played as continuous loops."
                        || w == "Scale tuning other than 0 or 100 is played as 100." || w == "Zones with invalid loop points play without a loop."
                        || w == "Filters that differ between zones or are modulated are ignored.")
                << w;
        for (const auto& z : r.zones)
        {
            // Both bounds are asserted, not just expected, because a bad index must end the test
            // before it is used to reach into the samples.
            ASSERT_GE(z.sample, 0);
            ASSERT_LT(z.sample, (int) r.samples.size());
            const auto& buf = *r.samples[(size_t) z.sample].data;
            EXPECT_GT(buf.numFrames, 0);
            if (z.zone.loopMode != 0)
            {
                // A loop may end exactly at the last frame's end, so equality is allowed.
                EXPECT_LE(z.zone.loopEnd, buf.numFrames);
            }
        }
    }
}
