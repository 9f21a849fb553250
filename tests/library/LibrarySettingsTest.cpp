/*
 * Checks the settings file, the index file and the folder lock, above all that a write loses no
 * data. A SettingsFile applies each pushed op to its own settings and keeps it in a journal; flush
 * joins the journal with what is on disk, replaces the file and empties the journal on success.
 * That is how several instances, in threads or processes, end with the union of their changes. The
 * failure tests break one step and then look at the old file, the pending change and what is left
 * in the folder.
 */
#include "library/LibraryFolder.h"
#include "library/LibrarySettings.h"
#include "import/RegularFile.h"
#include "library/LibraryIndex.h"
#include "library/LibraryTestSupport.h"
#include "support/SmallDisk.h"
#include <gtest/gtest.h>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace mvx;
using library::Settings;
using library::SettingsFile;
using mvx::test::ScratchFolder;

namespace
{
Settings parseText(const juce::String& text, bool& damaged)
{
    Settings s;
    const auto utf8 = text.toStdString();
    SettingsFile::parse(utf8.data(), utf8.size(), s, damaged);
    return s;
}

juce::String entries(const char* tag, int count, int distinct)
{
    // Paths repeat after distinct elements: count 3 and distinct 3 give /p/0 to /p/2, which double
    // the first ones of a longer list.
    juce::String out;
    for (int i = 0; i < count; ++i)
        out << "<" << tag << " path=\"/p/" << (i % distinct) << "\"/>";
    return out;
}

juce::String doc(const juce::String& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MorvessaProLibrary version=\"1\">" + body
         + "</MorvessaProLibrary>";
}

SettingsFile::Op fav(const juce::String& path) { return { SettingsFile::addFavourite, path, 0.0f }; }
} // namespace

