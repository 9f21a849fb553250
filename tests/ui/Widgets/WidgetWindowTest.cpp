// Parameter widgets in a real window (ctest runs these under xvfb-run; without a display they skip):
// their menus open on the clicks a person makes, and a typed value commits when the focus moves on.
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include "support/XDisplay.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
// Holds a knob, a choice and a plain text editor. The editor has no parameter: it is there to take
// the keyboard focus away from the others.
struct Window : juce::Component
{
    Window(juce::AudioProcessorValueTreeState& tree, HelpRecorder& help)
        : knob(tree, help, "glide", "GLIDE", col::pitch), choice(tree, help, "mx1Src", col::mod)
    {
        setLookAndFeel(&look);
        addAndMakeVisible(knob);
        addAndMakeVisible(choice);
        addAndMakeVisible(other);
        knob.setBounds(20, 20, 60, 80);
        choice.setBounds(120, 20, 120, 22);
        other.setBounds(120, 80, 120, 24);
        setSize(400, 300);
    }
    // The Component base is destroyed after the look member, so it has to let go of the look
    // first.
    ~Window() override { setLookAndFeel(nullptr); }
    void paint(juce::Graphics& g) override { g.fillAll(col::background); }

    // Declared ahead of the widgets, so it is destroyed after them.
    Look look;
    Knob knob;
    Choice choice;
    juce::TextEditor other;
};

class WidgetWindow : public WidgetTest
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp early with window still null. TearDown runs all the same and has
        // to work without it.
        if (!canShowMenus())
            GTEST_SKIP() << kNeedsDisplay;
        ignoreXErrors();
        window = std::make_unique<Window>(tree(), help);
        showOnDesktop(*window, { 100, 100 });
    }
    void TearDown() override
    {
        // Menus are closed and their messages handled while the widgets they belong to still
        // exist. Only then does the window go.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        window.reset();
        WidgetTest::TearDown();
    }

    // Counts the entries of the open menu, or gives -1 if there is none, and closes it again.
    // Menus open and close through messages, so it pumps before looking and again after
    // dismissing, or the next click would meet the old menu.
    int menuItems()
    {
        pumpMessages(300);
        auto* menu = shownMenu({ window.get() });
        const int n = menu != nullptr ? menu->getNumChildComponents() : -1;
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(150);
        return n;
    }

    std::unique_ptr<Window> window;
};
} // namespace

TEST_F(WidgetWindow, RightClickOpensTheParameterMenuAndAnyClickTheChoices)
{
    click(window->knob, { 30, 30 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(menuItems(), 3);   // the name, "Enter value..." and "Reset to default"
    EXPECT_EQ(value("glide"), 0.0f);

    click(window->choice, { 30, 10 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(menuItems(), 12);
    click(window->choice, { 30, 10 });
    EXPECT_EQ(menuItems(), 12);

    // Without a menu the count is -1. None of these clicks may have left an undo step.
    click(window->knob, { 30, 30 });   // a left click opens nothing
    EXPECT_EQ(menuItems(), -1);
    EXPECT_EQ(undoSteps(), 0u);
}

TEST_F(WidgetWindow, ATypedValueCommitsWhenTheFocusMovesOn)
{
    // Acts as if the first menu entry had been picked, which opens the value editor. The pumping
    // lets it receive the focus.
    window->knob.contextMenuResult(1);
    pumpMessages(100);
    auto* editor = window->knob.valueEditor.get();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    editor->setText("700");

    // No Return is pressed: clicking the other editor takes the focus away, and that alone has to
    // commit 700 as a single undo step.
    click(window->other, { 20, 10 });
    pumpMessages(100);
    EXPECT_TRUE(window->other.hasKeyboardFocus(false));
    EXPECT_FALSE(editor->isVisible());
    EXPECT_NEAR(value("glide"), 700.0f, 0.01f);
    EXPECT_EQ(undoSteps(), 1u);
}
