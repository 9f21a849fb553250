/*
 * Checks how a parameter control turns drags, wheel events, typed values and resets into host
 * gestures and undo steps. The fixture's log() counts gesture begins, value changes and gesture
 * ends for one parameter, while undoSteps() shows what the history recorded. The shared rule is
 * that a gesture opens with the first real change, may cover many changes, and becomes one undo
 * step when it closes. Wheel gestures stay open until a timer fires; the tests call
 * timerCallback() themselves instead of waiting.
 */
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
using ParamControls = WidgetTest;

// Drags a knob from y0 through the given positions and lets go.
void drag(Knob& k, float y0, std::initializer_list<float> ys, juce::ModifierKeys mods = kLeft)
{
    // Plays a whole press, so the knob sees its events in the order down, drags, up. With an empty
    // list the release happens at y0, which makes it a plain click.
    k.mouseDown(mouseEvent(k, { 30.0f, y0 }, mods));
    for (float y : ys)
        k.mouseDrag(mouseEvent(k, { 30.0f, y }, mods));
    k.mouseUp(mouseEvent(k, { 30.0f, ys.size() ? *(ys.end() - 1) : y0 }, {}));
}
} // namespace

TEST_F(ParamControls, TakesNameHelpAndValueFromItsParameter)
{
    automate("glide", 500.0f);
    ParamControl c(tree(), help, "glide", col::pitch);
    EXPECT_EQ(c.getTitle(), "Glide");
    EXPECT_EQ(c.getTooltip(), "Time the pitch takes to slide to a new note in Mono and Legato.");
    EXPECT_EQ(c.accent, col::pitch);
    // The value is in the parameter's own units, not normalised, and is already set when the
    // constructor returns, so a control never has to wait for the next change to be right.
    EXPECT_FLOAT_EQ(c.value, 500.0f);   // reported during construction
    EXPECT_EQ(c.info, &kParamInfo[paramIndex("glide")]);
    EXPECT_FALSE(c.gestureOpen);

    // a host change reaches the control without opening anything
    auto& host = log("glide");
    automate("glide", 250.0f);
    EXPECT_FLOAT_EQ(c.value, 250.0f);
    // Following the host must not be reported back as an edit, or automation would look like the
    // user's own gesture.
    EXPECT_EQ(host.begins, 0);
}

TEST_F(ParamControls, ADragIsOneGestureAndOneUndoStep)
{
    auto& host = log("glide");
    Knob k(tree(), help, "glide", "GLIDE", col::pitch);
    k.setSize(60, 80);
    drag(k, 50.0f, { 45.0f, 40.0f, 20.0f });
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    // Each of the three drag events sends a value, but they share one begin and one end.
    EXPECT_EQ(host.changes, 3);
    EXPECT_FALSE(k.gestureOpen);
    EXPECT_EQ(undoSteps(), 1u);
    // The drag went up 30 px, from 50 to 20, and 200 px span the full range: 30 / 200 = 0.15.
    EXPECT_NEAR(normalised("glide"), 30.0f / 200.0f, 1e-4f);

    p.undo();
    EXPECT_EQ(value("glide"), 0.0f);
    // The knob itself is checked as well as the parameter: undo changes the parameter and the
    // control has to follow it.
    EXPECT_EQ(k.value, 0.0f);
}

TEST_F(ParamControls, AMoveThatChangesNothingOpensNoGesture)
{
    auto& host = log("voiceMode");
    Knob k(tree(), help, "voiceMode", "MODE", col::pitch);
    k.setSize(60, 80);
    // three values: one step per 8 px, so 3 px snap back to Poly
    k.mouseDown(mouseEvent(k, { 30.0f, 50.0f }, kLeft));
    k.mouseDrag(mouseEvent(k, { 30.0f, 49.0f }, kLeft));
    // 3 px of an 8 px step is 0.375, which rounds to no step, so the value stays at Poly and
    // neither a gesture nor an undo step may start.
    k.mouseDrag(mouseEvent(k, { 30.0f, 47.0f }, kLeft));
    EXPECT_EQ(host.begins, 0);
    EXPECT_FALSE(k.gestureOpen);
    k.mouseDrag(mouseEvent(k, { 30.0f, 45.0f }, kLeft));   // 5 px: past half a step
    // 5 px is 0.625 of a step and rounds to 1; 6 px is 0.75 and gives the same value, so this
    // second event adds no gesture.
    k.mouseDrag(mouseEvent(k, { 30.0f, 44.0f }, kLeft));
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(value("voiceMode"), 1.0f);
    k.mouseUp(mouseEvent(k, { 30.0f, 44.0f }));
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(undoSteps(), 1u);
}

