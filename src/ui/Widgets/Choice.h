#pragma once
// A drop-down box showing the current choice of a choice parameter; any click opens a menu of all choices.
#include "ui/Widgets/ParamControl.h"

namespace mvx::ui
{
class Choice : public ParamControl
{
public:
    Choice(juce::AudioProcessorValueTreeState& state, HelpTarget& help, const juce::String& paramID, juce::Colour accent);

    // round(value - minimum), ties to even; counted from 0 without a table row.
    int currentIndex() const;
    // The menu: item i + 1 for choice i, the current one ticked; and what picking result r does.
    juce::PopupMenu choiceMenu();
    void pick(int result);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    juce::StringArray choices;
};
} // namespace mvx::ui
