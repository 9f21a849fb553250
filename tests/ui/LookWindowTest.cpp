// Menus, tooltips and focus in a real window: these tests need a display (ctest runs them under xvfb-run)
// and skip without one.
#include "support/HelpRecorder.h"
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include "support/XDisplay.h"
#include "support/Snapshot.h"
#include "ui/Look.h"
#include "ui/Widgets/Control.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using test::near;

namespace
{
// Holds a text editor to own the keyboard focus, a control to hover and click, and the tooltip
// window. The look is set on the parent alone, and the children inherit it.
struct Window : juce::Component
{
    Window(Look& look, test::HelpRecorder& help) : control(help, "Cutoff", "Cutoff frequency of the voice filter.")
    {
        setLookAndFeel(&look);
        addAndMakeVisible(editor);
        addAndMakeVisible(control);
        editor.setBounds(20, 20, 200, 24);
        control.setBounds(20, 100, 120, 80);
        setSize(600, 400);
        setOpaque(true);
    }
    // A component must let go of its look before that look is destroyed, and JUCE asserts on a
    // look that is still in use.
    ~Window() override { setLookAndFeel(nullptr); }
    void paint(juce::Graphics& g) override { g.fillAll(col::background); }

    juce::TextEditor editor;
    Control control;
    // Being given a parent makes the tooltip window a child of this component, so its bounds are
    // in local coordinates. It appears after 300 ms of hovering.
    juce::TooltipWindow tips { this, 300 };
};

// The look and the help recorder are declared before the window, so they outlive it even when a
// test ends early.
class LookWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!canShowMenus())
            GTEST_SKIP() << test::kNeedsDisplay;
        test::ignoreXErrors();
        window = std::make_unique<Window>(look, help);
        test::showOnDesktop(*window, { 100, 100 });
    }
    void TearDown() override
    {
        // Open menus go first, because they may still refer to the control and the look. The final
        // pump delivers pending callbacks. This also runs after a skipped SetUp, where window is
        // null and the reset does nothing.
        juce::PopupMenu::dismissAllActiveMenus();
        window.reset();
        test::pumpMessages(50);
    }

    Look look;
    test::HelpRecorder help;
    std::unique_ptr<Window> window;
};
} // namespace

TEST_F(LookWindow, HoverShowsTheHelpAndTheTooltipInTheLook)
{
    auto& control = window->control;
    ASSERT_TRUE(test::moveMouse(control.getScreenBounds().getCentre()));
    // Must stay well above the 300 ms tooltip delay, or the visibility check below would fail.
    test::pumpMessages(900);
    EXPECT_TRUE(help.texts.contains("Cutoff  -  Cutoff frequency of the voice filter."));

    ASSERT_TRUE(window->tips.isVisible());
    // The desktop reports the mouse in screen coordinates, while the tooltip's bounds are relative
    // to the window.
    const auto mouse = window->getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    EXPECT_EQ(window->tips.getBounds(),
              look.getTooltipBounds("Cutoff frequency of the voice filter.", mouse, window->getLocalBounds()));
    const auto image = test::snapshot(window->tips, "window-tooltip");
    EXPECT_TRUE(near(image.getPixelAt(4, image.getHeight() / 2), col::panel.brighter(0.05f)));

    // leaving clears the help strip
    ASSERT_TRUE(test::moveMouse(window->getScreenBounds().getBottomRight() + juce::Point<int>(50, 50)));
    test::pumpMessages(200);
    EXPECT_EQ(help.last(), "");
}

TEST_F(LookWindow, ClickingAControlLeavesTheKeyboardFocusWhereItWas)
{
    window->editor.grabKeyboardFocus();
    test::pumpMessages(100);
    // Without this the later check would mean little: the focus has to be in the editor before the
    // click.
    ASSERT_TRUE(window->editor.hasKeyboardFocus(true));

    // (60, 40) is the centre of the 120 by 80 control.
    test::click(window->control, { 60, 40 });
    test::pumpMessages(100);
    EXPECT_TRUE(window->editor.hasKeyboardFocus(true));
    EXPECT_FALSE(window->control.hasKeyboardFocus(true));
}

TEST_F(LookWindow, MenusOpenWithTheLooksSizesAndColours)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&look);
    menu.addSectionHeader("Cutoff");
    menu.addItem(1, "Enter value...");
    menu.addSeparator();
    menu.addItem(2, "Reset to default");
    // Starts at -1 so that the 0 reported for a menu closed without a choice can be told from a
    // callback that never ran. The callback writes to this local, so the menu has to be dismissed
    // and the messages pumped before the test returns.
    int result = -1;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&window->control), [&](int r) { result = r; });
    test::pumpMessages(300);

    auto* menuWindow = test::shownMenu({ window.get() });
    ASSERT_NE(menuWindow, nullptr);
    // 6 px border above and below a 36 px header, two 24 px items and a 9 px separator
    EXPECT_EQ(menuWindow->getHeight(), 6 + 36 + 24 + 9 + 24 + 6);
    std::vector<int> heights;
    for (auto* item : menuWindow->getChildren())
        heights.push_back(item->getHeight());
    EXPECT_EQ(heights, std::vector<int>({ 36, 24, 9, 24 }));

    const auto image = test::snapshot(*menuWindow, "window-menu");
    // Row 40 lies within the header, which ends at 6 + 36 = 42. Column 0 is the outline, and
    // column 3 is the empty 6 px border inside it.
    EXPECT_TRUE(near(image.getPixelAt(0, 40), col::borderLight, 2));
    EXPECT_TRUE(near(image.getPixelAt(3, 40), col::panel, 2));

    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessages(100);
    EXPECT_EQ(result, 0);
}
