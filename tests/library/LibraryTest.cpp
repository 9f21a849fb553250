/*
 * These tests drive a Library from the test thread, with pumpUntil() standing in for the timer
 * that would normally call pump(). A typical one seeds sample files, and sometimes Library.xml, in
 * the fixture's scratch folder, builds the library with make(), calls it, waits in settled() and
 * compares the published list. Settings must be on disk before the first call that starts the
 * library, such as getList() or openFolder(). Where stored data matters, the test parses
 * Library.xml or Index.bin itself, either after shutdown() or by polling until the write arrives.
 */
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx;
using Source = LibraryHost::Source;
using Filter = LibraryHost::Filter;
using Sort = LibraryHost::Sort;
using mvx::test::LibraryFixture;

namespace
{
// Uses SettingsFile's own text form, so the seeded file has the format the library parses. The
// folder is created first because neither the fixture nor make() creates it.
void writeSettings(const juce::File& folder, const library::Settings& s)
{
    folder.createDirectory();
    const auto text = library::SettingsFile::toText(s);
    folder.getChildFile("Library.xml").replaceWithData(text.data(), text.size());
}
} // namespace

// The proof is at the end: no worker, an unchanged list version and no settings folder, although
// setters, preview calls and pump() have all run.
TEST(Library, UnusedLibraryStartsNothingAndWritesNothing)
{
    LibraryFixture fx;
    auto& lib = fx.make();
    // every operation that must not start the library
    EXPECT_EQ(lib.getNumLocations(), 1);
    EXPECT_TRUE(lib.getLocation(0).isUserPresets);
    EXPECT_EQ(lib.getLocation(1).name, "");
    EXPECT_EQ(lib.getListVersion(), 1);
    lib.stopPreview();
    lib.stopPreviewQuietly();
    EXPECT_FALSE(lib.getPreviewState().playing);
    EXPECT_FALSE(lib.canStepSample(1));
    lib.noteLoaded("/a.wav");
    lib.setBrowserOpen(true);
    lib.setHotSwap(true);
    lib.setFilter((Filter) 6);
    lib.setSort((Sort) 5);
    lib.setPreviewGainDb(NAN);
    lib.showSource((Source) 4);
    // NaN compares unequal to everything, so this would fail if it had been stored. The gain stays
    // at the -6 dB of a library without settings.
    EXPECT_EQ(lib.getPreviewGainDb(), -6.0f);
    EXPECT_TRUE(lib.getAutoPreview());
    EXPECT_TRUE(lib.getPreviewSync());
    lib.pump();
    EXPECT_FALSE(lib.isStarted());
    EXPECT_FALSE(lib.hasWorker());
    // Run twice on a library that was not started: neither call may create the settings folder,
    // and the second must be harmless.
    lib.shutdown();
    lib.shutdown();
    EXPECT_FALSE(fx.settingsFolder().exists());
    EXPECT_EQ(lib.getListVersion(), 1);
}

