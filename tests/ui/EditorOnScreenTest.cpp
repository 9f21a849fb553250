/*
 * Puts the editor in a real desktop window to check what needs one: where the keyboard focus goes,
 * what gets painted, and when hover help and the tooltip appear. Paints and timers run from the
 * message loop, so the tests that depend on them pump messages between an action and its check.
 */
#include "support/EditorRig.h"
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include <gtest/gtest.h>

using namespace mvx;

TEST(EditorOnScreen, CtrlFFocusesTheOpenBrowserAndClosingGivesTheFocusBack)
{
    MVX_REQUIRE_DISPLAY();
    test::EditorRig rig;
    rig.library.browserOpen = true;
    auto& editor = rig.open();
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    ASSERT_TRUE(editor.isShowing());

    auto* browser = rig.frame().getBrowser();
    ASSERT_NE(browser, nullptr);
    const auto ctrlF = juce::KeyPress('f', juce::ModifierKeys::commandModifier, 0);
    // The key goes straight to the frame's handler, so this covers the frame's answer and not the
    // delivery by the window system. The focus check includes children, since the focus may sit on
    // a component inside the browser.
    EXPECT_TRUE(rig.frame().keyPressed(ctrlF));
    EXPECT_TRUE(browser->hasKeyboardFocus(true));

    rig.frame().setBrowserOpen(false);
    EXPECT_FALSE(browser->hasKeyboardFocus(true));
    EXPECT_FALSE(rig.frame().keyPressed(ctrlF));   // closed: the main view ignores it
    editor.removeFromDesktop();
}

TEST(EditorOnScreen, AnIdleRefreshRepaintsNothing)
{
    MVX_REQUIRE_DISPLAY();
    // a transparent layer over the whole main view that counts how often it is painted
    struct PaintProbe : juce::Component
    {
        int paints = 0;
        PaintProbe() { setInterceptsMouseClicks(false, false); }
        void paint(juce::Graphics&) override { ++paints; }
    };
    test::EditorRig rig;
    rig.host.model = test::modelOfZones(3);
    rig.host.selected = 1;
    auto& editor = rig.open();
    // Declared after the rig, so it is destroyed first and leaves its parent while that still
    // exists.
    PaintProbe probe;
    // Added last, it lies on top; being transparent, it is painted again whenever something
    // beneath it is.
    rig.content().addAndMakeVisible(probe);
    probe.setBounds(rig.content().getLocalBounds());
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    test::pumpMessages(300);

    // The paints from showing the window came during the pump above and must not count.
    probe.paints = 0;
    for (int i = 0; i < 5; ++i)
        rig.content().refreshNow();
    test::pumpMessages(200);
    EXPECT_EQ(probe.paints, 0);

    // a new message does repaint (the strip)
    rig.host.message = { "Loaded.", false, 1 };
    rig.content().refreshNow();
    test::pumpMessages(200);
    EXPECT_GT(probe.paints, 0);
    editor.removeFromDesktop();
}

TEST(EditorOnScreen, HoverHelpAtOnceAndTheTooltipAfter900Ms)
{
    MVX_REQUIRE_DISPLAY();
    test::EditorRig rig;
    auto& editor = rig.open();
    test::showOnDesktop(editor, { 50, 50 });

    auto& save = rig.content().header.saveButton;
    ASSERT_TRUE(test::moveMouse(save.getScreenBounds().getCentre()));
    test::pumpMessages(500);
    EXPECT_EQ(rig.content().getStatusText(), "Save  -  Saves your own preset; the samples stay where they are.");
    EXPECT_FALSE(rig.frame().getTooltipWindow().isVisible());
    // The pointer has now rested for about 1400 ms, past the 900 ms delay; at 500 ms only the
    // status text had changed.
    test::pumpMessages(900);
    EXPECT_TRUE(rig.frame().getTooltipWindow().isVisible());

    ASSERT_TRUE(test::moveMouse(editor.getScreenBounds().getBottomRight() + juce::Point<int>(50, 50)));
    test::pumpMessages(200);
    EXPECT_EQ(rig.content().getStatusText(), "Drop samples anywhere to start. Point at any control to see what it does.");
    editor.removeFromDesktop();
}