TEST(LibrarySettings, ParseTable)
{
    struct Case
    {
        const char* name;
        juce::String text;
        std::function<void(const Settings&)> check;
        bool damaged = false;
    };
    // Text that is no number, like abc, reads as gain 0, while a missing, infinite or NaN gain
    // falls back to the default of -6, and 20 is clamped to 6. A flag of 2 is on, x reads as 0 and
    // so is off, and a missing flag is on. Lists keep their first entries up to the limit and drop
    // empty and repeated paths. Of these texts, the empty one, the one that is not XML and the one
    // with another root count as damaged and give plain defaults.
    const Case cases[] = {
        { "1200 locations keep the first 1000", doc("<Locations>" + entries("L", 1200, 1200) + "</Locations>"),
          [](const Settings& s) { EXPECT_EQ(s.locations.size(), 1000); EXPECT_EQ(s.locations[999], "/p/999"); } },
        { "60 recent keep 50, duplicates once", doc("<Recent>" + entries("R", 60, 60) + entries("R", 3, 3) + "</Recent>"),
          [](const Settings& s) { EXPECT_EQ(s.recent.size(), 50); EXPECT_EQ(s.recent[0], "/p/0"); } },
        { "duplicate favourites and empty paths", doc("<Favourites><F path=\"/a\"/><F path=\"\"/><F path=\"/a\"/><F path=\"/b\"/></Favourites>"),
          [](const Settings& s) { EXPECT_EQ(s.favourites, juce::StringArray({ "/a", "/b" })); } },
        { "gain abc reads as 0", doc("<Settings previewGainDb=\"abc\"/>"), [](const Settings& s) { EXPECT_EQ(s.previewGainDb, 0.0f); } },
        { "gain missing", doc("<Settings/>"), [](const Settings& s) { EXPECT_EQ(s.previewGainDb, -6.0f); } },
        { "gain 20 clamps to 6", doc("<Settings previewGainDb=\"20\"/>"), [](const Settings& s) { EXPECT_EQ(s.previewGainDb, 6.0f); } },
        { "gain inf", doc("<Settings previewGainDb=\"1e999999999999\"/>"), [](const Settings& s) { EXPECT_EQ(s.previewGainDb, -6.0f); } },
        { "gain nan", doc("<Settings previewGainDb=\"nan\"/>"), [](const Settings& s) { EXPECT_EQ(s.previewGainDb, -6.0f); } },
        { "gain -12.5", doc("<Settings previewGainDb=\"-12.5\"/>"), [](const Settings& s) { EXPECT_EQ(s.previewGainDb, -12.5f); } },
        { "flag 0 is off, x is off, missing is on", doc("<Settings autoPreview=\"0\" previewSync=\"x\"/>"),
          [](const Settings& s) { EXPECT_FALSE(s.autoPreview); EXPECT_FALSE(s.previewSync); } },
        { "flags missing", doc("<Settings lastFolder=\"/music\"/>"),
          [](const Settings& s) { EXPECT_TRUE(s.autoPreview); EXPECT_TRUE(s.previewSync); EXPECT_EQ(s.lastFolder, "/music"); } },
        { "flag 2 is on", doc("<Settings autoPreview=\"2\"/>"), [](const Settings& s) { EXPECT_TRUE(s.autoPreview); } },
        { "tags ignore case", "<morvessaprolibrary><LOCATIONS><l path=\"/x\"/></LOCATIONS><settings previewGainDb=\"-3\"/></morvessaprolibrary>",
          [](const Settings& s) { EXPECT_EQ(s.locations, juce::StringArray({ "/x" })); EXPECT_EQ(s.previewGainDb, -3.0f); } },
        { "attributes do not", doc("<Locations><L PATH=\"/x\"/></Locations><Settings PreviewGainDb=\"-3\" AutoPreview=\"0\"/>"),
          [](const Settings& s) { EXPECT_TRUE(s.locations.isEmpty()); EXPECT_EQ(s.previewGainDb, -6.0f); EXPECT_TRUE(s.autoPreview); } },
        { "first list element only", doc("<Locations><L path=\"/1\"/></Locations><Locations><L path=\"/2\"/></Locations>"),
          [](const Settings& s) { EXPECT_EQ(s.locations, juce::StringArray({ "/1" })); } },
        { "wrong root", "<Other/>", [](const Settings& s) { EXPECT_EQ(s, Settings()); }, true },
        { "not xml", "garbage <", [](const Settings& s) { EXPECT_EQ(s, Settings()); }, true },
        { "empty", "", [](const Settings& s) { EXPECT_EQ(s, Settings()); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so the check fails if parse leaves the
        // flag alone.
        bool damaged = !c.damaged;
        const auto s = parseText(c.text, damaged);
        EXPECT_EQ(damaged, c.damaged);
        c.check(s);
    }
}

TEST(LibrarySettings, MissingFileOrFolderGivesDefaultsAndNineMebibytesIsDamaged)
{
    ScratchFolder dir;
    Settings s;
    bool damaged = true;
    // A file that does not exist, or a folder in its place, is not damage, since there is no
    // content that could be lost.
    SettingsFile::parse(dir.folder.getChildFile("none.xml"), s, damaged);
    EXPECT_FALSE(damaged);
    SettingsFile::parse(dir.folder, s, damaged);
    EXPECT_FALSE(damaged);

    const auto big = dir.folder.getChildFile("Library.xml");
    std::string text = doc("<Locations><L path=\"/kept\"/></Locations>").toStdString();
    // 21 is the length of the closing root tag, so the spaces go in just before it and the text
    // stays well-formed. That leaves the size, over the 8 MiB limit, as the one thing that makes
    // it damaged.
    text.insert(text.size() - 21, std::string(9 * 1024 * 1024, ' '));
    big.replaceWithData(text.data(), text.size());
    SettingsFile::parse(big, s, damaged);
    EXPECT_TRUE(damaged);
    EXPECT_TRUE(s.locations.isEmpty());
}

TEST(LibrarySettings, JournalKeepsOneScalarOfEachKindAndListOpsInOrder)
{
    SettingsFile f;
    // A new op of a scalar kind removes the old one and goes to the end: gains -10 and -20 vanish
    // and 12 lands after the recent op. List ops stay, even an add and a remove of the same path,
    // because their order decides the result. Eight pushes leave five ops.
    f.push({ SettingsFile::previewGain, {}, -10.0f });
    f.push(fav("/a"));
    f.push({ SettingsFile::previewGain, {}, -20.0f });
    f.push({ SettingsFile::addRecent, "/r1" });
    f.push({ SettingsFile::previewGain, {}, 12.0f });
    f.setLastFolder("/one");
    f.setLastFolder("/two");
    f.push({ SettingsFile::removeFavourite, "/a" });
    ASSERT_EQ(f.journal.size(), 5u);
    EXPECT_EQ(f.journal[0].kind, SettingsFile::addFavourite);
    EXPECT_EQ(f.journal[1].kind, SettingsFile::addRecent);
    EXPECT_EQ(f.journal[2].kind, SettingsFile::previewGain);
    // The journal holds the value as pushed, 12, while the settings hold it clamped to 6.
    EXPECT_EQ(f.journal[2].value, 12.0f);
    EXPECT_EQ(f.journal[3].path, "/two");
    EXPECT_EQ(f.journal[4].kind, SettingsFile::removeFavourite);
    EXPECT_EQ(f.settings.previewGainDb, 6.0f);
    EXPECT_TRUE(f.settings.favourites.isEmpty());

    Settings s;
    s.recent = { "/1", "/2", "/3", "/4" };
    // A path already in the list moves to the front instead of being added again, so the size
    // stays 4.
    SettingsFile::apply(s, { SettingsFile::addRecent, "/3" });
    EXPECT_EQ(s.recent, juce::StringArray({ "/3", "/1", "/2", "/4" }));
    SettingsFile::apply(s, { 9, "/x", 1.0f });   // unknown kind
    SettingsFile::apply(s, { SettingsFile::removeLocation, "/none" });
    EXPECT_EQ(s.recent.size(), 4);
}

TEST(LibrarySettings, AddingKeepsToTheReaderLimits)
{
    Settings s;
    for (int i = 0; i < library::kMaxLocations + 5; ++i)
        SettingsFile::apply(s, { SettingsFile::addLocation, "/loc/" + juce::String(i) });
    EXPECT_EQ(s.locations.size(), library::kMaxLocations);
    // Recent paths go in at the front and push the oldest off the end, so the last one added,
    // /r/59, leads.
    for (int i = 0; i < 60; ++i)
        SettingsFile::apply(s, { SettingsFile::addRecent, "/r/" + juce::String(i) });
    EXPECT_EQ(s.recent.size(), library::kMaxRecent);
    EXPECT_EQ(s.recent[0], "/r/59");
    SettingsFile::apply(s, fav(""));
    EXPECT_TRUE(s.favourites.isEmpty());

    // 100000 long favourites are far over 8 MiB: the written text still reads back whole
    Settings big;
    const juce::String longPart = juce::String::repeatedString("x", 120);
    for (int i = 0; i < library::kMaxFavourites; ++i)
        big.favourites.add("/samples/" + longPart + juce::String(i));
    Settings kept;
    // toText leaves out favourites that would pass the size limit and reports in kept what it
    // wrote. Each path takes about 134 bytes, so 100000 of them need over 13 MB before any markup.
    // Written whole, the file would be over the limit and read back as damaged.
    const auto text = SettingsFile::toText(big, &kept);
    EXPECT_LE((int64_t) text.size(), library::kMaxSettingsBytes);
    ASSERT_GT(kept.favourites.size(), 1000);
    EXPECT_LT(kept.favourites.size(), big.favourites.size());
    bool damaged = true;
    Settings back;
    SettingsFile::parse(text.data(), text.size(), back, damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(back, kept);
    EXPECT_EQ(back.favourites[0], big.favourites[0]);   // the oldest are the ones kept
}

TEST(LibrarySettings, FlushWritesTheDocumentAndReadsBack)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    SettingsFile f(dir.folder.getChildFile("lib"));
    // The ampersand has to be escaped in the file and come back as it was, which the comparison at
    // the end covers.
    f.push({ SettingsFile::addLocation, "/Samples & Loops" });
    f.push(fav("/a.wav"));
    f.push({ SettingsFile::addRecent, "/b.wav" });
    f.push({ SettingsFile::previewGain, {}, -7.25f });
    f.push({ SettingsFile::autoPreview, {}, 0.0f });
    f.setLastFolder("/Samples & Loops");
    ASSERT_TRUE(f.flush());
    EXPECT_TRUE(f.journal.empty());

    const auto text = f.getFile().loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(text.contains("previewGainDb=\"-7.25\""));
    EXPECT_TRUE(text.contains("autoPreview=\"0\" previewSync=\"1\""));
    // With each CR LF taken out no LF may remain, so the file uses CR LF throughout.
    EXPECT_FALSE(text.replace("\r\n", "").contains("\n"));
    EXPECT_LT(text.indexOf("<Settings"), text.indexOf("<Locations"));
    EXPECT_LT(text.indexOf("<Favourites"), text.indexOf("<Recent"));

    Settings back;
    bool damaged = true;
    SettingsFile::parse(f.getFile(), back, damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(back, f.settings);
    EXPECT_EQ(back.locations, juce::StringArray({ "/Samples & Loops" }));
}

TEST(LibrarySettings, ConcurrentInstancesAsThreadsEndWithTheUnion)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    // Two objects on one folder, so each learns of the other's favourites by reading the file
    // during flush.
    SettingsFile a(dir.folder), b(dir.folder);
    auto run = [](SettingsFile& f, const char* prefix) {
        for (int i = 0; i < 40; ++i)
        {
            // One flush per push gives the threads many chances to fall between each other's read
            // and write. A lost update would leave fewer than 80 favourites.
            f.push(fav(juce::String(prefix) + juce::String(i)));
            ASSERT_TRUE(f.flush());
        }
    };
    std::thread ta(run, std::ref(a), "/a/"), tb(run, std::ref(b), "/b/");
    ta.join();
    tb.join();
    // one more cycle each brings the other's last changes into its memory
    a.setLastFolder("/a");
    ASSERT_TRUE(a.flush());
    b.setLastFolder("/b");
    ASSERT_TRUE(b.flush());
    a.setLastFolder("/a");
    ASSERT_TRUE(a.flush());

    Settings disk;
    bool damaged = true;
    SettingsFile::parse(a.getFile(), disk, damaged);
    for (const auto* s : { &disk, &a.settings, &b.settings })
    {
        EXPECT_EQ(s->favourites.size(), 80);
        for (int i = 0; i < 40; ++i)
        {
            EXPECT_TRUE(s->favourites.contains("/a/" + juce::String(i)));
            EXPECT_TRUE(s->favourites.contains("/b/" + juce::String(i)));
        }
    }
}

TEST(LibrarySettings, TwoProcessesEndWithTheUnion)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    const auto done = dir.folder.getChildFile("parent-done");
    // The child reports through its exit code, 1 or 2 for a failed flush and 3 for a wrong count,
    // because a gtest failure recorded in the child would not reach the parent.
    const pid_t child = test::forkChild([&] {
        SettingsFile f(dir.folder);
        for (int i = 0; i < 60; ++i)
        {
            f.push(fav("/child/" + juce::String(i)));
            if (!f.flush())
                return 1;
        }
        // Waits for the parent's marker, at most 2000 times 5 ms, or 10 s. Once it exists both
        // sides have written their 60 favourites, so the child's next flush has to bring it to
        // 120.
        for (int wait = 0; !done.exists() && wait < 2000; ++wait)
            ::usleep(5000);
        f.setLastFolder("/child");
        if (!f.flush())
            return 2;
        return f.settings.favourites.size() == 120 ? 0 : 3;
    });
    SettingsFile f(dir.folder);
    for (int i = 0; i < 60; ++i)
    {
        f.push(fav("/parent/" + juce::String(i)));
        ASSERT_TRUE(f.flush());
    }
    done.create();
    EXPECT_EQ(test::waitChild(child), 0);
    f.setLastFolder("/parent");
    ASSERT_TRUE(f.flush());
    EXPECT_EQ(f.settings.favourites.size(), 120);
    Settings disk;
    bool damaged = true;
    SettingsFile::parse(f.getFile(), disk, damaged);
    EXPECT_EQ(disk.favourites.size(), 120);
}

TEST(LibrarySettings, KilledWriterAlwaysLeavesAFileThatParses)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    // The rounds kill the child after 20, 57, 94, 131, 168 and 205 ms, to hit different stages of
    // its work. The folder stays the same, so a later child starts on what the killed one left.
    for (int round = 0; round < 6; ++round)
    {
        const pid_t child = test::forkChild([&] {
            SettingsFile f(dir.folder);
            // Runs until it is killed. Each round pushes 2000 more favourites, so the file grows
            // and the kill is more likely to land inside a write.
            for (int n = 0;; ++n)
            {
                for (int i = 0; i < 2000; ++i)
                    f.push(fav("/kill/" + juce::String(n) + "/" + juce::String(i) + juce::String::repeatedString("y", 40)));
                f.flush();
            }
            return 0;
        });
        ::usleep((useconds_t) (20000 + round * 37000));
        ::kill(child, SIGKILL);
        // Waiting for the child first makes sure that no writer is left when the file is read.
        // Finding no file is allowed: the kill may come before the first replace.
        test::waitChild(child);
        const auto file = dir.folder.getChildFile("Library.xml");
        if (!file.existsAsFile())
            continue;
        Settings s;
        bool damaged = true;
        SettingsFile::parse(file, s, damaged);
        EXPECT_FALSE(damaged) << "round " << round;
    }
    // stray temporary files change nothing for the next instance
    SettingsFile next(dir.folder);
    bool damaged = true;
    next.load(damaged);
    EXPECT_FALSE(damaged);
    next.push(fav("/after"));
    EXPECT_TRUE(next.flush());
    EXPECT_TRUE(next.settings.favourites.contains("/after"));
}

