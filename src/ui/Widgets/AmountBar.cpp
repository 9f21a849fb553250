/*
 * A horizontal bar for a signed parameter, filled from the zero point to the current value, with
 * the value as a percentage on top. A press records the pointer position and the normalised value;
 * each drag step adds its movement to that running value and passes it on, and release ends the
 * gesture.
 */
#include "ui/Widgets/AmountBar.h"
#include "ui/Look.h"
#include <cmath>

namespace mvx::ui
{
juce::String amountText(float value)
{
    // Rounding comes first, so the sign follows the shown number: 0.25 gives "+25 %", 0.001 gives
    // "0 %".
    const int p = (int) std::nearbyint(value * 100.0f);
    return (p > 0 ? "+" : "") + juce::String(p) + " %";
}

AmountBar::AmountBar(juce::AudioProcessorValueTreeState& state, HelpTarget& h, const juce::String& id, juce::Colour colour)
    : ParamControl(state, h, id, colour)
{
}

void AmountBar::mouseDown(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
    {
        showContextMenu();
        return;
    }
    lastDragX = e.position.x;
    gestureValue = normalisedValue();
}

void AmountBar::mouseDrag(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;
    const float dx = e.position.x - lastDragX;
    lastDragX = e.position.x;
    // the full width sweeps the whole range; narrow bars drag as if 40 wide
    const float span = (float) std::max(getWidth(), 40) * (e.mods.isShiftDown() ? 8.0f : 1.0f);
    // Steps add up, so pressing shift mid-drag changes the speed without a jump. At 200 wide, 50
    // pixels move 0.25, or about 0.03 with shift. Clamping the sum makes a reversal past either
    // end respond at once.
    gestureValue = juce::jlimit(0.0f, 1.0f, gestureValue + dx / span);
    dragToNormalised(gestureValue);
}

void AmountBar::mouseUp(const juce::MouseEvent&)
{
    endGesture();
    repaint();
}

void AmountBar::mouseDoubleClick(const juce::MouseEvent&)
{
    endGesture();
    setOutsideDrag(defaultValue());
}

void AmountBar::paint(juce::Graphics& g)
{
    const auto box = boxOf(*this);
    const float w = box.getWidth(), h = box.getHeight();
    drawBox(g, box, col::panelDeep, isMouseOverOrDragging() ? col::borderLight.brighter(0.25f) : col::borderLight);

    const float iw = std::max(w - 6.0f, 0.0f), ih = std::max(h - 6.0f, 0.0f);
    const float z = normalised(0.0f), v = normalisedValue();
    // With iw 100, z 0.5 and v 0.75, the fill runs from 53.5 to 78.5.
    const float lo = std::min(v, z) * iw + 3.5f, hi = std::max(v, z) * iw + 3.5f;
    g.setColour(accent.withAlpha((juce::uint8) 0x47));
    g.fillRoundedRectangle(lo, 3.5f, std::max(hi - lo, 0.0f), ih, 3.0f);
    g.setColour(accent);
    g.fillRect(v >= z ? hi - 2.0f : lo, 3.5f, 2.0f, ih);
    g.setColour(col::dim);
    g.fillRect(z * iw + 3.5f - 0.5f, 5.5f, 1.0f, ih - 4.0f);

    const int p = (int) std::nearbyint(value * 100.0f);
    g.setColour(std::abs(value) < 0.0001f ? col::label : col::text);
    g.setFont(font(11.0f, Weight::demiBold, 0.0f));
    // Positive text sits left, away from the fill right of zero.
    g.drawText(amountText(value), juce::Rectangle<float>(10.5f, 0.5f, std::max(w - 20.0f, 0.0f), h),
               p > 0 ? juce::Justification::centredLeft : juce::Justification::centredRight, false);
}
} // namespace mvx::ui
