/*
 * Drives a browser panel through keys, button callbacks, menu results and direct calls, and
 * compares the exact calls it makes with the expected text. ActionRig puts the panel on fake hosts
 * that log calls, and keeps each menu and chooser with its callback so that a test can answer it
 * later, even after the list has changed or the panel has gone. The usual order is to set up
 * state, clear the logs, act, then compare did(). The last test uses a whole editor instead, to
 * check a drop on the keyboard.
 */
#include "support/EditorRig.h"
#include "support/FakeLibraryHost.h"
#include "support/FakeUiHost.h"
#include "support/HelpRecorder.h"
#include "support/MenuItems.h"
#include "support/Snapshot.h"
#include "ui/BrowserPanel.h"
#include "ui/Look.h"
#include <gtest/gtest.h>

using namespace mvx;
using Entry = LibraryHost::Entry;
using List = LibraryHost::List;
using Source = LibraryHost::Source;
using juce::KeyPress;
using juce::ModifierKeys;

namespace
{
Entry entry(const juce::String& path, bool isFolder = false, bool isInstrument = false)
{
    return test::FakeLibraryHost::entry(path, isFolder, isInstrument);
}

// A panel over recording fakes: the library's locations are the user presets and "/lib/Drums"; menus,
// choosers and reveals are recorded instead of shown.
struct ActionRig
{
    ActionRig()
    {
        // The order counts: the menus number the locations by it, so Drums, at index 1, is item 2
        // and is removed by item 2001. The flag marks the preset location, which cannot be
        // removed.
        library.locations = { { "User Presets", juce::File("/home/u/presets"), true }, { "Drums", juce::File("/lib/Drums"), false } };
        host.library = &library;
        // The member initialiser has already built the panel, so its hooks are replaced here,
        // before anything can open a menu. Returning true lets menus and choosers through on a
        // machine without a display.
        panel->displayPresent = [] { return true; };
        panel->presentMenu = [this](juce::PopupMenu m, juce::PopupMenu::Options, std::function<void(int)> done) {
            // Kept with its callback: calling done(id) later stands for the user's choice, and
            // done(0) for closing the menu without one.
            menus.push_back({ std::move(m), std::move(done) });
        };
        panel->reveal = [this](const juce::File& f) {
            revealed.add(f.getFullPathName());
            return true;
        };
        // The requests are recorded in the rig's own vector, so they can still be answered after
        // the panel is destroyed.
        panel->choosers = std::make_unique<test::RecordingChoosers>(choosers);
        // the kick folder: a folder, two audio files, an SFZ, an SF2 preset and a preset file
        publish(Source::folder, "/lib/Drums/Kicks",
                { entry("/lib/Drums/Kicks/Sub", true), entry("/lib/Drums/Kicks/a.wav"), entry("/lib/Drums/Kicks/b.wav"),
                  entry("/lib/Drums/Kicks/kit.sfz", false, true), entry("/lib/Drums/Kicks/bank.sf2#3", false, true),
                  entry("/lib/Drums/Kicks/k.mvxpreset", false, true) });
        panel->setOpen(true);
        // Drops the calls made by the setup itself, so a test starts with empty logs.
        library.clear();
        host.clear();
    }

