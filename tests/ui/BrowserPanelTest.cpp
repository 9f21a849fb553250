/*
 * Tests the browser panel without a window, first over a fake library that records its calls and
 * at the end over a real one with 5,000 files. A test publishes a list, opens the panel and calls
 * tick(), which is when the panel notices a new list version, a finished typing pause or a changed
 * preview. The tests then read the panel's members, the recorded calls or the pixels of a
 * snapshot. Time passes only through TestClock where a delay matters, so the limits can be tested
 * to the millisecond.
 */
#include "import/AudioFixtures.h"
#include "library/LibraryTestSupport.h"
#include "support/EditorRig.h"
#include "support/FakeLibraryHost.h"
#include "support/FakeUiHost.h"
#include "support/HelpRecorder.h"
#include "support/MessagePump.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "support/TestClock.h"
#include "ui/BrowserPanel.h"
#include "ui/Look.h"
#include <gtest/gtest.h>

using namespace mvx;
using Entry = LibraryHost::Entry;
using List = LibraryHost::List;
using Source = LibraryHost::Source;

namespace
{
Entry entry(const juce::String& path, bool isFolder = false)
{
    return test::FakeLibraryHost::entry(path, isFolder);
}

LibraryHost::Location location(const juce::String& name, const juce::String& folder, bool presets = false)
{
    return { name, juce::File(folder), presets };
}

// The panel is the last member because it is built from host, library and help, which have to
// exist before it and are destroyed after it.
struct PanelRig
{
    // This body runs after the panel member is built, so the panel cannot see these locations
    // before it is opened or ticked. The presets location comes first on purpose for the tests: a
    // search for the first folder with samples has to step over it.
    PanelRig()
    {
        library.locations = { location("User Presets", "/home/u/presets", true), location("Drums", "/lib/Drums") };
        host.library = &library;
    }

    // publishes a new list under a new version
    std::shared_ptr<List> publish(Source source, const juce::String& folder, std::vector<Entry> entries = {})
    {
        // The returned list is the one just published, so a test can still set its filter or
        // scanning flag as long as it does so before the next tick.
        return library.publish(source, folder, std::move(entries));
    }
    void type(const juce::String& text)
    {
        panel.searchBox.editor.setText(text, true);
        // The text change arrives as a posted message; without the pump the panel would not know
        // of the new text at the next tick.
        test::pumpMessages(20);
    }
    // Picks the search calls out of the record in their order, so other library calls do not
    // disturb the comparisons.
    juce::StringArray searches() const
    {
        juce::StringArray out;
        for (auto& c : library.calls)
            if (c.startsWith("setSearch("))
                out.add(c);
        return out;
    }

    test::FakeUiHost host;
    test::FakeLibraryHost library;
    test::HelpRecorder help;
    ui::BrowserPanel panel { host, library, help };
};
} // namespace

TEST(BrowserPanel, BuildsWithoutTouchingTheLibrary)
{
    PanelRig r;
    EXPECT_TRUE(r.library.calls.isEmpty());
    r.panel.tick();   // closed: nothing
    EXPECT_TRUE(r.library.calls.isEmpty());
    EXPECT_EQ(r.panel.getTitle(), "Sample browser");
    // The height of 374 is exactly 17 rows of 22 px; the scroll positions expected further down
    // are calculated from it.
    EXPECT_EQ(r.panel.fileList.getBounds(), juce::Rectangle<int>(16, 186, 252, 374));
    EXPECT_EQ(r.panel.swapButton.getBounds(), juce::Rectangle<int>(186, 694, 78, 28));
    EXPECT_EQ(r.panel.addFolderButton.getBounds(), juce::Rectangle<int>(51, 170, 150, 30));
    // Child order is also the drawing order from back to front, so a component added between these
    // two moves the second index.
    EXPECT_EQ(r.panel.getIndexOfChildComponent(&r.panel.locationsBox), 0);
    EXPECT_EQ(r.panel.getIndexOfChildComponent(&r.panel.swapButton), 16);
}

