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
    void setModel(ModelPtr model, uint32_t zoneId) { wave.setModel(std::move(model), zoneId); }
    void resized() override { wave.setBounds(8, 2, std::max(getWidth() - 16, 0), 152); }

    WaveformView wave;
};

class MapPage : public juce::Component
{
public:
    MapPage() { addAndMakeVisible(mapView); }
    void resized() override { mapView.setBounds(8, 2, std::max(getWidth() - 324, 0), std::max(getHeight() - 18, 0)); }

    MapView mapView;
};
} // namespace mvx::ui
