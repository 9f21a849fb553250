/*
 * Runs importAudio on real files in temporary folders and checks the Bundle it returns: samples,
 * zones, name, message and problems. The path under test goes from file list through reading and
 * analysis to a mapping as multisample, slices or drum map. Further tests cover unreadable files,
 * the limit on samples, cancelling, and whether a batch gives the same analysis as single files.
 * Apart from the drum kit test, which is skipped when the kits are not installed, the audio is
 * generated, so expected pitches and tempos are known beforehand.
 */
#include "import/AttachData.h"
#include "import/AudioImport.h"
#include "import/AudioReader.h"
#include "import/AudioFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx;
using mvx::loader::importAudio;
using mvx::test::TempDir;

namespace
{
// A failed write is recorded as a test failure but does not stop the test, and the path is
// returned either way. The default length is one second.
juce::String writeSine(const TempDir& dir, const juce::String& name, double hz, int64_t frames = 48000)
{
    const auto f = dir.file(name);
    EXPECT_TRUE(mvx::test::writeWav(f, 48000.0, 1, 24, frames, mvx::test::sine(hz, 48000.0)));
    return f.getFullPathName();
}

// The name ends in .wav but the content is plain text, so the file is listed for import and then
// fails to read.
juce::String writeJunk(const TempDir& dir, const juce::String& name)
{
    const auto f = dir.file(name);
    f.replaceWithText("this is not audio");
    return f.getFullPathName();
}

// An empty cancel function means the import runs to its end. Formats are made anew for each run,
// so runs do not share them.
loader::Bundle run(const juce::StringArray& paths, std::function<bool()> cancel = {})
{
    auto formats = loader::makeFormats();
    return importAudio(paths, *formats, cancel, {});
}

// Equal temperament with key 69 at 440 Hz, so key 60 gives about 261.6 Hz.
double hzOf(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }
} // namespace

TEST(AudioImport, NothingToRead)
{
    const auto empty = run({});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "No audio files found.");

    TempDir dir;
    const juce::StringArray junk { writeJunk(dir, "a.wav"), writeJunk(dir, "b.wav"), writeJunk(dir, "c.wav") };
    const auto bad = run(junk);
    EXPECT_FALSE(bad.ok);
    ASSERT_EQ(bad.problems.size(), 3);
    // When no file can be read, the bundle's error is the first problem, and the other two remain
    // in the list.
    EXPECT_EQ(bad.error, bad.problems[0]);
    EXPECT_TRUE(bad.error.contains("'a.wav'")) << bad.error;
}

TEST(AudioImport, ThreeNotesInOneFolderMapAsAMultisample)
{
    TempDir dir;
    const auto folder = dir.dir.getChildFile("Soft Keys");
    folder.createDirectory();
    juce::StringArray paths;
    // The note in each name agrees with the tone in the file, with C3 taken as key 60, so name and
    // measured pitch lead to the same root key.
    for (auto [name, key] : { std::pair { "C3", 60 }, { "E3", 64 }, { "G3", 67 } })
    {
        const auto f = folder.getChildFile(juce::String(name) + ".wav");
        ASSERT_TRUE(mvx::test::writeWav(f, 48000.0, 1, 24, 96000, mvx::test::sine(hzOf(key), 48000.0)));
        paths.add(f.getFullPathName());
    }
    const auto b = run(paths);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.name, "Soft Keys");
    EXPECT_EQ(b.mapKind, (int) importer::MapKind::multisample);
    ASSERT_EQ(b.zones.size(), 3u);
    ASSERT_EQ(b.samples.size(), 3u);
    EXPECT_EQ(b.zones[0].second.rootKey, 60);
    EXPECT_EQ(b.zones[2].second.rootKey, 67);
    // Samples keep the order of the paths passed in, which is why they can be compared by index.
    EXPECT_EQ(b.samples[0].path, paths[0]);
    EXPECT_EQ(b.samples[0].id, 0u);
    EXPECT_TRUE(b.message.startsWith("Mapped 3 samples as a multisample")) << b.message;
    for (const auto& [index, zone] : b.zones)
        EXPECT_GT(zone.end, 0) << "the end is the sample's length, never 0";
}