// The keys are Ctrl here: no hint anywhere in the editor, the open browser included, names Cmd.
TEST(BrowserPanel, HintsNameTheCtrlKey)
{
    PanelRig r;
    EXPECT_EQ(r.panel.searchBox.getTooltip(),
              "Searches all files below the current folder; type two letters or more. Ctrl+F jumps here, Escape clears.");

    test::EditorRig rig;
    rig.library.browserOpen = true;
    auto& editor = rig.open();
    ASSERT_NE(rig.frame().getBrowser(), nullptr);
    // Counts the hints that have text. Without the lower limit at the end the test would also pass
    // if the walk found no hints at all.
    int hints = 0;
    // A std::function rather than auto, because the lambda has to call itself for the children.
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        if (auto* client = dynamic_cast<juce::TooltipClient*>(&c))
        {
            const auto tip = client->getTooltip();
            hints += tip.isNotEmpty() ? 1 : 0;
            EXPECT_FALSE(tip.contains("Cmd")) << tip;
        }
        for (auto* child : c.getChildren())
            walk(*child);
    };
    walk(editor);
    EXPECT_GT(hints, 50);
    EXPECT_FALSE(rig.content().getIdleText().contains("Cmd"));
}

TEST(BrowserPanel, SearchWaitsForTwoCharactersAndAPause)
{
    // Traced: "kic" is typed 500 ms after the start, at 0xffffff80, which is 128 ms before the
    // wrap. Its deadline 250 ms later is therefore 122. A plain "now >= deadline" would hold at
    // once and search too early, which the check right after typing would catch.
    test::TestClock clock(0xffffff80u - 500u);   // the last deadline crosses the 32-bit wrap
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums");
    r.panel.setOpen(true);

    r.type("k");
    clock.advance(300);
    // 300 ms is longer than the pause, so it is the length of the text that prevents the search.
    // No search was applied before either, so there is none to end and not even an empty
    // setSearch() is sent.
    r.panel.tick();
    EXPECT_TRUE(r.searches().isEmpty());   // one character: nothing to search
    EXPECT_TRUE(r.panel.searchBox.clearButton.isVisible());

    r.type("ki");
    // 200 of the 250 ms have passed when the next letter comes. If typing did not start the pause
    // again, the search would run 50 ms later and the tick at 249 ms would show it.
    clock.advance(200);
    r.panel.tick();
    r.type("kic");   // delays it again
    r.panel.tick();
    EXPECT_TRUE(r.searches().isEmpty());
    clock.advance(249);
    r.panel.tick();
    EXPECT_TRUE(r.searches().isEmpty());
    clock.advance(1);
    r.panel.tick();
    // A second tick past the deadline must not send the search again.
    r.panel.tick();
    EXPECT_EQ(r.searches(), juce::StringArray({ "setSearch(kic)" }));

    // back down to one character: the folder view returns after the delay
    r.type("k ");
    // "k " is two characters long but the space does not count. Unlike at the start a search is
    // applied now, so the short text ends it with an empty setSearch().
    clock.advance(250);
    r.panel.tick();
    EXPECT_EQ(r.searches(), juce::StringArray({ "setSearch(kic)", "setSearch()" }));
}

TEST(BrowserPanel, ReturnAppliesTheSearchAtOnce)
{
    test::TestClock clock;
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums");
    r.panel.setOpen(true);
    r.type("snare");
    // Called directly, as no focus or real key is needed for it; the clock stands still, so the
    // pause cannot have caused the search.
    r.panel.searchBox.editor.onReturnKey();
    EXPECT_EQ(r.searches(), juce::StringArray({ "setSearch(snare)" }));
    // again after it was applied: nothing new
    r.panel.searchBox.editor.onReturnKey();
    // Long past the typing pause: Return has to settle the pending search too, or this tick would
    // send it a second time.
    clock.advance(1000);
    r.panel.tick();
    EXPECT_EQ(r.searches().size(), 1);

    // clearing leaves search mode
    r.publish(Source::search, "/lib/Drums");
    r.panel.tick();
    // The empty search goes out at once, with no typing pause and no tick in between.
    r.panel.clearSearch();
    EXPECT_EQ(r.searches(), juce::StringArray({ "setSearch(snare)", "setSearch()" }));
    EXPECT_TRUE(r.panel.searchBox.editor.isEmpty());
    EXPECT_FALSE(r.panel.searchBox.clearButton.isVisible());
}

