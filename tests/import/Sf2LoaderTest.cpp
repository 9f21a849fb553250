/*
 * Checks how SF2 references are split, how a font's presets are listed, and how a preset becomes a
 * bundle and then sound. The import tests build a font in memory, write it to a temporary file,
 * hand that to importSf2 and delete it, so a bundle has to stand without its file. The playback
 * tests go on from there: load gives the bundle, play renders one note of it, and the tests
 * compare differences between levels, so gains common to both sides cancel out.
 */
#include "engine/Engine.h"
#include "engine/EngineFixtures.h"
#include "import/AudioReader.h"
#include "import/RegularFile.h"
#include "import/Sf2Loader.h"
#include "import/Sf2Reader.h"
#include "support/Sf2Builder.h"
#include <gtest/gtest.h>
#include <cmath>
#include <sys/stat.h>

using namespace mvx::loader;

// The same text goes through three functions that accept different forms. "/a/b.sf2#3" names a
// preset only, so the sample parser refuses it and the suffix is empty.
TEST(Sf2References, SplittingTable)
{
    struct Case
    {
        const char* text;
        const char* file;   // splitSf2Path
        int preset;
        bool isSample;      // parseSf2SamplePath
        int samplePreset, sample;
        const char* suffix; // sf2Suffix
    };
    // Seven digits are no preset number, so the whole text stays the file name. The relative
    // "b.sf2#2:5" gives preset 2 and a suffix but no file, and so is no sample path. Leading zeros
    // go: "#007:01" reads as 7 and 1 and comes back as "#7:1".
    const Case cases[] = {
        { "/a/b.sf2#3", "/a/b.sf2", 3, false, -1, -1, "" },
        { "/a/b.sf2#3:12", "/a/b.sf2", 3, true, 3, 12, "#3:12" },
        { "/a/B.SF2#0", "/a/B.SF2", 0, false, -1, -1, "" },
        { "/a/b.sf2#", "/a/b.sf2#", -1, false, -1, -1, "" },
        { "/a/b.sf2#1234567", "/a/b.sf2#1234567", -1, false, -1, -1, "" },
        { "/a/x#1/b.sf2#2", "/a/x#1/b.sf2", 2, false, -1, -1, "" },
        { "#1", "", -1, false, -1, -1, "" },
        { "b.sf2#2:5", "", 2, false, -1, -1, "#2:5" },
        { "/a/b.sf2#007:01", "/a/b.sf2", 7, true, 7, 1, "#7:1" },
        { "/a/b.wav", "/a/b.wav", -1, false, -1, -1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        int preset = 99;
        const auto f = splitSf2Path(c.text, preset);
        EXPECT_EQ(f.getFullPathName(), juce::String(c.file).isEmpty() ? juce::String() : juce::File(c.file).getFullPathName());
        EXPECT_EQ(preset, c.preset);
        // A refused text must leave the file as it was but still set both numbers to -1; they
        // start at 0 to show it.
        juce::File sampleFile("/untouched");
        int p = 0, n = 0;
        EXPECT_EQ(parseSf2SamplePath(c.text, sampleFile, p, n), c.isSample);
        EXPECT_EQ(p, c.samplePreset);
        EXPECT_EQ(n, c.sample);
        if (!c.isSample)
        {
            EXPECT_EQ(sampleFile.getFullPathName(), "/untouched");
        }
        EXPECT_EQ(sf2Suffix(c.text), c.suffix);
    }
    // A negative preset is written as 0.
    EXPECT_EQ(sf2SamplePath(juce::File("/a/b.sf2"), -5, 3), "/a/b.sf2#0:3");
}

// What is on disk wins over the syntax: "b.sf2#2" exists here as a file, so it is returned whole
// with preset -1, while the table above splits the same form at the hash.
TEST(Sf2References, AFileWhoseNameHoldsAHashIsAnOrdinaryFile)
{
    const auto dir = juce::File::createTempFile("sf2refs");
    ASSERT_TRUE(dir.createDirectory());
    const auto odd = dir.getChildFile("b.sf2#2");
    ASSERT_TRUE(odd.replaceWithText("x"));
    int preset = 0;
    EXPECT_EQ(splitSf2Path(odd.getFullPathName(), preset), odd);
    EXPECT_EQ(preset, -1);
    dir.deleteRecursively();
}

TEST(Sf2Files, PresetNamesReadOnlyThePresetList)
{
    mvx::test::Sf2Builder b = mvx::test::Sf2Builder::simple({ { mvx::test::Sf2Builder::gen(53, 0) } });
    // The label puts the 1 before the 5 and pads both to three digits.
    b.presets[0] = { "Strings", 5, 1, { { mvx::test::Sf2Builder::gen(41, 0) } } };
    const auto bytes = b.build();
    const auto file = juce::File::createTempFile(".sf2");
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    EXPECT_EQ(sf2PresetNames(file), juce::StringArray { "001:005 Strings" });
    // RIFF pads chunks of odd length to an even one; a file that ends without that byte must list
    // the same.
    const auto unpadded = mvx::test::Sf2Builder::withoutPadByte(bytes);
    ASSERT_TRUE(file.replaceWithData(unpadded.data(), unpadded.size()));
    EXPECT_EQ(sf2PresetNames(file), juce::StringArray { "001:005 Strings" });
    file.deleteFile();
    EXPECT_TRUE(sf2PresetNames(file).isEmpty());

    const juce::File tim("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (!tim.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    std::string data;
    ASSERT_TRUE(readRegularFile(tim, kMaxSf2FileBytes, data));
    juce::StringArray whole;
    for (const auto& line : mvx::importer::listSf2Presets(reinterpret_cast<const unsigned char*>(data.data()), data.size()))
        whole.add(line);
    EXPECT_EQ(sf2PresetNames(tim), whole);
}

// /dev/zero never ends and a pipe without a writer blocks a plain open, so a reader that did not
// refuse them would hang here instead of failing.
TEST(Sf2Files, PresetNamesOfFilesThatAreNotRegular)
{
    EXPECT_TRUE(sf2PresetNames(juce::File("/dev/zero")).isEmpty());
    const auto fifo = juce::File::createTempFile(".sf2");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE(sf2PresetNames(fifo).isEmpty());
    fifo.deleteFile();
}

namespace
{
juce::File writeTemp(const std::vector<uint8_t>& bytes)
{
    auto f = juce::File::createTempFile(".sf2");
    f.replaceWithData(bytes.data(), bytes.size());
    return f;
}
} // namespace

TEST(Sf2Import, PresetIntoABundle)
{
    using B = mvx::test::Sf2Builder;
    B b = B::simple({ { B::range(43, 0, 59), B::gen(56, 50), B::gen(53, 0) }, { B::range(43, 60, 127), B::gen(54, 3), B::gen(53, 1) } });
    b.samples.push_back({});
    b.samples[0].name = "Low";
    b.samples[1].name = "";
    b.modulators = 1;
    b.presets[0].name = "Keys";
    const auto file = writeTemp(b.build());
    // Asked for preset -1, the import takes the first one, as the "#0:1" in the sample's path
    // shows.
    const auto bundle = importSf2(file, -1, {}, {});
    file.deleteFile();
    ASSERT_TRUE(bundle.ok) << bundle.error;
    EXPECT_EQ(bundle.name, "Keys");
    ASSERT_EQ(bundle.samples.size(), 2u);
    EXPECT_EQ(bundle.samples[0].name, "Low");
    // An empty name is replaced by the sample's position counted from 1.
    EXPECT_EQ(bundle.samples[1].name, "Sample 2");
    EXPECT_EQ(bundle.samples[1].path, file.getFullPathName() + "#0:1");
    EXPECT_EQ(bundle.missing, 0);
    ASSERT_EQ(bundle.zones.size(), 2u);
    EXPECT_EQ(bundle.zones[0].second.end, 100) << "a zone to the end of its sample gets the sample's length";
    EXPECT_EQ(bundle.mapKind, (int) mvx::importer::MapKind::multisample);
    EXPECT_TRUE(bundle.envelope.valid);
    EXPECT_EQ(bundle.message, "Loaded 'Keys' from " + file.getFileName() + ": 2 zones. 3 unsupported settings were ignored.");
}

TEST(Sf2Import, FailuresAreNamed)
{
    const auto missing = importSf2(juce::File("/nowhere/x.sf2"), 0, {}, {});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Could not read 'x.sf2'.");

    const auto junk = writeTemp({ 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' });
    const auto bad = importSf2(junk, 0, {}, {});
    EXPECT_EQ(bad.error, "Could not load " + mvx::loader::quoted(junk) + ": The file is not an SF2 file (missing RIFF sfbk header).");
    junk.deleteFile();

    const auto fifo = juce::File::createTempFile(".sf2");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(importSf2(fifo, 0, {}, {}).error, "Could not read " + mvx::loader::quoted(fifo) + ".");
    fifo.deleteFile();

    const auto ok = writeTemp(mvx::test::Sf2Builder::simple({ { mvx::test::Sf2Builder::gen(53, 0) } }).build());
    const auto cancelled = importSf2(ok, 0, [] { return true; }, {});
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.ok);

    // SF3 is the compressed form of the format, whatever the file holds
    const auto sf3 = ok.withFileExtension(".sf3");
    // The bytes are those of a well-formed font, so only the extension can cause the refusal.
    ASSERT_TRUE(ok.copyFileTo(sf3));
    EXPECT_EQ(importSf2(sf3, 0, {}, {}).error,
              "Could not load " + mvx::loader::quoted(sf3) + ": its samples are compressed (SF3), which is not supported.");
    sf3.deleteFile();
    ok.deleteFile();
}

namespace
{
using B = mvx::test::Sf2Builder;

// A looped sine with a period of 100 frames at 44100 Hz: 441 Hz at key 60.
B::Sample sine(double amplitude, uint16_t type = 1, uint16_t link = 0)
{
    B::Sample s;
    s.data.resize(4400);
    for (size_t i = 0; i < s.data.size(); ++i)
        s.data[i] = (int16_t) std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * (double) i / 100.0));
    s.loopStart = 0;
    // 4400 frames hold 44 whole periods, so the jump from the end back to 0 leaves no step in the
    // wave.
    s.loopEnd = (uint32_t) s.data.size();
    // In the format type 1 is mono, 2 right and 4 left, and link is the index of the other half.
    s.type = type;
    s.link = link;
    return s;
}

B::Zone looped(std::vector<B::Gen> gens, int sample = 0)
{
    // Loop mode 1 repeats the sample while the note lasts. At key 60 the sample alone is over
    // after about 0.1 s, too short for the held note that play measures.
    gens.push_back(B::gen(54, 1));
    // The format wants the sample generator last in its zone, so the caller's generators go in
    // front.
    gens.push_back(B::gen(53, sample));
    return gens;
}

Bundle load(const B& b)
{
    const auto file = writeTemp(b.build());
    auto bundle = importSf2(file, 0, {}, {});
    file.deleteFile();
    return bundle;
}

struct Level
{
    double leftDb, rightDb;
};

// One note of a bundle as a load over the Init instrument sets it up: its zones, its envelope and
// its parameter values; the levels of the held part.
Level play(const Bundle& bundle, int key, int velocity, bool withParams = true)
{
    using namespace mvx;
    test::EngineRig rig;
    auto& p = rig.params;
    p[pid::velAmp] = kParamInfo[pid::velAmp].def;
    // Only the sustain is taken from the envelope, as the measured part is the held one.
    p[pid::aenvSustain] = bundle.envelope.sustain;
    // Without the bundle's parameters the same note gives the reference that the filter test
    // subtracts.
    if (withParams)
        for (const auto& [id, value] : bundle.params)
            p[paramIndex(id)] = legalValue(paramIndex(id), value);
    std::vector<Zone> zones;
    uint32_t id = 1;
    for (const auto& [index, zone] : bundle.zones)
    {
        // Zones in a bundle refer to samples by index; the engine's zones hold the data itself,
        // and get ids from 1 up.
        zones.push_back(zone);
        zones.back().id = id++;
        zones.back().data = bundle.samples[(size_t) index].data;
    }
    rig.publish(zones);
    std::vector<float> left, right;
    for (int at = 0; at < 14400; at += 480)
    {
        // The note starts in the first of 30 blocks and is not released, so it is still held at
        // the end.
        rig.render(480, at == 0 ? std::vector<MidiEvent> { test::noteOn(key, (float) velocity / 127.0f) } : std::vector<MidiEvent> {});
        left.insert(left.end(), rig.left.begin(), rig.left.end());
        right.insert(right.end(), rig.right.begin(), rig.right.end());
    }
    auto db = [](const std::vector<float>& x) {
        double sum = 0.0;
        // The first 4800 frames, ten blocks, are left out to let the attack pass, and the other
        // 9600 are averaged. Silence is floored at 1e-20, which reads as -200 dB instead of the
        // logarithm of 0.
        for (size_t i = 4800; i < x.size(); ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10(std::max(1e-20, sum / (double) (x.size() - 4800)));
    };
    return { db(left), db(right) };
}
} // namespace

TEST(Sf2Playback, VelocityFollowsTheCurveTheFontsAreVoicedFor)
{
    B b;
    b.samples = { sine(0.5) };
    b.instruments = { { "I", { looped({}) } } };
    b.presets = { { "P", 0, 0, { { B::gen(41, 0) } } } };
    const auto bundle = load(b);
    ASSERT_TRUE(bundle.ok) << bundle.error;
    // FluidSynth 2.3.1, key 60, against velocity 127
    const std::pair<int, double> fluid[] = { { 20, -32.1 }, { 40, -20.1 }, { 60, -13.0 }, { 80, -8.0 }, { 100, -4.2 } };
    // The expected figures follow 40 * log10(velocity / 127), so amplitude goes with the square of
    // velocity: 40 gives 40 * log10(0.315) = -20.1 dB.
    const double full = play(bundle, 60, 127).leftDb;
    for (const auto& [velocity, db] : fluid)
        EXPECT_NEAR(play(bundle, 60, velocity).leftDb - full, db, 1.0) << "velocity " << velocity;
}

TEST(Sf2Playback, AttenuationAtTheStrengthPlayersGiveIt)
{
    B b;
    b.samples = { sine(0.5) };
    // The generators count tenths of a dB: 100 and 400 are 10 and 40 dB, 30 dB apart on paper.
    // Players apply 0.4 of that, hence the 12 dB expected. Each zone covers a single key, so each
    // note hears one attenuation.
    b.instruments = { { "I", { looped({ B::range(43, 60, 60), B::gen(48, 100) }), looped({ B::range(43, 72, 72), B::gen(48, 400) }) } } };
    b.presets = { { "P", 0, 0, { { B::gen(41, 0) } } } };
    const auto bundle = load(b);
    ASSERT_TRUE(bundle.ok) << bundle.error;
    EXPECT_NEAR(play(bundle, 60, 127).leftDb - play(bundle, 72, 127).leftDb, 12.0, 0.2);
}

TEST(Sf2Playback, AFilterEveryZoneSharesBecomesTheInstruments)
{
    const char* const ignored = "Filters that differ between zones or are modulated are ignored.";
    struct Case
    {
        const char* name;
        std::vector<B::Gen> low, high;   // the generators of the two zones
        bool applied, warned;
        float cutoffHz = 0.0f, resonance = 0.0f;
        float envAmount = 0.0f;   // "Filter Env": 8 octaves at 1
    };
    // Cutoffs count in cents from 8.176 Hz: 6900 gives 8.176 * 2^5.75 = 440 Hz. A sweep of 1200
    // cents is one octave, 1/8 = 0.125 of the envelope's range. A zone without a generator has its
    // default, so a resonance of 100 against none differs, and no cutoff at all means 13500 cents,
    // 19912 Hz.
    const Case cases[] = {
        { "shared", { B::gen(8, 6900), B::gen(9, 100) }, { B::gen(8, 6900), B::gen(9, 100) }, true, false, 440.0f, 0.705f },
        { "different cutoffs", { B::gen(8, 6900), B::gen(9, 100) }, { B::gen(8, 8100), B::gen(9, 100) }, false, true },
        { "different resonances", { B::gen(8, 6900), B::gen(9, 100) }, { B::gen(8, 6900) }, false, true },
        // the modulation envelope's sweep of one octave becomes the filter envelope's
        { "shared, with the modulation envelope on the cutoff", { B::gen(8, 6900), B::gen(11, 1200) },
          { B::gen(8, 6900), B::gen(11, 1200) }, true, false, 440.0f, 0.0f, 0.125f },
        { "shared, with an LFO on the cutoff", { B::gen(8, 6900), B::gen(10, 1200) }, { B::gen(8, 6900), B::gen(10, 1200) }, false, true },
        { "sweeps an octave apart", { B::gen(8, 6900), B::gen(11, 1200) }, { B::gen(8, 6900), B::gen(11, 2400) }, false, true },
        // the filter of the format stays open, and one a load before set does not linger
        { "none", {}, {}, true, false, 19912.1f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto low = c.low, high = c.high;
        low.push_back(B::range(43, 0, 71));
        high.push_back(B::range(43, 72, 127));
        B b;
        b.samples = { sine(0.25) };
        b.instruments = { { "I", { looped(low), looped(high) } } };
        b.presets = { { "P", 0, 0, { { B::gen(41, 0) } } } };
        const auto bundle = load(b);
        ASSERT_TRUE(bundle.ok) << bundle.error;
        const auto bytes = b.build();
        EXPECT_EQ(mvx::importer::parseSf2(bytes.data(), bytes.size(), 0).warnings.contains(ignored), c.warned);
        std::map<juce::String, float> set;
        for (const auto& [id, value] : bundle.params)
            set[id] = value;
        // Presence is asked with count, since indexing the map would add a missing id as 0. The
        // values are read only once the cutoff is expected to be there.
        EXPECT_EQ(set.count("filtCutoff") == 1, c.applied);
        if (!c.applied)
            continue;
        EXPECT_EQ(set["filtType"], (float) mvx::FilterType::lp12);
        EXPECT_NEAR(set["filtCutoff"], c.cutoffHz, 0.1f);
        EXPECT_NEAR(set["filtReso"], c.resonance, 0.001f);
        EXPECT_NEAR(set["filtEnvAmt"], c.envAmount, 1e-6f);
        EXPECT_EQ(set.count("fenvDecay") == 1, c.envAmount != 0.0f);
        // Only the first row has a resonance and gets past here, to be heard with and without its
        // filter.
        if (c.resonance == 0.0f)
            continue;
        // at the cutoff the level rises by the file's peak less 3 dB, as players read it; two
        // octaves above it falls by 12 dB an octave and the peak's share
        EXPECT_NEAR(play(bundle, 60, 127).leftDb - play(bundle, 60, 127, false).leftDb, 10.0 - 3.01, 0.5);
        // Key 84 sounds at 1764 Hz, four times the cutoff. A peak of 6.99 dB means Q * Q = 5, and
        // a second-order low-pass then gives 1 / sqrt(15 * 15 + 16 / 5) = 0.066, or -23.6 dB.
        EXPECT_NEAR(play(bundle, 84, 127).leftDb - play(bundle, 84, 127, false).leftDb, -23.6, 1.5);
    }
}

TEST(Sf2Playback, StereoPairsPlayOnTheSidesTheirPansGive)
{
    struct Case
    {
        const char* name;
        int leftPan, rightPan;
        double balanceDb;   // right against left; FluidSynth's sign
    };
    // Amplitudes of 0.5 and 0.125 are a factor of 4, or 12 dB, apart. With the pans swapped the
    // louder sample, typed as left, sounds on the right: the pan decides the side and not the
    // sample's type.
    const Case cases[] = { { "as usual", -500, 500, -12.0 }, { "mirrored", 500, -500, 12.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        B b;
        b.samples = { sine(0.5, 4, 1), sine(0.125, 2, 0) };   // the left sample is the louder one
        b.instruments = { { "I", { looped({ B::gen(17, c.leftPan) }, 0), looped({ B::gen(17, c.rightPan) }, 1) } } };
        b.presets = { { "P", 0, 0, { { B::gen(41, 0) } } } };
        const auto bundle = load(b);
        ASSERT_TRUE(bundle.ok) << bundle.error;
        const auto level = play(bundle, 60, 127);
        EXPECT_NEAR(level.rightDb - level.leftDb, c.balanceDb, 0.5);
    }
}
