#pragma once
// The upper area's map page: the key map and the zone list side by side, with the buttons that
// map all samples again, add samples, and duplicate or delete the selected zone.
#include "ui/MapView.h"
#include "ui/Widgets/PlainButton.h"
#include <functional>

namespace mvx::ui
{
class MapPage : public juce::Component
{
public:
    MapPage(UiHost& host, HelpTarget& help);
    ~MapPage() override;

    // From the refresh: a selection the model does not have counts as none.
    void setModel(ModelPtr model, uint32_t selected);
    void resized() override;

    // what "ADD..." does; the content opens its file chooser for adding zones
    std::function<void()> onAdd;
    UiHost& host;
    MapView mapView;
    ZoneList zoneList;
    PlainButton autoMapButton;
    PlainButton addButton;
    PlainButton duplicateButton;
    PlainButton deleteButton;
    uint32_t selectedZone = 0;
};
} // namespace mvx::ui
