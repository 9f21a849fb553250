/*
 * Drives a bar of equal segments by calling its mouse handlers directly with made-up events, so no
 * window is needed. A small harness owns the bar and collects the indices its callback reports,
 * which lets the tests tell a user's click from a call to the setter. Later tests read pixels from
 * snapshots. The last one uses a bar bound to a parameter and checks the value, the host gestures
 * and the undo history together.
 */
#include "support/Snapshot.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
using SegmentBars = WidgetTest;

struct Bar
{
    // With 301 pixels and three segments, a segment is a fraction over 100 wide, which puts the
    // boundaries between whole pixels.
    explicit Bar(HelpRecorder& help, int width = 301) : bar(help, "Page", "Switches the page.", { "Sound", "Mod", "FX" }, col::pitch)
    {
        bar.setSize(width, 24);
        // The lambda keeps the address of this Bar, so a Bar has to stay where it was built.
        bar.onChange = [this](int i) { changes.push_back(i); };
    }
    void click(int x, juce::ModifierKeys mods = kLeft) { bar.mouseDown(mouseEvent(bar, { (float) x, 10.0f }, mods)); }
    void move(int x) { bar.mouseMove(mouseEvent(bar, { (float) x, 10.0f })); }

    SegmentBar bar;
    std::vector<int> changes;
};
} // namespace

// The index is x * 3 / 301, truncated and then limited to 0..2: x = 100 gives 0.997, so 0, while
// 101 gives 1.007, so 1. Positions outside the bar go to the nearest end.
TEST_F(SegmentBars, SegmentUnderTheMouseTruncates)
{
    Bar b(help);
    const std::pair<int, int> cases[] = { { 0, 0 },   { 100, 0 }, { 101, 1 }, { 200, 1 }, { 201, 2 },
                                          { 300, 2 }, { -7, 0 },  { 900, 2 } };
    for (auto [x, segment] : cases)
        EXPECT_EQ(b.bar.segmentAt(x), segment) << x;
    // A bar without width has nothing to divide by and still has to answer with a valid index.
    b.bar.setSize(0, 24);
    EXPECT_EQ(b.bar.segmentAt(0), 0);
}

TEST_F(SegmentBars, ClicksSelectAndReportSettersNever)
{
    Bar b(help);
    EXPECT_EQ(b.bar.selected, 0);
    EXPECT_EQ(b.bar.hovered, -1);
    b.click(150);
    b.click(150);   // a re-click reports again
    b.click(250, kRight);
    EXPECT_EQ(b.changes, std::vector<int>({ 1, 1 }));
    EXPECT_EQ(b.bar.selected, 1);
    b.bar.setSelected(2);
    EXPECT_EQ(b.bar.selected, 2);
    EXPECT_EQ(b.changes.size(), 2u);

    // A momentary bar reports the click but leaves its selection alone, so segment 2 stays
    // selected after a click on segment 0.
    b.bar.momentary = true;
    b.click(20);
    EXPECT_EQ(b.changes.back(), 0);
    EXPECT_EQ(b.bar.selected, 2);
}

TEST_F(SegmentBars, HoverHelpPerSegmentOnlyWithOneTextEach)
{
    Bar b(help);
    EXPECT_EQ(b.bar.defaultHelp, "Page  -  Switches the page.");
    b.bar.segmentHelp = { "Sound  -  The sound page.", "Mod  -  The matrix.", "FX  -  The rack." };
    b.move(10);
    b.move(50);    // same segment: nothing new
    b.move(120);   // across a boundary
    b.bar.mouseExit(mouseEvent(b.bar));
    EXPECT_EQ(help.texts, juce::StringArray({ "Sound  -  The sound page.", "Mod  -  The matrix.", "" }));
    EXPECT_EQ(b.bar.hovered, -1);

    // With one text too few or too many the texts cannot be matched to the segments, so each
    // segment entered shows the default help. It is sent again at the second boundary although the
    // text is the same.
    for (auto helpTexts : { juce::StringArray { "a", "b" }, juce::StringArray { "a", "b", "c", "d" } })
    {
        // Drops the empty text that the previous round's exit recorded.
        help.texts.clear();
        b.bar.segmentHelp = helpTexts;
        b.move(10);
        b.move(250);
        juce::StringArray expected;
        expected.add(b.bar.defaultHelp);
        expected.add(b.bar.defaultHelp);
        EXPECT_EQ(help.texts, expected);
        b.bar.mouseExit(mouseEvent(b.bar));
    }
}