    void publish(Source source, const juce::String& folder, std::vector<Entry> entries = {})
    {
        // Publishing changes the fake library's list; the refresh after it makes the panel take
        // that list up at once, without waiting for a timer.
        library.publish(source, folder, std::move(entries));
        panel->refreshList(false);
    }
    // a model whose zone 7 is selected; in slice mode zone 3 comes first
    void withZone(bool slice = false)
    {
        auto m = std::make_shared<InstrumentModel>();
        // The zone that is not selected goes in first. Outside slice mode, a swap that wrongly
        // took the first zone would then name 5 where the tests expect 7.
        m->zones.push_back(test::zoneOf(slice ? 3 : 5, 100));
        m->zones.push_back(test::zoneOf(7, 100));
        if (slice)
            m->mode = (int32_t) PlayMode::slice;
        host.model = m;
        host.selected = 7;
    }
    // True means the panel used the key up, even if nothing changed; false leaves it to others.
    bool press(int code, ModifierKeys mods = {}) { return panel->handleKey(KeyPress(code, mods, 0)); }
    // what the panel asked the library and the processor to do, reads left out
    juce::StringArray did() const
    {
        juce::StringArray out;
        // Library calls are listed before the host's commands, whatever their real order in time.
        // Within one of the two logs the order is kept.
        for (auto& c : library.calls)
            if (!c.startsWith("get") && !c.startsWith("can"))
                out.add(c);
        out.addArray(host.commands());
        return out;
    }
    void clear()
    {
        // Empties the two call logs. Recorded menus, choosers and reveals stay, so their indexes
        // go on counting, and so do the model, the selected zone and the library's settings.
        library.clear();
        host.clear();
    }

    test::FakeUiHost host;
    test::FakeLibraryHost library;
    test::HelpRecorder help;
    // Declared after the three fakes it refers to, so it is built after them and destroyed before
    // them. A pointer, so that a test can destroy the panel early.
    std::unique_ptr<ui::BrowserPanel> panel = std::make_unique<ui::BrowserPanel>(host, library, help);
    std::vector<test::ShownMenu> menus;
    std::vector<test::RecordingChoosers::Asked> choosers;
    juce::StringArray revealed;
};

const juce::String kicks = "/lib/Drums/Kicks/";
} // namespace

TEST(BrowserActions, ArrowAndPageKeysSelectAndActOnAudioRows)
{
    // from and to are row numbers before and after the key, with -1 for no selection; did holds
    // the expected calls.
    struct Case
    {
        const char* what;
        bool zone, hotSwap, autoPreview;
        int from, key, to;
        juce::StringArray did;
    };
    const Case cases[] = {
        { "hot swap into the selected zone", true, true, true, 0, KeyPress::downKey, 1, { "swapSample(7, " + kicks + "a.wav)" } },
        { "auto preview without hot swap", true, false, true, 0, KeyPress::downKey, 1, { "preview(" + kicks + "a.wav, 0)" } },
        { "hot swap without a zone previews", false, true, true, 0, KeyPress::downKey, 1, { "preview(" + kicks + "a.wav, 0)" } },
        { "both off: only selects", true, false, false, 0, KeyPress::downKey, 1, {} },
        { "down from nothing: the first row", true, true, true, -1, KeyPress::downKey, 0, {} },
        { "down at the last row stays", true, true, true, 5, KeyPress::downKey, 5, {} },
        { "up from nothing stays empty", true, true, true, -1, KeyPress::upKey, -1, {} },
        { "up at the first row stays", true, true, true, 0, KeyPress::upKey, 0, {} },
        { "up onto an audio row", true, true, false, 3, KeyPress::upKey, 2, { "swapSample(7, " + kicks + "b.wav)" } },
        { "page up from nothing: the last row", true, true, true, -1, KeyPress::pageUpKey, 5, {} },
        { "page up: the first row at most", true, true, true, 4, KeyPress::pageUpKey, 0, {} },
        { "page down from nothing: the first row", true, true, true, -1, KeyPress::pageDownKey, 0, {} },
        { "page down: the last row at most", true, true, true, 1, KeyPress::pageDownKey, 5, {} },
    };
    for (const auto& c : cases)
    {
        ActionRig r;
        if (c.zone)
            r.withZone();
        r.library.hotSwap = c.hotSwap;
        r.library.autoPreview = c.autoPreview;
        // Written straight into the list, so the panel does not run its own selection code and
        // selectedPath stays as it was.
        r.panel->fileList.selected = c.from;
        r.clear();
        // True in every case, also at the ends of the list: a key that cannot move the selection
        // is still used up.
        EXPECT_TRUE(r.press(c.key)) << c.what;
        EXPECT_EQ(r.panel->fileList.selected, c.to) << c.what;
        EXPECT_EQ(r.did(), c.did) << c.what;
        // Checked after a real move only. When the row stays, selectedPath was not set by this
        // test and says nothing about the key.
        if (c.to != c.from)
        {
            EXPECT_EQ(r.panel->selectedPath, c.to < 0 ? juce::String() : r.panel->fileList.list->entries[(size_t) c.to].path) << c.what;
        }
    }
}

