/*
 * Exercises the map page, which combines the zone map, the zone list and the buttons that act on
 * zones. Most tests use a bare page with a fake host: setModel passes the model and selection down
 * to both views and decides which buttons are enabled, and clicks come back as commands recorded
 * by the host. The last test opens a whole editor, where a refresh supplies the model and
 * selection to the page and the keyboard.
 */
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/Snapshot.h"
#include "ui/MapPage.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;

namespace
{
// Works on a copy, because the model passed in is shared with other cases that must keep their own
// mode.
ModelPtr sliced(ModelPtr m)
{
    auto copy = std::make_shared<InstrumentModel>(*m);
    copy->mode = (int32_t) PlayMode::slice;
    return copy;
}

// The page is built from the host and the help recorder, so both are declared before it and
// destroyed after it.
class MapPageTest : public ::testing::Test
{
protected:
    void SetUp() override { page.setSize(1176, 240); }

    test::FakeUiHost host;
    test::HelpRecorder help;
    MapPage page { host, help };
};
} // namespace

TEST_F(MapPageTest, LayoutInTheEditorAndWhenNarrow)
{
    // With 8 px at each side, 1176 leaves 1160. The right column takes 300 and a gap of 8, which
    // leaves 852 for the map. The three small buttons share the column with two 6 px gaps: (300 -
    // 12) / 3 = 96.
    EXPECT_EQ(page.mapView.getBounds(), juce::Rectangle<int>(8, 2, 852, 222));
    EXPECT_EQ(page.autoMapButton.getBounds(), juce::Rectangle<int>(868, 2, 300, 28));
    EXPECT_EQ(page.addButton.getBounds(), juce::Rectangle<int>(868, 36, 96, 28));
    EXPECT_EQ(page.duplicateButton.getBounds(), juce::Rectangle<int>(970, 36, 96, 28));
    EXPECT_EQ(page.deleteButton.getBounds(), juce::Rectangle<int>(1072, 36, 96, 28));
    EXPECT_EQ(page.zoneList.getBounds(), juce::Rectangle<int>(868, 72, 300, 152));

    // narrower than 316: the whole area goes to the right column
    page.setSize(250, 240);
    EXPECT_EQ(page.mapView.getWidth(), 0);
    EXPECT_EQ(page.autoMapButton.getBounds(), juce::Rectangle<int>(8, 2, 234, 28));
    EXPECT_EQ(page.zoneList.getBounds(), juce::Rectangle<int>(8, 72, 234, 152));
    const int b = (234 - 12) / 3;
    EXPECT_EQ(page.addButton.getBounds(), juce::Rectangle<int>(8, 36, b, 28));
    // The last button takes what remains after the other two, so rounding in the division can't
    // leave a gap at the right edge. Here 234 - 2 * 80 = 74, the same as b.
    EXPECT_EQ(page.deleteButton.getBounds(), juce::Rectangle<int>(8 + 2 * (b + 6), 36, 234 - 2 * (b + 6), 28));

    // The side margins alone need 16 px, so without clamping a width of 10 would give 10 - 16 =
    // -6.
    page.setSize(10, 10);   // nothing negative
    for (auto* c : page.getChildren())
        EXPECT_GE(juce::jmin(c->getWidth(), c->getHeight()), 0) << c->getTitle();

    // children in order, "AUTO MAP" lit in the sample accent
    ASSERT_EQ(page.getNumChildComponents(), 6);
    EXPECT_EQ(page.getChildComponent(0), &page.mapView);
    EXPECT_EQ(page.getChildComponent(1), &page.zoneList);
    EXPECT_EQ(page.getChildComponent(5), &page.deleteButton);
    EXPECT_TRUE(page.autoMapButton.lit);
    EXPECT_EQ(page.duplicateButton.accent, col::sample);
}

