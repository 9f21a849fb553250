/*
 * Drives a Knob with synthetic mouse events and checks the parameter, the gestures and undo steps
 * it produces, and the pixels it paints. The fixture supplies the parameter tree, so a knob is
 * built on a parameter id and takes its range and steps from there. Painting tests render the knob
 * over the panel colour and sample points computed from the knob's own geometry, so a change to
 * its layout has to be repeated in those formulas.
 */
#include "support/Snapshot.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/WidgetFixture.h"
#include <cmath>

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
using Knobs = WidgetTest;

// The brightest pixel within 1.5 px of (x, y): antialiased strokes peak somewhere near their centre line.
juce::Colour peak(const juce::Image& image, float x, float y)
{
    // Starts as transparent black with brightness 0, so the first pixel that is not black replaces
    // it. JUCE returns the same colour for points outside the image, which makes sampling at an
    // edge harmless.
    juce::Colour best;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = image.getPixelAt((int) x + dx, (int) y + dy);
            if (c.getBrightness() > best.getBrightness())
                best = c;
        }
    return best;
}

// A point on the knob's circle at angle a (clockwise from 12 o'clock) and radius r around (cx, cy).
juce::Point<float> onCircle(float cx, float cy, float r, float a)
{
    // The cosine is subtracted because y grows downwards: angle 0 lies above the centre, pi / 2 to
    // its right. Angles past 2 pi carry on clockwise, so 2.5 pi is again the right side.
    return { cx + r * std::sin(a), cy - r * std::cos(a) };
}
} // namespace

TEST_F(Knobs, DragRateFollowsTheParametersSteps)
{
    struct Case
    {
        const char* id;
        float pixels;
        bool fine;
        float change;   // normalised
    };
    // Without Shift the faster of two rates wins: 1/200 per px, or one step per 8 px. For
    // bendRange a step is 1/24, about 0.0052 per px, which beats 0.005. For voices a step is 1/63,
    // about 0.002 per px, so 10 px give 0.05.
    const Case cases[] = {
        { "glide", 10.0f, false, 10.0f / 200.0f },
        { "glide", 10.0f, true, 10.0f / 1200.0f },
        { "voiceMode", 8.0f, false, 0.5f },           // one of three values per 8 px
        { "voiceMode", 24.0f, true, 0.5f },           // per 24 px with Shift
        { "bendRange", 8.0f, false, 1.0f / 24.0f },   // 25 values: one step per 8 px beats 1/200 per px
        { "voices", 10.0f, false, 10.0f / 200.0f },   // 64 values: the continuous rate is faster
        { "glide", -10.0f, false, 0.0f },             // downwards from the bottom stays there
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.pixels) + (c.fine ? " fine" : ""));
        // Starting at 0 makes the gesture value equal to the change, and lets the last case run
        // into the lower end.
        param(c.id).setValueNotifyingHost(0.0f);
        Knob k(tree(), help, c.id, "K", col::sample);
        k.setSize(60, 80);
        const auto mods = c.fine ? kLeftShift : kLeft;
        k.mouseDown(mouseEvent(k, { 30.0f, 50.0f }, mods));
        k.mouseDrag(mouseEvent(k, { 35.0f, 50.0f - c.pixels }, mods));   // sideways movement is ignored
        // Reads the gesture's own position, not the parameter, because it is not rounded to steps:
        // 0.05 on voices lies between 3/63 and 4/63.
        EXPECT_NEAR(k.gestureValue, c.change, 1e-5f);
        k.mouseUp(mouseEvent(k, { 30.0f, 50.0f - c.pixels }));
    }
}

TEST_F(Knobs, DraggingPastTheTopComesBackAtOnce)
{
    Knob k(tree(), help, "glide", "GLIDE", col::pitch);
    k.setSize(60, 80);
    k.mouseDown(mouseEvent(k, { 30.0f, 400.0f }, kLeft));
    k.mouseDrag(mouseEvent(k, { 30.0f, 0.0f }, kLeft));   // 400 px up: two ranges' worth
    EXPECT_EQ(normalised("glide"), 1.0f);
    // The overshoot is dropped when it is clamped: 10 px back give 1 - 10/200 = 0.95. Had the sum
    // of 2.0 been kept, the knob would sit at 1 for the next 200 px.
    k.mouseDrag(mouseEvent(k, { 30.0f, 10.0f }, kLeft));
    EXPECT_NEAR(normalised("glide"), 0.95f, 1e-4f);
    k.mouseUp(mouseEvent(k, { 30.0f, 10.0f }));
    // Both drags belong to one press, so they undo together.
    EXPECT_EQ(undoSteps(), 1u);
}

