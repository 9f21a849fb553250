/*
 * Follows dropped files from the pointer position to the load they cause. planDrop() turns paths,
 * a point in the content and the Alt state into a target, a key, texts and a highlight.
 * previewDrop() shows the overlay for a drag, and performDrop() leads to one loadFiles call, to a
 * menu when an SF2 file holds several presets, or to an error flash. The outcome also depends on
 * the host's supported function, which DropRig sets before the editor opens, and on the zones
 * already loaded.
 */
#include "support/EditorRig.h"
#include "support/MenuItems.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include <gtest/gtest.h>

using namespace mvx;
using test::EditorRig;

namespace
{
// The processor's test in small: absolute audio, SF2, SFZ and preset files.
bool supportedLikeTheProcessor(const juce::String& p)
{
    // Only paths from the root pass, which is why the relative folder "tests" is refused below. A
    // reference such as "/x.sf2#2" does not end in .sf2 and fails here as well, so the view has to
    // deal with the part after # itself.
    if (!p.startsWithChar('/'))
        return false;
    // The case of the ending is ignored, so b.WAV passes.
    for (auto* e : { ".wav", ".bwf", ".sf2", ".sfz", ".mvxpreset" })
        if (p.endsWithIgnoreCase(e))
            return true;
    return false;
}

struct DropRig : EditorRig
{
    DropRig()
    {
        host.supported = supportedLikeTheProcessor;
        open();
    }
    // the content's point over the middle of a white key's lower half
    juce::Point<int> overKey(int key)
    {
        auto& kb = content().getKeyboard();
        // keyRect() is relative to the keyboard, so the keyboard's position is added to reach
        // content coordinates. Six pixels above the lower edge the point is clear of the black
        // keys.
        const auto r = kb.keyRect(key).translated((float) kb.getX(), (float) kb.getY());
        return { (int) r.getCentreX(), (int) (r.getBottom() - 6.0f) };
    }
    // the content's point at local (lx, ly) of the map view
    juce::Point<int> onMap(int lx, int ly)
    {
        auto& page = content().getMapPage();
        // The map view sits inside the page, so both positions are added to the local point.
        return page.getPosition() + page.mapView.getPosition() + juce::Point<int>(lx, ly);
    }
};

} // namespace

