/*
 * Tests the browser's single widgets without a panel: the file list, the preview wave, the filter
 * chips, the menu box, the search box and two small text and colour functions. Mouse events are
 * made by hand and passed straight to the widget's handlers, and the callbacks they cause are
 * recorded or counted. What is only drawn is checked in a snapshot, by counting bright pixels or
 * comparing a colour. The positions assume rows of 22 px, so row n starts at 22 * n less the
 * scroll position.
 */
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "ui/BrowserWidgets.h"
#include "ui/Look.h"
#include <gtest/gtest.h>

using namespace mvx;
using ui::BrowserList;
using Entry = LibraryHost::Entry;
using List = LibraryHost::List;

namespace
{
// The name has no extension while the path has one, so a test can tell which of the two is used.
Entry file(const juce::String& name, bool measured = false)
{
    Entry e;
    e.name = name;
    e.path = "/s/" + name + ".wav";
    e.measured = measured;
    return e;
}

Entry folder(const juce::String& name)
{
    Entry e;
    e.name = name;
    e.path = "/s/" + name;
    e.isFolder = true;
    return e;
}

std::shared_ptr<const List> listOf(std::vector<Entry> entries, bool truncated = false)
{
    auto l = std::make_shared<List>();
    l->entries = std::move(entries);
    l->truncated = truncated;
    return l;
}

std::shared_ptr<const List> files(int n, bool truncated = false)
{
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i)
        v.push_back(file("f" + juce::String(i)));
    return listOf(std::move(v), truncated);
}

// A negative dy moves down the list. The struct is cleared first, so only the two values given
// here count.
juce::MouseWheelDetails wheel(float dy, bool smooth)
{
    juce::MouseWheelDetails d {};
    d.deltaY = dy;
    d.isSmooth = smooth;
    return d;
}

// A list 252 x 374 (the panel's) recording its callbacks.
struct ListRig
{
    // The callbacks hold this, so a ListRig has to stay where it was built and must not be copied
    // or moved.
    ListRig()
    {
        list.setSize(252, 374);
        list.onSelect = [this](int r) { calls.add("select " + juce::String(r)); };
        list.onStarClick = [this](int r) { calls.add("star " + juce::String(r)); };
        list.onMenu = [this](int r) { calls.add("menu " + juce::String(r)); };
        list.onDragStart = [this](int r) { calls.add("drag " + juce::String(r)); };
        list.onActivate = [this](int r, bool alt) { calls.add("activate " + juce::String(r) + (alt ? " alt" : "")); };
    }
    void press(float x, float y, juce::ModifierKeys mods = test::kLeft)
    {
        // The position is also given as the place where the button went down, which a later drag
        // measures from.
        list.mouseDown(test::mouseEvent(list, { x, y }, mods, 1, { x, y }));
    }
    // Declared before the list, which is built from it.
    test::HelpRecorder help;
    BrowserList list { help, "Files", "tip" };
    juce::StringArray calls;
};
} // namespace

TEST(BrowserText, SecondsText)
{
    // Zero and negative lengths give no text. Below 10 s there are two decimals, below 60 s one,
    // and from there on minutes and whole seconds with the rest cut off, so 65.5 gives 1:05. The
    // form is chosen before rounding, which is why 9.999 becomes "10.00 s" and 59.99 becomes "60.0
    // s".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "" },        { -3.0f, "" },        { 2.5f, "2.50 s" },  { 9.999f, "10.00 s" },
        { 10.0f, "10.0 s" }, { 12.34f, "12.3 s" }, { 59.99f, "60.0 s" }, { 60.0f, "1:00" },
        { 65.5f, "1:05" },   { 600.0f, "10:00" },
    };
    for (auto [seconds, text] : cases)
        EXPECT_EQ(ui::secondsText(seconds), juce::String(text)) << seconds;
}

TEST(BrowserText, KindColours)
{
    EXPECT_EQ(ui::kindColour(0), ui::col::pitch);
    EXPECT_EQ(ui::kindColour(1), ui::col::sample);
    EXPECT_EQ(ui::kindColour(2), ui::col::loop);
    EXPECT_EQ(ui::kindColour(3), ui::col::mod);
    // Numbers outside 0 to 3, negative ones included, fall back to the label colour and do not
    // index past a table.
    EXPECT_EQ(ui::kindColour(4), ui::col::label);
    EXPECT_EQ(ui::kindColour(-1), ui::col::label);
}