TEST_F(Knobs, DoubleClickResetsAsOneGestureOnlyWhenAwayFromTheDefault)
{
    auto& host = log("glide");
    Knob k(tree(), help, "glide", "GLIDE", col::pitch);
    k.setSize(60, 80);
    k.mouseDoubleClick(mouseEvent(k, { 30.0f, 40.0f }, kLeft, 2));
    // glide already sits at its default, so nothing is sent.
    EXPECT_EQ(host.changes, 0);

    // the second press of a double click starts a drag; the reset ends it and stands alone
    k.mouseDown(mouseEvent(k, { 30.0f, 50.0f }, kLeft));
    k.mouseDrag(mouseEvent(k, { 30.0f, 30.0f }, kLeft));
    // Closes the drag's gesture and opens one for the reset. The release that follows finds no
    // gesture to end, which is why ends stays at 2.
    k.mouseDoubleClick(mouseEvent(k, { 30.0f, 30.0f }, kLeft, 2));
    k.mouseUp(mouseEvent(k, { 30.0f, 30.0f }));
    EXPECT_EQ(value("glide"), 0.0f);
    // One for the drag and one for the reset. The first double click, at the default, began none.
    EXPECT_EQ(host.begins, 2);
    EXPECT_EQ(host.ends, 2);
    EXPECT_EQ(undoSteps(), 2u);
}

TEST_F(Knobs, BipolarExactlyWhenTheRangeCrossesZero)
{
    const std::pair<const char*, bool> cases[] = { { "pan", true },         { "fine", true },    { "transpose", true },
                                                   { "filtEnvAmt", true },  { "eqLowGain", true }, { "volume", true },
                                                   { "limCeiling", false }, { "glide", false },  { "voiceMode", false } };
    for (auto& [id, bipolar] : cases)
    {
        Knob k(tree(), help, id, "K", col::sample);
        EXPECT_EQ(k.bipolar, bipolar) << id;
        EXPECT_FALSE(k.compact);
    }
}

TEST_F(Knobs, TheArcsSizeAndSpanFollowTheKnobsBounds)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    const auto track = col::border.brighter(0.25f);
    struct Case
    {
        int w, h;
        float d;
    };
    // d = min(44, w - 12, h - 32)
    for (auto c : { Case { 60, 80, 44.0f }, Case { 40, 100, 28.0f } })
    {
        SCOPED_TRACE(juce::String(c.w) + " x " + juce::String(c.h));
        Knob k(tree(), help, "glide", "GLIDE", col::pitch);   // at its minimum: only the track
        k.setSize(c.w, c.h);
        const auto image = snapshotOn(k, col::panel, "knob-" + juce::String(c.w) + "x" + juce::String(c.h));
        // The knob starts 2 px below the top edge. The stroke is 7 % of the diameter but at least
        // 2.2 px: 3.08 for 44, and 2.2 for 28, where 7 % would be 1.96.
        const float cx = (float) c.w / 2.0f, cy = c.d / 2.0f + 2.0f, t = std::max(2.2f, 0.07f * c.d);
        // Centre line of the stroke, half its width inside the outer edge: 22 - 1.54 = 20.46 for
        // the large knob.
        const float rt = c.d / 2.0f - t / 2.0f;
        for (float a : { 1.3f * pi, 1.5f * pi, 2.0f * pi, 2.5f * pi, 2.7f * pi })
        {
            const auto p = onCircle(cx, cy, rt, a);
            EXPECT_TRUE(near(peak(image, p.x, p.y), track, 12)) << a / pi;
        }
        // the gap at the bottom, and nothing outside the arc's outer radius
        const auto bottom = onCircle(cx, cy, rt, pi);
        // Reads a single pixel instead of peak, which looks for the brightest neighbour and could
        // pick up something beside the gap.
        EXPECT_TRUE(near(image.getPixelAt((int) bottom.x, (int) bottom.y), col::panel, 2));
        const auto outside = onCircle(cx, cy, c.d / 2.0f + 2.0f, 1.5f * pi);
        EXPECT_TRUE(near(image.getPixelAt((int) outside.x, (int) outside.y), col::panel, 2));
    }
}

