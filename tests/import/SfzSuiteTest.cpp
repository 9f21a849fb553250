// The public SFZ regression suite, read from beside the checkout: files we did not write.
#include "import/AudioReader.h"
#include "import/SfzImport.h"
#include "support/Testdata.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::loader;

namespace
{
juce::File suiteFolder() { return test::testdata("sfz-tests"); }

// Declares the local `suite` that the test body then uses, so it has to stand as a statement of
// its own, once per test. GTEST_SKIP returns from the enclosing function, so nothing after it runs
// when the folder is absent.
#define REQUIRE_SUITE()                                                                          \
    const auto suite = suiteFolder();                                                            \
    if (!suite.isDirectory())                                                                    \
    GTEST_SKIP() << "the SFZ regression suite is not beside the checkout (../shared/testdata/sfz-tests)"

// Makes a new set of audio formats for each file. A failed import comes back as a Bundle too, with
// `ok` false and the reason in `error`, so callers must look at `ok` before they use the zones.
Bundle load(const juce::File& file)
{
    auto formats = makeFormats();
    return importSfz(file, *formats, {}, {});
}
} // namespace

TEST(SfzSuite, EveryFileLoadsZonesOrGivesAClearMessage)
{
    REQUIRE_SUITE();
    const auto files = suite.findChildFiles(juce::File::findFiles, true, "*.sfz");
    // A floor on the number of files found: with an empty or partial folder the loop below would
    // check little or nothing and still pass.
    ASSERT_GT(files.size(), 500);
    int loaded = 0;
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getRelativePathFrom(suite).toStdString());
        const auto b = load(file);
        if (b.ok)
        {
            ++loaded;
            EXPECT_FALSE(b.zones.empty());
            EXPECT_TRUE(b.message.startsWith("Loaded '" + file.getFileName() + "': ")) << b.message;
            // Each entry pairs an index into `samples` with the zone that plays that sample.
            for (const auto& [slot, zone] : b.zones)
            {
                // These two bounds are assertions because a slot outside the table makes the
                // bundle unusable. A failure here leaves the whole test, so the files after this
                // one are not checked.
                ASSERT_GE(slot, 0);
                ASSERT_LT(slot, (int) b.samples.size());
                EXPECT_LE(zone.loKey, zone.hiKey);
                EXPECT_LE(zone.loVel, zone.hiVel);
            }
            for (const auto& p : b.problems)
                EXPECT_TRUE(p.endsWith(".")) << p;
        }
        else
        {
            EXPECT_TRUE(b.error.startsWith("Could not load '" + file.getFileName() + "': ")) << b.error;
            EXPECT_TRUE(b.error.endsWith(".")) << b.error;
        }
    }
    // Without this floor an importer that refused each file with a well-formed message would pass,
    // since the loop accepts either outcome.
    EXPECT_GT(loaded, 450) << "most files of the suite are plain sample maps";
}

