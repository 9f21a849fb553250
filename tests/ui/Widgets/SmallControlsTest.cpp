// AmountBar, Toggle and Choice.
#include "support/Snapshot.h"
#include "ui/Widgets/AmountBar.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Toggle.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
using SmallControls = WidgetTest;

// Finds the brightest pixel, so a test can tell whether text is present without knowing its
// glyphs. The right and bottom edges are excluded, and an empty area gives 0.
float brightestIn(const juce::Image& image, juce::Rectangle<int> area)
{
    float best = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::max(best, image.getPixelAt(x, y).getBrightness());
    return best;
}
} // namespace

// The normalised change is dx / max(width, 40), divided by 8 with Shift. For the bar 30 wide, 20
// pixels give 20 / 40 = 0.5.
TEST_F(SmallControls, AmountBarDragsByWidthEightTimesFinerWithShift)
{
    struct Case
    {
        int width;
        float dx;
        bool fine;
        float change;   // normalised
    };
    const Case cases[] = {
        { 100, 50.0f, false, 0.5f },          // half the normalised range: 1.0 of -1..1
        { 100, 50.0f, true, 0.5f / 8.0f },    // a sixteenth with Shift
        { 100, -25.0f, false, -0.25f },
        { 30, 20.0f, false, 0.5f },           // narrower than 40: drags as if 40 wide
        { 200, 20.0f, false, 0.1f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " " + juce::String(c.dx) + (c.fine ? " fine" : ""));
        // A value of 0 in -1..1 is 0.5 normalised, which is why each expected result below is 0.5
        // plus the change.
        automate("mx1Amt", 0.0f);
        AmountBar bar(tree(), help, "mx1Amt", col::mod);
        bar.setSize(c.width, 20);
        const auto mods = c.fine ? kLeftShift : kLeft;
        bar.mouseDown(mouseEvent(bar, { 10.0f, 10.0f }, mods));
        // The way is split over two events, so the result is only right if the bar adds up its
        // movements without counting any part twice.
        bar.mouseDrag(mouseEvent(bar, { 10.0f + c.dx / 2.0f, 2.0f }, mods));
        bar.mouseDrag(mouseEvent(bar, { 10.0f + c.dx, 15.0f }, mods));   // vertical movement is ignored
        bar.mouseUp(mouseEvent(bar, { 10.0f + c.dx, 15.0f }));
        EXPECT_NEAR(normalised("mx1Amt"), 0.5f + c.change, 1e-4f);
        EXPECT_FALSE(bar.gestureOpen);
    }
    // All cases share one processor: five drags leave one step each, and the automation between
    // them leaves none.
    EXPECT_EQ(undoSteps(), 5u);
}

// A wheel turn keeps its gesture open after the event. The double click has to close it before it
// opens its own, otherwise the two would nest and undo could not take back the reset alone.
TEST_F(SmallControls, AmountBarDoubleClickEndsAnOpenTurnAndResetsSeparately)
{
    automate("mx1Amt", 0.5f);
    auto& host = log("mx1Amt");
    AmountBar bar(tree(), help, "mx1Amt", col::mod);
    bar.setSize(100, 20);
    // Moves the value off 0.5 and leaves the gesture open, which the reset below depends on.
    bar.mouseWheelMove(mouseEvent(bar), wheel(0.1f));
    ASSERT_TRUE(bar.gestureOpen);
    bar.mouseDoubleClick(mouseEvent(bar, { 10.0f, 10.0f }, kLeft, 2));
    EXPECT_EQ(value("mx1Amt"), 0.0f);
    EXPECT_EQ(host.begins, 2);
    EXPECT_EQ(host.ends, 2);
    EXPECT_EQ(undoSteps(), 2u);

    // a right click opens no drag
    bar.mouseDown(mouseEvent(bar, { 10.0f, 10.0f }, kRight));
    bar.mouseDrag(mouseEvent(bar, { 60.0f, 10.0f }, kRight));
    EXPECT_EQ(value("mx1Amt"), 0.0f);
}

// The sign is chosen after rounding: 0.004 is 0.4 percent, rounds to 0 and gets no plus. Halves
// land on the even number, so 0.5 percent shows 0 and 1.5 percent shows 2.
TEST_F(SmallControls, AmountTextsInWholePercent)
{
    const std::pair<float, const char*> cases[] = { { 0.5f, "+50 %" }, { -0.25f, "-25 %" }, { 0.0f, "0 %" },
                                                    { 0.004f, "0 %" },  { 0.005f, "0 %" },   { 0.015f, "+2 %" },
                                                    { 1.0f, "+100 %" }, { -1.0f, "-100 %" } };
    for (auto& [v, text] : cases)
        EXPECT_EQ(amountText(v), text) << v;
}