TEST(BrowserList, DragStartsOnceAtSixPixels)
{
    ListRig r;
    r.list.list = files(5);
    r.press(40, 30);
    EXPECT_EQ(r.calls.joinIntoString("|"), "select 1");
    // Each event carries the press position (40, 30), so dx is the whole distance from the press
    // and not a step from the last event.
    auto drag = [&](float dx) { r.list.mouseDrag(test::mouseEvent(r.list, { 40 + dx, 30 }, test::kLeft, 1, { 40, 30 })); };
    drag(5);
    EXPECT_EQ(r.calls.size(), 1);
    drag(6);
    // The drag has begun at 6 px; moving on to 20 must not start it again.
    drag(20);
    EXPECT_EQ(r.calls.joinIntoString("|"), "select 1|drag 1");

    // a new press may drag again; a press outside the rows never does
    r.list.mouseUp(test::mouseEvent(r.list, { 60, 30 }));
    r.press(40, 30);
    drag(6);
    EXPECT_EQ(r.calls.joinIntoString("|"), "select 1|drag 1|select 1|drag 1");
    r.list.mouseUp(test::mouseEvent(r.list, { 60, 30 }));
    // Five rows end at 110, so this press is below them: it neither selects a row nor lets the
    // movement after it start a drag.
    r.press(40, 300);
    drag(30);
    EXPECT_EQ(r.calls.size(), 4);
}

TEST(BrowserList, ClicksByZone)
{
    ListRig r;
    r.list.list = listOf({ folder("dir"), file("a"), file("b"), file("c") });
    // The star cell runs from 222 to 244, between the row's text and the 8 px scroll strip.
    const float star = 252 - 20;   // inside w-30 .. w-8

    struct Case
    {
        const char* what;
        float x, y;
        juce::ModifierKeys mods;
        const char* expected;
    };
    // With four rows, y 11, 33, 55 and 77 are the middles of rows 0 to 3, and anything from 88 on
    // is below them. A star click does not select its row as well.
    const Case cases[] = {
        { "a folder's star cell is a plain click", star, 11, test::kLeft, "select 0" },
        { "a file's star", star, 33, test::kLeft, "star 1" },
        { "a plain click", 40, 55, test::kLeft, "select 2" },
        { "the selected row again", 40, 77, test::kLeft, "" },
        { "below the rows", 40, 200, test::kLeft, "" },
        { "right click", 40, 33, test::kRight, "menu 1" },
        { "ctrl click is a plain click", 40, 11, test::kLeftCtrl, "select 0" },
    };
    for (const auto& c : cases)
    {
        r.calls.clear();
        // Row 3 is selected before each case, so a click on another row must report a selection
        // while a click on row 3 must stay silent.
        r.list.selected = 3;
        r.press(c.x, c.y, c.mods);
        EXPECT_EQ(r.calls.joinIntoString("|"), juce::String(c.expected)) << c.what;
    }
    // the menu click selected its row itself
    r.list.selected = 3;
    // The record above shows "menu" without "select" for such a click, so the list sets the row
    // itself and does not report it separately.
    r.press(40, 11, test::kRight);
    EXPECT_EQ(r.list.selected, 0);

    // A folder's star cell takes a single click as a plain one, but a double click there is
    // ignored for folders as for files. x 248 is in the scroll strip, which starts at 244.
    const std::tuple<float, float, bool, const char*> doubles[] = {
        { 40, 33, false, "activate 1" },
        { 40, 55, true, "activate 2 alt" },
        { star, 11, false, "" },   // star cell of any row
        { 248, 33, false, "" },    // scroll strip
        { 40, 300, false, "" },
    };
    for (auto [x, y, alt, expected] : doubles)
    {
        r.calls.clear();
        // Alt is passed on to onActivate as its second argument, so the owner can give the double
        // click another meaning.
        auto mods = alt ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier)
                        : test::kLeft;
        r.list.mouseDoubleClick(test::mouseEvent(r.list, { x, y }, mods, 2));
        EXPECT_EQ(r.calls.joinIntoString("|"), juce::String(expected)) << x << "," << y;
    }
}