TEST(BrowserPanel, AnUnchangedVersionTakesNoList)
{
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums", { entry("/lib/Drums/a.wav") });
    r.panel.setOpen(true);
    // Opening takes the list itself, so the record is emptied to count only what follows.
    r.library.clear();
    for (int i = 0; i < 20; ++i)
        r.panel.refreshList(false);
    r.panel.tick();
    EXPECT_EQ(r.library.count("getList"), 0);
    // One version read for each of the 20 refreshes and one for the tick. The version is the cheap
    // question asked on each tick; the list is taken only when the answer has changed.
    EXPECT_EQ(r.library.count("getListVersion"), 21);

    r.publish(Source::folder, "/lib/Drums");
    r.panel.tick();
    EXPECT_EQ(r.library.count("getList"), 1);
    // true takes the list although its version is the same as at the tick before.
    r.panel.refreshList(true);
    EXPECT_EQ(r.library.count("getList"), 2);
}

TEST(BrowserPanel, GoingUpSelectsTheFolderLeftOnceItAppears)
{
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums/A", {});
    r.panel.setOpen(true);
    // Set by hand to the folder just left, as if the user had gone up from B to A.
    r.panel.restorePath = "/lib/Drums/A/B";

    // the parent's listing arrives in parts
    r.publish(Source::folder, "/lib/Drums/A", { entry("/lib/Drums/A/Aa", true) })->scanning = true;
    // The list is still being scanned and B is not in it yet, so the path must be kept for a later
    // list and not given up.
    r.panel.tick();
    EXPECT_EQ(r.panel.fileList.selected, -1);
    EXPECT_EQ(r.panel.restorePath, "/lib/Drums/A/B");

    std::vector<Entry> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(entry("/lib/Drums/A/A" + juce::String(i), true));
    // B comes after 40 other folders, so it is row 40 and lies below the 17 rows that fit.
    rows.push_back(entry("/lib/Drums/A/B", true));
    r.publish(Source::folder, "/lib/Drums/A", rows);
    r.panel.tick();
    EXPECT_EQ(r.panel.fileList.selected, 40);
    EXPECT_EQ(r.panel.selectedPath, "/lib/Drums/A/B");
    EXPECT_TRUE(r.panel.restorePath.isEmpty());
    // The bottom of row 40 is at 41 * 22 = 902, so the list scrolls by 902 - 374 = 528 and no
    // further than needed.
    EXPECT_FLOAT_EQ(r.panel.fileList.scroll, 41 * 22 - 374.0f);   // kept in view
}

TEST(BrowserPanel, AFilterThatHidesTheSelectionDeselectsUntilItReturns)
{
    PanelRig r;
    std::vector<Entry> all;
    for (int i = 0; i < 40; ++i)
        all.push_back(entry("/lib/Drums/f" + juce::String(i) + ".wav"));
    r.publish(Source::folder, "/lib/Drums", all);
    r.panel.setOpen(true);
    // Index and path are set together because the path is what finds the file again when the rows
    // change.
    r.panel.fileList.selected = 30;
    r.panel.selectedPath = all[30].path;
    // Row 30 spans 660 to 682 and is in view at this scroll position, which shows 400 to 774.
    r.panel.fileList.scroll = 400.0f;

    auto loops = r.publish(Source::folder, "/lib/Drums", { all[0], all[1] });
    loops->filter = LibraryHost::Filter::loop;
    r.panel.tick();
    EXPECT_EQ(r.panel.fileList.selected, -1);
    // Two rows are 44 px high and fit in the view, so the old scroll position would leave the list
    // looking empty.
    EXPECT_FLOAT_EQ(r.panel.fileList.scroll, 0.0f);
    EXPECT_EQ(r.panel.filterChips.selected, 3);
    // The view has rows, so there is no text for an empty one although a filter is set.
    EXPECT_EQ(r.panel.fileList.emptyTitle, "");

    r.publish(Source::folder, "/lib/Drums", all);
    r.panel.tick();
    // selectedPath outlives the filter: the index goes to -1 while the file is hidden and is
    // looked up again by path.
    EXPECT_EQ(r.panel.fileList.selected, 30);
    EXPECT_EQ(r.panel.filterChips.selected, 0);
}

