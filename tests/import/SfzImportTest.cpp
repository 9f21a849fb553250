/*
 * Writes small SFZ texts and sine WAVs into a temporary folder, runs the importer on them and
 * checks the bundle it returns: zones, sample slots, name, envelope, message and problems. A zone
 * is paired with the index of its slot, so the tests follow that index to tell which regions share
 * a sample and which samples have no audio. The files must be on disk before the import starts,
 * and a sample can be absent without failing the whole import. The last two tests work as a pair:
 * one writes a heavy file and starts this program again, and the other imports that file there
 * under a memory limit.
 */
#include "import/SfzImport.h"
#include "import/AudioFixtures.h"
#include "import/AudioReader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mvx;
using namespace mvx::loader;
using mvx::test::TempDir;

namespace
{
Bundle load(const juce::File& sfz, std::function<bool()> cancel = {})
{
    auto formats = makeFormats();
    return importSfz(sfz, *formats, cancel, {});
}

// Mono, 16 bit, 48 kHz, so the default 4800 frames last 0.1 s; the tests expect that number as a
// zone's end. The metadata carries root key and loop points into the WAV. A failed ASSERT in here
// leaves this helper only, and the calling test goes on.
void writeTone(const juce::File& file, int64_t frames = 4800, const juce::StringPairArray& meta = {})
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(mvx::test::writeWav(file, 48000, 1, 16, frames, mvx::test::sine(440, 48000), meta));
}

// Writes UTF-8 without a byte order mark and with plain line feeds. Text that must hold other
// bytes has to be written with replaceWithData instead.
void write(const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText(text, false, false, "\n"));
}
} // namespace

TEST(SfzImport, DefinesIncludesAndSamplesBecomeZones)
{
    TempDir tmp;
    writeTone(tmp.file("s/low.wav"));
    writeTone(tmp.file("s/mid.wav"));
    juce::StringPairArray unity;
    // Differs from the 60 in pitch_keycenter on purpose: the sample's report must show 64 while
    // the zone keeps 60.
    unity.set("MidiUnityNote", "64");
    writeTone(tmp.file("s/high.wav"), 9600, unity);
    write(tmp.file("inc/common.sfz"), "<global> ampeg_attack=0.01 ampeg_release=0.4\n#include \"inc/keys.sfz\"\n");
    write(tmp.file("inc/keys.sfz"), "#define $HI 127\n");
    // Two regions name the middle sample, once with a backslash and once with a slash, and must
    // end up in one slot: four zones, three samples.
    write(tmp.file("x.sfz"), "#define $ROOT 60\n#include \"inc/common.sfz\"\n"
                             "<group> pitch_keycenter=$ROOT lovel=1 hivel=$HI\n"
                             "<region> sample=s/low.wav lokey=0 hikey=59\n"
                             "<region> sample=s\\mid.wav lokey=60 hikey=71 hivel=90\n"
                             "<region> sample=s/mid.wav lokey=60 hikey=71 lovel=91\n"
                             "<region> sample=./s/high.wav lokey=72 hikey=127 loop_mode=loop_continuous loop_start=100 loop_end=8099\n");
    const auto b = load(tmp.file("x.sfz"));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.message, "Loaded 'x.sfz': 4 zones from 3 samples.");
    EXPECT_TRUE(b.problems.isEmpty()) << b.problems.joinIntoString(" | ");
    EXPECT_EQ(b.name, "x");
    EXPECT_EQ(b.mapKind, (int) importer::MapKind::multisample);
    ASSERT_EQ(b.samples.size(), 3u);
    EXPECT_EQ(b.samples[1].name, "mid");
    EXPECT_EQ(b.samples[1].path, tmp.file("s/mid.wav").getFullPathName());
    for (const auto& slot : b.samples)
    {
        ASSERT_NE(slot.data, nullptr) << slot.name;
        EXPECT_NE(slot.overview, nullptr) << slot.name;
    }
    EXPECT_TRUE(b.samples[2].report.pitch.found);
    EXPECT_EQ(b.samples[2].report.pitch.rootKey, 64) << "the file's own root key reaches the sample's report";
    ASSERT_EQ(b.zones.size(), 4u);
    struct Want
    {
        int slot, lo, hi, loVel, hiVel, end, loopMode, loopStart, loopEnd;
    };
    // SFZ counts loop_end as the last frame played, the zone as the first one after it: 8099
    // becomes 8100. Zones that do not loop hold the points 0 and 1 here.
    const Want want[] = {
        { 0, 0, 59, 1, 127, 4800, 0, 0, 1 },
        { 1, 60, 71, 1, 90, 4800, 0, 0, 1 },
        { 1, 60, 71, 91, 127, 4800, 0, 0, 1 },
        { 2, 72, 127, 1, 127, 9600, 1, 100, 8100 },
    };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const auto& [slot, z] = b.zones[i];
        EXPECT_EQ(slot, want[i].slot);
        EXPECT_EQ(z.loKey, want[i].lo);
        EXPECT_EQ(z.hiKey, want[i].hi);
        EXPECT_EQ(z.rootKey, 60);
        EXPECT_EQ(z.loVel, want[i].loVel);
        EXPECT_EQ(z.hiVel, want[i].hiVel);
        EXPECT_EQ(z.end, want[i].end);
        EXPECT_EQ(z.loopMode, want[i].loopMode);
        EXPECT_EQ(z.loopStart, want[i].loopStart);
        EXPECT_EQ(z.loopEnd, want[i].loopEnd);
    }
    EXPECT_TRUE(b.envelope.valid);
    // SFZ gives envelope times in seconds: 0.01 s is 10 ms and 0.4 s is 400 ms.
    EXPECT_FLOAT_EQ(b.envelope.attackMs, 10.0f);
    EXPECT_FLOAT_EQ(b.envelope.releaseMs, 400.0f);
}