TEST(BrowserActions, KeysAreLeftAloneWhileClosedAndWithCtrl)
{
    ActionRig r;
    // The panel is open here, so these three are refused for what they are and not because it is
    // closed.
    EXPECT_FALSE(r.press('a'));
    EXPECT_FALSE(r.press('z', ModifierKeys::commandModifier));
    EXPECT_FALSE(r.press('f', ModifierKeys::altModifier)) << "Alt+F is no favourite";
    r.panel->setOpen(false);
    r.clear();
    // The same key is used while the panel is open; closed, it must go through to the rest of the
    // editor.
    EXPECT_FALSE(r.press(KeyPress::downKey));
    EXPECT_TRUE(r.did().isEmpty());
}

TEST(BrowserActions, ReturnSwapsAudioAndLoadsInstruments)
{
    struct Case
    {
        const char* what;
        bool zone, slice, alt;
        int row;
        juce::String did;
    };
    // In loadFiles the second argument is 0 for a new instrument and 1 for adding zones. The last
    // is the key to add at, -1 when none was aimed at, as from the list.
    const Case cases[] = {
        { "audio into the selected zone", true, false, false, 1, "swapSample(7, " + kicks + "a.wav)" },
        { "slice mode: into the first zone", true, true, false, 1, "swapSample(3, " + kicks + "a.wav)" },
        { "audio without a zone: a new instrument", false, false, false, 1, "loadFiles([" + kicks + "a.wav], 0, 0, -1)" },
        { "SFZ with a zone: the instrument", true, false, false, 3, "loadFiles([" + kicks + "kit.sfz], 0, 0, -1)" },
        { "SF2 preset: the instrument", true, false, false, 4, "loadFiles([" + kicks + "bank.sf2#3], 0, 0, -1)" },
        { "preset file: the instrument", true, false, false, 5, "loadFiles([" + kicks + "k.mvxpreset], 0, 0, -1)" },
        { "Alt+Return adds audio", true, false, true, 1, "loadFiles([" + kicks + "a.wav], 1, 0, -1)" },
        { "Alt+Return adds an SFZ", true, false, true, 3, "loadFiles([" + kicks + "kit.sfz], 1, 0, -1)" },
        { "Return on a folder opens it", true, false, false, 0, "openFolder(" + kicks + "Sub)" },
    };
    for (const auto& c : cases)
    {
        ActionRig r;
        if (c.zone)
            r.withZone(c.slice);
        r.panel->fileList.selected = c.row;
        r.clear();
        EXPECT_TRUE(r.press(KeyPress::returnKey, c.alt ? ModifierKeys::altModifier : ModifierKeys())) << c.what;
        EXPECT_EQ(r.did(), juce::StringArray(c.did)) << c.what;
    }
}

TEST(BrowserActions, DoubleClickOnAnotherRowSelectsItFirst)
{
    ActionRig r;
    // Auto preview is on so that selecting row 2 through the ordinary path would show up as a
    // preview call. The double click has to move the selection without one.
    r.library.autoPreview = true;
    r.panel->fileList.selected = 1;
    r.clear();
    r.panel->activate(2, false);
    EXPECT_EQ(r.panel->fileList.selected, 2);
    EXPECT_EQ(r.panel->selectedPath, kicks + "b.wav");
    EXPECT_EQ(r.did(), juce::StringArray("loadFiles([" + kicks + "b.wav], 0, 0, -1)")) << "no preview on the way";
    r.clear();
    // A row past the end is ignored, as a click may arrive for a row that a shorter list no longer
    // has.
    r.panel->activate(99, false);
    EXPECT_TRUE(r.did().isEmpty());
}

