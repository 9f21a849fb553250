#pragma once
// An on/off switch with a lamp and a caption; every press toggles.
#include "ui/Widgets/ParamControl.h"

namespace mvx::ui
{
class Toggle : public ParamControl
{
public:
    Toggle(juce::AudioProcessorValueTreeState& state, HelpTarget& help, const juce::String& paramID, const juce::String& label,
           juce::Colour accent);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    juce::String label;
};
} // namespace mvx::ui