TEST(DropPlanning, WhatADropWouldDo)
{
    // A folder that exists on disk. The host function above would refuse it for lack of a known
    // ending, so the view has to accept it as a folder.
    test::ScratchFolder scratch;
    const auto folder = scratch.folder.getFullPathName();
    using T = UiHost::LoadTarget;
    struct Case
    {
        const char* name;
        juce::StringArray paths;
        enum Where { keyC3, mapLeft, mapRight, leftOfMapAxis, aboveMapGrid, keyboardMargin, middle } where;
        bool alt, withZones, mapShown;
        bool ok;
        T target;
        // The key under the point, or -1 where the drop belongs to no key.
        int key;
        const char* title;
        juce::String detail;
    };
    // Two .wav files spread upwards from the key, while a .wav with a folder, or two .bwf files,
    // share it. In the map, x 30 is key 0 and the last grid column key 127; one pixel further left
    // the drop concerns the whole instrument. Alt adds only when there are zones to keep, and not
    // for a preset. After an SF2 name a number is a preset reference, a bare # is cut off and a
    // letter makes the path unusable. Unusable paths leave the list before it is counted.
    const Case cases[] = {
        { "one wav on C3", { "/s/a.wav" }, Case::keyC3, false, false, false, true, T::addZones, 60, "Place on key C3",
          "a.wav - root and range set to this key" },
        { "two wav on C3", { "/s/a.wav", "/s/b.WAV" }, Case::keyC3, false, false, false, true, T::addZones, 60,
          "Place on key C3", "2 items - spread upwards from this key" },
        { "wav and folder", { "/s/a.wav", folder }, Case::keyC3, false, false, false, true, T::addZones, 60,
          "Place on key C3", "2 items - root and range set to this key" },
        { "two bwf are no audio files", { "/s/a.bwf", "/s/b.bwf" }, Case::keyC3, false, false, false, true,
          T::addZones, 60, "Place on key C3", "2 items - root and range set to this key" },
        { "map left edge", { "/s/a.wav" }, Case::mapLeft, false, true, true, true, T::addZones, 0, "Place at key C-2",
          "a.wav - added as zones in the map" },
        { "map right edge", { "/s/a.wav" }, Case::mapRight, false, true, true, true, T::addZones, 127,
          "Place at key G8", "a.wav - added as zones in the map" },
        { "left of the key axis", { "/s/a.wav" }, Case::leftOfMapAxis, false, false, true, true, T::replaceInstrument,
          -1, "New instrument", "a.wav - mapped automatically" },
        { "above the grid", { "/s/a.wav" }, Case::aboveMapGrid, false, true, true, true, T::replaceInstrument, -1,
          "Replace the instrument", "a.wav - hold Alt to add instead" },
        { "keyboard margin", { "/s/a.wav" }, Case::keyboardMargin, false, false, false, true, T::replaceInstrument,
          -1, "New instrument", "a.wav - mapped automatically" },
        { "map hidden", { "/s/a.wav" }, Case::mapLeft, false, false, false, true, T::replaceInstrument, -1,
          "New instrument", "a.wav - mapped automatically" },
        { "alt with zones", { "/s/a.wav" }, Case::middle, true, true, false, true, T::addZones, -1,
          "Add as new zones", "a.wav - the current zones stay" },
        { "alt without zones", { "/s/a.wav" }, Case::middle, true, false, false, true, T::replaceInstrument, -1,
          "New instrument", "a.wav - mapped automatically" },
        { "preset with alt", { "/p/Pad.mvxpreset" }, Case::middle, true, true, false, true, T::replaceInstrument, -1,
          "Load preset", "Pad.mvxpreset" },
        { "preset on a key", { "/p/Pad.mvxpreset" }, Case::keyC3, false, true, false, true, T::addZones, 60,
          "Place on key C3", "Pad.mvxpreset - root and range set to this key" },
        { "sf2 reference", { "/x.sf2#2" }, Case::middle, false, false, false, true, T::replaceInstrument, -1,
          "New instrument", "x.sf2#2 - mapped automatically" },
        { "sf2 bare hash is the file", { "/x.sf2#" }, Case::middle, false, false, false, true, T::replaceInstrument,
          -1, "New instrument", "x.sf2 - mapped automatically" },
        { "sf2 letter", { "/x.sf2#a" }, Case::middle, false, false, false, false, T::replaceInstrument, -1,
          "Not a supported file", "Audio files, folders, SFZ, SF2 and Morvessa presets can be dropped." },
        { "relative folder", { "tests" }, Case::middle, false, false, false, false, T::replaceInstrument, -1,
          "Not a supported file", "Audio files, folders, SFZ, SF2 and Morvessa presets can be dropped." },
        { "unusable left out", { "/s/a.txt", "/s/a.wav" }, Case::middle, false, false, false, true,
          T::replaceInstrument, -1, "New instrument", "a.wav - mapped automatically" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DropRig rig;
        if (c.withZones)
        {
            // Loaded zones decide between "New instrument" and "Replace the instrument" and
            // whether Alt has an effect, so the view must have read them before it plans.
            rig.host.publish(test::modelOfZones(2));
            rig.content().refreshNow();
        }
        // A map point gives a key only while the map page is shown: "map hidden" uses the same
        // point as "map left edge" with the sample page in front.
        rig.content().selectUpperPage(c.mapShown ? ui::upperMap : ui::upperSample);
        const auto grid = rig.content().getMapPage().mapView.gridArea();
        juce::Point<int> at;
        switch (c.where)
        {
            case Case::keyC3: at = rig.overKey(60); break;
            case Case::mapLeft: at = rig.onMap(30, 100); break;
            // The grid begins at local x 30, so adding its width minus one gives the last column
            // inside it.
            case Case::mapRight: at = rig.onMap(30 + (int) grid.getWidth() - 1, 100); break;
            case Case::leftOfMapAxis: at = rig.onMap(29, 100); break;
            case Case::aboveMapGrid: at = rig.onMap(200, 3); break;
            // Inside the keyboard's area but beside the keys, so no key is hit.
            case Case::keyboardMargin: at = { ui::kKeys.getX() + 10, ui::kKeys.getY() + 30 }; break;
            case Case::middle: at = { 600, 500 }; break;
        }
        const auto plan = rig.content().planDrop(c.paths, at, c.alt);
        EXPECT_EQ(plan.ok, c.ok);
        EXPECT_EQ(plan.target, c.target);
        EXPECT_EQ(plan.key, c.key);
        EXPECT_EQ(plan.title, c.title);
        EXPECT_EQ(plan.detail, c.detail);
    }
}

TEST(DropPlanning, HighlightsTheKeyTheMapColumnOrTheWholeView)
{
    DropRig rig;
    auto& content = rig.content();
    const auto key = content.planDrop({ "/s/a.wav" }, rig.overKey(60), false).highlight;
    const auto r = content.getKeyboard().keyRect(60) + content.getKeyboard().getPosition().toFloat();
    // Key edges can fall between pixels, so the highlight is rounded outwards, down on the left
    // and up on the right, and covers the whole key.
    EXPECT_EQ(key.getX(), (int) std::floor(r.getX()));
    EXPECT_EQ(key.getRight(), (int) std::ceil(r.getRight()));
    EXPECT_EQ(key.getY(), ui::kKeys.getY() + 10);

    content.selectUpperPage(ui::upperMap);
    const auto column = content.planDrop({ "/s/a.wav" }, rig.onMap(30, 100), false).highlight;
    EXPECT_EQ(column.getX(), rig.onMap(28, 0).x);   // widened by 2 px
    EXPECT_EQ(column.getY(), rig.onMap(0, 4).y);

    // The highlight lies 6 px inside the 1200 by 780 view on each side: 1200 - 12 = 1188 and 780 -
    // 12 = 768.
    EXPECT_EQ(content.planDrop({ "/s/a.wav" }, { 600, 500 }, false).highlight, juce::Rectangle<int>(6, 6, 1188, 768));
}

TEST(Dropping, EachDropIsOneLoad)
{
    DropRig rig;
    rig.host.clear();
    // The text file is left out and both .wav files travel in one call. In the record, the 1 after
    // the list is addZones and the last number is the key; a replacing load shows 0 and -1 in
    // those places.
    rig.content().performDrop({ "/s/a.wav", "/s/notes.txt", "/s/b.wav" }, rig.overKey(60), false);
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/s/a.wav | /s/b.wav], 1, 0, 60)"));
    EXPECT_FALSE(rig.content().getOverlay().active);

    rig.host.clear();
    // The bare # is cut off, so the host gets a plain file path.
    rig.content().performDrop({ "/x.sf2#" }, { 600, 500 }, false);
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/x.sf2], 0, 0, -1)"));

    rig.host.clear();
    // With nothing usable the host gets no command, and the flash puts "Nothing loaded: " before
    // the detail text that planDrop() gives for such files.
    rig.content().performDrop({ "/s/notes.txt" }, { 600, 500 }, false);
    EXPECT_TRUE(rig.host.commands().isEmpty());
    EXPECT_EQ(rig.content().getFlashText(),
              "Nothing loaded: Audio files, folders, SFZ, SF2 and Morvessa presets can be dropped.");
    EXPECT_TRUE(rig.content().isFlashError());
    EXPECT_EQ(rig.content().getStatusText(), rig.content().getFlashText());
}

