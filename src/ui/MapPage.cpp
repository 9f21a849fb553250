/*
 * Lays out the key map and zone list beside four buttons, and turns clicks into host calls or the
 * onAdd callback. setModel takes each new model with the selected id, hands the checked pair to
 * both views and then decides which buttons can be pressed. The click handlers read the
 * selectedZone stored there, with 0 standing for no selection.
 */
#include "ui/MapPage.h"
#include "ui/Look.h"
#include <algorithm>

namespace mvx::ui
{
MapPage::MapPage(UiHost& h, HelpTarget& help)
    : host(h),
      mapView(h, help),
      zoneList(h, help),
      autoMapButton(help, "AUTO MAP", "Spreads all samples over the keys again, from their names and measured pitch."),
      addButton(help, "ADD...", "Adds samples as new zones (file browser)."),
      duplicateButton(help, "DUPLICATE", "Copies the selected zone."),
      deleteButton(help, "DELETE", "Removes the selected zone.")
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &mapView, &zoneList, &autoMapButton, &addButton,
                                                                         &duplicateButton, &deleteButton })
        addAndMakeVisible(c);
    for (auto* b : { &autoMapButton, &addButton, &duplicateButton, &deleteButton })
        b->accent = col::sample;
    autoMapButton.setLit(true);

    autoMapButton.onClick = [this] { host.autoMapAll(); };
    addButton.onClick = [this] {
        if (onAdd)
            onAdd();
    };
    duplicateButton.onClick = [this] {
        if (selectedZone == 0)
            return;
        // A result of 0 means no copy was made, and the selection then stays where it was.
        if (const uint32_t copy = host.duplicateZone(selectedZone); copy != 0)
            host.selectZone(copy);
    };
    deleteButton.onClick = [this] {
        if (selectedZone != 0)
            host.removeZone(selectedZone);
    };
}

MapPage::~MapPage() = default;

void MapPage::setModel(ModelPtr model, uint32_t selected)
{
    selectedZone = zoneWithId(model, selected) != nullptr ? selected : 0;
    mapView.setModel(model, selectedZone);
    zoneList.setModel(model, selectedZone);

    const bool slice = model != nullptr && model->mode == (int32_t) PlayMode::slice;
    autoMapButton.setEnabled(model != nullptr && !model->zones.empty());
    duplicateButton.setEnabled(selectedZone != 0 && !slice);
    deleteButton.setEnabled(selectedZone != 0);
    addButton.setEnabled(true);
}

void MapPage::resized()
{
    const int A = std::max(getWidth() - 16, 0), B = std::max(getHeight() - 18, 0);
    const int C = std::min(A, 300);
    // The right column is at most 300 px wide. At a width of 1000, A is 984, x0 is 692 and the map
    // covers 8 to 684, which leaves an 8 px gap.
    const int x0 = 8 + A - C;
    mapView.setBounds(8, 2, std::max(A - C - 8, 0), B);

    autoMapButton.setBounds(x0, 2, C, std::min(B, 28));
    const int rowHeight = std::clamp(B - 34, 0, 28);
    const int b = (C - 12) / 3;
    int x = x0, room = C;
    for (auto* button : { &addButton, &duplicateButton, &deleteButton })
    {
        // The last button takes all the room left, so the remainder of the division by 3 leaves no
        // gap: for C = 299 the widths are 95, 95 and 97.
        const int w = button == &deleteButton ? room : std::min(room, b);
        button->setBounds(x, 36, std::max(w, 0), rowHeight);
        const int used = std::min(room, w + 6);
        x += used;
        room = std::max(room - used, 0);
    }
    zoneList.setBounds(x0, 72, C, std::max(B - 70, 0));
}
} // namespace mvx::ui