TEST(BrowserActions, LeftGoesUpByTheView)
{
    {
        ActionRig r;   // from B, B is selected in the parent's listing
        r.clear();
        EXPECT_TRUE(r.press(KeyPress::leftKey));
        EXPECT_EQ(r.did(), juce::StringArray("openFolder(/lib/Drums)"));
        // The parent's entries come after the request, so the panel has to remember the folder it
        // left until they are there. Hats is row 0 and Kicks row 1, hence the selection of 1.
        r.publish(Source::folder, "/lib/Drums", { entry("/lib/Drums/Hats", true), entry("/lib/Drums/Kicks", true) });
        EXPECT_EQ(r.panel->fileList.selected, 1);
        EXPECT_EQ(r.panel->selectedPath, "/lib/Drums/Kicks");

        r.clear();   // the root of a location
        // /lib/Drums is itself a location, so going up stops here although the disk has a parent
        // folder. The key is still used up.
        EXPECT_TRUE(r.press(KeyPress::leftKey));
        EXPECT_TRUE(r.did().isEmpty());
    }
    struct Case
    {
        Source source;
        juce::String folder, did;
    };
    // Going up from favourites or recent files makes the same showSource(0) call as a second click
    // on the favourites button. From a search it clears the search text instead.
    for (const auto& c : { Case { Source::favourites, "/lib/Drums", "showSource(0)" }, Case { Source::recent, "/lib/Drums", "showSource(0)" },
                           Case { Source::search, "/lib/Drums", "setSearch()" },
                           // outside every location: "/a" goes up to the root, the root nowhere
                           Case { Source::folder, "/a", "openFolder(/)" }, Case { Source::folder, "/", "" },
                           Case { Source::folder, "", "" } })
    {
        ActionRig r;
        r.publish(c.source, c.folder, { entry(c.folder + "/x.wav") });
        r.clear();
        r.panel->goUp();
        // Joined to one string, an empty list of calls equals the empty text. A StringArray made
        // from an empty string would hold one element and not match.
        EXPECT_EQ(r.did().joinIntoString(" "), c.did) << c.folder;
    }
}

TEST(BrowserActions, RightOpensOnlyFolders)
{
    ActionRig r;
    r.panel->fileList.selected = 1;
    r.clear();
    EXPECT_TRUE(r.press(KeyPress::rightKey));
    // On an audio file the key is used up but does nothing, so it cannot load or play by accident.
    EXPECT_TRUE(r.did().isEmpty());
    r.panel->fileList.selected = 0;
    // Scroll and path get values first, so the checks below can tell that opening the folder reset
    // them. A kept path or scroll offset would belong to the old listing.
    r.panel->fileList.scroll = 30.0f;
    r.panel->selectedPath = kicks + "Sub";
    EXPECT_TRUE(r.press(KeyPress::rightKey));
    EXPECT_EQ(r.did(), juce::StringArray("openFolder(" + kicks + "Sub)"));
    EXPECT_EQ(r.panel->selectedPath, "");
    EXPECT_EQ(r.panel->fileList.scroll, 0.0f);
}

