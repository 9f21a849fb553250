// What the browser panel does when the user acts on it: keys, rows, views, preview, favourites,
// loading and swapping, the menus, dragging a row out and adding a location. The panel's display
// side (BrowserPanel.cpp) calls these; the ones still empty do nothing yet.
#include "ui/BrowserPanel.h"

namespace mvx::ui
{
bool BrowserPanel::keyPressed(const juce::KeyPress& key)
{
    return handleKey(key);
}

bool BrowserPanel::keyPressed(const juce::KeyPress&, juce::Component*)
{
    return false;
}

bool BrowserPanel::handleKey(const juce::KeyPress&)
{
    return false;
}

void BrowserPanel::selectRow(int) {}
void BrowserPanel::moveSelection(int) {}
void BrowserPanel::goUp() {}
void BrowserPanel::openRow(int) {}
void BrowserPanel::activate(int, bool) {}
void BrowserPanel::togglePlay() {}
void BrowserPanel::toggleFavourite(int) {}
void BrowserPanel::toggleView(LibraryHost::Source) {}
void BrowserPanel::swapSelected() {}
void BrowserPanel::loadSelected(UiHost::LoadTarget) {}
void BrowserPanel::showLocationsMenu() {}
void BrowserPanel::showSortMenu() {}
void BrowserPanel::showRowMenu(int) {}
void BrowserPanel::startRowDrag(int) {}
void BrowserPanel::chooseFolderToAdd() {}

uint32_t BrowserPanel::swapZone() const
{
    const auto model = host.getModel();
    if (model == nullptr || model->zones.empty())
        return 0;
    if (model->mode == (int32_t) PlayMode::slice)
        return model->zones.front().zone.id;
    const auto selected = host.getSelectedZone();
    for (const auto& z : model->zones)
        if (z.zone.id == selected)
            return selected;
    return 0;
}
} // namespace mvx::ui