TEST(Dropping, AnSf2WithSeveralPresetsAsksWhichOne)
{
    DropRig rig;
    for (int i = 0; i < 40; ++i)
        rig.host.sf2Names.add("Preset " + juce::String(i));
    rig.host.clear();
    rig.content().performDrop({ "/a/bank.sf2" }, rig.overKey(60), false);
    // Loading waits for the choice; until then there is only the menu.
    EXPECT_TRUE(rig.host.commands().isEmpty());
    ASSERT_EQ(rig.menus.size(), 1u);
    const auto items = test::itemTexts(rig.menus[0].menu);
    ASSERT_EQ(items.size(), 40);
    // The menu numbers count from 1 and are padded to three digits, while the names made above
    // count from 0.
    EXPECT_EQ(items[0], "001  Preset 0");
    EXPECT_EQ(items[39], "040  Preset 39");

    // a second SF2 drop while the first menu is open: each menu loads from its own file
    rig.content().performDrop({ "/b/other.sf2" }, { 600, 500 }, false);
    ASSERT_EQ(rig.menus.size(), 2u);
    // Item 3 is the preset at index 2, hence #2. The menu also keeps key 60 from its own drop,
    // although the later drop was on no key.
    rig.menus[0].done(3);
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/a/bank.sf2#2], 1, 0, 60)"));
    rig.host.clear();
    // 0 is JUCE's result for a menu closed without a choice, so nothing is loaded.
    rig.menus[1].done(0);
    EXPECT_TRUE(rig.host.commands().isEmpty());

    // one preset: loaded as it is
    rig.host.sf2Names = juce::StringArray("Only");
    rig.content().performDrop({ "/a/one.sf2" }, { 600, 500 }, false);
    // With a single preset no menu opens and no # is added to the path.
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/a/one.sf2], 0, 0, -1)"));
    EXPECT_EQ(rig.menus.size(), 2u);

    // a menu answered after the editor closed does nothing
    rig.content().performDrop({ "/a/bank.sf2" }, { 600, 500 }, false);
    auto late = rig.menus.back().done;
    rig.editor.reset();
    rig.host.clear();
    late(1);
    EXPECT_EQ(rig.host.count("loadFiles"), 0);
}