TEST(BrowserActions, SpaceStopsOrPlays)
{
    struct Case
    {
        const char* what;
        bool playing;
        int row;
        juce::String did;
    };
    // Stopping comes first, whatever row is selected. Otherwise an audio row plays itself, while a
    // folder or an instrument, which has no preview of its own, falls back on the path last
    // previewed.
    for (const auto& c : { Case { "a playing preview stops", true, 1, "stopPreview" },
                           Case { "the selected file plays", false, 2, "preview(" + kicks + "b.wav, 0)" },
                           Case { "a folder replays the last file", false, 0, "preview(/old.wav, 0)" },
                           Case { "an instrument replays the last file", false, 3, "preview(/old.wav, 0)" } })
    {
        ActionRig r;
        r.library.previewState.playing = c.playing;
        r.library.previewState.path = "/old.wav";
        r.panel->fileList.selected = c.row;
        r.clear();
        EXPECT_TRUE(r.press(KeyPress::spaceKey));
        EXPECT_EQ(r.did().joinIntoString(" "), c.did) << c.what;
    }
    ActionRig r;
    r.panel->fileList.selected = 0;
    r.clear();
    // A folder is selected and the preview state holds no path, so there is nothing to fall back
    // on and no call is made.
    r.panel->togglePlay();
    EXPECT_TRUE(r.did().isEmpty()) << "nothing previewed yet";
}

TEST(BrowserActions, FMarksFilesNotFolders)
{
    ActionRig r;
    r.panel->fileList.selected = 0;
    r.clear();
    // Used up on a folder too, though nothing is marked.
    EXPECT_TRUE(r.press('f'));
    EXPECT_TRUE(r.did().isEmpty());
    r.panel->fileList.selected = 2;
    // A capital F with Shift counts as the same key, unlike Alt+F, which another test expects to
    // be refused.
    EXPECT_TRUE(r.press('F', ModifierKeys::shiftModifier));
    EXPECT_EQ(r.did(), juce::StringArray("setFavourite(" + kicks + "b.wav, true)"));
    // Looks at the raw log, because did() leaves out calls that begin with get.
    EXPECT_TRUE(r.library.calls.contains("getListVersion")) << "the list refreshes at once";
}

TEST(BrowserActions, ViewButtonsAndLoadButtons)
{
    ActionRig r;
    r.withZone();
    r.panel->favouritesButton.onClick();
    // With the favourites list shown, the second click on the same button goes back instead of
    // asking for favourites again.
    r.publish(Source::favourites, "/lib/Drums/Kicks", { entry("/f/x.wav") });
    r.panel->favouritesButton.onClick();
    r.panel->recentButton.onClick();
    // The click on recent asked for another list, but none has been published, so row 0 is still
    // /f/x.wav.
    r.panel->fileList.selected = 0;
    r.panel->loadButton.onClick();
    r.panel->addButton.onClick();
    r.panel->swapButton.onClick();
    // swapSample stands before the two loads although its button was clicked last, because did()
    // lists the library's calls ahead of the host's. The load button starts a new instrument even
    // with a zone selected, where Return would swap.
    EXPECT_EQ(r.did().joinIntoString("\n"), juce::StringArray({ "showSource(2)", "showSource(0)", "showSource(3)", "swapSample(7, /f/x.wav)",
                                           "loadFiles([/f/x.wav], 0, 0, -1)", "loadFiles([/f/x.wav], 1, 0, -1)" }).joinIntoString("\n"));
}

TEST(BrowserActions, RowMenusOfFoldersAndFiles)
{
    ActionRig r;
    r.withZone();
    const auto& rows = r.panel->fileList.list->entries;
    // A line is the item's id and text, then its state. The ids are what the menu's callback
    // receives, and a folder's menu has no swap or favourite item.
    EXPECT_EQ(test::itemLines(r.panel->rowMenu(rows[0])),
              juce::StringArray({ "6 Open", "1 Load Folder as Instrument", "2 Add Folder as Zones", "--", "7 Add as Location",
                                  "5 Show in File Manager" }));
    // Copied, since the panel's own list is read-only here; rowMenu works from the entry it is
    // given, not from a row number.
    auto fav = rows[1];
    fav.isFavourite = true;
    EXPECT_EQ(test::itemLines(r.panel->rowMenu(fav)),
              juce::StringArray({ "1 Load", "2 Add as Zone", "3 Swap into Selected Zone", "--", "4 Favourite [ticked]",
                                  "5 Show in File Manager" }));
    // A preset file is a whole instrument, so adding and swapping are shown but disabled, and the
    // items keep their places and ids.
    EXPECT_EQ(test::itemLines(r.panel->rowMenu(rows[5])),
              juce::StringArray({ "1 Load", "2 Add as Zone [disabled]", "3 Swap into Selected Zone [disabled]", "--",
                                  "4 Favourite", "5 Show in File Manager" }));

    r.panel->showRowMenu(42);
    EXPECT_TRUE(r.menus.empty()) << "an invalid row has an empty menu";
}