TEST(AudioImport, AFailedFileIsCountedInTheMessage)
{
    TempDir dir;
    const auto b = run({ writeSine(dir, "one.wav", 440), writeJunk(dir, "two.wav"), writeSine(dir, "three.wav", 660) });
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.samples.size(), 2u);
    // One bad file among good ones does not fail the import: the two good samples are mapped, and
    // the third is reported both in the message and in the problem list.
    EXPECT_TRUE(b.message.endsWith(" 1 file could not be read.")) << b.message;
    EXPECT_EQ(b.problems.size(), 1);
    EXPECT_EQ(b.name, dir.dir.getFileName());
}

TEST(AudioImport, AtMost512Samples)
{
    TempDir dir;
    juce::StringArray paths;
    // The files are 64 frames long to keep writing and analysing 600 of them short.
    for (int i = 0; i < 600; ++i)
        paths.add(writeSine(dir, "hit " + juce::String(i) + ".wav", 200 + i, 64));
    const auto many = run(paths);
    ASSERT_TRUE(many.ok);
    EXPECT_EQ(many.samples.size(), 512u);
    // Files beyond the limit give one shared problem and are not counted as unreadable.
    EXPECT_EQ(many.problems, juce::StringArray { "Only the first 512 samples were loaded." });
    EXPECT_FALSE(many.message.contains("could not be read"));

    // Taking away 88 of 600 leaves exactly 512, the largest list that loads without the notice.
    paths.removeRange(512, 88);
    const auto exact = run(paths);
    EXPECT_EQ(exact.samples.size(), 512u);
    EXPECT_TRUE(exact.problems.isEmpty()) << "nothing was left out";
}

TEST(AudioImport, CancelKeepsWhatWasRead)
{
    TempDir dir;
    const juce::StringArray paths { writeSine(dir, "a.wav", 440), writeSine(dir, "b.wav", 550), writeSine(dir, "c.wav", 660) };
    int asked = 0;
    // The callback asks for a stop from its fourth call on. The checks below accept one or two
    // samples, so the test does not depend on how many times the import asks for each file.
    const auto b = run(paths, [&] { return ++asked > 3; });
    EXPECT_TRUE(b.cancelled);
    EXPECT_FALSE(b.ok);
    EXPECT_GE(b.samples.size(), 1u);
    EXPECT_LT(b.samples.size(), 3u);
}

TEST(AudioImport, SlicedLoopTakesTheFilesTempo)
{
    TempDir dir;
    const auto f = dir.file("break.wav");
    // Eight beats of noise hits at 128 bpm, with an acid chunk saying 128.
    const double rate = 48000.0, beat = rate * 60.0 / 128.0;
    // One beat is 22500 frames at 128 bpm, so eight beats are 180000 frames, or 3.75 s.
    const int64_t frames = (int64_t) std::llround(beat * 8);
    // JUCE's WAV writer turns these values into the acid chunk of the file.
    juce::StringPairArray meta;
    meta.set("acid flags", "0");
    meta.set("acid beats", "8");
    meta.set("acid tempo", "128");
    meta.set("acid root note", "60");
    meta.set("acid denominator", "4");
    meta.set("acid numerator", "4");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(mvx::test::writeAudio(wav, f, rate, 1, 24, frames,
                                      [&, seed = 12345u](int, int64_t i) mutable {
                                          // The unsigned arithmetic wraps round by definition, so
                                          // the sequence is the same on each run. The state lives
                                          // in the lambda, which must therefore be called once per
                                          // frame in order; writeAudio does that for the single
                                          // channel.
                                          seed = seed * 1664525u + 1013904223u;
                                          // The top 24 bits give a value from -1 up to just below
                                          // 1.
                                          const double noise = (double) (seed >> 8) / 8388608.0 - 1.0;
                                          // The time restarts each half beat, 11250 frames, which
                                          // makes 16 hits. With a 30 ms decay a hit has all but
                                          // vanished before the next, about 234 ms later, so the
                                          // onsets stand clear of each other.
                                          const double t = std::fmod((double) i, beat / 2) / rate;
                                          return (float) (0.8 * noise * std::exp(-t / 0.03));
                                      },
                                      meta));
    const auto b = run({ f.getFullPathName() });
    ASSERT_TRUE(b.ok) << b.error;
    // The message prints the onsets, tempo and kind, since these show which part of the analysis
    // led to another mapping.
    ASSERT_EQ(b.mapKind, (int) importer::MapKind::slices) << b.message << " onsets " << b.samples[0].report.onsets.size()
                                                         << " tempo " << b.samples[0].report.tempo.found << " "
                                                         << b.samples[0].report.tempo.bpm << " kind " << b.samples[0].report.kind;
    EXPECT_EQ(b.bpm, 128.0);
    EXPECT_EQ(b.samples[0].bpm, 128.0);
    // The slice points are held both in the bundle and in its sample, and the two lists must be
    // equal.
    EXPECT_EQ(b.samples[0].slices, b.slices);
    EXPECT_FALSE(b.slices.empty());
}