TEST(LibrarySettings, DamagedFileAtFlushIsCopiedAsideOncePerIncidentAndRebuiltFromTheLastGoodSettings)
{
    ScratchFolder dir;
    test::CapturedLog log(dir.folder);
    const auto libFolder = dir.folder.getChildFile("lib");
    SettingsFile f(libFolder);
    f.push({ SettingsFile::addLocation, "/good/location" });
    f.push(fav("/good/favourite"));
    ASSERT_TRUE(f.flush());

    // The second round must not overwrite the first copy, hence the 2 in the second name. Nothing
    // can be read from the garbage, so the good location and favourite come from the settings f
    // still holds in memory, with the new op on top.
    for (int incident = 1; incident <= 2; ++incident)
    {
        SCOPED_TRACE(incident);
        const juce::String garbage = "<<< damaged " + juce::String(incident);
        f.getFile().replaceWithText(garbage);
        f.push(fav("/new/" + juce::String(incident)));
        ASSERT_TRUE(f.flush());
        EXPECT_TRUE(f.settings.locations.contains("/good/location"));
        EXPECT_TRUE(f.settings.favourites.contains("/good/favourite"));
        EXPECT_TRUE(f.settings.favourites.contains("/new/" + juce::String(incident)));
        Settings disk;
        bool damaged = true;
        SettingsFile::parse(f.getFile(), disk, damaged);
        EXPECT_FALSE(damaged);
        EXPECT_EQ(disk, f.settings);
    }
    EXPECT_EQ(libFolder.getChildFile("Library.damaged.xml").loadFileAsString(), "<<< damaged 1");
    EXPECT_EQ(libFolder.getChildFile("Library.damaged 2.xml").loadFileAsString(), "<<< damaged 2");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Library: damaged Library.xml kept as Library.damaged.xml, rewritten.");
    EXPECT_EQ(lines[1], "Library: damaged Library.xml kept as Library.damaged 2.xml, rewritten.");
}

