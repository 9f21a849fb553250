/*
 * Shows a number that can be dragged, typed or reset, and tells its owner about changes. User
 * input passes through snap and then change, which stores the value and calls onChange; the
 * owner's own updates come in through setValue, which does not call back. A drag is framed by
 * onDragStart and onDragEnd so the owner can group its changes. The text editor is created on
 * first use and then shown and hidden, and its visibility is what tells whether an edit is in
 * progress.
 */
#include "ui/Widgets/ValueField.h"
#include "ui/Look.h"
#include <algorithm>
#include <cmath>

namespace mvx::ui
{
ValueField::ValueField(HelpTarget& h, const juce::String& text, const juce::String& tooltip, Spec s, juce::Colour colour)
    : Control(h, text.substring(0, 1) + text.substring(1).toLowerCase(), tooltip), label(text), spec(std::move(s))
{
    // Reads spec rather than s, because s has been moved from by now.
    value = spec.defaultValue;
    accent = colour;
}

ValueField::~ValueField()
{
    if (dragging && onDragEnd)
        onDragEnd();   // so an owner's compound edit is closed
    // The editor's callbacks capture this, so it is removed while the members they use still
    // exist.
    valueEditor.reset();
}

// Steps are counted from the minimum, not from zero. The second limit is needed because rounding
// can pass the maximum: with 0 to 10 in steps of 4, the value 10 is 2.5 steps, rounds to 3 and
// would become 12. A step of 0 or less leaves the value continuous.
double ValueField::snap(double v) const
{
    const auto clamp = [this](double x) { return std::max(spec.minimum, std::min(spec.maximum, x)); };
    v = clamp(v);
    if (spec.step > 0.0)
        v = spec.minimum + std::round((v - spec.minimum) / spec.step) * spec.step;
    return clamp(v);
}

// Takes the owner's value as it is, without snapping or limiting it.
void ValueField::setValue(double v)
{
    if (v == value)
        return;
    value = v;
    repaint();
}

void ValueField::setBlank(bool on)
{
    if (on == blank)
        return;
    blank = on;
    repaint();
}

juce::String ValueField::text(double v) const
{
    return spec.format ? spec.format(v) : juce::String(v, 2);
}

// Stores the value before calling out, so an owner that answers with setValue of the same number
// stops at the equality test there.
void ValueField::change(double v)
{
    if (v == value)
        return;
    value = v;
    repaint();
    if (onChange)
        onChange(v);
}

void ValueField::mouseDown(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
    {
        openEditor();
        return;
    }
    lastDragPos = horizontal ? e.position.x : e.position.y;
    dragValue = value;
}

void ValueField::mouseDrag(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;
    const float p = horizontal ? e.position.x : e.position.y;
    // Screen y grows downwards, so the vertical case is subtracted the other way round: up and
    // right both increase the value.
    const float delta = horizontal ? p - lastDragPos : lastDragPos - p;
    lastDragPos = p;
    if (delta == 0.0f)
        return;
    // The drag begins with the first real movement, so a plain click does not open an empty edit
    // for the owner.
    if (!dragging)
    {
        dragging = true;
        if (onDragStart)
            onDragStart();
    }
    const double perPixel = spec.dragPerPixel * (e.mods.isShiftDown() ? 0.1 : 1.0);
    // The unsnapped position is kept between events. With a step of 1 and 0.1 per pixel, moving
    // one pixel at a time from 5 reaches 5.6 after six and shows 6; working from the snapped value
    // would round each 0.1 away and never move. Limiting it here makes the value respond at once
    // when the mouse turns back at an end.
    dragValue = std::max(spec.minimum, std::min(spec.maximum, dragValue + (double) delta * perPixel));
    change(snap(dragValue));
}

void ValueField::mouseUp(const juce::MouseEvent&)
{
    if (dragging)
    {
        dragging = false;
        if (onDragEnd)
            onDragEnd();
    }
    repaint();
}

void ValueField::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;
    change(snap(spec.defaultValue));
}

void ValueField::openEditor()
{
    if (valueEditor == nullptr)
    {
        valueEditor = makeValueEditor(getTitle() + " value", juce::Justification::centredRight, 4, 4);
        valueEditor->onReturnKey = [this] { commitEditor(); };
        valueEditor->onFocusLost = [this] { commitEditor(); };
        valueEditor->onEscapeKey = [this] { cancelEditor(); };
        addChildComponent(*valueEditor);
    }
    // Without a formatter the editor gets the fuller number instead of the two decimals that are
    // painted, so confirming it unchanged does not cut it to two.
    valueEditor->setText(spec.format ? spec.format(value) : juce::String(value), false);
    const int w = getWidth(), h = getHeight();
    valueEditor->setBounds(w / 2 + 2, 2, std::max(w - w / 2, 4) - 4, std::max(h - 4, 0));
    valueEditor->setVisible(true);
    valueEditor->grabKeyboardFocus();
    valueEditor->selectAll();
    repaint();
}

void ValueField::commitEditor()
{
    // Hiding the editor can make it lose focus and call this again; the visibility test stops that
    // second commit, and likewise keeps Escape from committing.
    if (valueEditor == nullptr || !valueEditor->isVisible())
        return;
    const auto typed = valueEditor->getText();
    valueEditor->setVisible(false);
    if (typed.isNotEmpty())
    {
        // Without a parser, text that holds no number reads as 0 and is then snapped into the
        // range. A parser can refuse its input by returning NaN or infinity, which leaves the
        // value alone, as does empty text.
        const double v = spec.parse ? spec.parse(typed) : typed.getDoubleValue();
        if (std::isfinite(v))
            change(snap(v));
    }
    repaint();
}

void ValueField::cancelEditor()
{
    if (valueEditor == nullptr || !valueEditor->isVisible())
        return;
    valueEditor->setVisible(false);
    repaint();
}

void ValueField::paint(juce::Graphics& g)
{
    const auto box = boxOf(*this);
    const float w = box.getWidth(), h = box.getHeight();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(box, 5.0f);
    // The range test prevents a division by zero in the fill. For -12 to 12, a value of 0 fills
    // half the width.
    if (horizontal && spec.maximum > spec.minimum)
    {
        const float f = (float) ((value - spec.minimum) / (spec.maximum - spec.minimum));
        g.setColour(accent.withAlpha((juce::uint8) 0x38));
        g.fillRoundedRectangle(2.5f, 2.5f, std::max((w - 4.0f) * f, 0.0f), std::max(h - 4.0f, 0.0f), 3.5f);
    }
    g.setColour(dragging ? accent.withAlpha((juce::uint8) 0xcc)
                         : isMouseOverOrDragging() ? col::borderLight.brighter(0.25f) : col::borderLight);
    g.drawRoundedRectangle(box, 5.0f, 1.0f);

    drawCaption(g, label, { 8.5f, 0.5f, std::max(w - 8.0f, 0.0f), h }, col::label, 8.5f, juce::Justification::centredLeft, 0.12f);
    // The editor covers the right half, where the number would otherwise be drawn underneath it.
    if (valueEditor != nullptr && valueEditor->isVisible())
        return;
    g.setColour(dragging ? accent : col::text);
    g.setFont(font(11.5f, Weight::demiBold, 0.0f));
    g.drawText(blank ? juce::String("--") : text(value), juce::Rectangle<float>(0.5f, 0.5f, std::max(w - 8.0f, 0.0f), h),
               juce::Justification::centredRight, false);
}
} // namespace mvx::ui