TEST(Dropping, InternalDragsCarryPathStrings)
{
    juce::Array<juce::var> items { juce::var("/s/a.wav"), juce::var(3), juce::var("/s/b.wav") };
    // Entries that are not strings are skipped, and the others keep their order.
    EXPECT_EQ(ui::pathsOf(juce::var(items)), juce::StringArray("/s/a.wav", "/s/b.wav"));
    // A lone string is not a list and gives no paths; neither does a list without strings.
    EXPECT_TRUE(ui::pathsOf(juce::var("/s/a.wav")).isEmpty());
    EXPECT_TRUE(ui::pathsOf(juce::var(juce::Array<juce::var> { juce::var(1) })).isEmpty());
}

TEST(DropOverlaySnapshot, TheCardFloatsAboveAKey)
{
    DropRig rig;
    auto& content = rig.content();
    content.previewDrop({ "/s/a.wav" }, rig.overKey(60), false);
    ASSERT_TRUE(content.getOverlay().active);
    // The keyboard holds its own mark of the target key besides the overlay, so both have to be
    // cleared when the drag leaves.
    EXPECT_EQ(content.getKeyboard().dropKey, 60);
    const auto image = test::snapshot(content, "drop-overlay-key");

    const auto key = content.getOverlay().highlight;
    // The card's middle lies 54 px above the top of the key highlight. Its fill is sampled at cy -
    // 30 and its title between cy - 27 and cy + 5.
    const int cy = key.getY() - 54;
    // the card's fill just inside its top edge, above the key
    EXPECT_TRUE(test::near(image.getPixelAt(key.getCentreX(), cy - 30), ui::col::panel.brighter(0.06f), 4));
    // the rest is dimmed: darker than the plain background
    EXPECT_LT(image.getPixelAt(600, 500).getBrightness(), ui::col::background.getBrightness());
    // the title is drawn on the card
    EXPECT_GT(test::brightPixels(image, { key.getCentreX() - 80, cy - 27, 160, 32 }, 0.6f), 30);

    content.fileDragExit({});
    EXPECT_FALSE(content.getOverlay().active);
    EXPECT_EQ(content.getKeyboard().dropKey, -1);

    // an unusable drag is framed in the warning colour around the whole view
    content.previewDrop({ "/s/a.txt" }, { 600, 300 }, false);
    const auto warn = test::snapshot(content, "drop-overlay-unusable");
    // The highlight around the whole view starts 6 px from the edge, so y 7 lies on the upper line
    // of the frame.
    EXPECT_TRUE(test::near(warn.getPixelAt(600, 7), ui::col::warn, 40));
}