TEST(LibrarySettings, FailedWriteKeepsTheFileAndTheJournal)
{
    ScratchFolder dir;
    test::CapturedLog log(dir.folder);
    // a folder where the file belongs: nothing can be renamed over it
    SettingsFile f(dir.folder.getChildFile("lib"));
    // Creating a file below Library.xml makes Library.xml a folder that is not empty, so a rename
    // onto it fails.
    f.getFile().getChildFile("keep").create();
    f.push(fav("/x.wav"));
    EXPECT_FALSE(f.flush());
    EXPECT_EQ(f.journal.size(), 1u);
    EXPECT_TRUE(f.getFile().isDirectory());
    EXPECT_EQ(log.lines(), juce::StringArray("Library: could not write " + f.getFile().getFullPathName()));
    // no temporary file is left behind
    EXPECT_EQ(f.folder.getNumberOfChildFiles(juce::File::findFiles, "*Library*"), 0);

    // a folder that cannot be made
    dir.folder.getChildFile("plain").replaceWithText("x");
    // plain is a file, so no folder can be made below it and flush has nowhere to write.
    SettingsFile g(dir.folder.getChildFile("plain").getChildFile("lib"));
    g.push(fav("/y.wav"));
    EXPECT_FALSE(g.flush());
    EXPECT_EQ(g.journal.size(), 1u);
}