TEST_F(SegmentBars, SeparatorsHideBesideTheSelectionAndMomentaryBarsShowNone)
{
    // 301 wide: s = 100, separators at x 100.5 and 200.5, drawn from y 5.5
    struct Case
    {
        const char* name;
        int selected;
        bool momentary;
        bool first, second;   // separators before segments 1 and 2 drawn
        int selectedCell;     // -1: none drawn
    };
    const Case cases[] = {
        { "middle selected", 1, false, false, false, 1 },
        { "first selected", 0, false, false, true, 0 },
        { "momentary", 1, true, true, true, -1 },
    };
    // The translucent colour is blended over the bar's background first, because the snapshot only
    // holds the finished opaque pixel.
    const auto cellFill = over(col::panelDeep, col::pitch.withAlpha((juce::uint8) 0x2b));
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bar b(help);
        b.bar.momentary = c.momentary;
        b.bar.setSelected(c.selected);
        const auto image = snapshotOn(b.bar, col::panel, juce::String("segments-") + c.name);
        // Pixel column 100 spans 100 to 101, so a line centred on 100.5 falls into it. A drawn
        // separator is recognised by differing from the background.
        const auto separatorAt = [&](int x) -> bool { return !near(image.getPixelAt(x, 18), col::panelDeep, 2); };
        EXPECT_EQ(separatorAt(100), c.first);
        EXPECT_EQ(separatorAt(200), c.second);
        // Probes columns 8, 108 and 208 near the top left of each cell. A selectedCell of -1
        // equals no index, so it demands that no cell is filled.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(bool(near(image.getPixelAt(i * 100 + 8, 6), cellFill, 3)), i == c.selectedCell) << i;
    }

    // the hovered segment of a plain bar gets a light fill
    Bar b(help);
    // x = 250 lies in segment 2, which is not the selected one, so the fill at column 208 comes
    // from hovering alone.
    b.move(250);
    const auto hovered = snapshotOn(b.bar, col::panel, "segments-hovered");
    EXPECT_TRUE(near(hovered.getPixelAt(208, 6), over(col::panelDeep, col::borderLight.withAlpha((juce::uint8) 0x80)), 3));
}

TEST_F(SegmentBars, ParamSegmentsFollowTheParameterAndSetItInCompleteGestures)
{
    ParamSegments modes(tree(), help, "voiceMode", col::pitch);
    EXPECT_EQ(modes.segments, juce::StringArray({ "Poly", "Mono", "Legato" }));
    EXPECT_EQ(modes.getTitle(), "Voice Mode");
    EXPECT_EQ(modes.defaultHelp, "Voice Mode  -  Poly plays chords, Mono one note at a time, Legato glides between overlapping notes.");
    // The selection is checked straight after the change, so the bar has to follow without any
    // messages being pumped.
    automate("voiceMode", 2.0f);
    EXPECT_EQ(modes.selected, 2);

    // a table minimum of 1: the first segment is 1
    automate("voices", 1.0f);
    auto& host = log("voices");
    ParamSegments voices(tree(), help, "voices", col::pitch, { "One", "Two", "Three" });
    voices.setSize(300, 20);
    EXPECT_EQ(voices.selected, 0);
    // x = 250 of 300 is index 2, and the minimum of 1 is added to it: the parameter becomes 3.
    voices.mouseDown(mouseEvent(voices, { 250.0f, 10.0f }, kLeft));
    EXPECT_EQ(value("voices"), 3.0f);
    EXPECT_EQ(voices.selected, 2);
    voices.mouseDown(mouseEvent(voices, { 250.0f, 10.0f }, kLeft));   // already its value: nothing sent
    voices.mouseDown(mouseEvent(voices, { 10.0f, 10.0f }, kLeft));
    EXPECT_EQ(value("voices"), 1.0f);
    // Three presses but two changes: the repeated one opens no gesture and leaves no undo step.
    EXPECT_EQ(host.begins, 2);
    EXPECT_EQ(host.ends, 2);
    EXPECT_EQ(undoSteps(), 2u);
}