TEST_F(ParamControls, RightClicksNeverDragOrReset)
{
    // Moved off the default of 0 on purpose: a reset by the right double-click would be invisible
    // if the value already stood there.
    automate("glide", 500.0f);
    auto& host = log("glide");
    Knob k(tree(), help, "glide", "GLIDE", col::pitch);
    k.setSize(60, 80);
    // JUCE's popup-menu click: the right button (Ctrl too on a Mac; here Ctrl is the command key)
    drag(k, 50.0f, { 30.0f, 10.0f }, kRight);
    k.mouseDoubleClick(mouseEvent(k, { 30.0f, 10.0f }, kRight, 2));
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.begins, 0);
    EXPECT_EQ(value("glide"), 500.0f);
}

// The size of the delta does not matter, only its sign. A continuous parameter moves by 0.02 of
// its range, or 0.002 with Shift; a stepped one moves to the neighbouring value, 1 / (count - 1),
// so 3 values give 0.5 and 25 give 1/24. The horizontal delta is the second argument of wheel().
TEST_F(ParamControls, EachWheelEventIsOneStep)
{
    struct Case
    {
        const char* name;
        const char* id;
        float start;   // normalised
        juce::MouseWheelDetails wheel;
        juce::ModifierKeys mods;
        float step;   // normalised change
    };
    const Case cases[] = {
        { "continuous", "glide", 0.5f, wheel(0.1f), {}, 0.02f },
        { "continuous, big notch", "glide", 0.5f, wheel(2.0f), {}, 0.02f },
        { "down", "glide", 0.5f, wheel(-0.3f), {}, -0.02f },
        { "Shift", "glide", 0.5f, wheel(0.1f), juce::ModifierKeys::shiftModifier, 0.002f },
        { "trackpad: a tiny smooth event is a whole step", "glide", 0.5f, wheel(0.001f, 0.0f, false, true), {}, 0.02f },
        { "horizontal wins when at least as large, negated", "glide", 0.5f, wheel(0.1f, 0.2f), {}, -0.02f },
        { "equal deltas: horizontal", "glide", 0.5f, wheel(0.1f, -0.1f), {}, 0.02f },
        { "reversed", "glide", 0.5f, wheel(0.1f, 0.0f, true), {}, -0.02f },
        { "no movement", "glide", 0.5f, wheel(0.0f), {}, 0.0f },
        { "three choices: one choice", "voiceMode", 0.0f, wheel(0.1f), {}, 0.5f },
        { "stepped ignores Shift", "voiceMode", 0.0f, wheel(0.1f), juce::ModifierKeys::shiftModifier, 0.5f },
        { "25 values", "bendRange", 0.0f, wheel(0.1f), {}, 1.0f / 24.0f },
        { "a toggle turns off", "limOn", 1.0f, wheel(-0.1f), {}, -1.0f },
        { "at the range end nothing moves", "voiceMode", 1.0f, wheel(0.1f), {}, 0.0f },
        { "continuous at its end", "glide", 1.0f, wheel(0.1f), {}, 0.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The start value is set before log() is called, so that this change is not counted among
        // the control's own.
        param(c.id).setValueNotifyingHost(c.start);
        auto& host = log(c.id);
        // The history carries over from case to case, so each case compares with the number of
        // steps at its start.
        const auto steps = undoSteps();
        {
            ParamControl control(tree(), help, c.id, col::sample);
            control.mouseWheelMove(mouseEvent(control, {}, c.mods), c.wheel);
            EXPECT_NEAR(normalised(c.id), c.start + c.step, 1e-4f);
            EXPECT_EQ(host.begins, c.step != 0.0f ? 1 : 0);
            if (c.step != 0.0f)
            {
                EXPECT_TRUE(control.isTimerRunning());
                EXPECT_EQ(control.getTimerInterval(), 400);
            }
            // Stands for the timeout. It is also called when nothing moved and no gesture is open,
            // and must then do nothing.
            control.timerCallback();
            EXPECT_FALSE(control.isTimerRunning());
        }
        EXPECT_EQ(host.ends, host.begins);
        EXPECT_EQ(undoSteps(), steps + (c.step != 0.0f ? 1 : 0));
    }
}

TEST_F(ParamControls, NotchesWithinTheTimeoutAreOneGesture)
{
    auto& host = log("glide");
    ParamControl c(tree(), help, "glide", col::sample);
    // three notches 100 ms apart: each restarts the 400 ms count, so the timer never fires between them
    for (int i = 0; i < 3; ++i)
    {
        c.mouseWheelMove(mouseEvent(c), wheel(0.1f));
        EXPECT_TRUE(c.isTimerRunning());
    }
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.changes, 3);
    EXPECT_EQ(host.ends, 0);
    EXPECT_NEAR(normalised("glide"), 0.06f, 1e-4f);
    // An undo step is recorded when the gesture closes, not with each notch, so the history is
    // still empty while the value already stands at 3 * 0.02.
    EXPECT_EQ(undoSteps(), 0u);

    c.timerCallback();   // 400 ms after the third
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(undoSteps(), 1u);

    // the next turn is a gesture of its own
    c.mouseWheelMove(mouseEvent(c), wheel(-0.1f));
    c.timerCallback();
    EXPECT_EQ(host.begins, 2);
    EXPECT_EQ(undoSteps(), 2u);
}