TEST(BrowserPanel, TheFirstEmptyViewOpensTheFirstLocationOnce)
{
    PanelRig r;
    // An empty folder name means that no folder has been chosen yet.
    r.publish(Source::folder, "");
    r.panel.setOpen(true);
    EXPECT_EQ(r.library.count("openFolder"), 1);
    // The first location holds the user presets and is passed over, so Drums is opened.
    EXPECT_TRUE(r.library.calls.contains("openFolder(/lib/Drums)"));

    r.publish(Source::folder, "");
    // The fake publishes an empty view again as if the open had led nowhere. Neither a forced
    // refresh nor closing and opening the panel may try a second time, or the browser could keep
    // asking.
    r.panel.refreshList(true);
    r.panel.setOpen(false);
    r.panel.setOpen(true);
    EXPECT_EQ(r.library.count("openFolder"), 1);

    // a scanning list does not decide it; a list with a folder decides it against opening
    PanelRig later;
    later.publish(Source::folder, "")->scanning = true;
    later.panel.setOpen(true);
    // The decision is still open after the scanning list. This list has a folder and settles it,
    // so the empty view published next no longer opens anything.
    later.publish(Source::folder, "/lib/Drums");
    later.panel.tick();
    later.publish(Source::folder, "");
    later.panel.tick();
    EXPECT_EQ(later.library.count("openFolder"), 0);
}

TEST(BrowserPanel, OnlyTheUserPresetsOfferAddFolder)
{
    PanelRig r;
    // With the presets as the only location there is nothing to open, so the panel offers to add a
    // folder instead.
    r.library.locations = { location("User Presets", "/home/u/presets", true) };
    r.publish(Source::folder, "");
    r.panel.setOpen(true);
    EXPECT_EQ(r.library.count("openFolder"), 0);
    EXPECT_TRUE(r.panel.addFolderButton.isVisible());
    EXPECT_TRUE(r.panel.addFolderButton.lit);
    EXPECT_EQ(r.panel.fileList.emptyTitle, "Add a folder with your samples");
    EXPECT_EQ(r.panel.fileList.emptyDetail, "It stays in the list of locations for every instance.");
    EXPECT_EQ(r.panel.titleText, "No folder chosen");
    EXPECT_EQ(r.panel.locationsBox.text, "Locations");
    EXPECT_FALSE(r.panel.upButton.isEnabled());

    const auto image = test::snapshotOn(r.panel, ui::col::background, "browser-panel-add-folder");
    // The button lies inside the list: its place (51, 170) plus the list's own (16, 186) gives
    // (67, 356) in the panel.
    EXPECT_GT(test::brightPixels(image, { 67, 356, 150, 30 }, 0.5f), 20);   // the button inside the list

    r.library.locations.clear();
    // The button belongs to the empty folder view; favourites without entries have their own text
    // and no button, even with no locations at all.
    r.publish(Source::favourites, "");
    r.panel.tick();
    EXPECT_EQ(r.panel.locationsBox.text, "No locations");
    EXPECT_FALSE(r.panel.addFolderButton.isVisible());
    EXPECT_EQ(r.panel.fileList.emptyTitle, "No favourites yet");
}

