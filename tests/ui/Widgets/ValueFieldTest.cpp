/*
 * Tests a numeric field that is bound to no parameter and talks to its owner through callbacks for
 * drag start, change and drag end. A harness records those calls in order, along with the reported
 * values. The tests call the mouse and editor handlers directly and follow a value through its
 * three ways in: dragging, which adds up unsnapped and shows snapped, the double-click reset, and
 * typed text. Snapshots then check what is drawn.
 */
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Snapshot.h"
#include "ui/Look.h"
#include "ui/Widgets/ValueField.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
// A root-key field as the sample page builds it, with what its owner hears.
struct Field
{
    // The spec lists minimum, maximum, default, change per pixel, step, and the optional format
    // and parse functions. Here one pixel is 0.25 and the value snaps to whole numbers.
    explicit Field(HelpRecorder& help, ValueField::Spec spec = { 0.0, 127.0, 60.0, 0.25, 1.0, {}, {} })
        : field(help, "ROOT", "Root key of the zone.", std::move(spec), col::pitch)
    {
        field.setSize(100, 22);
        field.onDragStart = [this] { calls.push_back("start"); };
        field.onDragEnd = [this] { calls.push_back("end"); };
        // Logged twice: calls keeps the order relative to start and end, changes keeps the values.
        field.onChange = [this](double v) {
            calls.push_back("change");
            changes.push_back(v);
        };
    }
    // x stays at 20 in these helpers, so only y moves the value. Upwards is up: a smaller y means
    // a larger value.
    void press(float y, juce::ModifierKeys mods = kLeft) { field.mouseDown(mouseEvent(field, { 20.0f, y }, mods)); }
    void dragTo(float y, juce::ModifierKeys mods = kLeft) { field.mouseDrag(mouseEvent(field, { 20.0f, y }, mods)); }
    // The release position does not count. It lies at y = 0 wherever the drag ended, and no
    // further change may come from it.
    void release() { field.mouseUp(mouseEvent(field, { 20.0f, 0.0f })); }

    ValueField field;
    std::vector<std::string> calls;
    std::vector<double> changes;
};
} // namespace

TEST(ValueField, StartsAtItsDefaultWithATitleFromItsLabel)
{
    HelpRecorder help;
    Field f(help);
    EXPECT_EQ(f.field.getTitle(), "Root");
    EXPECT_EQ(f.field.label, "ROOT");
    EXPECT_EQ(f.field.value, 60.0);
    EXPECT_FALSE(f.field.dragging || f.field.horizontal || f.field.blank);
    // The step is 1, yet 64.3 stays: snapping applies to what the user enters and not to what the
    // owner sets.
    f.field.setValue(64.3);   // the owner's value is stored as given and never reported
    EXPECT_EQ(f.field.value, 64.3);
    EXPECT_TRUE(f.calls.empty());
}

// Clamping comes first, so 500 becomes 127 before any rounding. The halves 60.5 and 0.5 go up to
// 61 and 1, where rounding to even would give 60 and 0.
TEST(ValueField, SnapsClampThenRoundHalvesAwayFromZero)
{
    HelpRecorder help;
    Field f(help);
    const std::pair<double, double> cases[] = { { 60.5, 61.0 }, { 60.49, 60.0 }, { -3.0, 0.0 }, { 126.7, 127.0 },
                                                { 500.0, 127.0 }, { 0.5, 1.0 } };
    for (auto [v, snapped] : cases)
        EXPECT_EQ(f.field.snap(v), snapped) << v;

    // off-grid steps: minimum + k * step, never past the maximum
    Field odd(help, { -1.0, 1.0, 0.0, 0.01, 0.3, {}, {} });
    // k = (0 + 1) / 0.3 = 3.33 rounds to 3, and -1 + 3 * 0.3 = -0.1. The grid starts at the
    // minimum, so zero itself is not on it.
    EXPECT_NEAR(odd.field.snap(0.0), -0.1, 1e-12);
    EXPECT_NEAR(odd.field.snap(0.9), 0.8, 1e-12);
    EXPECT_EQ(odd.field.snap(0.95), 1.0);   // k = 6.5 rounds up to 7: 1.1, clamped
    EXPECT_EQ(odd.field.snap(1.0), 1.0);   // -1 + 7 * 0.3 = 1.1, clamped
    // A step of 0 switches snapping off, and the value comes back unchanged.
    Field free(help, { 0.0, 10.0, 5.0, 0.1, 0.0, {}, {} });
    EXPECT_EQ(free.field.snap(3.14159), 3.14159);
}

