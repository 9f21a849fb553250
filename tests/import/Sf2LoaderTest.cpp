#include "import/AudioReader.h"
#include "import/RegularFile.h"
#include "import/Sf2Loader.h"
#include "import/Sf2Reader.h"
#include "support/Sf2Builder.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace mvx::loader;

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
    EXPECT_EQ(sf2SamplePath(juce::File("/a/b.sf2"), -5, 3), "/a/b.sf2#0:3");
}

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
    b.presets[0] = { "Strings", 5, 1, { { mvx::test::Sf2Builder::gen(41, 0) } } };
    const auto bytes = b.build();
    const auto file = juce::File::createTempFile(".sf2");
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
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
    const auto bundle = importSf2(file, -1, {}, {});
    file.deleteFile();
    ASSERT_TRUE(bundle.ok) << bundle.error;
    EXPECT_EQ(bundle.name, "Keys");
    ASSERT_EQ(bundle.samples.size(), 2u);
    EXPECT_EQ(bundle.samples[0].name, "Low");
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
    ok.deleteFile();
}