TEST(AudioImport, RealDrumKitFoldersMapAsDrumMapsWithChokingHats)
{
    const juce::File kits("/usr/share/hydrogen/data/drumkits");
    if (!kits.isDirectory())
        GTEST_SKIP() << "Hydrogen's drum kits are not installed (package hydrogen-drumkits)";
    for (const char* kit : { "Millo-Drums_v.1", "ElectricEmpireKit" })
    {
        SCOPED_TRACE(kit);
        const auto folder = kits.getChildFile(kit);
        // Either kit may be absent from an installation, and the other is still tested.
        if (!folder.isDirectory())
            continue;
        juce::StringArray paths;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*"))
            if (loader::isAudioFile(f))
                paths.add(f.getFullPathName());
        // Directory listings come in no fixed order, so sorting makes the import see the same list
        // on each machine.
        paths.sortNatural();
        const auto b = run(paths);
        ASSERT_TRUE(b.ok) << b.error;
        EXPECT_EQ(b.mapKind, (int) importer::MapKind::drumMap) << b.message;
        int hats = 0, others = 0;
        for (const auto& [index, zone] : b.zones)
        {
            const auto name = b.samples[(size_t) index].name.toLowerCase();
            // The test judges hats from the sample name by itself and compares that with the
            // importer's choke group: 1 for hats so that they cut each other off, 0 for the rest.
            const bool hat = name.contains("hat") || name.startsWith("hh");
            EXPECT_EQ(zone.chokeGroup, hat ? 1 : 0) << name;
            (hat ? hats : others)++;
            EXPECT_EQ(zone.trigger, (int) TriggerMode::oneShot);
        }
        // Both sorts must occur, or the choke group check would pass without having tested one
        // side.
        EXPECT_GT(hats, 0);
        EXPECT_GT(others, 0);
        std::cout << kit << ": " << b.message << "\n";
    }
}

TEST(AudioImport, SamplesAnalysedSideBySideMatchOneByOne)
{
    TempDir dir;
    juce::StringArray paths;
    // Tones run from key 36 to 82 in steps of two and from 6000 to 22100 frames. As no two are
    // alike, a result stored in the wrong slot would show.
    for (int i = 0; i < 24; ++i)
        paths.add(writeSine(dir, "tone " + juce::String(i) + ".wav", hzOf(36 + i * 2), 6000 + 700 * i));
    // The bad file sits in the middle, so sample indexes after it no longer match path indexes.
    // The comparison below therefore goes by each slot's own path.
    paths.insert(5, writeJunk(dir, "junk.wav"));
    const auto bundle = run(paths);
    ASSERT_TRUE(bundle.ok) << bundle.error;
    ASSERT_EQ(bundle.samples.size(), 24u);
    EXPECT_EQ(bundle.problems.size(), 1);
    auto formats = loader::makeFormats();
    for (size_t i = 0; i < bundle.samples.size(); ++i)
    {
        SCOPED_TRACE(bundle.samples[i].name);
        const auto& slot = bundle.samples[i];
        loader::FileMeta meta;
        juce::String error;
        SampleSlot alone;
        // Reads and analyses the same file by itself, as the reference for the slot from the
        // batch.
        loader::attachData(alone, loader::readAudioLimited(juce::File(slot.path), *formats, meta, error, 0.0, nullptr, {}, nullptr), meta);
        ASSERT_NE(slot.overview, nullptr);
        EXPECT_TRUE(slot.data->left == alone.data->left);
        EXPECT_EQ(slot.report.pitch.rootKey, alone.report.pitch.rootKey);
        // Compared exactly, without a tolerance, because running beside other samples must not
        // change the result at all.
        EXPECT_EQ(slot.report.pitch.cents, alone.report.pitch.cents);
        EXPECT_EQ(slot.report.loudness, alone.report.loudness);
        EXPECT_EQ(slot.report.onsets, alone.report.onsets);
        EXPECT_EQ(slot.report.loop.start, alone.report.loop.start);
        EXPECT_EQ(slot.report.loop.end, alone.report.loop.end);
        EXPECT_EQ(slot.report.kind, alone.report.kind);
        EXPECT_TRUE(slot.overview->min0 == alone.overview->min0);
    }
}