// dragValue carries the exact sum while value holds its snapped form. Adding each movement to the
// snapped value instead would lose slow drags: a quarter step from 61 rounds back to 61 every
// time.
TEST(ValueField, DragsAccumulateUnsnappedAndReportOnlyChanges)
{
    HelpRecorder help;
    Field f(help);
    f.press(10.0f);
    f.dragTo(8.0f);   // 2 px up: 60.5, snaps to 61
    EXPECT_EQ(f.field.dragValue, 60.5);
    EXPECT_EQ(f.field.value, 61.0);
    f.dragTo(7.0f);   // 60.75 still snaps to 61: no second report
    EXPECT_EQ(f.field.dragValue, 60.75);
    f.dragTo(7.0f);   // no movement
    f.dragTo(6.0f);   // 61: unchanged
    f.dragTo(5.0f);   // 61.25
    f.dragTo(4.0f);   // 61.5 snaps to 62
    f.release();
    // The start is reported with the first movement and ahead of the first change, so an owner can
    // open its edit before anything is altered.
    EXPECT_EQ(f.calls, std::vector<std::string>({ "start", "change", "change", "end" }));
    EXPECT_EQ(f.changes, std::vector<double>({ 61.0, 62.0 }));
    EXPECT_FALSE(f.field.dragging);
}

TEST(ValueField, ShiftDragsTenTimesFinerAndTheEndsClamp)
{
    HelpRecorder help;
    Field f(help);
    // 20 pixels * 0.25 is 5, and a tenth of that is 0.5.
    f.press(30.0f, kLeftShift);
    f.dragTo(10.0f, kLeftShift);   // 20 px: +0.5
    EXPECT_EQ(f.field.dragValue, 60.5);
    EXPECT_EQ(f.field.value, 61.0);
    f.release();

    // down past the minimum stops there; back up moves at once
    f.press(0.0f);
    // 1000 pixels are 250 units, far below the minimum. The running sum is clamped as well, so 4
    // pixels back up give 1 at once instead of first making up the overshoot.
    f.dragTo(1000.0f);
    EXPECT_EQ(f.field.value, 0.0);
    f.dragTo(996.0f);
    EXPECT_EQ(f.field.value, 1.0);
    f.release();

    // a horizontal field drags along x, rightwards up
    f.field.horizontal = true;
    f.field.mouseDown(mouseEvent(f.field, { 10.0f, 5.0f }, kLeft));
    f.field.mouseDrag(mouseEvent(f.field, { 10.0f, 50.0f }, kLeft));   // y does not count
    EXPECT_EQ(f.field.value, 1.0);
    // 20 pixels to the right * 0.25 adds 5 to the 1 it had.
    f.field.mouseDrag(mouseEvent(f.field, { 30.0f, 50.0f }, kLeft));
    EXPECT_EQ(f.field.value, 6.0);
    f.release();
}

// A press alone is not yet a drag. Start waits for real movement, and end is only sent if a start
// was.
TEST(ValueField, APressWithoutMovementCallsNoDragCallbacks)
{
    HelpRecorder help;
    Field f(help);
    f.press(10.0f);
    f.dragTo(10.0f);
    f.release();
    EXPECT_TRUE(f.calls.empty());

    // a right drag never drags
    f.press(10.0f, kRight);
    f.dragTo(0.0f, kRight);
    f.release();
    EXPECT_TRUE(f.calls.empty());
}

TEST(ValueField, AnOpenDragEndsWhenTheFieldGoes)
{
    HelpRecorder help;
    // Declared outside the block so that it outlives the field, whose destructor still adds "end"
    // to it.
    std::vector<std::string> calls;
    {
        ValueField field(help, "GAIN", "", { -60.0, 24.0, 0.0, 0.1, 0.0, {}, {} }, col::sample);
        field.onDragStart = [&] { calls.push_back("start"); };
        field.onDragEnd = [&] { calls.push_back("end"); };
        field.mouseDown(mouseEvent(field, { 5.0f, 10.0f }, kLeft));
        // 6 pixels * 0.1 changes the value although no onChange is set, so the field has to cope
        // with an empty callback.
        field.mouseDrag(mouseEvent(field, { 5.0f, 4.0f }, kLeft));
    }
    EXPECT_EQ(calls, std::vector<std::string>({ "start", "end" }));
}

// A reset is one single change and not a drag. It is reported only if the value differs from the
// default, and only for the left button.
TEST(ValueField, DoubleClickResetsWithoutDragCallbacks)
{
    HelpRecorder help;
    Field f(help);
    f.field.mouseDoubleClick(mouseEvent(f.field, {}, kLeft, 2));   // already at the default
    EXPECT_TRUE(f.calls.empty());
    f.field.setValue(70.0);
    f.field.mouseDoubleClick(mouseEvent(f.field, {}, kRight, 2));
    EXPECT_TRUE(f.calls.empty());
    f.field.mouseDoubleClick(mouseEvent(f.field, {}, kLeft, 2));
    EXPECT_EQ(f.calls, std::vector<std::string>({ "change" }));
    EXPECT_EQ(f.field.value, 60.0);
}