TEST(BrowserList, WheelScrollsAndKeepsWithinTheRows)
{
    ListRig r;
    r.list.list = files(100);   // 2200 px of rows in 374
    const float maxScroll = 2200 - 374;
    EXPECT_FLOAT_EQ(r.list.maxScroll(), maxScroll);

    // One unit of a stepped wheel moves 90 px, one of a smooth device 160 px, as 90 + 160 = 250
    // shows below.
    r.list.mouseWheelMove(test::mouseEvent(r.list), wheel(-1.0f, false));
    EXPECT_FLOAT_EQ(r.list.scroll, 90.0f);
    r.list.mouseWheelMove(test::mouseEvent(r.list), wheel(-1.0f, true));
    EXPECT_FLOAT_EQ(r.list.scroll, 250.0f);
    // 10 units up would go far above the first row; the position stops at 0, and at maxScroll the
    // other way.
    r.list.mouseWheelMove(test::mouseEvent(r.list), wheel(10.0f, false));
    EXPECT_FLOAT_EQ(r.list.scroll, 0.0f);
    r.list.mouseWheelMove(test::mouseEvent(r.list), wheel(-100.0f, false));
    EXPECT_FLOAT_EQ(r.list.scroll, maxScroll);

    // keepVisible: up to the row's top, down to its bottom, nothing when it shows
    r.list.keepVisible(3);
    EXPECT_FLOAT_EQ(r.list.scroll, 66.0f);
    r.list.keepVisible(40);
    // Row 40 ends at 902, and 902 - 374 = 528 brings it just into view. Row 35 spans 770 to 792
    // and then lies inside 528 to 902, so the next call changes nothing.
    EXPECT_FLOAT_EQ(r.list.scroll, 41 * 22 - 374.0f);
    r.list.keepVisible(35);
    EXPECT_FLOAT_EQ(r.list.scroll, 41 * 22 - 374.0f);
}

TEST(BrowserList, TruncatedListHasOneMoreRow)
{
    ListRig r;
    r.list.list = files(2000, true);
    // The extra row holds the notice that the list was cut off; it adds to the height but is not
    // an entry.
    EXPECT_FLOAT_EQ(r.list.contentHeight(), 2001 * 22.0f);
    EXPECT_FLOAT_EQ(r.list.maxScroll(), 2001 * 22.0f - 374);

    // a scroll-bar drag moves by the rows alone: 1 px is 2000 * 22 / 374
    r.press(250, 100);
    EXPECT_TRUE(r.list.scrollDragging);
    // One pixel of the track stands for about 117.6 px of the 44000 px of entries. The notice row
    // is left out of this ratio although maxScroll includes it.
    r.list.mouseDrag(test::mouseEvent(r.list, { 250, 101 }, test::kLeft, 1, { 250, 100 }));
    EXPECT_NEAR(r.list.scroll, 2000 * 22.0f / 374.0f, 0.01f);
    // A press in the scroll strip must not select the row beside it.
    EXPECT_TRUE(r.calls.isEmpty());

    // the end shows the notice
    r.list.scroll = r.list.maxScroll();
    const auto image = test::snapshotOn(r.list, ui::col::panel, "browser-list-truncated");
    EXPECT_GT(test::brightPixels(image, { 8, 374 - 22, 228, 22 }, 0.5f), 30);

    // no entries: the empty state alone, although marked truncated
    r.list.list = files(0, true);
    r.list.setEmptyText("No results", "No file name contains all the words.");
    const auto empty = test::snapshotOn(r.list, ui::col::panel, "browser-list-empty");
    // The title is looked for between y 104 and 126. The two checks below make sure that neither a
    // row or notice at the top nor a scroll thumb is drawn with it.
    EXPECT_GT(test::brightPixels(empty, { 14, 104, 224, 22 }, 0.6f), 20);
    EXPECT_EQ(test::brightPixels(empty, { 0, 0, 252, 100 }, 0.3f), 0);
    EXPECT_EQ(test::brightPixels(empty, { 244, 0, 8, 374 }, 0.15f), 0);   // no scroll bar
}

