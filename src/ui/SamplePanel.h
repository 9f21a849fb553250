#pragma once
// The two upper pages. So far the map page holds its map view in its place; the sample page,
// the zone list and the page buttons come with the pages' own work.
#include "ui/MapView.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
class MapPage : public juce::Component
{
public:
    MapPage() { addAndMakeVisible(mapView); }
    void resized() override { mapView.setBounds(8, 2, std::max(getWidth() - 324, 0), std::max(getHeight() - 18, 0)); }

    MapView mapView;
};
} // namespace mvx::ui
