#pragma once
// The editor's palette and look-and-feel. Every colour the editor draws with is one of these
// constants, or one of them with another alpha made at the point of drawing.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
namespace col
{
inline const juce::Colour background { 0xff080b10 };
inline const juce::Colour background2 { 0xff0d1118 };
inline const juce::Colour panel { 0xff11151d };
inline const juce::Colour panelDeep { 0xff0a0d13 };
inline const juce::Colour border { 0xff1f2633 };
inline const juce::Colour borderLight { 0xff2f3848 };
inline const juce::Colour text { 0xffe9edf4 };
inline const juce::Colour label { 0xff8c96a8 };
inline const juce::Colour hint { 0xff7d879a };
inline const juce::Colour dim { 0xff4a5366 };
inline const juce::Colour sample { 0xff58b8ff };
inline const juce::Colour pitch { 0xffffa94d };
inline const juce::Colour filter { 0xffff6b81 };
inline const juce::Colour env { 0xffc5e86c };
inline const juce::Colour mod { 0xffa48bff };
inline const juce::Colour fx { 0xff4fd8cf };
inline const juce::Colour output { 0xff3ddc97 };
inline const juce::Colour loop { 0xffffd166 };
inline const juce::Colour warn { 0xffff5566 };
inline const juce::Colour caution { 0xfff5c542 };
inline const juce::Colour browser { 0xffe48cf5 };
} // namespace col

// Stand-ins until the widget set lands with the look's own drawing functions.
enum class Weight { medium = 1, demiBold = 2, bold = 3 };
inline juce::Font font(float height, Weight weight, float tracking)
{
    juce::Font f("Avenir Next", height, weight == Weight::medium ? juce::Font::plain : juce::Font::bold);
    return f.withExtraKerningFactor(tracking);
}
inline void drawPanel(juce::Graphics& g, juce::Rectangle<float> area, float corner)
{
    g.setColour(col::panel);
    g.fillRoundedRectangle(area, corner);
    g.setColour(col::border);
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
}
inline bool canShowMenus()
{
    return !juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}
inline juce::String noteName(int key)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    key = juce::jlimit(0, 127, key);
    return juce::String(names[key % 12]) + juce::String(key / 12 - 2);
}

class Look : public juce::LookAndFeel_V4
{
public:
    Look()
    {
        setColour(juce::PopupMenu::backgroundColourId, col::panel);
        setColour(juce::PopupMenu::textColourId, col::text);
        setColour(juce::PopupMenu::highlightedBackgroundColourId, col::borderLight);
        setColour(juce::TextEditor::backgroundColourId, col::panelDeep);
        setColour(juce::TextEditor::textColourId, col::text);
        setColour(juce::TextEditor::outlineColourId, col::borderLight);
        setColour(juce::TextEditor::focusedOutlineColourId, col::sample);
        setColour(juce::TextEditor::highlightColourId, col::sample.withAlpha((juce::uint8) 0x59));
        setColour(juce::CaretComponent::caretColourId, col::sample);
        setColour(juce::Label::textColourId, col::text);
        setColour(juce::TooltipWindow::backgroundColourId, col::panel);
        setColour(juce::TooltipWindow::textColourId, col::text);
        setColour(juce::TooltipWindow::outlineColourId, col::borderLight);
    }
};
} // namespace mvx::ui