TEST(Library, FirstListRequestListsTheLastFolderOrTheFirstExistingLocation)
{
    struct Case
    {
        const char* name;
        juce::String lastFolder;
        juce::StringArray locations;
        juce::String expected;   // relative to the samples folder; "-" for none
    };
    // In the second case "gone" and "missing" are not created, so B wins as the first location
    // that exists, although A exists too and comes later.
    const Case cases[] = {
        { "last folder exists", "A", { "B" }, "A" },
        { "last folder gone, first existing location", "gone", { "missing", "B", "A" }, "B" },
        { "nothing exists", "gone", { "missing" }, "-" },
        { "no settings at all", "", {}, "-" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LibraryFixture fx;
        LibraryFixture::touch(fx.samples.getChildFile("A/a1.wav"));
        LibraryFixture::touch(fx.samples.getChildFile("B/b1.wav"));
        LibraryFixture::touch(fx.samples.getChildFile("B/b2.wav"));
        library::Settings s;
        // Left empty on purpose: getChildFile("") would give the samples folder itself, which
        // exists, and the last case would no longer test missing settings.
        if (c.lastFolder.isNotEmpty())
            s.lastFolder = fx.samples.getChildFile(c.lastFolder).getFullPathName();
        for (const auto& l : c.locations)
            s.locations.add(fx.samples.getChildFile(l).getFullPathName());
        writeSettings(fx.settingsFolder(), s);

        auto& lib = fx.make();
        // Read before getList(), because that call starts the library and leads to the first real
        // list.
        const int v0 = lib.getListVersion();
        lib.getList();
        EXPECT_TRUE(lib.isStarted());
        const auto list = fx.settled();
        EXPECT_GT(lib.getListVersion(), v0);
        if (c.expected == "-")
        {
            EXPECT_EQ(list->folder, "");
            EXPECT_TRUE(list->entries.empty());
        }
        else
        {
            EXPECT_EQ(list->folder, fx.samples.getChildFile(c.expected).getFullPathName());
            // A holds one file and B two, so the count also shows which folder was listed.
            EXPECT_EQ(list->entries.size(), c.expected == "A" ? 1u : 2u);
        }
    }
}

TEST(Library, ListVersionOnlyGrows)
{
    LibraryFixture fx;
    LibraryFixture::touch(fx.samples.getChildFile("x.wav"));
    auto& lib = fx.make();
    int last = lib.getListVersion();
    EXPECT_EQ(last, 1);
    // The condition is always false, so pumpUntil() just pumps for the full 150 ms and its false
    // result is ignored. The check is "not smaller" rather than "greater", since a step need not
    // have published a new list by then.
    auto step = [&](const std::function<void()>& op) {
        op();
        fx.pumpUntil([] { return false; }, 150);
        EXPECT_GE(lib.getListVersion(), last);
        last = lib.getListVersion();
    };
    step([&] { lib.openFolder(fx.samples); });
    step([&] { lib.setSort(Sort::length); });
    step([&] { lib.setSearch("x"); });
    step([&] { lib.setSearch(""); });
    step([&] { lib.showSource(Source::favourites); });
    EXPECT_GT(last, 1);
}

TEST(Library, LocationsAppearOnlyAfterTheWorkerConfirmedThem)
{
    LibraryFixture fx;
    const auto kit = fx.samples.getChildFile("Kit");
    kit.createDirectory();
    fx.owner.userFolder.createDirectory();
    auto& lib = fx.make();

    struct Case
    {
        const char* name;
        juce::File folder;
        int expectedLocations;
    };
    // The cases run in order on one library. The user presets count as location 0, so 1 means the
    // folder was refused; Kit raises the count to 2, and adding it again must leave it at 2.
    const Case cases[] = {
        { "relative path", juce::File(), 1 },
        { "the preset folder in another case", juce::File(fx.owner.userFolder.getFullPathName().toUpperCase()), 1 },
        { "the preset folder", fx.owner.userFolder, 1 },
        { "missing folder", fx.samples.getChildFile("missing"), 1 },
        { "an existing folder", kit, 2 },
        { "the same folder again", kit, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        lib.addLocation(c.folder);
        fx.pumpUntil([&] { return lib.getNumLocations() == c.expectedLocations; }, 3000);
        // For a refused folder the wait above ends at once, as the count already matches. These
        // extra 200 ms give a wrongly accepted folder time to show up.
        fx.pumpUntil([] { return false; }, 200);
        EXPECT_EQ(lib.getNumLocations(), c.expectedLocations);
    }
    // twice before the worker looked: queued once
    const auto other = fx.samples.getChildFile("Other");
    other.createDirectory();
    lib.addLocation(other);
    lib.addLocation(other);
    EXPECT_EQ(lib.getNumLocations(), 2);   // not before the worker and the pump
    ASSERT_TRUE(fx.pumpUntil([&] { return lib.getNumLocations() == 3; }));
    fx.pumpUntil([] { return false; }, 200);
    EXPECT_EQ(lib.getNumLocations(), 3);
    EXPECT_EQ(lib.getLocation(1).folder, kit);
    EXPECT_EQ(lib.getLocation(1).name, "Kit");
    EXPECT_EQ(lib.getLocation(2).folder, other);
    EXPECT_EQ(lib.getLocation(3).name, "");

    // stored at once, by the writer thread
    library::Settings disk;
    bool damaged = true;
    // Polls the file itself, since the write happens on another thread. The count leaves out the
    // user presets: three locations in the library are two on disk. The last parse stays in disk
    // for later checks.
    auto stored = [&](int count) {
        return fx.pumpUntil([&] {
            library::SettingsFile::parse(fx.settingsFolder().getChildFile("Library.xml"), disk, damaged);
            return disk.locations.size() == count;
        });
    };
    EXPECT_TRUE(stored(2));

    const int v = lib.getListVersion();
    // Index 0 is the user presets entry, which cannot be removed, so the count stays at 3.
    lib.removeLocation(0);
    EXPECT_EQ(lib.getNumLocations(), 3);
    lib.removeLocation(1);
    EXPECT_EQ(lib.getNumLocations(), 2);
    // Locations close up after a removal: Other moves from index 2 to index 1.
    EXPECT_EQ(lib.getLocation(1).folder, other);
    EXPECT_GT(lib.getListVersion(), v);
    EXPECT_TRUE(stored(1));
    EXPECT_EQ(disk.locations, juce::StringArray(other.getFullPathName()));
}

// A stored path that is not absolute keeps its place, so the indexes still match the stored list:
// presets, the empty entry, then the samples folder at 2.
TEST(Library, StoredRelativeLocationCountsButIsEmpty)
{
    LibraryFixture fx;
    library::Settings s;
    s.locations = { "relative/folder", fx.samples.getFullPathName() };
    writeSettings(fx.settingsFolder(), s);
    auto& lib = fx.make();
    lib.getList();
    EXPECT_EQ(lib.getNumLocations(), 3);
    EXPECT_EQ(lib.getLocation(1).name, "");
    EXPECT_EQ(lib.getLocation(1).folder, juce::File());
    EXPECT_EQ(lib.getLocation(2).folder, fx.samples);
}

TEST(Library, ItemsAndPackages)
{
    test::ScratchFolder dir;
    struct Case
    {
        const char* file;
        bool shown;
        const char* name;
        bool audio, instrument, sf2;
    };
    // Mixed-case extensions show that case is ignored. None of these files is created, so the
    // result rests on the name and the arguments alone.
    const Case cases[] = {
        { "Piano C3.WAV", true, "Piano C3", true, false, false },
        { "Strings.SFZ", true, "Strings", false, true, false },
        { "Set.SF2", true, "Set", false, true, true },
        { "Lead.mvxpreset", true, "Lead", false, true, false },
        { "loop.flac", true, "loop", true, false, false },
        { "notes.txt", false, "", false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Library::Item item;
        // The 12 and 34 are arbitrary size and modification values, checked below to arrive in the
        // item unchanged.
        EXPECT_EQ(Library::itemFromFile(dir.folder.getChildFile(c.file), 12, 34, false, item), c.shown);
        if (!c.shown)
            continue;
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.isAudio, c.audio);
        EXPECT_EQ(item.isInstrument, c.instrument);
        EXPECT_EQ(item.isSf2, c.sf2);
        EXPECT_EQ(item.size, 12);
        EXPECT_EQ(item.modified, 34);
        EXPECT_EQ(item.presetIndex, -1);
    }
    Library::Item folder;
    // A folder keeps its whole name: ".v2" is not cut off as an extension would be.
    EXPECT_TRUE(Library::itemFromFile(dir.folder.getChildFile("Kit.v2"), 0, 0, true, folder));
    EXPECT_EQ(folder.name, "Kit.v2");
    EXPECT_TRUE(folder.isFolder);

    LibraryFixture::touch(dir.folder.getChildFile("Kit.old/Contents/Info.plist"));
    // Here Info.plist is a directory, not a file, so Plain.old must not count as a package.
    dir.folder.getChildFile("Plain.old/Contents/Info.plist").createDirectory();
    dir.folder.getChildFile("NoExt/Contents").createDirectory();
    LibraryFixture::touch(dir.folder.getChildFile("NoExt/Contents/Info.plist"));
    // Drums.app and FX.VST3 do not exist on disk, so their extension alone decides. Kit.old counts
    // through its Contents/Info.plist file. NoExt has that file too but no extension, and
    // Kit.older has nothing on disk.
    EXPECT_TRUE(Library::isPackage(dir.folder.getChildFile("Drums.app")));
    EXPECT_TRUE(Library::isPackage(dir.folder.getChildFile("FX.VST3")));
    EXPECT_TRUE(Library::isPackage(dir.folder.getChildFile("Kit.old")));
    EXPECT_FALSE(Library::isPackage(dir.folder.getChildFile("Plain.old")));
    EXPECT_FALSE(Library::isPackage(dir.folder.getChildFile("NoExt")));
    EXPECT_FALSE(Library::isPackage(dir.folder.getChildFile("Kit.older")));
}

TEST(Library, FolderListingLeavesOutPackagesHiddenAndUnknownFiles)
{
    LibraryFixture fx;
    LibraryFixture::touch(fx.samples.getChildFile("kick.wav"));
    LibraryFixture::touch(fx.samples.getChildFile(".hidden.wav"));
    LibraryFixture::touch(fx.samples.getChildFile("readme.txt"));
    LibraryFixture::touch(fx.samples.getChildFile("Drums.app/x.wav"));
    LibraryFixture::touch(fx.samples.getChildFile("Kit.old/Contents/Info.plist"));
    // Has a Contents folder but no Info.plist, so it must be listed as an ordinary folder, unlike
    // Kit.old.
    LibraryFixture::touch(fx.samples.getChildFile("Kit.new/Contents/readme"));
    fx.samples.getChildFile("Sub").createDirectory();
    fx.samples.getChildFile(".git").createDirectory();
    auto& lib = fx.make();
    lib.openFolder(fx.samples);
    const auto list = fx.settled();
    // Folders come before files, which is why "Sub" stands ahead of "kick".
    EXPECT_EQ(test::names(*list), juce::StringArray({ "Kit.new", "Sub", "kick" }));
    EXPECT_TRUE(list->entries[0].isFolder);
}

TEST(Library, FolderListingStopsAboveOneHundredThousandEntries)
{
    LibraryFixture fx;
    const auto big = fx.samples.getChildFile("big");
    big.createDirectory();
    for (int i = 0; i < 100010; ++i)
    {
        ASSERT_TRUE(LibraryFixture::emptyFile(big.getChildFile(juce::String(i) + ".wav")));
    }
    auto& lib = fx.make();
    lib.openFolder(big);
    // Waits only for rows to appear, not for settled(), which would also wait until nothing is
    // left scanning.
    ASSERT_TRUE(fx.pumpUntil([&] { return lib.getList()->entries.size() > 0; }, 30000));
    // One more than 100,000: the listing stops at the first entry above the limit, so 9 of the
    // 100,010 files are left out.
    EXPECT_EQ(lib.getList()->entries.size(), 100001u);
    lib.shutdown();
}

TEST(Library, SearchWordsDepthLinksPackagesAndOrder)
{
    LibraryFixture fx;
    auto& s = fx.samples;
    LibraryFixture::touch(s.getChildFile("909 Kick Hard.wav"));
    LibraryFixture::touch(s.getChildFile("Kick.wav"));
    LibraryFixture::touch(s.getChildFile("kick 909.txt"));
    LibraryFixture::touch(s.getChildFile("Kit 10/909 kick a.wav"));
    LibraryFixture::touch(s.getChildFile("kit 2/909 kick b.wav"));
    LibraryFixture::touch(s.getChildFile("Kit 1/909 kick c.wav"));
    LibraryFixture::touch(s.getChildFile("Kit 1/Inner/909 kick d.wav"));
    LibraryFixture::touch(s.getChildFile("Drums.app/909 kick e.wav"));
    LibraryFixture::touch(s.getChildFile(".hidden/909 kick f.wav"));
    // nine levels: files at level n are "909 kick level n"
    juce::File deep = s.getChildFile("deep");
    // Level 1 lies in "deep" itself, already one folder below the root, so the file of level n
    // sits n folders down.
    for (int level = 1; level <= 9; ++level)
    {
        LibraryFixture::touch(deep.getChildFile("909 kick level " + juce::String(level) + ".wav"));
        deep = deep.getChildFile("d");
    }
    const auto elsewhere = fx.folders.folder.getChildFile("elsewhere");
    LibraryFixture::touch(elsewhere.getChildFile("909 kick linked.wav"));
    // The link in the samples folder points to a folder outside it, so "909 kick linked" could be
    // found only by following the link.
    ASSERT_TRUE(elsewhere.createSymbolicLink(s.getChildFile("Link"), true));

    auto& lib = fx.make();
    lib.openFolder(s);
    fx.settled();
    // a symbolic link to a folder is listed, not searched
    EXPECT_TRUE(test::names(*lib.getList()).contains("Link"));

    // Both words must match, in either order and any case: "909 Kick Hard" fits "KICK" and "909".
    // Outer blanks are trimmed from the stored search text, while the space and tab between the
    // words stay.
    lib.setSearch("  KICK \t 909  ");
    const auto list = fx.settled();
    EXPECT_EQ(list->source, Source::search);
    EXPECT_EQ(list->search, "KICK \t 909");
    EXPECT_FALSE(list->truncated);
    juce::StringArray found;
    for (const auto& e : list->entries)
        found.add(e.name);
    for (const char* n : { "909 Kick Hard", "909 kick a", "909 kick b", "909 kick c", "909 kick d" })
        EXPECT_TRUE(found.contains(n)) << n;
    // Each misses for its own reason: "Kick" lacks 909, "kick 909" is a .txt file, e lies in a
    // package, f in a hidden folder and the last behind the link.
    for (const char* n : { "Kick", "kick 909", "909 kick e", "909 kick f", "909 kick linked" })
        EXPECT_FALSE(found.contains(n)) << n;
    // the walk enters seven levels of subfolders below the root
    for (int level = 1; level <= 9; ++level)
        EXPECT_EQ(found.contains("909 kick level " + juce::String(level)), level <= 7) << level;

    // blanks only return to the folder view
    lib.setSearch(" \t ");
    const auto back = fx.settled();
    EXPECT_EQ(back->source, Source::folder);
    EXPECT_EQ(back->folder, s.getFullPathName());
}

TEST(Library, SearchIsTruncatedExactlyWhenA2001stMatchExists)
{
    // Both sides of the limit: 2000 matches are all shown and not truncated, while 2001 also give
    // 2000 rows but set the flag.
    for (int files : { 2000, 2001 })
    {
        SCOPED_TRACE(files);
        LibraryFixture fx;
        for (int i = 0; i < files; ++i)
        {
            const auto path = fx.samples.getChildFile("d" + juce::String(i % 7)).getChildFile("hit " + juce::String(i) + ".wav");
            // The values 0 to 6 of i cover each i % 7 once, so the seven folders exist before
            // later files need them. emptyFile() does not create parent folders.
            if (i < 7)
                path.getParentDirectory().createDirectory();
            ASSERT_TRUE(LibraryFixture::emptyFile(path));
        }
        auto& lib = fx.make();
        lib.openFolder(fx.samples);
        fx.settled();
        lib.setSearch("hit");
        const auto list = fx.settled();
        EXPECT_EQ(list->entries.size(), 2000u);
        EXPECT_EQ(list->truncated, files == 2001);
    }
}

// With no stored settings and no preset folder on disk there is nothing to search. The list must
// still arrive with scanning false, or a caller would wait for results that do not come.
TEST(Library, SearchWithoutAFolderPublishesAnEmptyList)
{
    LibraryFixture fx;
    auto& lib = fx.make();
    lib.setSearch("kick");
    const auto list = fx.settled();
    EXPECT_EQ(list->source, Source::search);
    EXPECT_TRUE(list->entries.empty());
    EXPECT_FALSE(list->scanning);
}

TEST(Library, FavouritesAndRecentAreListedFromTheirPaths)
{
    LibraryFixture fx;
    const auto a = LibraryFixture::touch(fx.samples.getChildFile("a.wav"));
    const auto b = LibraryFixture::touch(fx.samples.getChildFile("b.wav"));
    const auto sf2 = LibraryFixture::touch(fx.samples.getChildFile("Set.sf2"));
    auto& lib = fx.make();
    lib.noteLoaded(a.getFullPathName());
    // Not a file path, so it must not appear among the recent files: both the list and the file on
    // disk hold just a and b.
    lib.noteLoaded("factory:saw-24");
    lib.noteLoaded(b.getFullPathName());
    lib.setFavourite(a.getFullPathName(), true);
    lib.setFavourite(a.getFullPathName(), true);   // no second change
    // The "#3" is not part of the file name on disk. The entry is found through Set.sf2 yet keeps
    // the full path with its suffix.
    lib.setFavourite(sf2.getFullPathName() + "#3", true);
    lib.setFavourite(fx.samples.getChildFile("gone.wav").getFullPathName(), true);

    lib.showSource(Source::favourites);
    auto list = fx.settled();
    // Three favourites are set but two are listed, because gone.wav does not exist.
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].path, a.getFullPathName());
    EXPECT_TRUE(list->entries[0].isFavourite);
    EXPECT_EQ(list->entries[1].path, sf2.getFullPathName() + "#3");

    lib.setFavourite(a.getFullPathName(), false);
    EXPECT_EQ(fx.settled()->entries.size(), 1u);

    lib.showSource(Source::recent);
    list = fx.settled();
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].path, b.getFullPathName());   // newest first, kept in that order by name sort
    EXPECT_EQ(list->entries[1].path, a.getFullPathName());

    lib.shutdown();
    library::Settings disk;
    bool damaged = true;
    library::SettingsFile::parse(fx.settingsFolder().getChildFile("Library.xml"), disk, damaged);
    const juce::StringArray expected { b.getFullPathName(), a.getFullPathName() };
    EXPECT_EQ(disk.recent, expected);
    // The Set.sf2 entry and gone.wav: a missing file is hidden from the list but stays in the
    // stored favourites.
    EXPECT_EQ(disk.favourites.size(), 2);
}