TEST(SfzImport, MissingSamplesAreReportedFirstAndPathsShareSlots)
{
    TempDir tmp;
    writeTone(tmp.file("a.wav"));
    // The folder sub does not exist, so sub/../a.wav is found only if the path is simplified
    // before the file is looked up. Only the last region has a cutoff, which makes the filters
    // differ between regions.
    write(tmp.file("kit.sfz"), "<control> global_label=Kit One\n<region> sample=a.wav key=36\n<region> sample=sub/../a.wav key=37\n"
                               "<region> sample=gone1.wav key=38\n<region> sample=gone2.wav key=39 cutoff=1\n");
    const auto b = load(tmp.file("kit.sfz"));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.name, "Kit One");
    EXPECT_EQ(b.message, "Loaded 'kit.sfz': 4 zones from 3 samples. 2 samples are missing. 1 unsupported settings were ignored.");
    // The whole list is compared, so order counts: missing files come before ignored settings.
    EXPECT_EQ(b.problems, juce::StringArray({ "File not found: 'gone1.wav'.", "File not found: 'gone2.wav'.",
                                              "Filters that differ between regions were ignored." }));
    EXPECT_EQ(b.missing, 2);
    ASSERT_EQ(b.zones.size(), 4u);
    EXPECT_EQ(b.zones[0].first, 0);
    EXPECT_EQ(b.zones[1].first, 0);
    // A missing sample still takes a slot, without data, so that the indices in the zones stay
    // right.
    EXPECT_EQ(b.samples[1].data, nullptr);
    EXPECT_EQ(b.zones[2].second.loKey, 38) << "a zone without audio keeps its keys";
    // The largest int stands as the end, since the length of a file that is not there is unknown.
    EXPECT_EQ(b.zones[2].second.end, 2147483647);

    // One missing sample takes the singular wording.
    write(tmp.file("one.sfz"), "<region> sample=a.wav\n<region> sample=gone.wav\n");
    EXPECT_EQ(load(tmp.file("one.sfz")).message, "Loaded 'one.sfz': 2 zones from 2 samples. 1 sample is missing.");
}