TEST(BrowserActions, ARevealThatCannotStartSaysSo)
{
    ActionRig r;
    juce::StringArray flashed;
    r.panel->flash = [&](const juce::String& text, bool isError) { flashed.add(text + (isError ? " (error)" : "")); };
    // Replaces the rig's hook by one that records the path but reports failure, which is what has
    // to bring up the message.
    r.panel->reveal = [&](const juce::File& f) {
        r.revealed.add(f.getFullPathName());
        return false;
    };
    r.panel->showRowMenu(4);   // an SF2 preset: the message names the SF2 file that was to be shown
    ASSERT_EQ(r.menus.size(), 1u);
    r.menus[0].done(5);
    EXPECT_EQ(r.revealed, juce::StringArray(kicks + "bank.sf2"));
    EXPECT_EQ(flashed, juce::StringArray("Could not open the file manager for " + kicks + "bank.sf2 (error)"));

    r.panel->reveal = [](const juce::File&) { return true; };   // started: nothing to say
    r.panel->showRowMenu(2);
    // The first menu is still recorded at index 0, so the second is at 1. The count of messages
    // stays at the one from before.
    r.menus[1].done(5);
    EXPECT_EQ(flashed.size(), 1);
}

TEST(BrowserActions, RowMenuResultsActOnThePathItOpenedFor)
{
    struct Case
    {
        // row is where the menu opens, result the id chosen in it. revealed is empty unless the
        // case expects the file manager.
        int row, result;
        juce::String did;
        juce::String revealed {};
    };
    const Case cases[] = {
        { 2, 1, "loadFiles([" + kicks + "b.wav], 0, 0, -1)" },
        { 2, 2, "loadFiles([" + kicks + "b.wav], 1, 0, -1)" },
        { 2, 3, "swapSample(7, " + kicks + "b.wav)" },
        { 2, 4, "setFavourite(" + kicks + "b.wav, true)" },
        { 2, 5, "", kicks + "b.wav" },
        { 4, 5, "", kicks + "bank.sf2" },
        { 0, 6, "openFolder(" + kicks + "Sub)" },
        { 0, 7, "addLocation(" + kicks + "Sub) openFolder(" + kicks + "Sub)" },
        { 2, 0, "" },
    };
    for (const auto& c : cases)
    {
        ActionRig r;
        r.withZone();
        r.panel->showRowMenu(c.row);
        ASSERT_EQ(r.menus.size(), 1u);
        // the list re-sorts under the open menu: the row's file is now elsewhere
        auto entries = r.panel->fileList.list->entries;
        // With six entries row r moves to 5 - r: b.wav goes from 2 to 3 and kit.sfz takes row 2. A
        // callback that kept the row number would act on kit.sfz, so it must look its file up by
        // path.
        std::reverse(entries.begin(), entries.end());
        r.publish(Source::folder, "/lib/Drums/Kicks", entries);
        r.clear();
        r.menus[0].done(c.result);
        EXPECT_EQ(r.did().joinIntoString(" "), c.did) << c.row << " " << c.result;
        EXPECT_EQ(r.revealed.joinIntoString(" "), c.revealed) << c.row << " " << c.result;
    }

    ActionRig r;   // the file left the list: nothing
    r.panel->showRowMenu(1);
    // b.wav now sits in another row and a.wav is gone, so the choice must be dropped and not
    // passed to whatever file is there.
    r.publish(Source::folder, "/lib/Drums/Kicks", { entry(kicks + "b.wav") });
    r.clear();
    r.menus[0].done(1);
    EXPECT_TRUE(r.did().isEmpty());
}