TEST(SfzSuite, ChosenFilesMapAsTheirCommentsDescribe)
{
    REQUIRE_SUITE();
    struct Z
    {
        // One expected zone. The rows below fill these fields by position, so their order must not
        // change. The root sets the transposition: with root 48 key 60 sounds twelve semitones up,
        // which is how the second layer of the two-layer file comes out an octave higher.
        int lo, hi, root, loVel, hiVel, loopMode, loopStart, loopEnd, chokeGroup;
    };
    struct Case
    {
        const char* path;
        // Samples are counted apart from zones, as zones may share one: the two-layer file has two
        // zones on a single sample, while the keyboard split has two zones on two.
        int samples;
        std::vector<Z> zones;
    };
    const int fwd = (int) LoopMode::forward;
    const Case cases[] = {
        // 440.wav plays on c4 and above, 110.wav below
        { "sfz2 basic tests/00 - syntax/02 - syntax keyb split.sfz", 2,
          { { 60, 127, 60, 1, 127, 0, 0, 1, 0 }, { 0, 59, 60, 1, 127, 0, 0, 1, 0 } } },
        // two layers over the whole keyboard, one an octave up
        { "sfz2 basic tests/00 - syntax/03 - syntax two layers.sfz", 1,
          { { 0, 127, 60, 1, 127, fwd, 12629, 56729, 0 }, { 0, 127, 48, 1, 127, fwd, 12629, 56729, 0 } } },
        // c4..c#4 and d4..d#4, both rooted at c4
        { "sfz2 basic tests/00 - syntax/01 - syntax note names.sfz", 1,
          { { 60, 61, 60, 1, 127, fwd, 12629, 56729, 0 }, { 62, 63, 60, 1, 127, fwd, 12629, 56729, 0 } } },
        // octave_offset=-1: c4 reads as key 48
        { "sfz2 basic tests/00 - syntax/01a - octave offset.sfz", 1,
          { { 48, 49, 48, 1, 127, fwd, 12629, 56729, 0 }, { 50, 51, 48, 1, 127, fwd, 12629, 56729, 0 } } },
        // the two regions silence each other
        { "sfz2 basic tests/04 - voice groups/04 - exclusive regions bi.sfz", 2,
          { { 0, 59, 60, 1, 127, fwd, 10825, 32474, 1 }, { 60, 127, 60, 1, 127, fwd, 12629, 56729, 1 } } },
        { "sfz2 basic tests/16 - loops/03 - loop points defined.sfz", 1, { { 0, 127, 60, 1, 127, fwd, 12629, 56729, 0 } } },
        // the octave offset of the second <control> moves only the region after it
        { "sfz2 basic tests/00 - syntax/01b - control header.sfz", 1,
          { { 60, 60, 60, 1, 127, 0, 0, 1, 0 }, { 48, 48, 48, 1, 127, 0, 0, 1, 0 } } },
        // no loop_mode: the loop stored in the wave file plays
        { "sfz2 basic tests/16 - loops/00 - loop points from mono wav.sfz", 1, { { 0, 127, 60, 1, 127, fwd, 4499, 11555, 0 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto b = load(suite.getChildFile(c.path));
        ASSERT_TRUE(b.ok) << b.error;
        EXPECT_EQ(b.missing, 0) << b.problems.joinIntoString(" | ");
        EXPECT_EQ((int) b.samples.size(), c.samples);
        // The loop below indexes both lists by position, so the sizes must agree first. The order
        // of the zones is part of what is checked: the keyboard split expects keys 60 to 127
        // before 0 to 59.
        ASSERT_EQ(b.zones.size(), c.zones.size());
        for (size_t i = 0; i < c.zones.size(); ++i)
        {
            SCOPED_TRACE(i);
            const auto& z = b.zones[i].second;
            const auto& w = c.zones[i];
            EXPECT_EQ(z.loKey, w.lo);
            EXPECT_EQ(z.hiKey, w.hi);
            EXPECT_EQ(z.rootKey, w.root);
            EXPECT_EQ(z.loVel, w.loVel);
            EXPECT_EQ(z.hiVel, w.hiVel);
            EXPECT_EQ(z.loopMode, w.loopMode);
            // Rows without a loop carry 0 and 1 in the loop columns as fillers; the points are
            // compared only where a loop plays.
            if (w.loopMode != 0)
            {
                EXPECT_EQ(z.loopStart, w.loopStart);
                EXPECT_EQ(z.loopEnd, w.loopEnd);
            }
            EXPECT_EQ(z.chokeGroup, w.chokeGroup);
        }
    }
}

// "exclusive regions cut one" and "offmode mode normal": the layer that group 1 should cut has no
// group of its own, and a choke group would cut both ways; the import says so.
TEST(SfzSuite, OffByOnARegionWithoutAGroupIsReported)
{
    REQUIRE_SUITE();
    for (const char* path : { "sfz2 basic tests/04 - voice groups/06 - exclusive regions cut one.sfz",
                              "sfz2 basic tests/04 - voice groups/08 - offmode mode normal.sfz" })
    {
        SCOPED_TRACE(path);
        const auto b = load(suite.getChildFile(path));
        ASSERT_TRUE(b.ok) << b.error;
        // `contains` on a juce::StringArray compares whole entries, so a change of a single
        // character in the importer's message fails here.
        EXPECT_TRUE(b.problems.contains("off_by on regions without a group was ignored: as a choke group their own notes "
                                        "would cut each other."))
            << b.problems.joinIntoString(" | ");
        // Zero is expected on every zone, also on those of the region that does have a group. In
        // the "exclusive regions bi" file above, where both sides take part, the two zones share
        // choke group 1 instead.
        for (const auto& [slot, zone] : b.zones)
            EXPECT_EQ(zone.chokeGroup, 0);
    }
}
