/*
 * Checks the editor's main view: the zone info line, stepping of zones and samples, undo and redo
 * keys, the status strip and the page buttons. State is set on the rig's host, then open() or
 * refreshNow() makes the view read it, and the result is taken from texts, recorded calls or
 * pixels. Opening the editor records calls too, so tests that count them call clear() first. Tests
 * that depend on a message's age create a TestClock and advance it by hand.
 */
#include "support/EditorRig.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "support/TestClock.h"
#include <gtest/gtest.h>

using namespace mvx;
using test::EditorRig;

namespace
{
// The text character is 0, so the view has to recognise a shortcut by key code and modifiers
// alone. JUCE's commandModifier is Ctrl on Windows and Linux and Cmd on macOS.
juce::KeyPress ctrl(int key, bool shift = false)
{
    auto mods = juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0);
    return juce::KeyPress(key, juce::ModifierKeys(mods), 0);
}
} // namespace

TEST(MainView, InfoLineDescribesTheSelectedZone)
{
    auto mono = std::make_shared<InstrumentModel>();
    // 96000 frames at 48000 Hz give the 2.00 s expected below, and one channel gives "mono".
    mono->samples.push_back(test::slotOf(7, "name", 96000, 48000.0, 1));
    auto z = test::zoneOf(1, 7, 0, 127);
    mono->zones.push_back(z);

    // Each variant is a copy, so changes to its slots and zones leave mono as it was.
    auto sliced = std::make_shared<InstrumentModel>(*mono);
    sliced->mode = (int32_t) PlayMode::slice;
    sliced->samples[0] = test::slotOf(7, "loop", 88200, 44100.0, 2);

    auto missing = std::make_shared<InstrumentModel>(*mono);
    // Without audio data the rate, channel and length parts drop out, while the slot's name stays.
    missing->samples[0].data = nullptr;
    // Key 0 is written C-2, so 36 is three octaves up at C1 and 47 is B1. The upper velocity stays
    // 127, hence "vel 64-127".
    missing->zones[0].zone.loKey = 36;
    missing->zones[0].zone.hiKey = 47;
    missing->zones[0].zone.loVel = 64;

    auto orphan = std::make_shared<InstrumentModel>(*mono);
    // The only slot has id 7, so 99 finds none and the name drops out as well.
    orphan->zones[0].sample = 99;

    struct Case
    {
        const char* name;
        ModelPtr model;
        uint32_t selected;
        const char* text;
    };
    const Case cases[] = {
        { "mono 48 kHz", mono, 1, "Zone 1 of 1  /  name  /  C-2-G8  /  vel 1-127  /  48.0 kHz mono  /  2.00 s" },
        { "slice mode", sliced, 1, "Slices  /  loop  /  44.1 kHz stereo  /  2.00 s" },
        { "missing audio", missing, 1, "Zone 1 of 1  /  name  /  C1-B1  /  vel 64-127" },
        { "no slot", orphan, 1, "Zone 1 of 1  /  C-2-G8  /  vel 1-127" },
        { "no zones", std::make_shared<InstrumentModel>(), 0, "No samples loaded" },
        { "no model", nullptr, 0, "No samples loaded" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        rig.host.model = c.model;
        rig.host.selected = c.selected;
        rig.open();
        EXPECT_EQ(rig.content().getZoneInfo(), c.text);
    }
}

// Steps follow the order of the zones and wrap at both ends: with five zones, +1 from 5 gives 1
// and -1 from 1 gives 5.
TEST(MainView, ZoneButtonsWrapAround)
{
    struct Case
    {
        int zones;
        uint32_t selected;
        int direction;
        uint32_t expected;
    };
    const Case cases[] = {
        { 5, 5, +1, 1 }, { 5, 1, -1, 5 }, { 5, 3, +1, 4 }, { 1, 1, +1, 1 }, { 1, 1, -1, 1 },
        { 5, 42, +1, 2 },   // an unknown selection steps from the first zone
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.zones) + " zones, from " + juce::String(c.selected));
        EditorRig rig;
        rig.host.model = test::modelOfZones(c.zones);
        rig.host.selected = c.selected;
        rig.open();
        rig.host.selected = c.selected;   // the refresh may have moved an unknown selection
        // Drops the calls made by opening, so the counts below belong to stepZone() alone.
        rig.host.clear();
        rig.content().stepZone(c.direction);
        EXPECT_EQ(rig.host.selected, c.expected);
        // A single zone steps to itself and still sends one selectZone.
        EXPECT_EQ(rig.host.count("selectZone"), 1);
        // and the result shows at once
        EXPECT_GE(rig.host.count("getSelectedZone"), 2);
    }

    EditorRig empty;
    empty.open();
    empty.host.clear();
    // With no zone to go to, no selection may be sent.
    empty.content().stepZone(+1);
    EXPECT_EQ(empty.host.count("selectZone"), 0);
}