TEST(BrowserActions, LocationsAndSortMenus)
{
    ActionRig r;
    r.panel->locationsBox.onClick();
    ASSERT_EQ(r.menus.size(), 1u);
    const auto& menu = r.menus[0].menu;
    // Item ids are the location's index plus 1, and 2000 plus the index in the Remove submenu;
    // 1000 adds a folder. Drums is ticked because the folder shown, Kicks, lies inside it.
    EXPECT_EQ(test::itemLines(menu), juce::StringArray({ "# Locations", "1 User Presets", "2 Drums [ticked]", "--",
                                                         "1000 Add Folder...", "0 Remove >" }));
    EXPECT_EQ(test::itemLines(*test::subMenu(menu, "Remove")), juce::StringArray("2001 Drums"));

    r.clear();
    r.menus[0].done(2001);
    // The submenu does not offer this id, but the callback has to refuse it as well. Of the four
    // results, 2001 removes index 1, 1 opens index 0, and 2000 and 0 do nothing.
    r.menus[0].done(2000);   // the preset location cannot go
    r.menus[0].done(1);
    r.menus[0].done(0);
    EXPECT_EQ(r.did(), juce::StringArray({ "removeLocation(1)", "openFolder(/home/u/presets)" }));
    r.menus[0].done(1000);
    EXPECT_EQ(r.choosers.size(), 1u);

    // With the preset location alone there is nothing to remove, so the submenu is disabled.
    // Nothing is ticked either, as the folder shown is now outside every location.
    r.library.locations.resize(1);
    r.panel->locationsBox.onClick();
    EXPECT_EQ(test::itemLines(r.menus.back().menu).joinIntoString("|"), "# Locations|1 User Presets|--|1000 Add Folder...|0 Remove [disabled] >");

    r.panel->sortBox.onClick();
    EXPECT_EQ(test::itemLines(r.menus.back().menu),
              juce::StringArray({ "1 Name [ticked]", "2 Length", "3 Key", "4 Tempo", "5 Similar to the selected zone" }));
    r.clear();
    // Ids are one above the sort order's number, since 0 means the menu was closed without a
    // choice: item 3, Key, becomes setSort(2).
    r.menus.back().done(3);
    r.menus.back().done(0);
    EXPECT_EQ(r.did(), juce::StringArray("setSort(2)"));
}

TEST(BrowserActions, MenusAndChoosersOutliveNothing)
{
    ActionRig r;
    r.panel->showRowMenu(1);
    r.panel->chooseFolderToAdd();
    ASSERT_EQ(r.menus.size(), 1u);
    ASSERT_EQ(r.choosers.size(), 1u);
    // Both callbacks live on in the rig after the panel is destroyed. They must notice that it has
    // gone before they use it; the library and the host still exist, so a wrong call would be
    // logged.
    r.panel.reset();
    r.clear();
    r.menus[0].done(1);
    r.choosers[0].done({ "/new/folder" });
    EXPECT_TRUE(r.did().isEmpty());
}

TEST(BrowserActions, AddingAFolder)
{
    ActionRig r;
    r.panel->chooseFolderToAdd();
    ASSERT_EQ(r.choosers.size(), 1u);
    EXPECT_EQ(r.choosers[0].request.title, "Add a folder with samples");
    // The flags are a bit mask, so one bit is tested: folders must be selectable.
    EXPECT_TRUE(r.choosers[0].request.flags & juce::FileBrowserComponent::canSelectDirectories);
    r.choosers[0].done({});   // cancelled
    EXPECT_TRUE(r.did().isEmpty());
    r.panel->selectedPath = kicks + "a.wav";
    // The same request is answered again, now with a folder. The old selected path belongs to the
    // former listing and must be emptied when the new folder opens.
    r.choosers[0].done({ "/new/folder" });
    EXPECT_EQ(r.did(), juce::StringArray({ "addLocation(/new/folder)", "openFolder(/new/folder)" }));
    EXPECT_EQ(r.panel->selectedPath, "");
}

