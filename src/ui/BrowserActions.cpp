// What the browser panel does when the user acts on it: keys, rows, views, preview, favourites,
// loading and swapping, the menus, dragging a row out and adding a location. The panel's display
// side (BrowserPanel.cpp) calls these.
#include "ui/BrowserPanel.h"
#include "ui/Look.h"
#include "ui/Reveal.h"
#include <algorithm>

namespace mvx::ui
{
namespace
{
using Source = LibraryHost::Source;
using Entry = LibraryHost::Entry;

// Gates single-sample actions such as previewing and swapping. Folders and instruments fail it, so
// they can only be opened or loaded.
bool isAudioFile(const Entry& e)
{
    return !e.isFolder && !e.isInstrument;
}

// an SF2 reference names one preset as "file.sf2#preset": the file manager can only show the file
juce::File fileToReveal(const juce::String& path)
{
    // A '#' may also be part of an ordinary name, so the path is cut only when what precedes the
    // last '#' ends in ".sf2". "bank.sf2#Piano" gives "bank.sf2", while "kit#2.wav" stays whole.
    if (path.contains("#"))
    {
        const auto file = path.upToLastOccurrenceOf("#", false, false);
        if (file.endsWithIgnoreCase(".sf2"))
            return juce::File::createFileWithoutCheckingPath(file);
    }
    return juce::File::createFileWithoutCheckingPath(path);
}

juce::Colour dotColour(const Entry& e)
{
    if (e.isFolder)
        return col::label;
    if (e.isInstrument)
        return col::env;
    // The kind colour is used only once the entry is measured; until then its dot stays dim.
    return e.measured ? kindColour(e.kind) : col::dim;
}

// The ids start at 1 because a menu closed without a choice returns 0, which rowMenuResult
// ignores.
enum RowItem
{
    load = 1,
    addZones,
    swapIn,
    favourite,
    showInFileManager,
    openFolderItem,
    addAsLocation
};
} // namespace

// Null without a list or for a row outside it, so callers may pass a selection of -1 unchecked.
// The pointer refers into the current list: copy what is needed from it before a call that may
// publish a new one.
const Entry* BrowserPanel::entryAt(int row) const
{
    const auto& list = fileList.list;
    return list != nullptr && row >= 0 && row < (int) list->entries.size() ? &list->entries[(size_t) row] : nullptr;
}

// ---- keys ----------------------------------------------------------------------------------------

bool BrowserPanel::keyPressed(const juce::KeyPress& key)
{
    return handleKey(key);
}

// The KeyListener overload, for keys pressed in another component. It takes only up, down and
// command-F; returning false for the rest leaves them to that component, so letters, space and the
// left and right arrows keep their usual meaning there.
bool BrowserPanel::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // The result is dropped on purpose: up and down count as used even when handleKey declines
        // them.
        handleKey(key);
        return true;
    }
    if (key.getModifiers().isCommandDown() && juce::CharacterFunctions::toUpperCase((juce::juce_wchar) code) == 'F')
    {
        focusSearch();
        return true;
    }
    return false;
}

// Returns true when the key belongs to the panel, even if it had nothing to do, such as an arrow
// key in an empty list. False lets the key travel on, as for every key while the panel is closed.
bool BrowserPanel::handleKey(const juce::KeyPress& key)
{
    if (!open)
        return false;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const auto letter = juce::CharacterFunctions::toUpperCase((juce::juce_wchar) code);
    // Apart from F, command combinations are passed on before the plain keys are tested, so
    // command with an arrow or space doesn't act on the list.
    if (mods.isCommandDown())
    {
        if (letter != 'F')
            return false;
        focusSearch();
        return true;
    }

    const int n = fileList.count();
    const int selected = fileList.selected;
    const int last = n - 1;
    // Paging moves by page - 1 rows so that one row of the old view stays as context: ten rows of
    // height give a step of 9. The minimum of 2 keeps the step at 1 or more in a very low list.
    const int page = std::max(2, fileList.getHeight() / BrowserList::rowHeight);
    // Skips a move to the row already selected. selectRow would otherwise preview or swap the same
    // sample again at each key repeat at the end of the list.
    const auto moveTo = [&](int target) {
        if (n > 0 && target != selected)
            selectRow(target);
    };

    if (code == juce::KeyPress::upKey)
    {
        // Up with nothing selected picks no row, it only passes -1 to selectRow, whereas down
        // starts at row 0 and page up at the last row. The min brings a selection beyond a
        // shortened list back inside: row 10 of a list now holding 5 goes to 4.
        if (selected < 0)
            selectRow(-1);
        else if (selected > 0)
            moveTo(std::min(selected - 1, last));
    }
    else if (code == juce::KeyPress::downKey)
        moveTo(selected < 0 ? 0 : std::min(selected + 1, last));
    else if (code == juce::KeyPress::pageUpKey)
        moveTo(selected < 0 ? last : std::max(0, selected - (page - 1)));
    else if (code == juce::KeyPress::pageDownKey)
        moveSelection(page - 1);
    else if (code == juce::KeyPress::leftKey)
        goUp();
    else if (code == juce::KeyPress::rightKey)
    {
        // On a file the right arrow does nothing but still counts as used.
        if (const auto* e = entryAt(selected); e != nullptr && e->isFolder)
            openRow(selected);
    }
    else if (code == juce::KeyPress::returnKey)
        activate(selected, mods.isAltDown());
    else if (code == juce::KeyPress::spaceKey)
        togglePlay();
    else if (letter == 'F' && !mods.isCtrlDown() && !mods.isAltDown())
        toggleFavourite(selected);
    else
        return false;
    return true;
}