TEST_F(ParamControls, ResetJoinsAnOpenWheelGestureOrIsItsOwn)
{
    automate("glide", 500.0f);
    auto& host = log("glide");
    ParamControl c(tree(), help, "glide", col::sample);
    c.mouseWheelMove(mouseEvent(c), wheel(0.1f));
    // Result 2 is the menu's reset. It falls into the open wheel gesture, so it sends its value
    // without a begin or end of its own, and the timeout later closes both as one step.
    c.contextMenuResult(2);
    EXPECT_EQ(value("glide"), 0.0f);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 0);
    c.timerCallback();
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(undoSteps(), 1u);

    c.contextMenuResult(2);   // already at the default: nothing is sent
    c.contextMenuResult(0);   // dismissed
    EXPECT_EQ(host.begins, 1);
    // The two changes are the wheel notch and the first reset.
    EXPECT_EQ(host.changes, 2);

    automate("glide", 800.0f);
    c.contextMenuResult(2);
    EXPECT_EQ(host.begins, 2);
    // With no gesture open, the reset begins and ends its own at once, without waiting for the
    // timer.
    EXPECT_EQ(host.ends, 2);
    EXPECT_EQ(undoSteps(), 2u);
}

TEST_F(ParamControls, ContextMenuOffersTypingAndReset)
{
    ParamControl c(tree(), help, "glide", col::sample);
    auto menu = c.contextMenu();
    std::vector<std::pair<int, juce::String>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back({ item.itemID, item.text });
        if (!item.isSectionHeader)
        {
            EXPECT_TRUE(item.isEnabled);
            EXPECT_FALSE(item.isTicked);
        }
    }
    // The ids are the numbers contextMenuResult() acts on, so the menu and that method must change
    // together. The header carries 0, the number that method gets for a dismissed menu.
    const std::vector<std::pair<int, juce::String>> expected { { 0, "Glide" }, { 1, "Enter value..." }, { 2, "Reset to default" } };
    EXPECT_EQ(items, expected);
}

