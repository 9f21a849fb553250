/*
 * Runs the sample browser inside a complete editor on the real desktop, because keyboard focus,
 * the system's popup menu and tooltips need a native window. A test sets library.browserOpen
 * before rig.open() so that the panel is there from the start, then puts the editor on the
 * desktop. Results that arrive through the message queue are pumped or waited for before they are
 * checked.
 */
#include "support/EditorRig.h"
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include "support/TestClock.h"
#include "support/XDisplay.h"
#include <gtest/gtest.h>

using namespace mvx;

TEST(BrowserPanelOnScreen, SearchFocusReturnAndClosing)
{
    MVX_REQUIRE_DISPLAY();
    // The clock is not advanced in this test, so the search below can come only from Return and
    // not from the typing pause.
    test::TestClock clock;
    test::EditorRig rig;
    rig.library.browserOpen = true;
    auto list = std::make_shared<LibraryHost::List>();
    list->folder = "/lib";
    rig.library.list = list;
    auto& editor = rig.open();
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    ASSERT_TRUE(editor.isShowing());
    auto& panel = *rig.frame().getBrowser();
    auto& field = panel.searchBox.editor;

    // Ctrl+F: into the field with its text selected
    field.setText("old", false);
    EXPECT_TRUE(rig.frame().keyPressed(juce::KeyPress('f', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE(field.hasKeyboardFocus(false));
    EXPECT_EQ(field.getHighlightedText(), "old");

    // typing and Return: searched at once, the arrows now belong to the list
    field.setText("kick", true);
    // The field reports its new text by a posted message, so the pump lets the panel learn of it
    // before Return is pressed.
    test::pumpMessages(30);
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    test::pumpMessages(30);
    EXPECT_TRUE(rig.library.calls.contains("setSearch(kick)"));
    EXPECT_TRUE(panel.fileList.hasKeyboardFocus(false));
    EXPECT_TRUE(panel.fileList.focused);

    // Escape in the field clears the search
    panel.focusSearch();
    EXPECT_TRUE(field.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    test::pumpMessages(30);
    EXPECT_TRUE(field.isEmpty());
    EXPECT_TRUE(rig.library.calls.contains("setSearch()"));

    panel.focusSearch();
    // Closing the browser while the field has the focus must take the focus away; true in the
    // check below also covers the components inside the panel.
    rig.frame().setBrowserOpen(false);
    EXPECT_FALSE(panel.hasKeyboardFocus(true));
    editor.removeFromDesktop();
}

TEST(BrowserPanelOnScreen, ARealRowMenuOutlivesThePanel)
{
    MVX_REQUIRE_DISPLAY();
    test::EditorRig rig;
    rig.library.browserOpen = true;
    auto list = std::make_shared<LibraryHost::List>();
    list->folder = "/lib";
    LibraryHost::Entry e;
    e.path = "/lib/a.wav";
    e.name = "a";
    list->entries.push_back(e);
    rig.library.list = list;
    auto& editor = rig.open();
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    auto* panel = rig.frame().getBrowser();
    ASSERT_NE(panel, nullptr);
    // Forced, so that row 0 is in the panel for showRowMenu(0) whatever version the list has.
    panel->refreshList(true);

    // the system's menu, not the rig's recorder
    panel->presentMenu = [](juce::PopupMenu m, juce::PopupMenu::Options o, std::function<void(int)> done) {
        // done goes to JUCE with the menu and is called when the menu closes, here after the panel
        // has been destroyed.
        m.showMenuAsync(o, std::move(done));
    };
    panel->showRowMenu(0);
    test::pumpMessages(50);
    EXPECT_TRUE(juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0) << "the menu is open";

    // the up and down arrows typed in the search field move the list and are used
    EXPECT_TRUE(panel->keyPressed(juce::KeyPress(juce::KeyPress::downKey), &panel->searchBox.editor));
    // A letter is reported as not used, so it stays with the field as typed text.
    EXPECT_FALSE(panel->keyPressed(juce::KeyPress('a'), &panel->searchBox.editor));

    rig.editor.reset();   // the panel goes while its menu is open
    // Both records are emptied once the panel is gone, so what they hold at the end can come only
    // from the menu's late answer. Dismissing the menu and pumping delivers that answer, which
    // must reach neither the host nor the library.
    rig.host.clear();
    rig.library.clear();
    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessages(50);
    EXPECT_TRUE(rig.host.commands().isEmpty()) << rig.host.commands().joinIntoString(", ");
    EXPECT_TRUE(rig.library.calls.isEmpty()) << rig.library.calls.joinIntoString(", ");
}

TEST(BrowserPanelOnScreen, TheSearchBoxGivesItsHelpOverItsTextAsOverItsMagnifier)
{
    MVX_REQUIRE_DISPLAY();
    test::EditorRig rig;
    rig.library.browserOpen = true;
    auto& editor = rig.open();
    test::showOnDesktop(editor, { 50, 50 });
    auto& content = rig.content();
    auto& box = rig.frame().getBrowser()->searchBox;
    const juce::String help = "Search  -  Searches all files below the current folder; type two letters or more. "
                              "Ctrl+F jumps here, Escape clears.";
    // A point 40 px beyond the editor's bottom right corner, where no part of the editor is under
    // the mouse.
    const auto away = editor.getScreenBounds().getBottomRight() + juce::Point<int>(40, 40);
    struct Case
    {
        const char* name;
        juce::Point<int> at;
    };
    // x 14 is left of the text field, which starts at x 26 in the box, so the first case hits the
    // box itself and the second the editor inside it.
    const Case cases[] = { { "the magnifier", box.localPointToGlobal(juce::Point<int>(14, box.getHeight() / 2)) },
                           { "the text area", box.editor.getScreenBounds().getCentre() } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::moveMouse(away));
        // The old help must be gone first, or the second case would pass on the text left by the
        // first.
        ASSERT_TRUE(test::waitOnScreen([&] { return content.getStatusText() != help; }));
        ASSERT_TRUE(test::moveMouse(c.at));
        EXPECT_TRUE(test::waitOnScreen([&] { return content.getStatusText() == help; })) << content.getStatusText();
        EXPECT_TRUE(test::waitOnScreen([&] { return rig.frame().getTooltipWindow().isVisible(); })) << "no tooltip";
    }
    // off the box from its text area: the help goes with the mouse
    ASSERT_TRUE(test::moveMouse(away));
    EXPECT_TRUE(test::waitOnScreen([&] { return content.getStatusText() != help; }));
    editor.removeFromDesktop();
}
