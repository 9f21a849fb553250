#pragma once
// A row of equally wide labelled segments, one selected, like radio buttons drawn as one box. A click
// reports the segment; the owner mirrors its own state back through setSelected.
#include "ui/Widgets/Control.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>

namespace mvx::ui
{
class SegmentBar : public Control
{
public:
    SegmentBar(HelpTarget& help, const juce::String& title, const juce::String& tooltip, const juce::StringArray& segments,
               juce::Colour accent);

    // Shows the owner's state; never calls onChange.
    void setSelected(int index);
    // n * x / max(width, 1), truncated, limited to the segments.
    int segmentAt(int x) const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    std::function<void(int)> onChange;   // every click that is not a popup-menu click, re-clicks included
    juce::StringArray segments;
    juce::StringArray segmentHelp;   // used only with exactly one entry per segment
    int selected = 0;
    int hovered = -1;
    bool momentary = false;   // segments act as buttons: nothing is ever drawn selected
    juce::String defaultHelp;
};

// A segment bar bound to a choice parameter: segment i stands for the value minimum + i.
class ParamSegments : public SegmentBar
{
public:
    // Without names, the parameter's own choice names.
    ParamSegments(juce::AudioProcessorValueTreeState& state, HelpTarget& help, const juce::String& paramID, juce::Colour accent,
                  const juce::StringArray& names = {});
    ~ParamSegments() override;

    juce::RangedAudioParameter* param = nullptr;
    juce::String paramID;
    std::unique_ptr<juce::ParameterAttachment> attachment;

private:
    float minimum() const;
};
} // namespace mvx::ui