// ---- selection and navigation --------------------------------------------------------------------

void BrowserPanel::moveSelection(int delta)
{
    const int n = fileList.count();
    if (n == 0)
        return;
    // With nothing selected the first step lands on row 0 whatever the delta. Otherwise it stops
    // at the last row: from row 3 of 8, a delta of 9 gives 7.
    const int target = fileList.selected < 0 ? 0 : std::min(fileList.selected + delta, n - 1);
    if (target != fileList.selected)
        selectRow(target);
}

// Selecting a row also makes it heard: an audio file is swapped into the target zone or previewed.
// This happens even when the row was already selected, so callers that don't want a repeat must
// check first, as moveTo does.
void BrowserPanel::selectRow(int row)
{
    const int n = fileList.count();
    const int selection = row < 0 || n == 0 ? -1 : std::min(row, n - 1);
    const auto* e = entryAt(row);
    if (selection != fileList.selected)
    {
        fileList.selected = selection;
        fileList.repaint();
    }
    fileList.keepVisible(selection);
    selectedPath = e != nullptr ? e->path : juce::String();
    updateButtons();

    if (e == nullptr || !isAudioFile(*e))
        return;
    const auto path = e->path;   // the calls below may publish a new list
    const auto zone = swapZone();
    // Hot swap wins over auto preview, so one selection never triggers both. With hot swap on but
    // no zone to swap into, the preview still gets its chance.
    if (zone != 0 && library.getHotSwap())
        library.swapSample(zone, path);
    else if (library.getAutoPreview())
        library.preview(path, 0.0f);
}

// Steps back one level according to the source shown: search is cleared, favourites and recent
// return to the folder view, and a folder opens its parent.
void BrowserPanel::goUp()
{
    const auto& list = fileList.list;
    if (list == nullptr)
        return;
    switch (list->source)
    {
        case Source::search: clearSearch(); return;
        case Source::favourites:
        case Source::recent:
            library.showSource(Source::folder);
            refreshList(false);
            return;
        case Source::folder:
        default: break;
    }
    // The button's enabled state decides whether going up is allowed, so it is updated before it
    // is read. The left arrow key gets here without passing through the button.
    updateButtons();
    if (!upButton.isEnabled())
        return;
    // Copied, because the list it comes from may be replaced by the calls below. The folder being
    // left is itself an entry of its parent: leaving /a/b opens /a with /a/b as the path to
    // restore.
    const auto folder = list->folder;
    restorePath = folder;
    library.openFolder(juce::File::createFileWithoutCheckingPath(folder).getParentDirectory());
    refreshList(false);
}

void BrowserPanel::openRow(int row)
{
    const auto* e = entryAt(row);
    if (e == nullptr || !e->isFolder)
        return;
    // The entry's path is read here for the last time; after this the list may be a new one and e
    // must not be used.
    library.openFolder(juce::File::createFileWithoutCheckingPath(e->path));
    selectedPath = {};
    refreshList(false);
    if (fileList.scroll != 0.0f)
    {
        fileList.scroll = 0.0f;
        fileList.repaint();
    }
}

