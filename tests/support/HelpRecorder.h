#pragma once
// A hover-help receiver that keeps every text it was sent.
#include "ui/Widgets/Control.h"

namespace mvx::test
{
struct HelpRecorder : ui::HelpTarget
{
    juce::StringArray texts;
    void showHelp(const juce::String& text) override { texts.add(text); }
    juce::String last() const { return texts.isEmpty() ? juce::String("<none>") : texts[texts.size() - 1]; }
};
} // namespace mvx::test
