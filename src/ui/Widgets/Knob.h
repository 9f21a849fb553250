#pragma once
// The rotary control: a 270-degree arc with a round body and a pointer, its caption and value text.
// Vertical drags, the wheel, a double click (back to the default) and the right-click menu change it.
#include "ui/Widgets/ParamControl.h"

namespace mvx::ui
{
class Knob : public ParamControl
{
public:
    Knob(juce::AudioProcessorValueTreeState& state, HelpTarget& help, const juce::String& paramID, const juce::String& label,
         juce::Colour accent);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    juce::String label;
    bool bipolar = false;   // the value arc starts at the parameter's zero: ranges across 0
    bool compact = false;   // a small knob with caption and value to its right (the header's volume)
    bool dragging = false;
    float lastDragY = 0.0f;
};
} // namespace mvx::ui