void BrowserPanel::activate(int row, bool alt)
{
    const auto* e = entryAt(row);
    if (e == nullptr)
        return;
    // Sets the selection directly instead of through selectRow, which would preview or hot swap
    // the file just before it is loaded.
    if (row != fileList.selected)
    {
        fileList.selected = row;
        fileList.repaint();
        fileList.keepVisible(row);
        selectedPath = e->path;
    }
    // Folders are handled before alt is looked at, so alt with a folder opens it too. For the
    // rest, alt adds zones, an audio file with a target zone is swapped in, and whatever remains
    // replaces the instrument.
    if (e->isFolder)
    {
        openRow(row);
        return;
    }
    const auto path = e->path;
    const auto zone = swapZone();
    if (alt)
        host.loadFiles({ path }, UiHost::LoadTarget::addZones, 0, -1);
    else if (zone != 0 && isAudioFile(*e))
        library.swapSample(zone, path);
    else
        host.loadFiles({ path }, UiHost::LoadTarget::replaceInstrument, 0, -1);
}

void BrowserPanel::toggleView(LibraryHost::Source source)
{
    const auto& list = fileList.list;
    // Asking for the view already shown returns to the folder: favourites while favourites are
    // listed means folder.
    library.showSource(list != nullptr && list->source == source ? Source::folder : source);
    refreshList(false);
}

// ---- preview and favourites ----------------------------------------------------------------------

void BrowserPanel::togglePlay()
{
    // Stops whatever is playing first. Otherwise the selected audio file plays, and when the
    // selection is a folder, an instrument or nothing, the path held in the preview state is
    // played again.
    const auto state = library.getPreviewState();
    if (state.playing)
    {
        library.stopPreview();
        return;
    }
    if (const auto* e = entryAt(fileList.selected); e != nullptr && isAudioFile(*e))
        library.preview(e->path, 0.0f);
    else if (state.path.isNotEmpty())
        library.preview(state.path, 0.0f);
}

void BrowserPanel::toggleFavourite(int row)
{
    const auto* e = entryAt(row);
    if (e == nullptr || e->isFolder)
        return;
    // The new value is the opposite of the flag in the displayed list, so the list is refreshed to
    // keep the next toggle right.
    library.setFavourite(e->path, !e->isFavourite);
    refreshList(false);
}

// ---- loading and swapping ------------------------------------------------------------------------

uint32_t BrowserPanel::swapZone() const
{
    const auto model = host.getModel();
    if (model == nullptr || model->zones.empty())
        return 0;
    // In slice mode the first zone is the target, whatever zone is selected.
    if (model->mode == (int32_t) PlayMode::slice)
        return model->zones.front().zone.id;
    // The selected id is returned only if the model still has that zone, so a selection left from
    // an earlier model yields 0.
    const auto selected = host.getSelectedZone();
    for (const auto& z : model->zones)
        if (z.zone.id == selected)
            return selected;
    return 0;
}

void BrowserPanel::swapSelected()
{
    const auto* e = entryAt(fileList.selected);
    if (e == nullptr || !isAudioFile(*e))
        return;
    if (const auto zone = swapZone(); zone != 0)
        library.swapSample(zone, e->path);
}

void BrowserPanel::loadSelected(UiHost::LoadTarget target)
{
    // Unlike swapSelected, this accepts folders and instruments as well.
    if (const auto* e = entryAt(fileList.selected))
        host.loadFiles({ e->path }, target, 0, -1);
}

// ---- menus ---------------------------------------------------------------------------------------

void BrowserPanel::showMenu(juce::PopupMenu menu, juce::Component* target, std::function<void(int)> done)
{
    bool hasItem = false;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next() && !hasItem;)
        hasItem = !it.getItem().isSeparator;
    // Without a display, a presenter or at least one item that isn't a separator, nothing opens
    // and done is never called.
    if (!displayPresent() || !hasItem || !presentMenu)
        return;
    // The result can arrive after the panel is gone. Callers' callbacks capture a bare this, so
    // this check before done is what keeps them from running on a deleted panel.
    juce::Component::SafePointer<BrowserPanel> self(this);
    auto options = juce::PopupMenu::Options();
    if (target != nullptr)
        options = options.withTargetComponent(target);
    else
        options = options.withTargetScreenArea(
            juce::Rectangle<int>().withPosition(juce::Desktop::getMousePosition()));
    menu.setLookAndFeel(&getLookAndFeel());
    presentMenu(std::move(menu), options, [self, done = std::move(done)](int result) {
        if (self != nullptr && done)
            done(result);
    });
}

