/*
 * Draws a flat push button and keeps the help line in step with the mouse. The click handling is
 * left to juce::Button; the code here adds the look, the name and the hover text. Painting picks
 * the box colours from the lit, pressed, hovered and enabled states, then centres the text, the
 * icon, or both as one group. The icons are drawn from offsets around a centre point with a fixed
 * pixel size, so a larger button gets more room around its icon, not a larger icon.
 */
#include "ui/Widgets/PlainButton.h"
#include "ui/Look.h"
#include <algorithm>

namespace mvx::ui
{
namespace
{
using Icon = PlainButton::Icon;

// Gives the button a name even when it shows nothing but an icon; mouseEnter uses the same name as
// the title of the help line.
juce::String nameFor(const juce::String& text, const juce::String& tooltip)
{
    if (text.isNotEmpty())
        return text;
    // Without a full stop the whole tooltip becomes the name. The first dot counts wherever it
    // stands, so "Zoom 1.5 times" would be cut to "Zoom 1".
    return tooltip.upToFirstOccurrenceOf(".", false, false);
}

// Builds a path from offsets relative to c, in pixels with y pointing down, so an icon can be
// written down once and placed anywhere.
juce::Path polyline(juce::Point<float> c, std::initializer_list<juce::Point<float>> points, bool closed = false)
{
    juce::Path p;
    bool first = true;
    for (auto pt : points)
    {
        // The first point has to open the sub-path; a path that begins with lineTo would start at
        // the component's origin and draw a stray line from there.
        if (first)
            p.startNewSubPath(c + pt);
        else
            p.lineTo(c + pt);
        first = false;
    }
    // Closing joins the last point to the first with a proper corner instead of two line ends.
    if (closed)
        p.closeSubPath();
    return p;
}

void stroke(juce::Graphics& g, const juce::Path& p)
{
    g.strokePath(p, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// direction is 1 for undo and -1 for redo; flipping the sign of both angles mirrors the arc left
// to right.
juce::Path undoArc(juce::Point<float> c, float direction)
{
    // over the top, from the lower left (or right) to the upper right (or left)
    juce::Path p;
    // Angles run clockwise from twelve o'clock, so -99 to 81 degrees is half a turn over the top.
    const float from = juce::degreesToRadians(-99.0f) * direction, to = juce::degreesToRadians(81.0f) * direction;
    p.addCentredArc(c.x, c.y + 1.0f, 5.5f, 5.0f, 0.0f, from, to, true);
    return p;
}

// Draws in whatever colour the caller has set on g. The lit flag changes the shape of the
// favourite star alone; every other icon shows the lit state by colour.
void drawIcon(juce::Graphics& g, Icon icon, juce::Point<float> c, bool lit)
{
    switch (icon)
    {
        case Icon::previous: stroke(g, polyline(c, { { 2.5f, -5.0f }, { -2.5f, 0.0f }, { 2.5f, 5.0f } })); break;
        case Icon::next: stroke(g, polyline(c, { { -2.5f, -5.0f }, { 2.5f, 0.0f }, { -2.5f, 5.0f } })); break;
        case Icon::undo:
        case Icon::redo:
        {
            const float s = icon == Icon::undo ? 1.0f : -1.0f;
            stroke(g, undoArc(c, s));
            // The tip of the arrowhead is the start of the arc: 5.5 * sin(-99°) = -5.432 across,
            // and 1 - 5 * cos(-99°) = 1.782 down. Changing the radii, the angles or the offset in
            // undoArc means working these two numbers out again.
            const juce::Point<float> p(-5.432f * s, 1.782f);
            stroke(g, polyline(c, { { p.x - 3.0f * s, p.y - 1.5f }, p, { p.x + 0.5f * s, p.y + 3.5f } }));
            break;
        }
        case Icon::menu:
        {
            juce::Path p;
            for (float y : { -4.5f, 0.0f, 4.5f })
            {
                p.startNewSubPath(c.x - 6.0f, c.y + y);
                p.lineTo(c.x + 6.0f, c.y + y);
            }
            stroke(g, p);
            break;
        }
        case Icon::save:
        {
            juce::Path p;
            p.addRoundedRectangle(c.x - 5.0f, c.y - 5.0f, 10.0f, 10.0f, 1.5f);
            stroke(g, p);
            stroke(g, polyline(c, { { -2.5f, -5.0f }, { -2.5f, -2.0f }, { 2.5f, -2.0f }, { 2.5f, -5.0f } }));
            break;
        }
        case Icon::exportPackage:
            stroke(g, polyline(c, { { -5.0f, 0.0f }, { -5.0f, 5.0f }, { 5.0f, 5.0f }, { 5.0f, 0.0f } }));
            stroke(g, polyline(c, { { 0.0f, 2.0f }, { 0.0f, -6.0f } }));
            stroke(g, polyline(c, { { -3.0f, -3.5f }, { 0.0f, -6.5f }, { 3.0f, -3.5f } }));
            break;
        case Icon::zoomIn:
            stroke(g, polyline(c, { { -5.0f, 0.0f }, { 5.0f, 0.0f } }));
            stroke(g, polyline(c, { { 0.0f, -5.0f }, { 0.0f, 5.0f } }));
            break;
        case Icon::zoomOut: stroke(g, polyline(c, { { -5.0f, 0.0f }, { 5.0f, 0.0f } })); break;
        case Icon::zoomAll:
            stroke(g, polyline(c, { { -6.0f, -3.0f }, { -6.0f, -5.0f }, { -3.0f, -5.0f } }));
            stroke(g, polyline(c, { { 3.0f, -5.0f }, { 6.0f, -5.0f }, { 6.0f, -3.0f } }));
            stroke(g, polyline(c, { { 6.0f, 3.0f }, { 6.0f, 5.0f }, { 3.0f, 5.0f } }));
            stroke(g, polyline(c, { { -3.0f, 5.0f }, { -6.0f, 5.0f }, { -6.0f, 3.0f } }));
            break;
        case Icon::folder:
            stroke(g, polyline(c, { { -6.0f, 4.5f }, { -6.0f, -4.5f }, { -2.0f, -4.5f }, { -0.5f, -2.5f }, { 6.0f, -2.5f }, { 6.0f, 4.5f } },
                               true));
            break;
        case Icon::random:
        {
            juce::Path box;
            box.addRoundedRectangle(c.x - 6.0f, c.y - 6.0f, 12.0f, 12.0f, 2.5f);
            g.strokePath(box, juce::PathStrokeType(1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            for (float d : { -2.8f, 0.0f, 2.8f })
                g.fillEllipse(c.x + d - 1.2f, c.y + d - 1.2f, 2.4f, 2.4f);
            break;
        }
        case Icon::favourite:
        {
            juce::Path star;
            star.addStar(c, 5, 2.6f, 6.4f, 0.0f);
            if (lit)
                g.fillPath(star);
            else
                stroke(g, star);
            break;
        }
        case Icon::recent:
        {
            juce::Path face;
            face.addEllipse(c.x - 6.0f, c.y - 6.0f, 12.0f, 12.0f);
            stroke(g, face);
            stroke(g, polyline(c, { { 0.0f, -3.5f }, { 0.0f, 0.0f }, { 3.0f, 1.5f } }));
            break;
        }
        case Icon::up: stroke(g, polyline(c, { { -5.0f, 2.5f }, { 0.0f, -2.5f }, { 5.0f, 2.5f } })); break;
        // The corners average to -0.5 in x, which keeps the triangle's weight near the centre
        // although it reaches further right than left.
        case Icon::play: g.fillPath(polyline(c, { { -3.5f, -5.5f }, { -3.5f, 5.5f }, { 5.5f, 0.0f } }, true)); break;
        case Icon::stop: g.fillRoundedRectangle(c.x - 4.5f, c.y - 4.5f, 9.0f, 9.0f, 1.5f); break;
        // paintButton returns before it gets here with this value; the case keeps the switch
        // complete.
        case Icon::none: break;
    }
}
} // namespace

// The help target is kept as a reference and must outlive the button. The accent is a default that
// the owner may overwrite, as the member is public.
PlainButton::PlainButton(HelpTarget& h, const juce::String& t, const juce::String& tooltip, Icon i)
    : juce::Button(nameFor(t, tooltip)), help(h), text(t), icon(i), accent(col::sample)
{
    // Both calls are needed for a click to leave the keyboard focus where it is, for example in a
    // text field being edited.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setTooltip(tooltip);
}

// Returns early when nothing changes, so an owner can call it repeatedly with its current state
// without causing repaints.
void PlainButton::setLit(bool on)
{
    if (on == lit)
        return;
    lit = on;
    repaint();
}

void PlainButton::setIcon(Icon newIcon)
{
    if (newIcon == icon)
        return;
    icon = newIcon;
    repaint();
}

void PlainButton::mouseEnter(const juce::MouseEvent& e)
{
    juce::Button::mouseEnter(e);
    // Captions in capitals are turned into sentence case for the help line: "UNDO ALL" becomes
    // "Undo all".
    const auto title = text.isNotEmpty() ? text.substring(0, 1).toUpperCase() + text.substring(1).toLowerCase() : getName();
    help.showHelp(title + "  -  " + getTooltip());
}

void PlainButton::mouseExit(const juce::MouseEvent& e)
{
    juce::Button::mouseExit(e);
    help.showHelp({});
}

void PlainButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto box = boxOf(*this);
    const float w = box.getWidth(), h = box.getHeight();
    const bool enabled = isEnabled();

    // Lit wins over pressed, and pressed over the resting fill. The outline ignores the pressed
    // state and brightens on hover only while the button is enabled.
    drawBox(g, box, lit ? accent.withAlpha((juce::uint8) 0x29) : down ? col::borderLight.withAlpha((juce::uint8) 0x99) : col::panelDeep,
            lit ? accent.withAlpha((juce::uint8) 0xd9) : enabled && highlighted ? col::borderLight.brighter(0.3f) : col::borderLight);

    const juce::Colour fg = !enabled ? col::dim : highlighted || lit ? col::text : col::text.withAlpha((juce::uint8) 0xdb);

    if (icon == Icon::none)
    {
        if (text.isNotEmpty())
            drawCaption(g, text, box, fg, textHeight, juce::Justification::centred, 0.1f);
        return;
    }

    juce::Rectangle<float> iconBox = box;
    if (text.isNotEmpty())
    {
        // Icon and text are centred as one group: 14 px of icon, a 5 px gap and the text width.
        // With a box 80 wide and text 31 wide the group is 50, so the icon starts at 0.5 + 40 - 25
        // = 15.5 and the text 19 further on, at 34.5. The text is measured with the height and
        // spacing handed to drawCaption; if these differ, the group drifts off centre.
        const float tw = font(textHeight, Weight::demiBold, 0.1f).getStringWidthFloat(text);
        const float left = 0.5f + w / 2.0f - (19.0f + tw) / 2.0f;
        iconBox = { left, 0.5f, 14.0f, h };
        drawCaption(g, text, { left + 19.0f, 0.5f, tw + 4.0f, h }, fg, textHeight, juce::Justification::centredLeft, 0.1f);
    }
    g.setColour(lit ? accent : fg);
    drawIcon(g, icon, iconBox.getCentre(), lit);
}
} // namespace mvx::ui
