/*
 * Turns vertical mouse movement into a normalised parameter value and draws that value as an arc,
 * a pointer and text. A press takes the starting value, each drag event adds its movement to
 * gestureValue and passes the sum to dragToNormalised, and the release ends the gesture. Painting
 * reads the parameter afresh, so the picture follows changes from the host as well as drags.
 */
#include "ui/Widgets/Knob.h"
#include "ui/Look.h"
#include <cmath>

namespace mvx::ui
{
namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;
// Angles run clockwise from 12 o'clock: the arc starts at 225 degrees, lower left, passes the top
// at half travel (225 + 135 = 360) and ends at the lower right.
constexpr float kArcStart = 1.25f * kPi, kArcSweep = 1.5f * kPi;

// The radius is that of the stroke's centre line, so a caller passes r - t / 2 to keep the outer
// edge of a stroke t wide at r.
void strokeArc(juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path arc;
    arc.addCentredArc(cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath(arc, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

Knob::Knob(juce::AudioProcessorValueTreeState& state, HelpTarget& h, const juce::String& id, const juce::String& text, juce::Colour colour)
    : ParamControl(state, h, id, colour), label(text)
{
    // A range of -100 to 100 counts as bipolar; 0 to 100 does not, since zero must lie strictly
    // inside.
    bipolar = info != nullptr && info->min < 0.0f && info->max > 0.0f;
}

void Knob::mouseDown(const juce::MouseEvent& e)
{
    // Cleared first, so the drag events that follow a popup click are ignored.
    dragging = false;
    if (isPopupClick(e))
    {
        showContextMenu();
        return;
    }
    dragging = true;
    lastDragY = e.position.y;
    // The drag adds up here and not in the parameter, whose snapping to steps would swallow small
    // moves.
    gestureValue = normalisedValue();
    repaint();
}

void Knob::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging || param == nullptr)
        return;
    const float dy = lastDragY - e.position.y;
    // Measured from event to event, so pressing Shift during a drag changes the rate of later
    // movement only and the value does not jump.
    lastDragY = e.position.y;
    const bool fine = e.mods.isShiftDown();
    float perPixel = fine ? 1.0f / 1200.0f : 1.0f / 200.0f;
    // few steps: at least one step per 8 px (24 px fine), so a three-way switch does not need a long drag
    const int steps = param->getNumSteps();
    // Three steps give 1 / 2 / 8 = 0.0625 per pixel, so 8 px cover one step of 0.5. From 26 steps
    // on the plain 1 / 200 is at least as fast and wins.
    if (steps >= 2 && steps <= 64)
        perPixel = std::max(perPixel, 1.0f / (float) (steps - 1) / (fine ? 24.0f : 8.0f));
    gestureValue = juce::jlimit(0.0f, 1.0f, gestureValue + dy * perPixel);
    dragToNormalised(gestureValue);
}

void Knob::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    endGesture();
    repaint();
}

void Knob::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;
    // Ends a gesture that is still open, such as one from the wheel, so the reset becomes a
    // gesture of its own.
    endGesture();
    setOutsideDrag(defaultValue());
}

void Knob::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool hot = isMouseOverOrDragging(false) || gestureOpen;

    float d, cx, cy;
    if (compact)
    {
        d = std::min(30.0f, h - 2.0f);
        cx = d / 2.0f + 1.0f;
        cy = h / 2.0f;
    }
    else
    {
        // A 60 by 80 knob gets min(44, 48, 48) = 44, centred at (30, 24); the 32 px taken off the
        // height leave room for caption and value.
        d = std::min({ 44.0f, w - 12.0f, h - 32.0f });
        cx = w / 2.0f;
        cy = d / 2.0f + 2.0f;
    }
    d = std::max(0.0f, d);
    const float r = d / 2.0f, v = normalisedValue();
    const float angle = kArcStart + v * kArcSweep;

    const float t = std::max(2.2f, 0.07f * d);
    g.setColour(col::border.brighter(0.25f));
    strokeArc(g, cx, cy, r - t / 2.0f, kArcStart, kArcStart + kArcSweep, t);

    const float origin = kArcStart + (bipolar ? normalised(0.0f) : 0.0f) * kArcSweep;
    if (std::abs(angle - origin) > 0.01f)
    {
        const float from = std::min(angle, origin), to = std::max(angle, origin);
        g.setColour(accent.withAlpha((juce::uint8) 0x29));
        strokeArc(g, cx, cy, r - t / 2.0f, from, to, 2.4f * t);
        g.setColour(accent);
        strokeArc(g, cx, cy, r - t / 2.0f, from, to, t);
    }

    // Leaves a gap of one arc thickness between arc and body: d = 44 gives t = 3.08 and R = 22 -
    // 6.16 = 15.84.
    const float R = r - 2.0f * t, D = 2.0f * R;
    if (R > 0.0f)
    {
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x73));
        g.fillEllipse(cx - R, cy - R + 0.1f * R, D, D);
        g.setGradientFill(juce::ColourGradient(juce::Colour(hot ? 0xff3a4353 : 0xff2f3746), cx, cy - R, juce::Colour(0xff161b25),
                                               cx, cy + R, false));
        g.fillEllipse(cx - R, cy - R, D, D);
        g.setColour(juce::Colour(0xcc444e60));
        g.drawEllipse(cx - R + 0.5f, cy - R + 0.5f, std::max(0.0f, D - 1.0f), std::max(0.0f, D - 1.0f), 1.0f);

        const float p = std::max(1.8f, 0.05f * d);
        juce::Path pointer;
        // Built pointing straight up around the origin, because a rotation of 0 then matches the
        // arc's zero angle at 12 o'clock.
        pointer.addRoundedRectangle(-p / 2.0f, -0.92f * R, p, 0.5f * R, p / 2.0f);
        g.setColour(col::text);
        g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(cx, cy));
    }

    const auto text = param != nullptr ? param->getText(v, 32) : juce::String();
    if (compact)
    {
        const float x0 = d + 7.0f, wr = std::max(0.0f, w - d - 7.0f);
        drawCaption(g, label, { x0, 1.0f, wr, h / 2.0f }, col::label, 8.5f, juce::Justification::bottomLeft, 0.12f);
        g.setColour(hot ? accent : col::text);
        g.setFont(font(11.5f, Weight::demiBold, 0.0f));
        g.drawText(text, juce::Rectangle<float>(x0, h / 2.0f + 1.0f, wr, std::max(0.0f, h - h / 2.0f - 1.0f)),
                   juce::Justification::topLeft, false);
    }
    else
    {
        drawCaption(g, label, { -2.0f, h - 27.0f, w + 4.0f, 14.0f }, col::label, 9.0f, juce::Justification::centred, 0.1f);
        g.setColour(hot ? accent : col::text.withAlpha((juce::uint8) 0xf0));
        g.setFont(font(11.0f, Weight::demiBold, 0.0f));
        g.drawText(text, juce::Rectangle<float>(-2.0f, h - 14.0f, w + 4.0f, 14.0f), juce::Justification::centred, false);
    }
}
} // namespace mvx::ui