TEST_F(MapPageTest, ButtonsAreEnabledWhenTheyCanAct)
{
    const auto three = test::modelOfZones(3);
    struct Case
    {
        const char* name;
        ModelPtr model;
        uint32_t selected;
        // The selection the page holds after setModel. An id that is not in the model becomes 0,
        // which means no selection.
        uint32_t kept;
        bool autoMap, duplicate, remove;
    };
    // Auto map needs at least one zone, while duplicate and delete need a valid selection. Slice
    // mode blocks duplicating but still allows deleting.
    const Case cases[] = {
        { "no model", nullptr, 2, 0, false, false, false },
        { "no zones", std::make_shared<InstrumentModel>(), 2, 0, false, false, false },
        { "a selected zone", three, 2, 2, true, true, true },
        { "no selection", three, 0, 0, true, false, false },
        { "a stale id", three, 42, 0, true, false, false },
        { "slice mode", sliced(three), 2, 2, true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One page serves all cases in turn, so each call must fully replace the model, selection
        // and button states left by the case before.
        page.setModel(c.model, c.selected);
        EXPECT_EQ(page.selectedZone, c.kept);
        EXPECT_EQ(page.mapView.selectedZone, c.kept);
        EXPECT_EQ(page.zoneList.selectedZone, c.kept);
        EXPECT_EQ(page.mapView.model, c.model);
        EXPECT_EQ(page.zoneList.model, c.model);
        EXPECT_EQ(page.autoMapButton.isEnabled(), c.autoMap);
        EXPECT_EQ(page.duplicateButton.isEnabled(), c.duplicate);
        EXPECT_EQ(page.deleteButton.isEnabled(), c.remove);
        EXPECT_TRUE(page.addButton.isEnabled());
    }
}

TEST_F(MapPageTest, ClicksGoToTheProcessor)
{
    int adds = 0;
    page.onAdd = [&] { ++adds; };
    page.setModel(test::modelOfZones(3), 2);
    // Drops whatever was recorded while the model was being set, so that the list below holds
    // commands from clicks alone.
    host.clear();

    // Calling onClick directly bypasses the button's enabled state, so the handlers' own guards
    // are tested too.
    page.autoMapButton.onClick();
    page.addButton.onClick();
    host.nextZoneId = 77;
    page.duplicateButton.onClick();   // the copy becomes the selection
    // Still removes zone 2 and not 77: selecting goes through the host, and the page keeps its old
    // selection until setModel is called again.
    page.deleteButton.onClick();
    EXPECT_EQ(host.commands(), juce::StringArray({ "autoMapAll", "duplicateZone(2)", "selectZone(77)", "removeZone(2)" }));
    EXPECT_EQ(adds, 1);

    // a copy that could not be made selects nothing; without a selection nothing is sent
    host.clear();
    // With 0 as the id of the copy, the duplicate request is still sent but no selectZone follows.
    host.nextZoneId = 0;
    page.duplicateButton.onClick();
    // Zone 9 does not exist, so the selection becomes 0 and the next two clicks must send nothing.
    page.setModel(test::modelOfZones(3), 9);
    page.duplicateButton.onClick();
    page.deleteButton.onClick();
    // The add handler has to cope with an empty callback, since calling an empty std::function
    // throws.
    page.onAdd = nullptr;
    page.addButton.onClick();
    EXPECT_EQ(host.commands(), juce::StringArray({ "duplicateZone(2)" }));
}

// In the editor the refresh feeds the page and the keyboard, "ADD..." opens the chooser for new zones.
TEST(MapPageInEditor, RefreshFeedsTheViewsAndAddOpensTheChooser)
{
    test::EditorRig rig;
    // The state is set before the editor opens, so the views must already show it without an
    // explicit refresh.
    rig.host.model = test::modelOfZones(4);
    rig.host.selected = 3;
    // Bit n of notesLow stands for key n, so this marks key 45 as sounding. The constant must be
    // 64 bits wide for a shift by 45.
    rig.host.engineStatus.notesLow = 1ull << 45;
    rig.open();
    auto& content = rig.content();
    auto& page = content.getMapPage();
    EXPECT_EQ(page.getBounds(), kUpperPage);
    EXPECT_EQ(page.mapView.model, rig.host.model);
    EXPECT_EQ(page.zoneList.selectedZone, 3u);
    EXPECT_EQ(content.getKeyboard().model, rig.host.model);
    EXPECT_EQ(content.getKeyboard().selectedZone, 3u);
    EXPECT_TRUE(content.getKeyboard().soundingKeys.has(45));

    // a removed selection falls back to the first zone everywhere
    auto fewer = std::make_shared<InstrumentModel>(*rig.host.model);
    // Index 2 is the third zone, the selected one with id 3. The erase is done on a copy, so the
    // views' current model stays unchanged until the new one is published.
    fewer->zones.erase(fewer->zones.begin() + 2);
    rig.host.publish(fewer);
    content.refreshNow();
    EXPECT_EQ(page.selectedZone, 1u);
    EXPECT_EQ(content.getKeyboard().selectedZone, 1u);
    EXPECT_EQ(page.mapView.model, fewer);

    rig.host.clear();
    page.addButton.onClick();
    // Stops the test here if no chooser was opened, since the next line reads the first entry.
    ASSERT_EQ(rig.choosers.size(), 1u);
    // Answers the chooser with one path, as if the user had picked that file; only then is the
    // load command sent.
    rig.choosers[0].done({ "/samples/new.wav" });
    EXPECT_EQ(rig.host.commands(), juce::StringArray({ "loadFiles([/samples/new.wav], 1, 0, -1)" }));

    content.selectUpperPage(upperMap);
    EXPECT_TRUE(page.isVisible());
    const auto image = test::snapshot(content, "content-map-page");
    // the map page's panels in place of the waveform
    EXPECT_TRUE(test::near(image.getPixelAt(kUpperPage.getX() + 400, kUpperPage.getY() + 200), col::panelDeep, 6));
}