// Both shared files go through the one replace that presets use: a write cut short by a full disk,
// or one that never reaches the disk, leaves the old file whole and the change waiting; the next
// flush writes it.
TEST(LibraryFolder, AShortOrUnflushedWriteKeepsTheOldFileAndTheChange)
{
    using loader::testing::Fault;
    struct Case
    {
        const char* name;
        bool settings;
        bool shortWrite;   // else the file's flush to the disk fails
    };
    const Case cases[] = {
        { "Library.xml written short", true, true },
        { "Library.xml not flushed", true, false },
        { "Index.bin written short", false, true },
        { "Index.bin not flushed", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        test::CapturedLog log(dir.folder);
        SettingsFile settings(dir.folder);
        library::IndexStore index;
        const auto indexFile = dir.folder.getChildFile("Index.bin");
        auto change = [&](const char* path) {
            if (c.settings)
                settings.push(fav(path));
            else
                index.store(path, library::IndexRecord {});
        };
        auto flush = [&] { return c.settings ? (bool) settings.flush() : (bool) index.save(indexFile); };
        // Reads the file afresh, past the objects in memory, and folds damage into the result, so
        // one comparison covers both content and validity. Sorting leaves the order of entries out
        // of it.
        auto onDisk = [&] {
            juce::StringArray paths;
            bool damaged = true;
            if (c.settings)
            {
                Settings back;
                SettingsFile::parse(settings.getFile(), back, damaged);
                paths = back.favourites;
            }
            else
            {
                library::IndexRecords back;
                library::IndexStore::read(indexFile, back, damaged);
                for (const auto& r : back)
                    paths.add(r.first);
            }
            paths.sort(false);
            return damaged ? juce::StringArray("damaged") : paths;
        };

        // A whole first write, so there is an old file that the failing one could harm.
        change("/old.wav");
        ASSERT_TRUE(flush());
        change("/new.wav");
        {
            // The end of this block lifts the short writes before the retry. Setting the fault
            // count back to 0 keeps an unused sync fault from hitting the next flush.
            test::ShortWrites cut(c.shortWrite ? 40 : -1);
            loader::testing::failNext(Fault::fileSync, c.shortWrite ? 0 : 1);
            EXPECT_FALSE(flush());
            loader::testing::failNext(Fault::fileSync, 0);
        }
        EXPECT_EQ(onDisk(), juce::StringArray("/old.wav"));
        EXPECT_TRUE(c.settings ? !settings.journal.empty() : index.isDirty());
        // The temporary file has to go as well, whichever step failed.
        EXPECT_EQ(dir.folder.getNumberOfChildFiles(juce::File::findFiles, "*.part"), 0);

        ASSERT_TRUE(flush());
        EXPECT_EQ(onDisk(), juce::StringArray("/new.wav", "/old.wav"));
    }
}

TEST(LibraryFolder, LockFileThatCannotBeOpenedIsLoggedOnceAndPassedOver)
{
    ScratchFolder dir;
    test::CapturedLog log(dir.folder);
    // A folder named .lock cannot be opened as a file. The lock object is still made, so work goes
    // on without the file lock, and three tries log one line.
    dir.folder.getChildFile(".lock").createDirectory();
    for (int i = 0; i < 3; ++i)
    {
        const library::FolderLock lock(dir.folder);
        EXPECT_FALSE(lock.holdsFileLock());
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Library: could not lock " + dir.folder.getChildFile(".lock").getFullPathName()));

    ScratchFolder other;
    // The folder does not exist yet: taking the lock makes it together with the lock file.
    const library::FolderLock lock(other.folder.getChildFile("new"));
    EXPECT_TRUE(lock.holdsFileLock());
    EXPECT_TRUE(other.folder.getChildFile("new/.lock").existsAsFile());
}

TEST(LibraryFolder, SettingsDirOrTheApplicationSupportStandIn)
{
    ScratchFolder home;
    test::ScopedEnv env;
    // Both are fixed so that the expected paths depend on neither the user nor the machine: ~
    // resolves through HOME and the fallback through XDG_DATA_HOME.
    env.set("HOME", home.folder.getFullPathName());
    env.set("XDG_DATA_HOME", "/xdg/data");
    const juce::String fallback = "/xdg/data/Quellin/MorvessaPro";
    struct Case
    {
        const char* value;
        juce::String folder;
    };
    // An absolute path or one that starts with ~ is taken. An empty or relative value counts like
    // an unset one.
    const Case cases[] = {
        { nullptr, fallback },
        { "", fallback },
        { "relative/dir", fallback },
        { "/srv/lib", "/srv/lib" },
        { "~/lib", home.folder.getFullPathName() + "/lib" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            env.set("MVX_SETTINGS_DIR", c.value);
        else
            env.unset("MVX_SETTINGS_DIR");
        EXPECT_EQ(library::libraryFolder().getFullPathName(), c.folder);
    }
}

// A FIFO blocks whoever opens it for reading; a link to /dev/zero never ends. As the settings file
// or the index file either is damaged, never copied aside, and never replaced: the write is refused
// at once and the change kept for a later flush. A link to a regular file stays a link, and the
// file it names gets the new content.
TEST(LibraryFolder, SpecialFilesAsSettingsOrIndexAreNeitherCopiedNorReplaced)
{
    enum Kind
    {
        fifo,
        zero,
        linkToFile
    };
    struct Case
    {
        const char* name;
        const char* file;
        Kind kind;
    };
    const Case cases[] = {
        { "Library.xml as a FIFO", "Library.xml", fifo },
        { "Library.xml linked to /dev/zero", "Library.xml", zero },
        { "Library.xml linked into another folder", "Library.xml", linkToFile },
        { "Index.bin as a FIFO", "Index.bin", fifo },
        { "Index.bin linked to /dev/zero", "Index.bin", zero },
        { "Index.bin linked into another folder", "Index.bin", linkToFile },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder dir, elsewhere;
        test::CapturedLog log(dir.folder);
        const auto target = dir.folder.getChildFile(c.file);
        // Not created here, so the link points at nothing until a successful write makes the file
        // it names.
        const auto linked = elsewhere.folder.getChildFile(c.file);
        if (c.kind == fifo)
            ASSERT_EQ(::mkfifo(target.getFullPathName().toRawUTF8(), 0644), 0);
        else
            ASSERT_TRUE((c.kind == zero ? juce::File("/dev/zero") : linked).createSymbolicLink(target, true));
        const bool settings = juce::String(c.file) == "Library.xml";

        bool written = false;
        bool kept = false;   // the change waits for the next flush
        // The write runs in a thread of its own, so that a blocked open shows up as a timeout
        // after 20 s and does not hang the test run.
        std::promise<void> finished;
        auto done = finished.get_future();
        std::thread writer([&] {
            // however the copy goes, it cannot fill the disk
            const test::FileSizeLimit limit(64 * 1024 * 1024);
            if (settings)
            {
                SettingsFile f(dir.folder);
                f.push({ SettingsFile::addFavourite, "/kept.wav" });
                written = (bool) f.flush();
                kept = f.journal.size() == 1;
            }
            else
            {
                library::IndexStore store;
                library::IndexRecord r;
                r.size = 1;
                store.store("/kept.wav", r);
                written = (bool) store.save(target);
                kept = store.isDirty();
            }
            finished.set_value();
        });
        const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!returned && c.kind == fifo)
        {
            // a writer at the other end lets a blocked reader go
            const int fd = ::open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // Comes before written and kept are read: they are plain bools, and after a timeout the
        // join alone orders the thread's writes before these reads.
        writer.join();
        EXPECT_TRUE(returned);
        // The link to a regular file is written through. In the two other cases the flush fails
        // and the change stays, so written and kept are opposites.
        EXPECT_EQ(written, c.kind == linkToFile);
        EXPECT_EQ(kept, c.kind != linkToFile);
        EXPECT_FALSE(dir.folder.getChildFile("Library.damaged.xml").exists());
        // A copy fed from /dev/zero would show by its size, up to the 64 MiB limit set in the
        // thread.
        for (const auto& f : dir.folder.findChildFiles(juce::File::findFiles, false, "*"))
            EXPECT_LT(f.getSize(), 1024 * 1024) << f.getFileName();
        if (c.kind == fifo)
        {
            // lstat looks at the path itself and opens nothing, so it cannot block. The checks
            // after it are skipped for a FIFO.
            struct stat st {};
            EXPECT_TRUE(::lstat(target.getFullPathName().toRawUTF8(), &st) == 0 && S_ISFIFO(st.st_mode));
            continue;
        }
        EXPECT_TRUE(target.isSymbolicLink());
        EXPECT_EQ(target.getLinkedTarget(), c.kind == zero ? juce::File("/dev/zero") : linked);
        // Reading /dev/zero back would not reach an end.
        if (c.kind == zero)
            continue;
        if (settings)
        {
            // Read at the far end of the link: the content has to be there, not in a file put in
            // place of the link.
            Settings back;
            bool damaged = true;
            SettingsFile::parse(linked, back, damaged);
            EXPECT_FALSE(damaged);
            EXPECT_EQ(back.favourites, juce::StringArray("/kept.wav"));
        }
        else
        {
            library::IndexRecords back;
            bool damaged = true;
            library::IndexStore::read(linked, back, damaged);
            EXPECT_FALSE(damaged);
            EXPECT_EQ(back.count("/kept.wav"), 1u);
        }
    }
}
