#pragma once
// A horizontal bipolar bar for a modulation amount (-100 % ... +100 %): the span from zero to the value.
#include "ui/Widgets/ParamControl.h"

namespace mvx::ui
{
class AmountBar : public ParamControl
{
public:
    AmountBar(juce::AudioProcessorValueTreeState& state, HelpTarget& help, const juce::String& paramID, juce::Colour accent);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    float lastDragX = 0.0f;
};

// "+50 %", "0 %", "-25 %": the amount in whole percent, ties to even.
juce::String amountText(float value);
} // namespace mvx::ui