TEST_F(Knobs, ValueArcRunsFromTheOriginToTheValue)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // The geometry of the test above with its numbers filled in for a 60 x 80 knob, where d is 44.
    const float cx = 30.0f, cy = 24.0f, t = 0.07f * 44.0f, rt = 22.0f - t / 2.0f;
    struct Case
    {
        const char* name;
        const char* id;
        float normalised;
        std::vector<float> lit, unlit;   // angles / pi
    };
    // 2.0 is the top. A bipolar arc starts there and a unipolar one at the left end, so pan at 0
    // and glide at 0.5 light the same half from opposite origins. Pan at 0.75 goes halfway to the
    // right end and stops between 2.3 and 2.5.
    const Case cases[] = {
        { "pan centre: no value arc", "pan", 0.5f, {}, { 1.4f, 1.9f, 2.1f, 2.6f } },
        { "pan hard left: from the left end to the top", "pan", 0.0f, { 1.3f, 1.6f, 1.9f }, { 2.1f, 2.6f } },
        { "pan right", "pan", 0.75f, { 2.1f, 2.3f }, { 1.6f, 1.9f, 2.5f } },
        { "unipolar from the minimum", "glide", 0.5f, { 1.3f, 1.6f, 1.9f }, { 2.1f, 2.6f } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set before the knob is built, so its first paint already shows this value.
        param(c.id).setValueNotifyingHost(c.normalised);
        Knob k(tree(), help, c.id, "K", col::sample);
        k.setSize(60, 80);
        const auto image = snapshotOn(k, col::panel, juce::String("knob-arc-") + c.id + "-" + juce::String(c.normalised));
        for (float a : c.lit)
        {
            const auto p = onCircle(cx, cy, rt, a * pi);
            EXPECT_TRUE(near(peak(image, p.x, p.y), col::sample, 12)) << a;
        }
        for (float a : c.unlit)
        {
            const auto p = onCircle(cx, cy, rt, a * pi);
            // Unlit points must show the track colour, not the panel: the track stays visible
            // where no value arc covers it.
            EXPECT_TRUE(near(peak(image, p.x, p.y), col::border.brighter(0.25f), 12)) << a;
        }
    }
}

TEST_F(Knobs, CaptionAndValueSitUnderANormalKnobAndBesideACompactOne)
{
    automate("volume", -6.0f);
    Knob k(tree(), help, "volume", "VOLUME", col::output);
    k.setSize(60, 80);
    const auto normal = snapshotOn(k, col::panel, "knob-volume");
    // Counts bright pixels, not rows, in a box whose x1 and y1 are excluded. The threshold has to
    // stay above the brightness of the panel for the empty strips below to count 0.
    const auto litRows = [](const juce::Image& image, int x0, int x1, int y0, int y1) {
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                lit += image.getPixelAt(x, y).getBrightness() > 0.4f;
        return lit;
    };
    EXPECT_GT(litRows(normal, 0, 60, 53, 66), 10);   // the caption
    EXPECT_GT(litRows(normal, 0, 60, 66, 80), 10);   // the value
    // The 44 px knob spans y = 2 to 46, so rows 49 to 51 lie clear of it and above the caption.
    EXPECT_EQ(litRows(normal, 0, 60, 49, 52), 0);    // nothing between the knob and the caption

    k.compact = true;
    k.setSize(120, 32);
    const auto compact = snapshotOn(k, col::panel, "knob-compact");
    EXPECT_GT(litRows(compact, 37, 120, 0, 16), 10);   // caption beside the 30 px knob
    EXPECT_GT(litRows(compact, 37, 120, 17, 32), 10);  // value under it
    // Columns 32 to 35 separate the compact knob from its text, over the full height.
    EXPECT_EQ(litRows(compact, 32, 36, 0, 32), 0);
}
