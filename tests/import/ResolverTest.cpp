/*
 * These tests check how a sample reference becomes a filled slot: audio data, overview, report and
 * path. A reference names an audio file, a sample inside an SF2 bank or a built-in sample, and may
 * carry a second path relative to the preset. One resolver keeps what it has read, so later
 * references share buffers and a parsed bank, while failures leave the slot without data and add
 * to its list of problems. Sharing is shown by comparing pointers, or by spoiling the file between
 * two calls.
 */
#include "import/Resolver.h"
#include "factory/Factory.h"
#include "import/Analysis.h"
#include "import/AudioFixtures.h"
#include "support/Sf2Builder.h"
#include <gtest/gtest.h>
#include <cstdio>

using mvx::SampleSlot;
using mvx::loader::Resolver;
using mvx::model::SampleRef;
using mvx::test::TempDir;

namespace
{
// Creates the parent folder first, so that callers can name files in folders that do not exist
// yet.
juce::File sine(const juce::File& f, int64_t frames = 4800)
{
    f.getParentDirectory().createDirectory();
    EXPECT_TRUE(mvx::test::writeWav(f, 48000.0, 1, 16, frames, mvx::test::sine(440.0, 48000.0)));
    return f;
}

SampleSlot slotNamed(const char* name)
{
    SampleSlot s;
    s.name = name;
    return s;
}
} // namespace

TEST(Resolver, ASharedPathIsReadOnceAndShared)
{
    TempDir dir;
    const auto f = sine(dir.file("a.wav"));
    // An empty base file means there is no preset to search beside.
    Resolver r({});
    auto a = slotNamed("a"), b = slotNamed("b");
    r.resolve({ 1, f.getFullPathName(), {} }, a);
    ASSERT_NE(a.data, nullptr);
    r.resolve({ 2, f.getFullPathName(), {} }, b);
    EXPECT_EQ(b.data, a.data) << "a second read would give a buffer of its own";
    EXPECT_EQ(b.overview, a.overview);
    EXPECT_EQ(b.path, f.getFullPathName());
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.joinIntoString("\n");
}

TEST(Resolver, MovedFilesAreFoundBesideThePreset)
{
    TempDir dir;
    const auto preset = dir.dir.getChildFile("Presets/My.mvxpreset");
    preset.getParentDirectory().createDirectory();
    const auto kick = sine(dir.dir.getChildFile("Kits/kick.wav"));
    const auto snare = sine(dir.dir.getChildFile("Presets/Samples/snare.wav"));

    Resolver r(preset);
    auto a = slotNamed("kick"), b = slotNamed("snare");
    // The absolute path is gone, so the relative one is followed from the preset's folder:
    // Presets/../Kits/kick.wav.
    r.resolve({ 1, "/old/place/kick.wav", "../Kits/kick.wav" }, a);
    // With no relative path either, the bare file name is looked up in the Samples folder beside
    // the preset.
    r.resolve({ 2, "/old/place/snare.wav", "" }, b);
    ASSERT_NE(a.data, nullptr) << r.problems.joinIntoString("\n");
    EXPECT_EQ(a.path, kick.getFullPathName());
    ASSERT_NE(b.data, nullptr) << r.problems.joinIntoString("\n");
    EXPECT_EQ(b.path, snare.getFullPathName());

    // Without a base file only the absolute path counts.
    Resolver bare({});
    auto c = slotNamed("kick");
    bare.resolve({ 1, "/old/place/kick.wav", "../Kits/kick.wav" }, c);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(bare.problems, juce::StringArray { "Sample missing: 'kick'." });
}

TEST(Resolver, FactorySamples)
{
    Resolver r({});
    auto a = slotNamed("saw"), b = slotNamed("saw");
    r.resolve({ 1, "factory:saw-48", {} }, a);
    r.resolve({ 2, "factory:saw-48", {} }, b);
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(b.overview, a.overview) << "the analysis of a live buffer is reused";
    // A built-in sample has no file, so the path stays empty.
    EXPECT_EQ(a.path, "");

    auto bad = slotNamed("x");
    // A value unlike the default of -120, so that the reset can be seen.
    bad.report.peakDb = 0.0f;
    r.resolve({ 3, "factory:saw-25", {} }, bad);
    EXPECT_EQ(bad.data, nullptr);
    EXPECT_EQ(bad.report.peakDb, -120.0f) << "the report is reset";
    EXPECT_EQ(r.problems, juce::StringArray { "Unknown factory sample 'factory:saw-25'." });
}

