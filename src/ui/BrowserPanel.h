#pragma once
// The sample browser: a 280 x 780 column left of the main view. It keeps no library data of its
// own: it polls the library's versioned list and preview state on the main view's tick and sends
// every change back through LibraryHost (loading through UiHost).
#include "library/LibraryHost.h"
#include "processor/UiHost.h"
#include "ui/BrowserWidgets.h"
#include "ui/FileChoosers.h"
#include "ui/Look.h"
#include "ui/Widgets/PlainButton.h"
#include "ui/Widgets/ValueField.h"
#include <memory>
#include <vector>

namespace mvx::ui
{
inline const juce::StringArray kSortNames { "Name", "Length", "Key", "Tempo", "Similar" };

class BrowserPanel : public juce::Component, public juce::KeyListener
{
public:
    BrowserPanel(UiHost& host, LibraryHost& library, HelpTarget& help);
    ~BrowserPanel() override;

    void setOpen(bool shouldBeOpen);
    bool isOpen() const noexcept { return open; }
    // every refresh of the main view; does nothing while closed
    void tick();
    void refreshList(bool force);
    void refreshLocations();
    void updateButtons();
    void clearSearch();
    void focusSearch();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The actions behind the keys, rows, buttons, menus and the folder chooser.
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    bool handleKey(const juce::KeyPress& key);
    void selectRow(int row);
    void moveSelection(int delta);
    void goUp();
    void openRow(int row);
    void activate(int row, bool alt);
    void togglePlay();
    void toggleFavourite(int row);
    void toggleView(LibraryHost::Source source);
    void swapSelected();
    // the zone a swap goes into, 0 for none
    uint32_t swapZone() const;
    void loadSelected(UiHost::LoadTarget target);
    // asynchronous; done gets the result only while the panel lives, never when no menu opens
    void showMenu(juce::PopupMenu menu, juce::Component* target, std::function<void(int)> done);
    void showLocationsMenu();
    void showSortMenu();
    void showRowMenu(int row);
    juce::PopupMenu rowMenu(const LibraryHost::Entry& entry) const;
    void startRowDrag(int row);
    // the drag image of a row at scale 2 (at most 240 x 24 units) and the description drop targets read
    juce::Image dragImage(const LibraryHost::Entry& entry) const;
    static juce::var dragDescription(const LibraryHost::Entry& entry);
    void chooseFolderToAdd();

    // seams to the desktop, replaced by tests
    std::function<void(juce::PopupMenu, juce::PopupMenu::Options, std::function<void(int)>)> presentMenu;
    std::function<bool(const juce::File&)> reveal;
    // the main view's own message in the status strip (failures the panel meets itself)
    std::function<void(const juce::String& text, bool isError)> flash;
    std::function<bool()> displayPresent = [] { return canShowMenus(); };
    std::unique_ptr<FileChoosers> choosers;

    UiHost& host;
    LibraryHost& library;
    bool open = false;
    bool autoOpened = false;
    MenuBox locationsBox, sortBox;
    PlainButton favouritesButton, recentButton, upButton, playButton, autoButton, syncButton, hotSwapButton, loadButton,
        addButton, swapButton, addFolderButton;
    SearchBox searchBox;
    FilterChips filterChips;
    BrowserList fileList;
    PreviewWave previewWave;
    ValueField levelField;
    int listVersion = 0;
    bool listVersionValid = false;
    std::vector<LibraryHost::Location> locations;
    juce::String selectedPath;
    juce::String restorePath;
    juce::String countText;
    juce::String titleText;
    juce::String pendingSearch;
    juce::String appliedSearch;
    uint32_t searchDeadline = 0;
    bool searchPending = false;
    juce::Rectangle<int> countArea, titleArea, progressArea;

private:
    void searchTextChanged();
    void searchReturn();
    void applyDueSearch();
    void mirrorPreview();
    // the location holding the folder (the deepest one), -1 for none
    int currentLocation(const juce::String& folder) const;
    juce::String fittedPath(const juce::String& folder, int location) const;
    void setBoxText(MenuBox& box, const juce::String& text);
    void layoutAddFolderButton();
    void rowMenuResult(int result, const LibraryHost::Entry& chosen);
    void addAndOpenLocation(const juce::File& folder);
    // the entry at row of the current list, null outside it
    const LibraryHost::Entry* entryAt(int row) const;

    JUCE_DECLARE_NON_COPYABLE(BrowserPanel)
};
} // namespace mvx::ui