TEST(ValueField, TypedTextParsesSnapsAndCommitsOnlyChanges)
{
    HelpRecorder help;
    // Shows note names and reads them back: 60 is "C3" and 69 is "A3". Text that matches no name
    // is read as a plain number.
    ValueField::Spec spec { 0.0, 127.0, 60.0, 0.25, 1.0, [](double v) { return noteName((int) v); },
                            [](const juce::String& t) {
                                // The cast is needed because a lambda's return statements must
                                // agree on one type, and the fallback returns a double.
                                for (int k = 0; k < 128; ++k)
                                    if (noteName(k) == t.trim())
                                        return (double) k;
                                return t.getDoubleValue();
                            } };
    Field f(help, spec);
    f.press(5.0f, kRight);
    // This pointer is used for the rest of the test: closing the editor only hides it, and opening
    // it again reuses the same object.
    auto* editor = f.field.valueEditor.get();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->getText(), "C3");
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(52, 2, 46, 18));
    EXPECT_EQ(editor->getTitle(), "Root value");

    editor->setText("A3");
    editor->onReturnKey();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(f.changes, std::vector<double>({ 69.0 }));

    f.field.openEditor();
    // No note name, so it is read as the number 200.7 and clamped to 127. Losing the focus commits
    // just as Return does.
    editor->setText("200.7");   // beyond the range: the end
    editor->onFocusLost();
    f.field.openEditor();
    // Empty text keeps the value. It must not be read as 0, which lies within the range and would
    // be reported as a change.
    editor->setText("");        // nothing
    editor->onReturnKey();
    f.field.openEditor();
    editor->setText("5");
    editor->onEscapeKey();      // cancelled
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(f.changes, std::vector<double>({ 69.0, 127.0 }));

    // without a parse function, text without digits is 0; nothing happens when that is the value
    Field plain(help, { 0.0, 10.0, 0.0, 0.1, 0.0, {}, {} });
    plain.field.openEditor();
    EXPECT_EQ(plain.field.valueEditor->getText(), "0");
    plain.field.valueEditor->setText("abc");
    plain.field.commitEditor();
    EXPECT_TRUE(plain.changes.empty());
    // From 3, the same text is a real change to 0 and is reported.
    plain.field.setValue(3.0);
    plain.field.openEditor();
    plain.field.valueEditor->setText("abc");
    plain.field.commitEditor();
    EXPECT_EQ(plain.changes, std::vector<double>({ 0.0 }));
}

// The left edge is w / 2 + 2 in whole numbers, and the right edge stays 2 short of the field. For
// 61 that is 30 + 2 = 32 and a width of 59 - 32 = 27. For 3 the width would be -2 and is held at
// 0.
TEST(ValueField, EditorPlacementOverTheRightHalf)
{
    HelpRecorder help;
    const std::pair<int, juce::Rectangle<int>> cases[] = { { 100, { 52, 2, 46, 18 } }, { 3, { 3, 2, 0, 18 } },
                                                          { 61, { 32, 2, 27, 18 } } };
    for (auto& [w, bounds] : cases)
    {
        Field f(help);
        f.field.setSize(w, 22);
        f.field.openEditor();
        EXPECT_EQ(f.field.valueEditor->getBounds(), bounds) << w;
    }
}

TEST(ValueField, DrawsLabelValueBlankAndTheRangeBar)
{
    HelpRecorder help;
    Field f(help);
    const auto valueArea = juce::Rectangle<int>(60, 4, 31, 14);
    // Counts the pixels brighter than half, a measure of how much text is drawn in an area.
    const auto lit = [](const juce::Image& image, juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt(x, y).getBrightness() > 0.5f;
        return n;
    };
    const auto shown = snapshotOn(f.field, col::panel, "field-value");
    // Blank only changes what is painted. The stored value stays, as the editor shows further
    // down.
    f.field.setBlank(true);
    const auto blank = snapshotOn(f.field, col::panel, "field-blank");
    EXPECT_GT(lit(shown, valueArea), lit(blank, valueArea) + 5);   // "60.00" against "--"
    EXPECT_GT(lit(blank, { 80, 4, 12, 14 }), 0);

    // a blank field's editor still shows the stored value
    f.field.openEditor();
    EXPECT_EQ(f.field.valueEditor->getText(), "60");

    Field bar(help, { 0.0, 1.0, 0.5, 0.01, 0.0, {}, {} });
    bar.field.horizontal = true;
    bar.field.setSize(101, 22);
    const auto image = snapshotOn(bar.field, col::panel, "field-horizontal");
    // The bar's tint as it looks once blended over the field's background.
    const auto fill = over(col::panelDeep, col::pitch.withAlpha((juce::uint8) 0x38));
    EXPECT_TRUE(near(image.getPixelAt(5, 4), fill, 2));    // the bar: 2.5 .. 2.5 + 96 * 0.5, above the texts
    // The fill ends at 2.5 + 48 = 50.5, so column 49 is still inside it and column 52 is past it.
    EXPECT_TRUE(near(image.getPixelAt(49, 4), fill, 2));
    EXPECT_TRUE(near(image.getPixelAt(52, 4), col::panelDeep, 2));
}