// Built-in samples prepared on worker threads resolve to what the one-by-one path gives: the
// shared cache's buffer and an analysis equal to analysing that buffer on the spot.
TEST(Resolver, PreparedBuiltInsResolveAsTheyWouldOneByOne)
{
    TempDir dir;
    const auto file = sine(dir.file("a.wav"));
    // The list mixes a repeated ID (1 and 4), an unknown one (5) and an ordinary file (6) with
    // built-ins that occur once.
    const std::vector<SampleRef> refs = {
        { 1, "factory:epiano2-60-mf", {} }, { 2, "factory:choir2-60", {} },  { 3, "factory:loop2-120", {} },
        { 4, "factory:epiano2-60-mf", {} }, { 5, "factory:saw-25", {} },     { 6, file.getFullPathName(), {} },
        { 7, "factory:kick2-a-1", {} },     { 8, "factory:sub2-30", {} },
    };
    Resolver r({});
    // Has to run before the resolve calls, which then pick up the prepared results. The unknown ID
    // must pass through it without a message, or the problem would be listed twice.
    r.prepareBuiltIns(refs);
    std::vector<SampleSlot> slots(refs.size());
    for (size_t i = 0; i < refs.size(); ++i)
        r.resolve(refs[i], slots[i]);

    EXPECT_EQ(r.problems, juce::StringArray { "Unknown factory sample 'factory:saw-25'." }) << "reported once, by resolve";
    EXPECT_EQ(slots[5].path, file.getFullPathName());
    // References 1 and 4 name the same ID and must end with one buffer and one overview.
    EXPECT_EQ(slots[3].data, slots[0].data);
    EXPECT_EQ(slots[3].overview, slots[0].overview);
    // The slots of the distinct built-ins. Left out are the repeat (3), the unknown ID (4) and the
    // file (5).
    for (size_t i : { 0, 1, 2, 6, 7 })
    {
        const auto id = refs[i].path.fromFirstOccurrenceOf("factory:", false, false);
        SCOPED_TRACE(id);
        const auto& slot = slots[i];
        ASSERT_NE(slot.data, nullptr);
        EXPECT_EQ(slot.data, mvx::factory::makeSample(id)) << "the buffer every holder of the ID shares";
        ASSERT_NE(slot.overview, nullptr);
        EXPECT_EQ(slot.overview->min0, mvx::analysis::buildOverview(*slot.data)->min0);
        // Analysed again on this thread and compared exactly, so work done on the worker threads
        // may not change a single bit.
        const auto fresh = mvx::analysis::analyse(*slot.data);
        const auto& got = slot.report;
        EXPECT_EQ(got.pitch.found, fresh.pitch.found);
        EXPECT_EQ(got.pitch.frequency, fresh.pitch.frequency);
        EXPECT_EQ(got.pitch.rootKey, fresh.pitch.rootKey);
        EXPECT_EQ(got.pitch.cents, fresh.pitch.cents);
        EXPECT_EQ(got.peakDb, fresh.peakDb);
        EXPECT_EQ(got.loudness, fresh.loudness);
        EXPECT_EQ(got.trim.start, fresh.trim.start);
        EXPECT_EQ(got.trim.end, fresh.trim.end);
        EXPECT_EQ(got.tempo.bpm, fresh.tempo.bpm);
        EXPECT_EQ(got.onsets, fresh.onsets);
        EXPECT_EQ(got.loop.found, fresh.loop.found);
        EXPECT_EQ(got.loop.start, fresh.loop.start);
        EXPECT_EQ(got.loop.end, fresh.loop.end);
        EXPECT_EQ(got.kind, fresh.kind);
    }
}

