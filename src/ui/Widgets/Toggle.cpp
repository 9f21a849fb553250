/*
 * Flips a two-state parameter on a press and paints the state last reported, leaving the binding
 * and the gesture to ParamControl.
 */
#include "ui/Widgets/Toggle.h"
#include "ui/Look.h"

namespace mvx::ui
{
Toggle::Toggle(juce::AudioProcessorValueTreeState& state, HelpTarget& h, const juce::String& id, const juce::String& text,
               juce::Colour colour)
    : ParamControl(state, h, id, colour), label(text)
{
}

void Toggle::mouseDown(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;   // a toggle has no right-click menu
    // Values from 0.5 up count as on, the same limit paint uses, so a press always asks for the
    // opposite of what is shown.
    setOutsideDrag(value >= 0.5f ? 0.0f : 1.0f);
}

void Toggle::paint(juce::Graphics& g)
{
    const bool on = value >= 0.5f;
    const auto box = boxOf(*this);
    const float w = box.getWidth(), h = box.getHeight();
    // The on state decides the outline first, so hovering shows only while the switch is off.
    drawBox(g, box, on ? accent.withAlpha((juce::uint8) 0x26) : col::panelDeep,
            on ? accent.withAlpha((juce::uint8) 0xcc) : isMouseOver() ? col::borderLight.brighter(0.25f) : col::borderLight);

    const juce::Point<float> lamp(11.5f, h / 2.0f + 0.5f);
    if (on)
    {
        g.setColour(accent.withAlpha((juce::uint8) 0x4c));
        g.fillEllipse(lamp.x - 6.0f, lamp.y - 6.0f, 12.0f, 12.0f);
    }
    g.setColour(on ? accent : col::dim);
    g.fillEllipse(lamp.x - 3.0f, lamp.y - 3.0f, 6.0f, 6.0f);

    // The nested limits keep the caption width from going negative: 60 px leave 60 - 20 - 4 = 36,
    // and 15 px leave 0.
    drawCaption(g, label, { 20.5f, 0.5f, std::max(std::max(w - 20.0f, 0.0f) - 4.0f, 0.0f), h }, on ? col::text : col::label, 9.0f,
                juce::Justification::centredLeft, 0.1f);
}
} // namespace mvx::ui