TEST(BrowserList, RowsShowDotsStarsAndColumns)
{
    ListRig r;
    auto loop = file("loop", true);
    loop.kind = (int) analysis::SampleKind::loop;
    loop.tempo = 99.6f;
    // The loop has a root key as well as a tempo, so the picture shows which of the two the shared
    // column prefers.
    loop.rootKey = 60;
    loop.lengthSeconds = 4.0f;
    auto note = file("note", true);
    note.kind = (int) analysis::SampleKind::note;
    note.rootKey = 60;
    note.lengthSeconds = 1.5f;
    note.isFavourite = true;
    auto fresh = file("fresh");
    auto inst = file("inst");
    inst.isInstrument = true;
    r.list.list = listOf({ folder("dir"), loop, note, fresh, inst });
    // The loop is not a favourite; its row is selected because that brings up the outlined star.
    r.list.selected = 1;
    const auto image = test::snapshotOn(r.list, ui::col::panel, "browser-list-rows");

    // Counts pixels by their colour instead of their brightness, with a wide tolerance because the
    // edges of small text are blended with the background.
    auto count = [&](juce::Rectangle<int> area, juce::Colour c) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += test::near(image.getPixelAt(x, y), c, 40) ? 1 : 0;
        return n;
    };
    const int s = 252 - 8;
    // From the right a row has the 22 px star cell, the length column and then this one, here x
    // 144 to 174. The rows start at y 0, 22, 44, 66 and 88.
    const juce::Rectangle<int> keyColumn(s - 22 - 48 - 30, 0, 30, 22);
    // the loop's tempo in col::loop (not its root key), the note's key in col::sample
    EXPECT_GT(count(keyColumn.translated(0, 22), ui::col::loop), 5);
    EXPECT_EQ(count(keyColumn.translated(0, 22), ui::col::sample), 0);
    EXPECT_GT(count(keyColumn.translated(0, 44), ui::col::sample), 5);
    // lengths in both measured rows, none for the fresh file
    const juce::Rectangle<int> lengthColumn(s - 22 - 44, 0, 44, 22);
    EXPECT_GT(test::brightPixels(image, lengthColumn.translated(0, 22), 0.45f), 10);
    EXPECT_GT(test::brightPixels(image, lengthColumn.translated(0, 44), 0.45f), 10);
    EXPECT_EQ(test::brightPixels(image, lengthColumn.translated(0, 66), 0.45f), 0);
    // dots: kind colours, the instrument's col::env, a ring only (empty middle) for the fresh file
    EXPECT_TRUE(test::near(image.getPixelAt(13, 22 + 11), ui::col::loop, 20));
    EXPECT_TRUE(test::near(image.getPixelAt(13, 44 + 11), ui::col::sample, 20));
    EXPECT_TRUE(test::near(image.getPixelAt(13, 88 + 11), ui::col::env, 20));
    // The middle has to stay empty while the count below finds the ring around it; together they
    // tell a ring from a filled dot.
    EXPECT_FALSE(test::near(image.getPixelAt(13, 66 + 11), ui::col::dim, 20));
    EXPECT_GT(count({ 8, 66 + 6, 11, 11 }, ui::col::dim), 4);
    // the favourite's star is filled; the selected row's is outlined; the fresh row has none
    EXPECT_TRUE(test::near(image.getPixelAt(s - 11, 44 + 11), ui::col::loop, 30));
    // Some bright pixels in the cell but none of the favourite's colour in its middle: that is the
    // outline alone.
    EXPECT_GT(test::brightPixels(image, { s - 17, 22 + 5, 12, 12 }, 0.4f), 3);
    EXPECT_FALSE(test::near(image.getPixelAt(s - 11, 22 + 11), ui::col::loop, 30));
    EXPECT_EQ(test::brightPixels(image, { s - 17, 66 + 5, 12, 12 }, 0.4f), 0);
    // the selected row's fill
    EXPECT_TRUE(test::near(image.getPixelAt(150, 22 + 3), test::over(ui::col::panel, ui::col::borderLight.withAlpha((juce::uint8) 0xbf)), 6));
}

TEST(BrowserList, SimilarityBars)
{
    ListRig r;
    // This entry keeps the similarity it was created with, and even in a list sorted by similarity
    // it must have no bar.
    auto none = file("none", true);
    auto same = file("same", true);
    same.similarity = 1.0f;
    auto list = std::make_shared<List>();
    list->sort = LibraryHost::Sort::similar;
    list->entries = { none, same };
    r.list.list = list;
    const auto image = test::snapshotOn(r.list, ui::col::panel, "browser-list-similar");
    // The bar is translucent, so the expected colour is mixed with the panel behind it.
    const auto bar = test::over(ui::col::panel, ui::col::browser.withAlpha((juce::uint8) 0xd9));
    EXPECT_FALSE(test::near(image.getPixelAt(30, 18), bar, 20));
    // Full similarity fills the name's width from 24 to R = 244 - 22 - 48 - 34 = 140. The last
    // check looks at x 137, just inside that end.
    EXPECT_TRUE(test::near(image.getPixelAt(30, 22 + 18), bar, 20));
    // the whole name width: up to R - 24 with R = s - 22 - 48 - 34
    EXPECT_TRUE(test::near(image.getPixelAt(24 + (244 - 104 - 24) - 3, 22 + 18), bar, 25));
}