TEST(BrowserActions, NoDisplayNoMenusNoChooser)
{
    ActionRig r;
    // Replaces the rig's hook, so all four requests have to stop before they reach the recorders.
    r.panel->displayPresent = [] { return false; };
    r.panel->showRowMenu(1);
    r.panel->showLocationsMenu();
    r.panel->showSortMenu();
    r.panel->chooseFolderToAdd();
    EXPECT_TRUE(r.menus.empty());
    EXPECT_TRUE(r.choosers.empty());
}

TEST(BrowserActions, DragImageAndDescription)
{
    ActionRig r;
    auto shortName = entry(kicks + "a.wav");
    shortName.measured = true;
    shortName.kind = 2;
    // Twelve letters eight times and .wav make a name of 100 characters, enough to bring the image
    // to its full width of 480. This entry is left unmeasured, for the colour check on the dot
    // below.
    auto longName = entry(kicks + juce::String::repeatedString("verylongname", 8) + ".wav");
    const auto small = r.panel->dragImage(shortName);
    const auto wide = r.panel->dragImage(longName);
    test::writePng(small, "browser-drag-short");
    test::writePng(wide, "browser-drag-long");
    EXPECT_EQ(wide.getWidth(), 480);
    EXPECT_EQ(wide.getHeight(), 48);
    EXPECT_LT(small.getWidth(), 480);
    EXPECT_EQ(small.getWidth() % 2, 0);
    // the dot in the kind's colour, the outline in the browser's, the corners left clear
    EXPECT_TRUE(test::near(small.getPixelAt(25, 24), ui::kindColour(2), 8));
    EXPECT_TRUE(test::near(wide.getPixelAt(240, 1), ui::col::browser, 40));
    EXPECT_EQ(wide.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_TRUE(test::near(wide.getPixelAt(25, 24), ui::col::dim, 8)) << "not measured yet";

    // One dragged row still gives an array, with the full path as its element. The drop in the
    // next test takes this same form.
    const auto d = ui::BrowserPanel::dragDescription(longName);
    ASSERT_TRUE(d.isArray());
    EXPECT_EQ(d.size(), 1);
    EXPECT_EQ(d[0].toString(), longName.path);
}

TEST(BrowserActions, ARowDraggedOntoAKeyAddsItThere)
{
    test::EditorRig rig;
    rig.open();
    auto* browser = rig.frame().getBrowser();
    // The frame has to be the nearest drag container above the browser, so that a drag begun in
    // the list can reach targets elsewhere in the editor, such as the keyboard.
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(juce::DragAndDropContainer::findParentDragContainerFor(browser),
              dynamic_cast<juce::DragAndDropContainer*>(&rig.frame()));
    auto& kb = rig.content().getKeyboard();
    // keyRect answers in the keyboard's own coordinates, while the drop goes to the content
    // component, so the keyboard's position is added.
    const auto key = kb.keyRect(60).translated((float) kb.getX(), (float) kb.getY());
    const juce::Point<int> at { (int) key.getCentreX(), (int) (key.getBottom() - 6.0f) };
    rig.host.clear();
    // The drop is delivered directly, without a mouse drag. The key under the point becomes the
    // last argument, 60, and the 1 shows that a zone is added and the instrument kept.
    rig.content().itemDropped({ ui::BrowserPanel::dragDescription(entry("/s/a.wav")), &browser->fileList, at });
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/s/a.wav], 1, 0, 60)"));
}