TEST(Resolver, Sf2SamplesOfOnePresetParseTheFileOnce)
{
    using B = mvx::test::Sf2Builder;
    B b;
    for (int i = 0; i < 9; ++i)
    {
        B::Sample s;
        s.name = "s" + std::to_string(i);
        // Each sample has its own length, 100 + i frames, so the frame count tells which one was
        // loaded: 107 is sample 7.
        s.data.assign(100 + (size_t) i, (int16_t) (100 * i));
        b.samples.push_back(s);
    }
    std::vector<B::Zone> zones;
    for (int i = 0; i < 9; ++i)
        zones.push_back({ B::range(43, i * 10, i * 10 + 9), B::gen(53, i) });
    b.instruments = { { "I", zones } };
    // The four presets share one instrument, so asking for preset 3 still leads to the same nine
    // samples.
    for (int p = 0; p < 4; ++p)
        b.presets.push_back({ "P" + std::to_string(p), (uint16_t) p, 0, { { B::gen(41, 0) } } });
    const auto bytes = b.build();
    TempDir dir;
    const auto f = dir.file("bank.sf2");
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));

    Resolver r({});
    auto s7 = slotNamed("7"), s8 = slotNamed("8");
    // The suffix gives the preset and then the sample, both counted from zero.
    r.resolve({ 1, f.getFullPathName() + "#3:7", {} }, s7);
    ASSERT_NE(s7.data, nullptr) << r.problems.joinIntoString("\n");
    // The bank is replaced by plain text between the two calls. The second can succeed only from
    // what the first one parsed.
    f.deleteFile();
    f.replaceWithText("not a soundfont any more");   // a second parse would fail
    r.resolve({ 2, f.getFullPathName() + "#3:8", {} }, s8);
    ASSERT_NE(s8.data, nullptr);
    EXPECT_EQ(s7.data->numFrames, 107);
    EXPECT_EQ(s8.data->numFrames, 108);
    EXPECT_EQ(s8.path, f.getFullPathName() + "#3:8");

    // A plain path with an SF2 suffix on rel finds the preset and sample through rel.
    const auto preset = dir.dir.getChildFile("p.mvxpreset");
    f.deleteFile();
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
    // A new resolver, since the old one still holds the parsed bank and would not show that the
    // relative path was used.
    Resolver viaRel(preset);
    auto s = slotNamed("rel");
    viaRel.resolve({ 3, "/gone/bank.sf2", "bank.sf2#3:7" }, s);
    ASSERT_NE(s.data, nullptr) << viaRel.problems.joinIntoString("\n");
    EXPECT_EQ(s.data->numFrames, 107);
}

TEST(Resolver, ASparseFileOverTheSf2LimitIsMissing)
{
    TempDir dir;
    const auto f = dir.file("huge.sf2");
    {
        // The scope closes the stream, so the four bytes are on file before the size is changed.
        juce::FileOutputStream out(f);
        ASSERT_TRUE(out.openedOk());
        out.write("RIFF", 4);
    }
    // Extending a file this way leaves a hole, so it takes hardly any disk space. The size is 2047
    // * 1048576 + 1 bytes.
    ASSERT_EQ(::truncate(f.getFullPathName().toRawUTF8(), (off_t) 2146435073), 0);
    Resolver r({});
    auto s = slotNamed("big");
    r.resolve({ 1, f.getFullPathName() + "#0:0", {} }, s);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(r.problems, juce::StringArray { "Sample missing: 'big'." });
}

TEST(Resolver, ADamagedFileDoesNotUseUpTheBudget)
{
    TempDir dir;
    // Values far above full scale: the read fails after its charge, which it must give back.
    const auto damaged = dir.file("damaged.wav");
    // 40.0 is about +32 dBFS, above the +24 limit named in the message. It sits at frame 1000, so
    // the file opens normally and fails only once its samples are read.
    ASSERT_TRUE(mvx::test::writeWav(damaged, 48000.0, 2, 32, 480000, [](int, int64_t i) { return i == 1000 ? 40.0f : 0.1f; }));
    const auto good = sine(dir.file("good.wav"), 48000);
    Resolver r({});
    // If each failure kept its charge, five of them would count against the good file that
    // follows.
    for (int i = 0; i < 5; ++i)
    {
        auto s = slotNamed("d");
        r.resolve({ (uint32_t) i + 1, damaged.getFullPathName(), {} }, s);
    }
    auto g = slotNamed("good");
    r.resolve({ 9, good.getFullPathName(), {} }, g);
    EXPECT_NE(g.data, nullptr) << r.problems.joinIntoString("\n");
    // A failed read is not remembered: each reference tries again and ends missing.
    ASSERT_EQ(r.problems.size(), 10);
    // Every failed reference leaves two messages in a row, the reason and then the missing sample,
    // so five references make ten.
    for (int i = 0; i < 10; i += 2)
    {
        EXPECT_EQ(r.problems[i], "'damaged.wav' is damaged (values above +24 dBFS).");
        EXPECT_EQ(r.problems[i + 1], "Sample missing: 'd'.");
    }
}

TEST(Resolver, ANameThatIsNotUtf8IsFoundAgain)
{
    TempDir dir;
    sine(dir.file("plain.wav"));
    // on disk the name holds the byte E9 alone; the state stores it as the character it reads as
    ASSERT_TRUE(dir.renameToBytes("plain.wav", "caf\xe9.wav"));
    Resolver r({});
    auto a = slotNamed("a");
    // The path asked for spells the letter as C3 A9, which matches no name on disk byte for byte.
    // The resolver has to find the file through its readable name.
    r.resolve({ 1, dir.file(juce::String::fromUTF8("caf\xc3\xa9.wav")).getFullPathName(), {} }, a);
    EXPECT_NE(a.data, nullptr) << r.problems.joinIntoString("\n");
}