// Each default_path must hold for the regions that follow it, not for the whole instrument: if the
// last one won, x.wav would be looked for in the brass folder. The paths start at the folder of
// all.sfz, not at parts/.
TEST(SfzImport, IncludedPartsWithTheirOwnDefaultPathsFindEverySample)
{
    TempDir tmp;
    writeTone(tmp.file("samples/strings/x.wav"));
    writeTone(tmp.file("samples/brass/y.wav"));
    write(tmp.file("parts/strings.sfz"), "<control> default_path=samples/strings/\n<region> sample=x.wav key=60\n");
    write(tmp.file("parts/brass.sfz"), "<control> default_path=samples/brass/\n<region> sample=y.wav key=61\n");
    write(tmp.file("all.sfz"), "#include \"parts/strings.sfz\"\n#include \"parts/brass.sfz\"\n");
    const auto b = load(tmp.file("all.sfz"));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.missing, 0) << b.problems.joinIntoString(" | ");
    ASSERT_EQ(b.samples.size(), 2u);
    EXPECT_NE(b.samples[0].data, nullptr);
    EXPECT_NE(b.samples[1].data, nullptr);
}

TEST(SfzImport, TheSampleFilesLoopPlaysWhereItFitsTheRegion)
{
    TempDir tmp;
    juce::StringPairArray loop;
    loop.set("NumSampleLoops", "1");
    loop.set("Loop0Type", "0");
    loop.set("Loop0Start", "1000");
    // The last frame of the loop, so the zones expect 3001 as the first frame after it.
    loop.set("Loop0End", "3000");
    writeTone(tmp.file("looped.wav"), 4800, loop);
    writeTone(tmp.file("plain.wav"), 4800);
    const char* const fromTheFile = "Loops without loop_start/loop_end use the loop points of the file.";
    struct Case
    {
        const char* name;
        const char* region;
        int loopMode, loopStart, loopEnd, start, end;
        const char* problem;
    };
    // The file's loop is kept only if the region reaches its end. With offset=2000 the start moves
    // back to 1000, so that the loop lies inside the zone; offset=3500 is past 3001 and end=1999
    // stops at 2000, so both play without a loop. If the region asks for a loop that the file
    // cannot give, the region itself loops, from its start to its end.
    const Case cases[] = {
        { "looped file loops", "sample=looped.wav", 1, 1000, 3001, 0, 4800, nullptr },
        { "an offset after the loop start moves back", "sample=looped.wav offset=2000", 1, 1000, 3001, 1000, 4800, nullptr },
        { "an offset after the whole loop plays on", "sample=looped.wav offset=3500", 0, 0, 0, 3500, 4800, nullptr },
        { "an end before the loop's end stops there", "sample=looped.wav end=1999", 0, 0, 0, 0, 2000, nullptr },
        { "an end after it keeps the loop", "sample=looped.wav end=3999", 1, 1000, 3001, 0, 4000, nullptr },
        { "plain file plays to its end", "sample=plain.wav", 0, 0, 0, 0, 4800, nullptr },
        { "no_loop is kept", "sample=looped.wav loop_mode=no_loop", 0, 0, 0, 0, 4800, nullptr },
        { "one_shot is kept", "sample=looped.wav loop_mode=one_shot", 0, 0, 0, 0, 4800, nullptr },
        { "a loop mode without points takes the file's", "sample=looped.wav loop_mode=loop_continuous", 1, 1000, 3001, 0, 4800,
          fromTheFile },
        { "a plain file loops whole", "sample=plain.wav loop_mode=loop_continuous", 1, 0, 4800, 0, 4800, nullptr },
        { "so does the region", "sample=plain.wav loop_mode=loop_sustain offset=100 end=3999", 1, 100, 4000, 100, 4000,
          "loop_mode=loop_sustain is played as loop_continuous." },
        { "a file loop past the end leaves the region's", "sample=looped.wav loop_mode=loop_continuous end=1999", 1, 0, 2000, 0,
          2000, nullptr },
        { "the region's own points win", "sample=looped.wav loop_mode=loop_continuous loop_start=10 loop_end=99", 1, 10, 100, 0,
          4800, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each case, so the import must read it anew each time.
        write(tmp.file("x.sfz"), juce::String("<region> ") + c.region + "\n");
        const auto b = load(tmp.file("x.sfz"));
        ASSERT_TRUE(b.ok) << b.error;
        ASSERT_EQ(b.zones.size(), 1u);
        const auto& z = b.zones[0].second;
        EXPECT_EQ(z.loopMode, c.loopMode);
        EXPECT_EQ(z.start, c.start);
        EXPECT_EQ(z.end, c.end);
        // The loop points in the table are placeholders for cases without a loop and are not
        // compared.
        if (c.loopMode != 0)
        {
            EXPECT_EQ(z.loopStart, c.loopStart);
            EXPECT_EQ(z.loopEnd, c.loopEnd);
        }
        // Compares the full list, so a case without an expected problem also fails on an
        // unexpected one.
        EXPECT_EQ(b.problems, c.problem != nullptr ? juce::StringArray(c.problem) : juce::StringArray());
    }
}

TEST(SfzImport, SampleNamesThatAreNotUtf8AreFound)
{
    TempDir tmp;
    writeTone(tmp.file("plain.wav"));
    // the file's name and the SFZ text both hold the byte E9 alone, as Latin-1 writes an e-acute
    ASSERT_TRUE(tmp.renameToBytes("plain.wav", "caf\xe9.wav"));
    // A std::string keeps the single byte E9, where a juce::String would store the character as
    // the two bytes C3 A9. The dot after it also ends the hex escape.
    const std::string text = "<region> sample=caf\xe9.wav\n<region> sample=gone\xe9.wav\n";
    ASSERT_TRUE(tmp.file("latin.sfz").replaceWithData(text.data(), text.size()));
    const auto b = load(tmp.file("latin.sfz"));
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.samples.size(), 2u);
    EXPECT_NE(b.samples[0].data, nullptr) << b.problems.joinIntoString(" | ");
    // The name is shown as proper UTF-8 although the file is opened by its raw byte.
    EXPECT_EQ(b.samples[0].name, juce::String::fromUTF8("caf\xc3\xa9"));
    EXPECT_EQ(b.problems[0], juce::String::fromUTF8("File not found: 'gone\xc3\xa9.wav'."));
}