TEST_F(SmallControls, AmountBarDrawsTheSpanFromZeroToTheValue)
{
    // 207 wide: the inner width is 200, so zero sits on pixel column 103
    const auto faint = over(col::panelDeep, col::mod.withAlpha((juce::uint8) 0x47));
    // Each case lists pixel columns to probe: span for the faint fill, edge for the solid end
    // mark, empty for bare background. With 100 pixels on either side of zero, 0.5 ends near
    // column 153 and -0.25 near 78.
    struct Case
    {
        float amount;
        std::vector<int> span, edge, empty;
        bool textLeft;
    };
    const Case cases[] = {
        { 0.5f, { 110, 140 }, { 152 }, { 80, 160 }, true },   // to three quarters; edge at the right end
        { -0.25f, { 85, 98 }, { 79 }, { 70, 115 }, false },   // left of the middle; edge at its left end
        { 0.0f, {}, { 102 }, { 90, 115 }, false },            // edge just left of the zero line
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.amount);
        automate("mx1Amt", c.amount);
        AmountBar bar(tree(), help, "mx1Amt", col::mod);
        bar.setSize(207, 24);
        const auto image = snapshotOn(bar, col::panel, "amount-" + juce::String(c.amount));
        for (int x : c.span)
            EXPECT_TRUE(near(image.getPixelAt(x, 12), faint, 2)) << x;
        for (int x : c.edge)
            EXPECT_TRUE(near(image.getPixelAt(x, 12), col::mod, 2)) << x;
        for (int x : c.empty)
            EXPECT_TRUE(near(image.getPixelAt(x, 12), col::panelDeep, 2)) << x;
        if (c.amount != 0.0f)
        {
            EXPECT_TRUE(near(image.getPixelAt(103, 6), col::dim, 2));   // the zero line
        }
        // the text sits on the side away from the bar
        const float left = brightestIn(image, { 10, 4, 50, 16 }), right = brightestIn(image, { 150, 4, 46, 16 });
        // At 0 there is no bar to avoid, and the text is expected on the right as for negative
        // amounts.
        EXPECT_GT(c.textLeft ? left : right, 0.5f);
    }

    // 0 % is drawn in label, 0.004 in text
    const auto textBrightness = [&](float amount) {
        // The bar is built anew for each amount, after the parameter is set, and only the right
        // side is measured, where small amounts have their text.
        automate("mx1Amt", amount);
        AmountBar bar(tree(), help, "mx1Amt", col::mod);
        bar.setSize(207, 24);
        return brightestIn(snapshotOn(bar, col::panel, "amount-text-" + juce::String(amount)), { 150, 4, 46, 16 });
    };
    // Both amounts read "0 %", so only the colour tells them apart. It depends on the exact value
    // and not on the rounded text.
    EXPECT_NEAR(textBrightness(0.0f), col::label.getBrightness(), 0.08f);
    EXPECT_GT(textBrightness(0.004f), col::label.getBrightness() + 0.12f);
}

// The switch flips on the press and needs no release. Each press outside a wheel turn is a whole
// gesture with its own undo step.
TEST_F(SmallControls, TogglePressesAreCompleteGesturesRightClicksNothing)
{
    automate("limOn", 1.0f);
    auto& host = log("limOn");
    Toggle t(tree(), help, "limOn", "ON", col::fx);
    t.setSize(60, 22);
    t.mouseDown(mouseEvent(t, { 5.0f, 5.0f }, kLeft));
    EXPECT_EQ(value("limOn"), 0.0f);
    t.mouseDown(mouseEvent(t, { 5.0f, 5.0f }, kRight));
    EXPECT_EQ(value("limOn"), 0.0f);

    // a double click is two presses: it toggles twice
    t.mouseDown(mouseEvent(t, { 5.0f, 5.0f }, kLeft));
    t.mouseUp(mouseEvent(t, { 5.0f, 5.0f }));
    t.mouseDown(mouseEvent(t, { 5.0f, 5.0f }, kLeft, 2));
    // The second press has already toggled, so this handler must not toggle again: the value goes
    // 0, 1, 0 over the whole double click.
    t.mouseDoubleClick(mouseEvent(t, { 5.0f, 5.0f }, kLeft, 2));
    t.mouseUp(mouseEvent(t, { 5.0f, 5.0f }));
    EXPECT_EQ(value("limOn"), 0.0f);
    EXPECT_EQ(host.begins, 3);
    EXPECT_EQ(host.ends, 3);
    EXPECT_EQ(undoSteps(), 3u);

    // a press within a wheel turn belongs to it
    t.mouseWheelMove(mouseEvent(t), wheel(0.1f));
    t.mouseDown(mouseEvent(t, { 5.0f, 5.0f }, kLeft));
    EXPECT_EQ(host.begins, 4);
    // Called by hand to end the wheel turn, so the test does not wait for a real timer.
    t.timerCallback();
    EXPECT_EQ(host.ends, 4);
    // on and back off within one gesture: the history keeps no empty step
    EXPECT_EQ(value("limOn"), 0.0f);
    EXPECT_EQ(undoSteps(), 3u);
}