void BrowserPanel::showLocationsMenu()
{
    // Item ids are built from positions in locations, so the list is brought up to date first.
    // Location i has id i + 1, removing it has 2000 + i, and 1000 adds a folder; the ranges stay
    // apart up to 999 locations.
    refreshLocations();
    juce::PopupMenu menu, remove;
    menu.addSectionHeader("Locations");
    const int current = fileList.list != nullptr ? currentLocation(fileList.list->folder) : -1;
    for (int i = 0; i < (int) locations.size(); ++i)
    {
        menu.addItem(i + 1, locations[(size_t) i].name, true, i == current);
        if (!locations[(size_t) i].isUserPresets)
            remove.addItem(2000 + i, locations[(size_t) i].name);
    }
    menu.addSeparator();
    menu.addItem(1000, "Add Folder...");
    // Counted before the submenu is moved from: inside the call, the move could come first and
    // leave nothing to count.
    const bool canRemove = remove.getNumItems() > 0;
    menu.addSubMenu("Remove", std::move(remove), canRemove);

    showMenu(std::move(menu), &locationsBox, [this](int r) {
        if (r < 1)
            return;
        if (r == 1000)
            chooseFolderToAdd();
        else if (r >= 2000)
        {
            // Checked again because the locations may have changed while the menu was open. An id
            // of 2003 means index 3.
            const int i = r - 2000;
            if (i < (int) locations.size() && !locations[(size_t) i].isUserPresets)
                library.removeLocation(i);
            refreshLocations();
            refreshList(true);
        }
        else if (r <= (int) locations.size())
        {
            selectedPath = {};
            library.openFolder(locations[(size_t) r - 1].folder);
            refreshList(false);
        }
    });
}

void BrowserPanel::showSortMenu()
{
    const int sort = fileList.list != nullptr ? (int) fileList.list->sort : 0;
    juce::PopupMenu menu;
    // The names must stay in the order of LibraryHost::Sort, since the position is compared with
    // the current sort and cast back from the result: "Tempo" is index 3 and id 4. A new entry
    // also needs the upper limit of 5 below raised.
    const juce::StringArray names { "Name", "Length", "Key", "Tempo", "Similar to the selected zone" };
    for (int i = 0; i < names.size(); ++i)
        menu.addItem(i + 1, names[i], true, i == sort);
    showMenu(std::move(menu), &sortBox, [this](int r) {
        if (r < 1 || r > 5)
            return;
        library.setSort((LibraryHost::Sort) (r - 1));
        refreshList(false);
    });
}

juce::PopupMenu BrowserPanel::rowMenu(const Entry& e) const
{
    juce::PopupMenu menu;
    if (e.isFolder)
    {
        menu.addItem(openFolderItem, "Open");
        menu.addItem(load, "Load Folder as Instrument");
        menu.addItem(addZones, "Add Folder as Zones");
        menu.addSeparator();
        menu.addItem(addAsLocation, "Add as Location");
    }
    else
    {
        menu.addItem(load, "Load");
        menu.addItem(addZones, "Add as Zone", !e.path.endsWithIgnoreCase(".mvxpreset"));
        // Greyed out by the state at the time the menu is built; rowMenuResult asks for the zone
        // again, as the selection may change while the menu is open.
        menu.addItem(swapIn, "Swap into Selected Zone", swapZone() != 0 && isAudioFile(e));
        menu.addSeparator();
        menu.addItem(favourite, "Favourite", true, e.isFavourite);
    }
    menu.addItem(showInFileManager, "Show in File Manager");
    return menu;
}

void BrowserPanel::showRowMenu(int row)
{
    const auto* e = entryAt(row);
    if (e == nullptr)
        return;
    // the list can re-sort or change under the open menu: the result acts on this entry's path
    showMenu(rowMenu(*e), nullptr, [this, chosen = *e](int r) { rowMenuResult(r, chosen); });
}

