#pragma once
// Display-only meters the content feeds on every refresh: the header's stereo output meter with peak
// marks and the limiter lamp, and the effects page's gain-reduction meters.
#include "ui/Widgets/Control.h"

namespace mvx::ui
{
class OutputMeter : public Control
{
public:
    OutputMeter(HelpTarget& help, const juce::String& title, const juce::String& tooltip);
    void paint(juce::Graphics&) override;

    // dB; the content writes all seven, the meter draws the first five
    float levelLeft = -70.0f, levelRight = -70.0f;
    float peakLeft = -70.0f, peakRight = -70.0f;
    float limit = 0.0f;   // the limiter's reduction: above 0 lights the lamp
    int peakHoldLeft = 0, peakHoldRight = 0;
    int limitHold = 0;
};

class ReductionMeter : public Control
{
public:
    ReductionMeter(HelpTarget& help, const juce::String& title, const juce::String& tooltip, juce::Colour accent);
    void paint(juce::Graphics&) override;

    float reductionDb = 0.0f;   // positive: the level is turned down; the bar spans 0..18 dB
};
} // namespace mvx::ui