TEST(MainView, UndoAndRedoKeys)
{
    struct Case
    {
        const char* name;
        juce::KeyPress key;
        bool handled;
        const char* command;
    };
    // Both cases of the letter count, and Shift turns undo into redo. Plain Z and Ctrl+F must
    // return false, which in JUCE lets the key travel on to other handlers.
    const Case cases[] = {
        { "Ctrl+Z", ctrl('z'), true, "undo" },
        { "Ctrl+Z upper", ctrl('Z'), true, "undo" },
        { "Shift+Ctrl+Z", ctrl('Z', true), true, "redo" },
        { "Ctrl+Y", ctrl('y'), true, "redo" },
        { "plain Z", juce::KeyPress('z'), false, nullptr },
        { "Ctrl+F", ctrl('f'), false, nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        rig.open();
        // an edit still open somewhere in the editor (a drag) is closed before the command
        int token = 0;
        // The address of token identifies the edit. The callback leaves endCompoundEdit in the
        // host's record, which makes the closing visible to the test.
        ui::OpenEdits::opened(&token, &rig.content().getKeyboard(), [&rig] { rig.host.endCompoundEdit(); });
        rig.host.clear();
        EXPECT_EQ(rig.frame().keyPressed(c.key), c.handled);
        const auto commands = rig.host.commands();
        // Withdrawn before the continue below, because the entry refers to token and rig, which
        // both end with this pass. The commands were copied first, so withdrawing cannot change
        // them.
        ui::OpenEdits::closed(&token);
        if (c.command == nullptr)
        {
            // A key that is not handled must leave the open edit alone too, so not even
            // endCompoundEdit may appear.
            EXPECT_TRUE(commands.isEmpty()) << commands.joinIntoString(", ");
            continue;
        }
        // The comparison is exact: the edit closes first, then one command follows, and nothing
        // else.
        EXPECT_EQ(commands, juce::StringArray("endCompoundEdit", c.command));
        // a refresh follows the command
        const int at = rig.host.calls.indexOf(c.command);
        // The search starts at the command, so earlier reads of the version do not count. A
        // missing read gives -1 and fails.
        EXPECT_GT(rig.host.calls.indexOf("getModelVersion", false, at), at);
    }
}

// Shows which text wins when several are present: hover help covers a message, a flash covers an
// error, and the idle text returns once both have expired.
TEST(MainView, StatusPrecedenceAndAges)
{
    test::TestClock clock;
    EditorRig rig;
    rig.open();
    auto& content = rig.content();
    const juce::String idle = "Drop samples anywhere to start. Point at any control to see what it does.";
    EXPECT_EQ(content.getStatusText(), idle);

    rig.host.message = { "Loaded 3 samples.", false, 1 };
    content.refreshNow();
    EXPECT_EQ(content.getStatusText(), "Loaded 3 samples.");
    content.showHelp("Gain  -  Level of the zone.");
    EXPECT_EQ(content.getStatusText(), "Gain  -  Level of the zone.");
    EXPECT_FALSE(content.isStatusError());
    content.showHelp({});
    // The message went on ageing under the help text. It is still there at 14999 ms and gone at
    // exactly 15000 ms.
    clock.advance(14999);
    EXPECT_EQ(content.getStatusText(), "Loaded 3 samples.");
    clock.advance(1);
    EXPECT_EQ(content.getStatusText(), idle);

    rig.host.message = { "Could not read x.wav.", true, 2 };
    content.refreshNow();
    // An error outlives a plain message: 39999 ms is well past the 15000 ms limit and it still
    // shows.
    clock.advance(39999);
    EXPECT_TRUE(content.isStatusError());
    content.flash("Saved \"Pad 1\".", false);
    EXPECT_EQ(content.getStatusText(), "Saved \"Pad 1\".");
    EXPECT_FALSE(content.isStatusError());
    // The error is now 40000 ms old and the flash 1 ms. The flash has its own age and stays.
    clock.advance(1);
    EXPECT_EQ(content.getStatusText(), "Saved \"Pad 1\".");
    // The flash reaches 15001 ms and the error 55000 ms, so neither hides the idle text any
    // longer.
    clock.advance(15000);
    EXPECT_EQ(content.getStatusText(), idle);
    EXPECT_FALSE(content.isStatusError());

    rig.host.loadState = { true, 0.5f, "Loading x.wav" };
    content.refreshNow();
    EXPECT_EQ(content.getStatusText(), "Loading x.wav");
}

TEST(StatusStrip, DotColourAndBarAsDrawn)
{
    struct Case
    {
        const char* name;
        UiHost::StatusMessage message;
        const char* help;
        uint32_t ageMs;
        bool dot;
        juce::Colour dotColour;
    };
    const Case cases[] = {
        { "plain message", { "Loaded.", false, 1 }, "", 0, true, ui::col::output },
        { "error message", { "Could not read.", true, 1 }, "", 0, true, ui::col::warn },
        { "expired message: the default text has no dot", { "Loaded.", false, 1 }, "", 15000, false, {} },
        { "hover help has no dot", { "Loaded.", false, 1 }, "Gain  -  Level.", 0, false, {} },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TestClock clock;
        EditorRig rig;
        rig.host.message = c.message;   // a serial above 0 before the editor opens shows as new
        rig.open();
        EXPECT_EQ(rig.content().getStatusText(), c.message.text);
        // Opening has already shown the message, so 15000 ms here is the full life of a plain one.
        clock.advance(c.ageMs);
        rig.content().showHelp(c.help);
        const auto image = rig.content().createComponentSnapshot(ui::kStatusStrip, true, 1.0f);
        // The image begins at the strip's top edge, so y 760 in the view becomes row 18 in the
        // image.
        const auto dot = image.getPixelAt(23, 760 - 742);
        if (c.dot)
            EXPECT_TRUE(test::near(dot, c.dotColour, 12)) << dot.toDisplayString(true);
        else
            EXPECT_LT(dot.getBrightness(), 0.2f);
    }

    struct Bar
    {
        float progress;
        bool fullEnd, anyFill;
    };
    // Progress outside 0 to 1 is clamped: 1.3 fills the bar up to its right end at x 886, -0.2
    // leaves even the left end at x 746 empty, and 0.5 reaches the left point but not the right
    // one.
    for (auto& b : { Bar { 1.3f, true, true }, Bar { -0.2f, false, false }, Bar { 0.5f, false, true } })
    {
        SCOPED_TRACE(b.progress);
        EditorRig rig;
        rig.host.loadState = { true, b.progress, "Loading a.wav" };
        rig.open();
        const auto image = rig.content().createComponentSnapshot(ui::kStatusStrip, true, 1.0f);
        test::writePng(image, "status-progress");
        EXPECT_EQ(test::near(image.getPixelAt(886, 18), ui::col::sample, 20), b.fullEnd);
        EXPECT_EQ(test::near(image.getPixelAt(746, 18), ui::col::sample, 20), b.anyFill);
    }
}

TEST(MainView, PagesButtonsAndTheInfoLinePlace)
{
    EditorRig rig;
    rig.open();
    auto& content = rig.content();
    content.selectUpperPage(ui::upperMap);
    EXPECT_FALSE(content.zoomInButton.isVisible());
    EXPECT_FALSE(content.zoomOutButton.isVisible());
    EXPECT_FALSE(content.zoomAllButton.isVisible());
    EXPECT_TRUE(content.prevZoneButton.isVisible());
    EXPECT_TRUE(content.nextZoneButton.isVisible());
    EXPECT_TRUE(content.getMapPage().isVisible());
    content.selectUpperPage(ui::upperSample);
    EXPECT_TRUE(content.zoomAllButton.isVisible());
    EXPECT_FALSE(content.getMapPage().isVisible());
    content.selectLowerPage(ui::lowerMod);
    EXPECT_EQ(content.getPageHint(), "Route any source to any target.");

    // without a library: no sample buttons and the info line moves left to x = 200
    EditorRig bare(false);
    bare.open();
    // Without a library the button object still exists but is not added to the view, so the test
    // looks for a null parent rather than at visibility.
    EXPECT_EQ(bare.content().prevSampleButton.getParentComponent(), nullptr);
    EXPECT_EQ(rig.content().prevSampleButton.getParentComponent(), &rig.content());
    const auto withLibrary = test::snapshot(rig.content(), "main-view");
    const auto without = test::snapshot(bare.content(), "main-view-no-library");
    // Pixels brighter than 0.45 count as text. The line starts at x 200 without the library and at
    // x 294 with it, and the short text of the bare view ends before 294.
    EXPECT_GT(test::brightPixels(without, { 200, 70, 40, 20 }, 0.45f), 5);
    EXPECT_EQ(test::brightPixels(without, { 294, 70, 100, 20 }, 0.45f), 0);
    EXPECT_GT(test::brightPixels(withLibrary, { 294, 70, 40, 20 }, 0.45f), 5);

    // missing samples show LOCATE... and the count while nothing loads
    bare.host.missingSamples = 3;
    bare.content().refreshNow();
    EXPECT_TRUE(bare.content().locateButton.isVisible());
    bare.host.loadState = { true, 0.2f, "Searching" };
    // The three samples are still missing here; only the running load hides the button.
    bare.content().refreshNow();
    EXPECT_FALSE(bare.content().locateButton.isVisible());
}

TEST(MainView, SampleButtonsStepTheZonesSample)
{
    struct Case
    {
        const char* name;
        bool slice;
        uint32_t selected;
        // Ids of the zones the library agrees to step. An empty list leaves the button disabled.
        std::vector<unsigned> steppable;
        bool enabled;
        const char* command;
    };
    const Case cases[] = {
        { "classic: the selected zone", false, 2, { 2 }, true, "stepSample(2, 1)" },
        { "slice mode: the first zone", true, 2, { 1 }, true, "stepSample(1, 1)" },
        { "a sample that cannot be stepped", false, 2, {}, false, nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        auto m = std::make_shared<InstrumentModel>(*test::modelOfZones(3));
        m->mode = (int32_t) (c.slice ? PlayMode::slice : PlayMode::classic);
        rig.host.model = m;
        rig.host.selected = c.selected;
        rig.library.steppable = c.steppable;
        rig.open();
        EXPECT_EQ(rig.content().nextSampleButton.isEnabled(), c.enabled);
        rig.library.clear();
        rig.content().stepSample(+1);
        // stepSample() is called directly, past the button, so it has to refuse a zone that cannot
        // be stepped by itself.
        EXPECT_EQ(rig.library.count("stepSample"), c.command != nullptr ? 1 : 0);
        if (c.command != nullptr)
        {
            EXPECT_TRUE(rig.library.calls.contains(c.command)) << rig.library.calls.joinIntoString(", ");
        }
    }

    // an unknown selection outside slice mode steps nothing
    EditorRig rig;
    rig.host.model = test::modelOfZones(2);
    rig.open();
    // Set after open(), since a refresh may move an unknown selection. The library would accept
    // zone 9, so it is the view that must stop the step, finding no such zone among the two.
    rig.host.selected = 9;
    rig.library.steppable = { 1, 2, 9 };
    rig.library.clear();
    rig.content().stepSample(0);
    EXPECT_EQ(rig.library.count("stepSample"), 0);
}