TEST(PreviewWave, SeeksByFraction)
{
    test::HelpRecorder help;
    ui::PreviewWave wave(help, "Preview", "tip");
    juce::Array<float> seeks;
    wave.onSeek = [&](float f) { seeks.add(f); };
    wave.setSize(244, 46);
    // The wave leaves 6 px free on each side, so 232 px of the 244 count: x 122 gives 116 / 232 =
    // 0.5. Positions outside are held at 0 or 1, and the right button seeks like the left.
    for (float x : { 6.0f, 6.0f + 232.0f, 300.0f, 0.0f, 122.0f })
        wave.mouseDown(test::mouseEvent(wave, { x, 20 }, test::kRight));
    ASSERT_EQ(seeks.size(), 5);
    EXPECT_FLOAT_EQ(seeks[0], 0.0f);
    EXPECT_FLOAT_EQ(seeks[1], 1.0f);
    EXPECT_FLOAT_EQ(seeks[2], 1.0f);
    EXPECT_FLOAT_EQ(seeks[3], 0.0f);
    EXPECT_NEAR(seeks[4], 116.0f / 232.0f, 1e-6f);

    // Only 13 - 12 = 1 px is left for the wave. (10 - 6) / 1 would be held at 1, but such a narrow
    // wave gives 0 for any position.
    wave.setSize(13, 46);
    wave.mouseDown(test::mouseEvent(wave, { 10, 20 }));
    EXPECT_FLOAT_EQ(seeks.getLast(), 0.0f);
}

TEST(PreviewWave, Pictures)
{
    test::HelpRecorder help;
    ui::PreviewWave wave(help, "Preview", "tip");
    wave.setSize(244, 46);
    const juce::Rectangle<int> middle(60, 18, 124, 24);

    // With no path there is only a prompt.
    auto prompt = test::snapshotOn(wave, ui::col::panel, "preview-empty");
    EXPECT_GT(test::brightPixels(prompt, { 40, 14, 164, 18 }, 0.4f), 20);

    wave.state.path = "/s/Piano.sf2#3";
    wave.state.lengthSeconds = 2.5f;
    auto quiet = test::snapshotOn(wave, ui::col::panel, "preview-no-overview");
    // A file that is not playing and has no overview shows its name but leaves the middle empty.
    EXPECT_EQ(test::brightPixels(quiet, middle, 0.4f), 0);
    EXPECT_GT(test::brightPixels(quiet, { 8, 3, 40, 13 }, 0.5f), 10);   // "Piano"
    // Playing without an overview means that it is still on its way, so a text now fills the same
    // middle.
    wave.state.playing = true;
    auto loading = test::snapshotOn(wave, ui::col::panel, "preview-loading");
    EXPECT_GT(test::brightPixels(loading, middle, 0.4f), 10);

    auto ov = std::make_shared<analysis::Overview>();
    // A constant level over all 1000 points makes the wave cover its centre line at any x, so
    // single pixels can be compared.
    ov->max0.assign(1000, 0.8f);
    ov->min0.assign(1000, -0.8f);
    wave.state.overview = ov;
    // Half of 232 px puts the play line at x 6 + 116 = 122. x 60 is then in the played part and x
    // 200 in the part to come, which is drawn translucent.
    wave.state.position = 0.5f;
    auto playing = test::snapshotOn(wave, ui::col::panel, "preview-playing");
    const float cy = 16 + 18 / 2.0f + 6;   // the wave's centre line
    EXPECT_TRUE(test::near(playing.getPixelAt(60, (int) cy), ui::col::browser, 8));   // played: opaque
    EXPECT_TRUE(test::near(playing.getPixelAt(200, (int) cy),
                           test::over(ui::col::panelDeep, ui::col::browser.withAlpha((juce::uint8) 0x8c)), 8));
    EXPECT_GT(test::brightPixels(playing, { 6 + 116 - 1, 20, 3, 10 }, 0.85f), 3);   // the play line
}

