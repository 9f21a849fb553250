#include "support/EditorRig.h"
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
    EXPECT_TRUE(rig.frame().keyPressed(ctrlF));
    EXPECT_TRUE(browser->hasKeyboardFocus(true));

    rig.frame().setBrowserOpen(false);
    EXPECT_FALSE(browser->hasKeyboardFocus(true));
    EXPECT_FALSE(rig.frame().keyPressed(ctrlF));   // closed: the main view ignores it
    editor.removeFromDesktop();
}