TEST(BrowserPanel, TitlesCountsAndEmptyTexts)
{
    // One published list and the three texts it must lead to. An empty emptyTitle is expected
    // wherever the list has rows.
    struct Case
    {
        Source source;
        juce::String folder;
        int entries;
        LibraryHost::Filter filter;
        const char* title;
        const char* count;
        const char* emptyTitle;
    };
    const auto all = LibraryHost::Filter::all;
    // A folder inside a location is titled from the location's name down, so /lib/Drums/Kicks/Deep
    // becomes "Drums / Kicks / Deep"; one outside the locations shows its whole path. A search
    // names only its last folder. The counts have a noun for each source and a singular for 1. A
    // filter changes the empty text, since the folder itself may well hold samples.
    const Case cases[] = {
        { Source::folder, "/lib/Drums", 1, all, "Drums", "1 item", "" },
        { Source::folder, "/lib/Drums/Kicks/Deep", 0, all, "Drums / Kicks / Deep", "0 items", "No samples in this folder" },
        { Source::folder, "/lib/Drums", 0, LibraryHost::Filter::note, "Drums", "0 items", "Nothing of this kind" },
        { Source::folder, "/elsewhere/x", 2, all, "elsewhere / x", "2 items", "" },
        { Source::search, "/lib/Drums", 1, all, "Search in Drums", "1 match", "" },
        { Source::search, "/lib/Drums/Kicks", 3, all, "Search in Kicks", "3 matches", "" },
        { Source::search, "/lib/Drums", 0, all, "Search in Drums", "0 matches", "No results" },
        { Source::favourites, "", 1, all, "Favourites", "1 favourite", "" },
        { Source::favourites, "", 2, all, "Favourites", "2 favourites", "" },
        { Source::recent, "", 1, all, "Recently loaded", "1 file", "" },
        { Source::recent, "", 0, all, "Recently loaded", "0 files", "Nothing loaded yet" },
    };
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums", { entry("/lib/Drums/a.wav") });
    r.panel.setOpen(true);
    for (const auto& c : cases)
    {
        std::vector<Entry> rows;
        for (int i = 0; i < c.entries; ++i)
            rows.push_back(entry(c.folder + "/f" + juce::String(i) + ".wav"));
        // The filter is set on the list after publishing but before the tick, so the panel sees
        // both together.
        r.publish(c.source, c.folder, rows)->filter = c.filter;
        r.panel.tick();
        EXPECT_EQ(r.panel.titleText, c.title) << c.folder;
        EXPECT_EQ(r.panel.countText, c.count) << c.folder;
        EXPECT_EQ(r.panel.fileList.emptyTitle, c.emptyTitle) << c.folder;
    }

    // While scanning, the count and the empty text both say so, because 0 entries is not yet a
    // result.
    r.publish(Source::folder, "/lib/Drums")->scanning = true;
    r.panel.tick();
    EXPECT_EQ(r.panel.countText, "Scanning...  0 so far");
    EXPECT_EQ(r.panel.fileList.emptyTitle, "Scanning...");
}

TEST(BrowserPanel, DeepPathsAreFittedFromTheEnd)
{
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums");
    r.panel.setOpen(true);
    // Too long for the title line, so names are dropped from the front and the folder the user is
    // in stays readable.
    const juce::String deep = "/lib/Drums/Acoustic Collection Volume One/Kits And Rooms/Overheads Wide/Take Three";
    r.publish(Source::folder, deep);
    r.panel.tick();
    EXPECT_TRUE(r.panel.titleText.startsWith("... / ")) << r.panel.titleText;
    EXPECT_TRUE(r.panel.titleText.endsWith(" / Take Three")) << r.panel.titleText;
    // The width is measured in the font given here, so a change to the title's font or its 212 px
    // has to be made in this line too.
    EXPECT_LE(ui::font(11.5f, ui::Weight::demiBold, 0.0f).getStringWidthFloat(r.panel.titleText), 212.0f);

    // at worst "..." and the last name, whatever their width
    const juce::String longest = "/lib/Drums/" + juce::String::repeatedString("verylongname", 10) + "/"
                                 + juce::String::repeatedString("last", 20);
    r.publish(Source::folder, longest);
    r.panel.tick();
    // The last name alone has 80 characters and is wider than the line. It is still kept whole and
    // only its parents are replaced by the dots.
    EXPECT_EQ(r.panel.titleText, "... / " + juce::String::repeatedString("last", 20));
}