TEST_F(SmallControls, ToggleLampAndCaptionShowTheState)
{
    // One toggle serves both snapshots, so it must pick up the parameter change between them.
    Toggle t(tree(), help, "limOn", "LIMITER", col::fx);
    t.setSize(90, 22);
    // lamp centre (11.5, h'/2 + 0.5) = (11.5, 11)
    automate("limOn", 1.0f);
    const auto on = snapshotOn(t, col::panel, "toggle-on");
    EXPECT_TRUE(near(on.getPixelAt(11, 10), col::fx, 2));
    // Two layers are expected here: the tint of the lit body over the panel, then the stronger
    // glow over that. When off, the same pixel is plain background.
    EXPECT_TRUE(near(on.getPixelAt(15, 10), over(over(col::panel, col::fx.withAlpha((juce::uint8) 0x26)),
                                                 col::fx.withAlpha((juce::uint8) 0x4c)), 3));   // the glow
    automate("limOn", 0.0f);
    const auto off = snapshotOn(t, col::panel, "toggle-off");
    EXPECT_TRUE(near(off.getPixelAt(11, 10), col::dim, 2));
    EXPECT_TRUE(near(off.getPixelAt(15, 10), col::panelDeep, 2));
    // Only the caption is compared. The area starts at x = 21, to the right of the lamp and its
    // glow.
    EXPECT_GT(brightestIn(on, { 21, 4, 60, 14 }), brightestIn(off, { 21, 4, 60, 14 }) + 0.1f);
}

// Menu item IDs are the choice index plus one, because a popup menu reports 0 when it is
// dismissed. Results of 0 or less are therefore ignored, and larger ones are limited to the last
// choice.
TEST_F(SmallControls, ChoiceMenuTicksTheCurrentChoiceAndPicksClampToTheRange)
{
    auto& host = log("mx1Src");
    Choice c(tree(), help, "mx1Src", col::mod);
    EXPECT_EQ(c.choices.size(), 12);
    EXPECT_EQ(c.choices[6], "LFO 1");

    c.pick(3);   // the third item of 0..11
    EXPECT_EQ(value("mx1Src"), 2.0f);
    EXPECT_EQ(host.begins, 1);
    // 99 would be index 98 and is limited to 11, the last of the twelve choices.
    c.pick(99);
    EXPECT_EQ(value("mx1Src"), 11.0f);
    c.pick(0);    // dismissed
    c.pick(-1);
    c.pick(12);   // already there
    EXPECT_EQ(value("mx1Src"), 11.0f);
    EXPECT_EQ(host.begins, 2);
    EXPECT_EQ(undoSteps(), 2u);

    // a value between steps counts as the even neighbour: 2.5 ticks and shows index 2
    c.value = 2.5f;
    EXPECT_EQ(c.currentIndex(), 2);
    c.value = 3.5f;
    EXPECT_EQ(c.currentIndex(), 4);
    c.value = 2.5f;
    auto menu = c.choiceMenu();
    std::vector<int> ticked;
    int count = 0;
    // Walks the finished menu and collects the IDs of the ticked items. Exactly one is expected:
    // ID 3, which is index 2.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next(); ++count)
        if (it.getItem().isTicked)
            ticked.push_back(it.getItem().itemID);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(ticked, std::vector<int>({ 3 }));
}

TEST_F(SmallControls, ChoiceShowsItsChoiceAndTheChevron)
{
    // Index 7 of this parameter is the choice captioned "Ladder".
    automate("filtType", 7.0f);
    Choice c(tree(), help, "filtType", col::filter);
    c.setSize(120, 22);
    const auto image = snapshotOn(c, col::panel, "choice-ladder");
    // the chevron around (0.5 + w' - 10, 0.5 h' + 0.5) = (109.5, 11): its tip at (109.5, 12.8)
    EXPECT_TRUE(near(image.getPixelAt(109, 12), col::filter, 40));
    EXPECT_GT(brightestIn(image, { 9, 4, 60, 14 }), 0.8f);    // "Ladder" from 8.5
    // A dark gap before the chevron shows that the caption ends in time and does not run into it.
    EXPECT_LT(brightestIn(image, { 80, 4, 20, 14 }), 0.2f);   // and nothing up to the chevron
}