TEST(SfzImport, FilesThatCannotBeLoaded)
{
    TempDir tmp;
    tmp.file("folder.sfz").createDirectory();
    write(tmp.file("empty.sfz"), "<region> key=60\n");
    // One byte more than 16 MiB: 16 * 1024 * 1024 is 16777216. The content is harmless, so only
    // the size can be the reason for the refusal.
    write(tmp.file("big.sfz"), juce::String::repeatedString(" ", 16777217));
    struct Case
    {
        const char* name;
        const char* error;
    };
    // The first three fail before any text is parsed; the last one is read, but its region names
    // no sample and leaves nothing to play.
    const Case cases[] = {
        { "absent.sfz", "Could not read 'absent.sfz'." },
        { "folder.sfz", "Could not read 'folder.sfz'." },
        { "big.sfz", "Could not read 'big.sfz'." },
        { "empty.sfz", "Could not load 'empty.sfz': No playable regions found." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto b = load(tmp.file(c.name));
        EXPECT_FALSE(b.ok);
        EXPECT_EQ(b.error, c.error);
        EXPECT_TRUE(b.samples.empty());
    }
}

TEST(SfzImport, NonRegularIncludesAndSamplesAreNotRead)
{
    TempDir tmp;
    writeTone(tmp.file("a.wav"));
    writeTone(tmp.file("outside/up.wav"));
    tmp.file("d").createDirectory();
    // Nobody writes to these pipes, so a plain open for reading would block for good, and
    // /dev/zero never ends. An importer that read them would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(tmp.file("d/fifo.sfz").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp.file("d/fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(tmp.file("d/zero.sfz"), true));
    const auto absolute = tmp.file("a.wav").getFullPathName();
    write(tmp.file("d/main.sfz"), "#include \"fifo.sfz\"\n#include \"zero.sfz\"\n#include \"/dev/zero\"\n"
                                  "<region> sample=fifo.wav key=1\n<region> sample=" + absolute + " key=2\n"
                                  "<region> sample=../outside/up.wav key=3\n");
    const auto b = load(tmp.file("d/main.sfz"));
    ASSERT_TRUE(b.ok) << b.error;
    // The sample's problem comes before those of the includes, though the includes stand first in
    // the text. A pipe or device as an include counts as not found, while a pipe as a sample is
    // named as one.
    EXPECT_EQ(b.problems, juce::StringArray({ "Could not read 'fifo.wav': it is a pipe, not an audio file.",
                                              "Included file not found: 'fifo.sfz'.",
                                              "Included file not found: 'zero.sfz'.", "Included file not found: '/dev/zero'." }));
    ASSERT_EQ(b.samples.size(), 3u);
    EXPECT_EQ(b.samples[0].data, nullptr);
    EXPECT_NE(b.samples[1].data, nullptr) << "absolute paths work";
    EXPECT_NE(b.samples[2].data, nullptr) << "paths may leave the folder";
    EXPECT_EQ(b.samples[2].path, tmp.file("outside/up.wav").getFullPathName());
}

TEST(SfzImport, CancelStopsBetweenFiles)
{
    TempDir tmp;
    juce::String text;
    for (int i = 0; i < 10; ++i)
    {
        writeTone(tmp.file("s" + juce::String(i) + ".wav"), 1000);
        text << "<region> sample=s" << i << ".wav key=" << (40 + i) << "\n";
    }
    write(tmp.file("ten.sfz"), text);
    // With one block per file, questions 1 and 2 belong to the first file and 3 and 4 to the
    // second. The fifth, before the third file, still gets false, and the sixth, at its block,
    // stops the import.
    int asks = 0;
    // asked once before each file and once before each block: the third file's block read sees it
    const auto b = load(tmp.file("ten.sfz"), [&] { return ++asks > 5; });
    EXPECT_TRUE(b.cancelled);
    EXPECT_FALSE(b.ok);
    // The two samples already read stay in the bundle, but no zones are returned with them.
    EXPECT_EQ(b.samples.size(), 2u);
    EXPECT_TRUE(b.zones.empty());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs in a fresh test process (a forked one inherits a heap that other tests grew),
// with little more address space than it uses at the start.
TEST(SfzImport, DISABLED_ParseWithLittleMemory)
{
    // Without the variable the test skips before it touches the limit, so running all disabled
    // tests does not starve the others.
    const char* path = std::getenv("MVX_TEST_HEAVY_SFZ");
    if (path == nullptr)
        GTEST_SKIP() << "run by RunningOutOfMemoryWhileParsingIsAMessage";
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        // The first number in statm is the whole address space of the process, counted in pages.
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    // Only the soft limit changes. 50000 pages of 4096 bytes, for example, give 204.8 MB plus 16
    // MiB of room, less than the parsed regions need. The limit stays in force until the process
    // ends, which is why this needs a process of its own.
    limit.rlim_cur = (rlim_t) pages * (rlim_t) ::sysconf(_SC_PAGESIZE) + (rlim_t) 16 * 1024 * 1024;
    ::setrlimit(RLIMIT_AS, &limit);
    auto formats = makeFormats();
    const auto b = importSfz(juce::File(path), *formats, {}, {});
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, "Could not load 'heavy.sfz': The SFZ file could not be read (out of memory).");
}

TEST(SfzImport, RunningOutOfMemoryWhileParsingIsAMessage)
{
    TempDir tmp;
    // 7000 regions inherit a 4000-character label: about 30 MB of parsed regions from 150 KB
    juce::String text = "<group> group_label=" + juce::String::repeatedString("g", 4000) + "\n";
    // The file a.wav is never written: memory must run out while parsing, before any sample is
    // looked for.
    for (int i = 0; i < 7000; ++i)
        text << "<region>sample=a.wav\n";
    write(tmp.file("heavy.sfz"), text);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sets the variable for itself alone and then replaces its program. If that fails it
    // leaves through _exit, which runs no destructors, so the parent's temporary folder is not
    // deleted from here.
    if (child == 0)
    {
        ::setenv("MVX_TEST_HEAVY_SFZ", tmp.file("heavy.sfz").getFullPathName().toRawUTF8(), 1);
        const std::string exe = self.toStdString();
        // The filter picks the one test, and the second flag is needed because its DISABLED_
        // prefix would otherwise keep it from running.
        const char* args[] = { exe.c_str(), "--gtest_filter=SfzImport.DISABLED_ParseWithLittleMemory",
                               "--gtest_also_run_disabled_tests", nullptr };
        ::execv(exe.c_str(), const_cast<char* const*>(args));
        ::_exit(127);
    }
    int status = 0;
    // Waiting also keeps the temporary folder alive until the child has read the file.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the import crashed instead of reporting";
    // A failed expectation in the child gives 1 and a failed start 127; death by a signal is
    // caught one step earlier.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
