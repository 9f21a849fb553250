#pragma once
// The two upper pages. So far the sample page holds the waveform view in its place; the zone
// fields come later. The map page is its own file.
#include "ui/MapPage.h"
#include "ui/WaveformView.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
class SamplePage : public juce::Component
{
public:
    SamplePage(UiHost& host, HelpTarget& help) : wave(host, help) { addAndMakeVisible(wave); }
    void setModel(ModelPtr m, uint32_t zoneId)
    {
        model = m;
        selectedZone = zoneId;
        wave.setModel(std::move(m), zoneId);
    }
    void resized() override { wave.setBounds(8, 2, std::max(getWidth() - 16, 0), 152); }

    WaveformView wave;
    ModelPtr model;
    uint32_t selectedZone = 0;
    // a slice sensitivity chosen during a drag and not yet sent (-1: none), and the one last sent
    double pendingSensitivity = -1.0;
    double appliedSensitivity = -1.0;
};
} // namespace mvx::ui