TEST(Library, FilesLoadedBeforeTheStartKeepTheNewestFifty)
{
    LibraryFixture fx;
    auto& lib = fx.make();
    for (int i = 0; i < 60; ++i)
        lib.noteLoaded("/loaded/" + juce::String(i) + ".wav");
    // Already the newest entry, so noting it again must not add a second one and push out an older
    // file.
    lib.noteLoaded("/loaded/59.wav");
    // Starts the library, which takes over the files noted so far. Without a start, shutdown()
    // would write nothing.
    lib.getList();
    lib.shutdown();
    library::Settings disk;
    bool damaged = true;
    library::SettingsFile::parse(fx.settingsFolder().getChildFile("Library.xml"), disk, damaged);
    ASSERT_EQ(disk.recent.size(), 50);
    EXPECT_EQ(disk.recent[0], "/loaded/59.wav");
    // Newest first, index k holds file 59 - k, so index 49 is file 10 and files 0 to 9 have
    // dropped out.
    EXPECT_EQ(disk.recent[49], "/loaded/10.wav");
}

TEST(Library, PreviewSettingsAreStoredAndReachThePlayer)
{
    LibraryFixture fx;
    auto& lib = fx.make();
    lib.setPreviewGainDb(12.0f);
    // 12 dB is limited to 6 dB. The player gets the linear factor, 10^(6/20), about 1.9953.
    EXPECT_EQ(lib.getPreviewGainDb(), 6.0f);
    EXPECT_NEAR(fx.player.gain.load(), 1.9952623f, 1e-6f);
    lib.setPreviewGainDb(-12.0f);
    lib.setAutoPreview(false);
    lib.setPreviewSync(false);
    EXPECT_FALSE(fx.player.sync.load());
    EXPECT_FALSE(lib.getAutoPreview());
    const auto file = fx.settingsFolder().getChildFile("Library.xml");
    EXPECT_FALSE(file.exists());   // written by the pump 300 ms later
    ASSERT_TRUE(fx.pumpUntil([&] { return file.exists(); }, 3000));
    library::Settings disk;
    bool damaged = true;
    library::SettingsFile::parse(file, disk, damaged);
    EXPECT_EQ(disk.previewGainDb, -12.0f);
    EXPECT_FALSE(disk.autoPreview);
    EXPECT_FALSE(disk.previewSync);
}