void BrowserPanel::rowMenuResult(int result, const Entry& chosen)
{
    if (result < 1)
        return;
    const auto& list = fileList.list;
    if (list == nullptr)
        return;
    // Found again by path, since the row number may have changed while the menu was open.
    const auto found = std::find_if(list->entries.begin(), list->entries.end(),
                                    [&](const Entry& e) { return e.path == chosen.path; });
    if (found == list->entries.end())
        return;   // gone from the list: the menu acted on a file no longer shown
    const auto e = chosen;   // path and flags as the menu showed them, kept past any new list
    switch (result)
    {
        case load: host.loadFiles({ e.path }, UiHost::LoadTarget::replaceInstrument, 0, -1); break;
        case addZones: host.loadFiles({ e.path }, UiHost::LoadTarget::addZones, 0, -1); break;
        case swapIn:
            if (const auto zone = swapZone(); zone != 0 && isAudioFile(e))
                library.swapSample(zone, e.path);
            break;
        case favourite:
            if (!e.isFolder)
            {
                // Inverts the tick the user saw, not the entry's present flag: choosing an
                // unticked Favourite sets it even if it was set meanwhile.
                library.setFavourite(e.path, !e.isFavourite);
                refreshList(false);
            }
            break;
        case showInFileManager:
            // Both callbacks are optional. The message appears only when reveal was called and
            // reported failure.
            if (const auto shown = fileToReveal(e.path); reveal && !reveal(shown) && flash)
                flash(revealFailedText(shown), true);
            break;
        // Uses the entry's present row: a folder that moved from row 2 to row 5 opens as row 5.
        case openFolderItem: openRow((int) (found - list->entries.begin())); break;
        case addAsLocation:
            if (e.isFolder)
                addAndOpenLocation(juce::File::createFileWithoutCheckingPath(e.path));
            break;
        default: break;
    }
}

void BrowserPanel::addAndOpenLocation(const juce::File& folder)
{
    // Added before the refresh, so that the refreshed locations can include it when the folder is
    // opened.
    library.addLocation(folder);
    refreshLocations();
    selectedPath = {};
    library.openFolder(folder);
    refreshList(true);
}

// ---- dragging a row out --------------------------------------------------------------------------

juce::Image BrowserPanel::dragImage(const Entry& e) const
{
    const auto f = font(12.0f, Weight::demiBold, 0.0f);
    const int t = (int) f.getStringWidthFloat(e.name);
    // The name counts for at most 206 units; the other 34 hold the dot and margins. A 100-unit
    // name gives w = 134 and a text box from 22 to 128, leaving 6 at the right. Longer names end
    // in an ellipsis.
    const int w = std::min(t, 206) + 34;
    // Drawn at twice the size for sharpness on dense displays. The transform below lets the
    // drawing use a w by 24 layout, and startRowDrag must pass the same factor of 2 to
    // ScaledImage.
    juce::Image image(juce::Image::ARGB, 2 * w, 48, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    // The half-unit inset keeps the 1-unit outline wholly inside the image, from 0 to w and 0 to
    // 24.
    const juce::Rectangle<float> box(0.5f, 0.5f, (float) std::max(0, w - 1), 23.0f);
    g.setColour(col::panel.brighter(0.08f).withAlpha((juce::uint8) 0xf2));
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(col::browser);
    g.drawRoundedRectangle(box, 6.0f, 1.0f);
    g.setColour(dotColour(e));
    g.fillEllipse(9.0f, 8.5f, 7.0f, 7.0f);
    g.setColour(col::text);
    g.setFont(f);
    g.drawText(e.name, juce::Rectangle<int>(22, 0, w - 28, 24), juce::Justification::centredLeft, true);
    return image;
}

juce::var BrowserPanel::dragDescription(const Entry& e)
{
    // Drop targets receive an array holding one path, not a bare string.
    juce::Array<juce::var> paths;
    paths.add(e.path);
    return paths;
}

void BrowserPanel::startRowDrag(int row)
{
    // A drag needs a DragAndDropContainer among the panel's parents; without one nothing starts.
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    const auto* e = entryAt(row);
    if (container == nullptr || e == nullptr)
        return;
    // the description carries the path taken now, whatever the list does during the drag
    container->startDragging(dragDescription(*e), &fileList, juce::ScaledImage(dragImage(*e), 2.0), false);
}

// ---- adding a location ---------------------------------------------------------------------------

void BrowserPanel::chooseFolderToAdd()
{
    if (!displayPresent() || choosers == nullptr)
        return;
    // The chooser answers later, possibly after the panel has been deleted.
    juce::Component::SafePointer<BrowserPanel> self(this);
    ChooserRequest request;
    request.title = "Add a folder with samples";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    choosers->open(request, [self](const juce::StringArray& paths) {
        // No path, or an empty one, leaves the locations as they are.
        if (self == nullptr || paths.isEmpty() || paths[0].isEmpty())
            return;
        self->addAndOpenLocation(juce::File(paths[0]));
    });
}
} // namespace mvx::ui