TEST(BrowserPanel, ButtonsFollowTheSelectionAndTheLibrary)
{
    PanelRig r;
    // Zone 7 exists and is selected, so a disabled swap button below is due to the chosen row and
    // not to a lacking zone.
    auto model = std::make_shared<InstrumentModel>();
    ZoneModel z;
    z.zone.id = 7;
    model->zones.push_back(z);
    r.host.model = model;
    r.host.selected = 7;
    r.library.hotSwap = true;
    r.library.previewSync = true;
    // Off while the other two are on, so a button lit from the wrong setting would show.
    r.library.autoPreview = false;
    auto preset = entry("/lib/Drums/kit.mvxpreset");
    preset.isInstrument = true;
    r.publish(Source::folder, "/lib/Drums/Kicks", { entry("/lib/Drums/Kicks/Sub", true), entry("/lib/Drums/Kicks/a.wav"), preset });
    r.panel.setOpen(true);

    // The rows are no selection, a folder, a sample and an instrument. A folder can be loaded and
    // added but cannot take the place of one sample; an instrument can only be loaded.
    struct Case
    {
        int row;
        bool load, add, swap;
    };
    for (auto c : { Case { -1, false, false, false }, Case { 0, true, true, false }, Case { 1, true, true, true },
                    Case { 2, true, false, false } })
    {
        r.panel.fileList.selected = c.row;
        // Writing fileList.selected directly runs no callback, so the buttons have to be brought
        // up to date by hand.
        r.panel.updateButtons();
        EXPECT_EQ(r.panel.loadButton.isEnabled(), c.load) << c.row;
        EXPECT_EQ(r.panel.addButton.isEnabled(), c.add) << c.row;
        EXPECT_EQ(r.panel.swapButton.isEnabled(), c.swap) << c.row;
    }
    EXPECT_TRUE(r.panel.hotSwapButton.lit);
    EXPECT_TRUE(r.panel.syncButton.lit);
    EXPECT_FALSE(r.panel.autoButton.lit);
    EXPECT_TRUE(r.panel.upButton.isEnabled());   // below the location's root

    r.publish(Source::folder, "/lib/Drums");
    r.panel.tick();
    EXPECT_FALSE(r.panel.upButton.isEnabled());   // never out of a location
    r.publish(Source::recent, "");
    r.panel.tick();
    // Recent files have no folder above them, yet the button stays enabled here.
    EXPECT_TRUE(r.panel.upButton.isEnabled());
    EXPECT_TRUE(r.panel.recentButton.lit);
    EXPECT_FALSE(r.panel.favouritesButton.lit);
}

TEST(BrowserPanel, MirrorsThePreview)
{
    PanelRig r;
    r.publish(Source::folder, "/lib/Drums");
    // Set before opening, because opening must bring the level field in line with the library.
    r.library.previewGainDb = -12.0f;
    r.panel.setOpen(true);
    EXPECT_DOUBLE_EQ(r.panel.levelField.value, -12.0);

    r.library.previewState.playing = true;
    r.library.previewState.path = "/lib/Drums/a.wav";
    r.library.previewState.lengthSeconds = 2.0f;
    r.library.previewState.position = 0.1f;
    r.panel.tick();
    EXPECT_EQ(r.panel.previewWave.state.path, "/lib/Drums/a.wav");
    EXPECT_EQ(r.panel.playButton.icon, ui::PlainButton::Icon::stop);
    EXPECT_TRUE(r.panel.playButton.lit);

    // under half a pixel of the 232 px wave: the copy stays
    r.library.previewState.position = 0.1f + 0.4f / 232.0f;
    r.panel.tick();
    // The limit is half a pixel, 0.5 / 232 or about 0.0022. The step of 0.4 px is below it, which
    // spares a repaint nobody could see.
    EXPECT_FLOAT_EQ(r.panel.previewWave.state.position, 0.1f);
    r.library.previewState.position = 0.1f + 0.6f / 232.0f;
    // This is only 0.2 px past the previous tick but 0.6 px past the copy. The distance is
    // measured from the copy, so slow playback adds up and the wave does not stand still.
    r.panel.tick();
    EXPECT_FLOAT_EQ(r.panel.previewWave.state.position, r.library.previewState.position);

    // a click on the wave plays the file from there; the level goes to the library
    r.panel.previewWave.onSeek(0.5f);
    // The path comes from the mirrored preview state, as the wave itself passes on only the
    // fraction.
    EXPECT_TRUE(r.library.calls.contains("preview(/lib/Drums/a.wav, 0.5)"));
    r.panel.levelField.onChange(-3.5);
    // -3.5 is exact in binary, so the step from double to float loses nothing and a plain
    // comparison will do.
    EXPECT_EQ(r.library.previewGainDb, -3.5f);

    r.library.previewState.playing = false;
    r.panel.tick();
    // The state still holds the path; the button follows playing alone.
    EXPECT_EQ(r.panel.playButton.icon, ui::PlainButton::Icon::play);
    EXPECT_FALSE(r.panel.playButton.lit);
}