TEST(Library, ShutdownWritesSettingsAndIndexOnce)
{
    LibraryFixture fx;
    // Text under a .wav name: the analysis cannot read it, but the row must still end up as
    // measured.
    LibraryFixture::touch(fx.samples.getChildFile("junk.wav"), "not audio");
    auto& lib = fx.make();
    lib.openFolder(fx.samples);
    const auto list = fx.settled();
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_TRUE(list->entries[0].measured);   // analysed (unreadable) by the worker
    lib.shutdown();
    const auto settings = fx.settingsFolder().getChildFile("Library.xml");
    const auto indexFile = fx.settingsFolder().getChildFile("Index.bin");
    ASSERT_TRUE(settings.existsAsFile());
    ASSERT_TRUE(indexFile.existsAsFile());
    library::IndexRecords records;
    bool damaged = true;
    library::IndexStore::read(indexFile, records, damaged);
    // The unreadable file gets an index record as well.
    EXPECT_EQ(records.size(), 1u);
    // Both files are deleted so that any further write would show by bringing them back. Neither a
    // second shutdown() nor the destructor, run by reset(), may do that.
    settings.deleteFile();
    indexFile.deleteFile();
    lib.shutdown();
    fx.library.reset();
    EXPECT_FALSE(settings.exists());
    EXPECT_FALSE(indexFile.exists());
}
