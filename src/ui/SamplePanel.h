#pragma once
// The two upper pages. So far the sample page holds the waveform view and the map page its map
// view in their places; the zone fields, the zone list and the page buttons come later.
#include "ui/MapView.h"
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

class MapPage : public juce::Component
{
public:
    MapPage() { addAndMakeVisible(mapView); }
    void resized() override { mapView.setBounds(8, 2, std::max(getWidth() - 324, 0), std::max(getHeight() - 18, 0)); }

    MapView mapView;
};
} // namespace mvx::ui