TEST_F(ParamControls, TypedValuesCommitOnReturnAndFocusLossAndCancelOnEscape)
{
    auto& host = log("glide");
    ParamControl c(tree(), help, "glide", col::sample);
    c.setSize(60, 80);
    c.contextMenuResult(1);
    ASSERT_NE(c.valueEditor, nullptr);
    // This reference is used across several openings, which holds only while closing hides the
    // editor and opening shows the same object again.
    auto& editor = *c.valueEditor;
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(0, 62, 60, 18));
    EXPECT_EQ(editor.getText(), param("glide").getText(param("glide").getValue(), 32));
    EXPECT_EQ(editor.getTitle(), "Glide value");

    editor.setText("700");
    editor.onReturnKey();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_NEAR(value("glide"), 700.0f, 0.01f);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(undoSteps(), 1u);

    c.openValueEditor();
    editor.setText("1200");
    editor.onEscapeKey();
    EXPECT_FALSE(editor.isVisible());
    // Escape drops the typed 1200, so no gesture was made and the value is still 700.
    EXPECT_NEAR(value("glide"), 700.0f, 0.01f);

    c.openValueEditor();
    editor.setText("1200");
    editor.onFocusLost();
    EXPECT_NEAR(value("glide"), 1200.0f, 0.01f);
    EXPECT_EQ(undoSteps(), 2u);

    // beyond the range lands on its end; empty text changes nothing; a hidden editor ignores a late close
    for (auto* text : { "99999", "" })
    {
        // 99999 is cut to the range end of 2000 and makes the third gesture. Empty text makes
        // none, so the count stays at 3. The second close finds the editor hidden already.
        c.openValueEditor();
        editor.setText(text);
        c.closeValueEditor(true);
        c.closeValueEditor(true);
    }
    EXPECT_EQ(value("glide"), 2000.0f);
    EXPECT_EQ(undoSteps(), 3u);
    EXPECT_EQ(host.begins, 3);
}

// The editor sits at the bottom edge: a 60 px control has it at y 42, while a 14 px control is
// filled from y 0.
TEST_F(ParamControls, TheValueEditorIsAtMostEighteenHigh)
{
    for (auto [h, expected] : { std::pair<int, juce::Rectangle<int>> { 14, { 0, 0, 50, 14 } }, { 60, { 0, 42, 50, 18 } } })
    {
        ParamControl c(tree(), help, "glide", col::sample);
        c.setSize(50, h);
        c.openValueEditor();
        EXPECT_EQ(c.valueEditor->getBounds(), expected) << h;
    }
}

TEST_F(ParamControls, OpenGesturesEndWhenTheRegistryClosesThemOrTheControlGoes)
{
    // The registry looks for open edits inside a given component, so the control needs a parent
    // here. The window is declared first and thus outlives the control.
    juce::Component editorWindow;
    auto& host = log("glide");
    auto c = std::make_unique<ParamControl>(tree(), help, "glide", col::sample);
    editorWindow.addAndMakeVisible(*c);
    c->mouseWheelMove(mouseEvent(*c), wheel(0.1f));
    ASSERT_TRUE(c->gestureOpen);

    // what undo does first: the open turn is ended and recorded before the history moves
    OpenEdits::closeWithin(&editorWindow);
    EXPECT_FALSE(c->gestureOpen);
    EXPECT_FALSE(c->isTimerRunning());
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(undoSteps(), 1u);
    p.undo();
    EXPECT_EQ(value("glide"), 0.0f);

    c->mouseWheelMove(mouseEvent(*c), wheel(0.1f));
    c.reset();
    EXPECT_EQ(host.ends, 2);
    // Undo took the first step back, so the one recorded by the destructor brings the count to 1
    // again.
    EXPECT_EQ(undoSteps(), 1u);
    OpenEdits::closeWithin(nullptr);   // nothing of it is left to close
    EXPECT_EQ(host.ends, 2);
}