// The panel over the real library: a folder of 5,000 files, the first four real tones.
TEST(BrowserPanelLibrary, FiveThousandFilesPicture)
{
    // The fixture holds the sample folder and the library, so it is declared first and outlives
    // the panel built on them.
    test::LibraryFixture fx;
    const std::pair<const char*, double> tones[] = { { "A tone 1", 1.0 }, { "A tone 2", 0.3 }, { "A tone 3", 2.0 }, { "A tone 4", 6.5 } };
    double hz = 220.0;
    for (auto [name, seconds] : tones)
    {
        const auto frames = (int64_t) (seconds * 44100.0);
        // The frequency rises by half with each file, from 330 Hz on, so no two tones are alike;
        // 6.5 s come to 286650 frames.
        ASSERT_TRUE(test::writeWav(fx.samples.getChildFile(juce::String(name) + ".wav"), 44100.0, 1, 16, frames,
                                   test::sine(hz *= 1.5, 44100.0)));
    }
    // The names z0000 to z4995 sort after "A tone", so the four real tones take the first four
    // rows, which the picture checks.
    for (int i = 0; i < 4996; ++i)
        ASSERT_TRUE(test::LibraryFixture::emptyFile(fx.samples.getChildFile("z" + juce::String(i).paddedLeft('0', 4) + ".wav")));

    auto& lib = fx.make();
    lib.addLocation(fx.samples);
    // The added folder is the second location; one was there already.
    ASSERT_TRUE(fx.pumpUntil([&] { return lib.getNumLocations() == 2; }));
    lib.openFolder(fx.samples);
    auto list = fx.settled();
    ASSERT_EQ(list->entries.size(), 5000u);
    // Measuring goes on after the listing is complete. The dots and lengths of the first rows are
    // drawn from it, so the picture has to wait, and the current list is fetched again at each
    // try.
    ASSERT_TRUE(fx.pumpUntil([&] {
        const auto l = lib.getList();
        return l->entries.size() == 5000 && l->entries[0].measured && l->entries[1].measured && l->entries[2].measured
               && l->entries[3].measured;
    }, 60000));
    lib.setFavourite(lib.getList()->entries[1].path, true);
    fx.pumpUntil([&] { return lib.getList()->entries[1].isFavourite; });

    test::FakeUiHost host;
    host.library = &lib;
    test::HelpRecorder help;
    auto panel = std::make_unique<ui::BrowserPanel>(host, lib, help);
    panel->setOpen(true);
    EXPECT_EQ(panel->countText, "5000 items");
    EXPECT_EQ(panel->titleText, fx.samples.getFileName());
    EXPECT_EQ(panel->locationsBox.text, fx.samples.getFileName());
    EXPECT_FALSE(panel->upButton.isEnabled()) << panel->fileList.list->folder;
    const auto e = panel->fileList.list->entries;
    const auto image = test::snapshotOn(*panel, ui::col::background, "browser-panel-5000");

    // The list's corner in the panel, and in s the 244 px of a row that are left beside the 8 px
    // scroll strip.
    const int listX = 16, listY = 186, s = 252 - 8;
    for (int row = 0; row < 4; ++row)
    {
        const int t = listY + row * 22;
        // The colour is taken from what the analysis found, so the test holds whichever kind it
        // gives a tone.
        EXPECT_TRUE(test::near(image.getPixelAt(listX + 13, t + 11), ui::kindColour(e[(size_t) row].kind), 25)) << row;
        EXPECT_GT(test::brightPixels(image, { listX + s - 22 - 44, t + 4, 44, 14 }, 0.45f), 8) << row;   // length
        EXPECT_GT(test::brightPixels(image, { listX + 24, t + 4, 60, 14 }, 0.6f), 20) << row;             // name
    }
    // Row 1 was made a favourite and its star is in the middle of the 22 px cell at the row's end.
    // For the thumb check after it: 5,000 rows are 110000 px, so a thumb in strict proportion
    // would be about 1.3 px high. More than 20 bright pixels in a strip 3 px wide need a minimum
    // length.
    EXPECT_TRUE(test::near(image.getPixelAt(listX + s - 11, listY + 22 + 11), ui::col::loop, 30));   // the favourite
    // the scroll bar's thumb at the top of the track
    EXPECT_GT(test::brightPixels(image, { listX + 252 - 5, listY + 2, 3, 18 }, 0.15f), 20);
    // The panel goes before the help recorder, the host and the library it was built with.
    panel.reset();
}