TEST(FilterChips, WidthsFollowTextsWithEqualGaps)
{
    test::HelpRecorder help;
    ui::FilterChips chips(help, "Filter", "tip", { "ALL", "ONE-SHOT", "NOTE" }, ui::col::browser);
    // One help text for each chip, in the order of the chips.
    chips.segmentHelp = { "a", "b", "c" };
    chips.setSize(244, 22);
    const auto a = chips.chipArea(0), b = chips.chipArea(1), c = chips.chipArea(2);
    EXPECT_GT(b.getWidth(), a.getWidth());
    // The chips differ in width with their texts and share what is left, so the gaps stay at 3 px
    // and the last chip ends at the widget's edge.
    EXPECT_NEAR(b.getX() - a.getRight(), 3.0f, 1e-3f);
    EXPECT_NEAR(c.getX() - b.getRight(), 3.0f, 1e-3f);
    EXPECT_NEAR(c.getRight(), 244.0f, 1e-3f);

    juce::Array<int> changes;
    chips.onChange = [&](int i) { changes.add(i); };
    auto press = [&](float x, juce::ModifierKeys mods = test::kLeft) { chips.mouseDown(test::mouseEvent(chips, { x, 10 }, mods)); };
    press(a.getRight() + 1.4f);   // in the gap, within 1.5 px of the left chip
    // The 3 px gap is split in the middle: 1.4 px past the left chip still counts as that chip,
    // 1.6 px as the next one.
    press(a.getRight() + 1.6f);
    press(b.getCentreX());        // again: reported, also when selected
    press(500.0f);
    press(c.getCentreX(), test::kRight);
    // Five presses give four reports, because the one at x 500 hits no chip. The right button
    // works like the left.
    EXPECT_EQ(changes, juce::Array<int>({ 0, 1, 1, 2 }));
    EXPECT_EQ(chips.selected, 2);

    chips.mouseMove(test::mouseEvent(chips, { b.getCentreX(), 10 }));
    chips.mouseMove(test::mouseEvent(chips, { b.getCentreX() + 1, 10 }));
    // Two moves within the same chip send its help once, so it is not repeated with each pixel of
    // movement.
    EXPECT_EQ(help.texts, juce::StringArray({ "b" }));

    const auto image = test::snapshotOn(chips, ui::col::panel, "filter-chips");
    // Taken near the top of the chip, above its text, where only the selected chip's translucent
    // fill is seen.
    EXPECT_TRUE(test::near(image.getPixelAt((int) c.getCentreX(), 3),
                           test::over(ui::col::panel, ui::col::browser.withAlpha((juce::uint8) 0x2b)), 6));
}

TEST(MenuBox, AnyPressAsksTheOwner)
{
    test::HelpRecorder help;
    ui::MenuBox box(help, "Sort", "tip");
    box.setSize(110, 22);
    int clicks = 0;
    // Calling an empty std::function would throw, so the box has to check for a callback first.
    box.mouseDown(test::mouseEvent(box, { 5, 5 }));   // no callback yet: nothing
    box.onClick = [&] { ++clicks; };
    box.mouseDown(test::mouseEvent(box, { 5, 5 }, test::kLeft));
    box.mouseDown(test::mouseEvent(box, { 5, 5 }, test::kRight));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(box.accent, ui::col::browser);

    box.caption = "SORT";
    box.text = "Name";
    auto image = test::snapshotOn(box, ui::col::panel, "menu-box");
    // Starts at x 40 to leave out the caption, so these bright pixels belong to the value.
    EXPECT_GT(test::brightPixels(image, { 40, 4, 50, 14 }, 0.7f), 10);   // the value after the caption
}

TEST(SearchBox, Layout)
{
    test::HelpRecorder help;
    ui::SearchBox box(help, "Search", "tip");
    box.setSize(244, 26);
    // The field leaves 26 px for the magnifier on its left and ends at 216. After 3 px the clear
    // button takes 219 to 240, which leaves 4 px at the right edge.
    EXPECT_EQ(box.editor.getBounds(), juce::Rectangle<int>(26, 3, 190, 20));
    EXPECT_EQ(box.clearButton.getBounds(), juce::Rectangle<int>(219, 4, 21, 18));
    // The button is hidden while there is no text to clear.
    EXPECT_FALSE(box.clearButton.isVisible());
    EXPECT_TRUE(box.editor.isVisible());
    // Inserted at the caret because this way goes through the field's input limit as typing does,
    // while setText would pass it by.
    box.editor.insertTextAtCaret(juce::String::repeatedString("x", 100));
    EXPECT_EQ(box.editor.getTotalNumChars(), 80);
}
