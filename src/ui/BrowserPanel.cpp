/*
 * Builds the sample browser column, connects its widgets to the library and turns the library's
 * list into rows, title, count, hints and button states. Widget callbacks change the library
 * first; the view follows from what the library then reports, so the two cannot drift apart for
 * long. The periodic tick hands over a search whose wait has ended, refreshes the list if its
 * version number moved, mirrors the preview and updates the buttons, in that order. The selection
 * is remembered as a file path in selectedPath, because row numbers change with each scan, sort or
 * filter. While the panel is closed tick does nothing, so setOpen forces a full refresh when it
 * opens.
 */
#include "ui/BrowserPanel.h"
#include "ui/Clock.h"
#include "ui/Look.h"
#include "ui/Reveal.h"
#include <algorithm>

namespace mvx::ui
{
namespace
{
using Source = LibraryHost::Source;

ValueField::Spec levelSpec()
{
    ValueField::Spec spec;
    spec.minimum = -40.0;
    spec.maximum = 6.0;
    spec.defaultValue = -6.0;
    spec.dragPerPixel = 0.15;
    spec.step = 0.5;
    spec.format = [](double v) { return juce::String(v, 1) + " dB"; };
    // getDoubleValue reads the leading number and ignores the rest, so a text made by format, such
    // as "-6.0 dB", reads back as -6. Text without a number gives 0, which lies inside the range.
    spec.parse = [](const juce::String& t) { return t.getDoubleValue(); };
    return spec;
}

// Compares what the user chose, not the entries: rows that arrive during a scan leave the view the
// same, and refreshList then keeps the scroll position. Folders match regardless of case.
bool sameView(const LibraryHost::List& a, const LibraryHost::List& b)
{
    return a.source == b.source && a.folder.equalsIgnoreCase(b.folder) && a.search == b.search && a.filter == b.filter
           && a.sort == b.sort;
}

juce::String slashesSpaced(const juce::String& path)
{
    return path.replace("/", " / ");
}

// The path is taken as it stands, since the plain File constructor asserts in debug builds on a
// path that is not absolute.
juce::String lastName(const juce::String& folder)
{
    return juce::File::createFileWithoutCheckingPath(folder).getFileName();
}

// Only exactly 1 takes the singular, so an empty list reads "0 files".
juce::String plural(int n, const char* one, const char* many)
{
    return juce::String(n) + " " + (n == 1 ? one : many);
}
} // namespace

BrowserPanel::BrowserPanel(UiHost& h, LibraryHost& lib, HelpTarget& help)
    : host(h),
      library(lib),
      locationsBox(help, "Locations", "Your sample folders: pick one, add a folder or remove one from the list."),
      sortBox(help, "Sort", "Order of the files: name, length, key, tempo, or most similar to the sample of the selected zone first."),
      favouritesButton(help, {}, "Shows your favourites; press F or click the star on a file to mark one.", PlainButton::Icon::favourite),
      recentButton(help, {}, "Shows the files you loaded most recently.", PlainButton::Icon::recent),
      upButton(help, {}, "Goes up one folder (Left arrow); from a search or a list back to the folder.", PlainButton::Icon::up),
      playButton(help, {}, "Plays or stops the selected file (Space).", PlainButton::Icon::play),
      autoButton(help, "AUTO", "Plays a file as soon as you select it."),
      syncButton(help, "SYNC", "Plays loops in the tempo of the host while it runs."),
      hotSwapButton(help, "HOT SWAP",
                    "Selecting a file swaps it straight into the selected zone, keeping tuning, loudness, loop and slices "
                    "matched. Play while you browse."),
      loadButton(help, "LOAD", "Loads the file as a new instrument (Return without a selected zone)."),
      addButton(help, "ADD", "Adds the file as a new zone (Alt+Return)."),
      swapButton(help, "SWAP", "Swaps the sample of the selected zone and matches it smartly (Return)."),
      addFolderButton(help, "ADD FOLDER...", "Choose a folder with your samples; it stays in the list of locations.",
                      PlainButton::Icon::folder),
      searchBox(help, "Search",
                "Searches all files below the current folder; type two letters or more. Ctrl+F jumps here, Escape clears."),
      filterChips(help, "Filter", "Shows only one kind of file; files not measured yet stay visible until their kind is known.",
                  { "ALL", "ONE-SHOT", "NOTE", "LOOP", "TEXTURE", "INST" }, col::browser),
      fileList(help, "Files",
               "Click to hear a file, double-click or Return to load it, drag it onto the waveform, the map or a key. Arrows "
               "move, Left goes up, F marks a favourite."),
      previewWave(help, "Preview", "The file you are hearing; the line shows where it plays. Click to play it from that point."),
      levelField(help, "LEVEL", "Level of the preview; it bypasses the sound and the effects of the instrument.", levelSpec(),
                 col::browser)
{
    setTitle("Sample browser");
    // The ui:: prefix is needed: inside the class a plain showMenu would find the member function
    // of that name.
    presentMenu = [](juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void(int)> done) {
        ui::showMenu(std::move(menu), options, std::move(done));
    };
    // a file is shown in its folder: handing the file itself to the opener would open it in some application
    reveal = [](const juce::File& f) { return revealFolder(f.isDirectory() ? f : f.getParentDirectory()); };
    choosers = makeSystemFileChoosers();
    setOpaque(false);

    locationsBox.text = "Locations";
    locationsBox.folderIcon = true;
    sortBox.caption = "SORT";
    sortBox.text = kSortNames[0];
    for (auto* b : { &favouritesButton, &recentButton, &upButton, &playButton, &autoButton, &syncButton, &hotSwapButton,
                     &loadButton, &addButton, &swapButton, &addFolderButton })
        b->accent = col::browser;
    addFolderButton.lit = true;
    levelField.horizontal = true;
    // One text per chip, in the order of the labels given to filterChips above.
    // FilterChips::mouseMove picks the text by the chip's index, so a new chip needs its text at
    // the same position.
    filterChips.segmentHelp = { "All  -  Every file.",
                                "One-shot  -  Short hits without a clear pitch.",
                                "Note  -  Tones with a clear pitch.",
                                "Loop  -  Rhythmic loops with a tempo.",
                                "Texture  -  Long sounds, pads and atmospheres.",
                                "Instruments  -  SFZ, SF2 and Morvessa presets." };
    searchBox.clearButton.setTooltip("Clears the search and goes back to the folder.");

    locationsBox.onClick = [this] { showLocationsMenu(); };
    sortBox.onClick = [this] { showSortMenu(); };
    favouritesButton.onClick = [this] { toggleView(Source::favourites); };
    recentButton.onClick = [this] { toggleView(Source::recent); };
    upButton.onClick = [this] { goUp(); };
    playButton.onClick = [this] { togglePlay(); };
    // The setting lives in the library. The click flips it there and updateButtons reads it back,
    // so the light shows the state the library really holds. SYNC and HOT SWAP work the same way.
    autoButton.onClick = [this] {
        library.setAutoPreview(!library.getAutoPreview());
        updateButtons();
    };
    syncButton.onClick = [this] {
        library.setPreviewSync(!library.getPreviewSync());
        updateButtons();
    };
    hotSwapButton.onClick = [this] {
        library.setHotSwap(!library.getHotSwap());
        updateButtons();
    };
    loadButton.onClick = [this] { loadSelected(UiHost::LoadTarget::replaceInstrument); };
    addButton.onClick = [this] { loadSelected(UiHost::LoadTarget::addZones); };
    swapButton.onClick = [this] { swapSelected(); };
    addFolderButton.onClick = [this] { chooseFolderToAdd(); };

    // The chip's index is cast straight to the filter, and refreshList casts the other way, so the
    // chips must stay in the numeric order of LibraryHost::Filter. If the library has no new list
    // version yet, refreshList returns at once and a later tick picks the list up.
    filterChips.onChange = [this](int i) {
        library.setFilter((LibraryHost::Filter) i);
        refreshList(false);
    };
    fileList.onSelect = [this](int row) { selectRow(row); };
    fileList.onStarClick = [this](int row) { toggleFavourite(row); };
    fileList.onMenu = [this](int row) { showRowMenu(row); };
    fileList.onDragStart = [this](int row) { startRowDrag(row); };
    fileList.onActivate = [this](int row, bool alt) { activate(row, alt); };
    fileList.onKey = [this](const juce::KeyPress& key) { return handleKey(key); };
    // Seeks in the file the preview holds, which need not be the selected row. With no file in the
    // preview a click does nothing.
    previewWave.onSeek = [this](float fraction) {
        const auto state = library.getPreviewState();
        if (state.path.isNotEmpty())
            library.preview(state.path, fraction);
    };
    levelField.onChange = [this](double v) { library.setPreviewGainDb((float) v); };

    auto& editor = searchBox.editor;
    editor.onTextChange = [this] { searchTextChanged(); };
    editor.onReturnKey = [this] { searchReturn(); };
    editor.onEscapeKey = [this] { clearSearch(); };
    // SearchBox::paint colours the outline by the editor's focus, so the surrounding box has to be
    // redrawn when the editor loses it.
    editor.onFocusLost = [this] { searchBox.repaint(); };
    // JUCE asks a component's key listeners before the component itself, so the panel sees each
    // key ahead of the text editor.
    editor.addKeyListener(this);
    searchBox.clearButton.onClick = [this] { clearSearch(); };

    for (auto* c : std::initializer_list<juce::Component*> { &locationsBox, &favouritesButton, &recentButton, &upButton,
                                                             &searchBox, &filterChips, &sortBox, &fileList, &previewWave,
                                                             &playButton, &autoButton, &syncButton, &levelField,
                                                             &hotSwapButton, &loadButton, &addButton, &swapButton })
        addAndMakeVisible(*c);
    // This button is a child of the list, so its bounds count from the list's corner. It stays
    // hidden until refreshList finds that there are no sample folders to show.
    fileList.addChildComponent(addFolderButton);
    // Setting the size runs resized(), which places the children, so it comes after they are
    // configured and added.
    setSize(280, 780);
}

// The listener goes while the editor still exists. The choosers are declared before the widgets
// and would otherwise be destroyed after them; the reset ends them while the whole panel still
// stands.
BrowserPanel::~BrowserPanel()
{
    searchBox.editor.removeKeyListener(this);
    choosers.reset();
}

// The positions are fixed for the 280 x 780 column and do not scale. Rows share the edges 20 and
// 264: the three load buttons cover 20 to 97, 103 to 180 and 186 to 264, with gaps of 6.
void BrowserPanel::resized()
{
    locationsBox.setBounds(12, 12, 188, 32);
    favouritesButton.setBounds(204, 12, 32, 32);
    recentButton.setBounds(240, 12, 32, 32);
    upButton.setBounds(20, 70, 26, 24);
    titleArea = { 52, 70, 212, 24 };
    searchBox.setBounds(20, 100, 244, 26);
    filterChips.setBounds(20, 132, 244, 22);
    countArea = { 20, 160, 130, 18 };
    sortBox.setBounds(154, 158, 110, 22);
    progressArea = { 20, 182, 244, 2 };
    fileList.setBounds(16, 186, 252, 374);
    previewWave.setBounds(20, 574, 244, 46);
    playButton.setBounds(20, 628, 30, 26);
    autoButton.setBounds(54, 628, 50, 26);
    syncButton.setBounds(108, 628, 50, 26);
    levelField.setBounds(162, 628, 102, 26);
    hotSwapButton.setBounds(20, 660, 244, 28);
    loadButton.setBounds(20, 694, 77, 28);
    addButton.setBounds(103, 694, 77, 28);
    swapButton.setBounds(186, 694, 78, 28);
    layoutAddFolderButton();
}

void BrowserPanel::layoutAddFolderButton()
{
    // The 0.28 is the height at which BrowserList::paint starts its empty text. In the 252 x 374
    // list the button lands at x 51 and y 104 + 66 = 170, below a title of up to 22 and a detail
    // of up to 34 pixels. Change both places together.
    addFolderButton.setBounds((fileList.getWidth() - 150) / 2, (int) (fileList.getHeight() * 0.28) + 66, 150, 30);
}

// Draws only from strings and the list that refreshList stored, so painting makes no call to the
// library.
void BrowserPanel::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour(col::border);
    g.fillRect(12, 55, w - 12, 1);
    drawPanel(g, { 12.0f, 62.0f, 260.0f, 672.0f }, 10.0f);
    g.setColour(col::border);
    g.fillRect(12, 742, w - 12, 1);

    g.setColour(col::text.withAlpha((juce::uint8) 0xe0));
    g.setFont(font(11.5f, Weight::demiBold, 0.0f));
    g.drawText(titleText, titleArea, juce::Justification::centredLeft, true);

    const auto& list = fileList.list;
    g.setColour(list != nullptr && list->scanning ? col::browser : col::label);
    g.setFont(font(10.5f, Weight::demiBold, 0.0f));
    g.drawText(countText, countArea, juce::Justification::centredLeft, true);

    // The bar shows how far measuring has come and goes away just short of 1, so a rounding error
    // cannot leave it standing. A fraction of 0.25 fills 61 of its 244 pixels.
    if (list != nullptr && !list->entries.empty() && list->measuredFraction < 0.999f)
    {
        const auto bar = progressArea.toFloat();
        g.setColour(col::border);
        g.fillRoundedRectangle(bar, 1.0f);
        g.setColour(col::browser.withAlpha((juce::uint8) 0x99));
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * juce::jlimit(0.0f, 1.0f, list->measuredFraction)), 1.0f);
    }

    g.setColour(col::border);
    g.fillRect(20, 567, 244, 1);
}

// ---- opening and the periodic step -------------------------------------------------------------

void BrowserPanel::setOpen(bool shouldBeOpen)
{
    if (open == shouldBeOpen)
        return;
    // Set before the refresh below, because tick returns at once while open is false. On closing,
    // keyboard focus is given away if the search text or the list had it, so keys do not go to a
    // hidden panel.
    open = shouldBeOpen;
    if (open)
    {
        refreshLocations();
        const double gain = library.getPreviewGainDb();
        // tick does not mirror the level, so a gain changed while the panel was closed is fetched
        // here.
        if (gain != levelField.value)
        {
            levelField.setValue(gain);
            levelField.repaint();
        }
        // Forced, because the version number may be unchanged although the panel has to be brought
        // up to date after ignoring its ticks.
        refreshList(true);
        tick();
    }
    else if (searchBox.editor.hasKeyboardFocus(true) || fileList.hasKeyboardFocus(true))
        giveAwayKeyboardFocus();
}

// Typing only notes the text and moves the deadline 250 ms ahead, so a fast typist causes one
// search after the last key instead of one per letter. The clear button follows the untrimmed
// text, so it also shows when only spaces were typed.
void BrowserPanel::searchTextChanged()
{
    const auto text = searchBox.editor.getText();
    pendingSearch = text.trim();
    searchBox.clearButton.setVisible(text.isNotEmpty());
    // The sum may wrap. Set at 4294967200, the deadline becomes 154; at 4294967290 the difference
    // read as signed is -160, so the search still waits.
    searchDeadline = nowMs() + 250;
    searchPending = true;
}

// Moves the deadline to now, so the tick hands a pending search over at once. Focus then goes to
// the list, where the next keys act on the rows.
void BrowserPanel::searchReturn()
{
    searchDeadline = nowMs();
    tick();
    fileList.grabKeyboardFocus();
}

void BrowserPanel::applyDueSearch()
{
    // signed, so the test holds across the wrap of the 32-bit counter
    if (!searchPending || (int32_t) (nowMs() - searchDeadline) < 0)
        return;
    searchPending = false;
    // A single letter counts as no search: going from "ab" back to "a" passes on an empty query.
    // If the query ends up as it was, the library is not called.
    const auto query = pendingSearch.length() >= 2 ? pendingSearch : juce::String();
    if (query == appliedSearch)
        return;
    appliedSearch = query;
    library.setSearch(query);
}

void BrowserPanel::tick()
{
    if (!open)
        return;
    // The search goes first so that a list it produces at once is shown in the same step. The
    // buttons come last because they depend on the list and the selection just set, and they are
    // updated even without a new list since the swap zone and the settings can change on their
    // own.
    applyDueSearch();
    refreshList(false);
    mirrorPreview();
    updateButtons();
}

// Redraws the waveform only for a visible change. With 232 pixels of wave, a position step under
// 0.5 / 232, about 0.002, is skipped. The stored state then stays as last painted, so small steps
// add up until they reach half a pixel. While stopped the position is not compared.
void BrowserPanel::mirrorPreview()
{
    const auto state = library.getPreviewState();
    const auto& shown = previewWave.state;
    const bool same = shown.playing == state.playing && shown.path == state.path && shown.overview == state.overview
                      && std::abs(shown.lengthSeconds - state.lengthSeconds) <= 0.0001f
                      && (!state.playing || previewWave.waveArea().getWidth() * std::abs(state.position - shown.position) < 0.5f);
    if (!same)
    {
        previewWave.state = state;
        previewWave.repaint();
    }
    playButton.setIcon(state.playing ? PlainButton::Icon::stop : PlainButton::Icon::play);
    playButton.setLit(state.playing);
}

void BrowserPanel::clearSearch()
{
    // Read first, since the focus decides at the end whether the list takes the keyboard over.
    const bool hadFocus = searchBox.editor.hasKeyboardFocus(true);
    // The false keeps the editor from reporting the change. Otherwise searchTextChanged would
    // start a new wait, so the button and the pending text are reset by hand here.
    searchBox.editor.setText({}, false);
    searchBox.clearButton.setVisible(false);
    pendingSearch = {};
    searchPending = false;
    const auto& list = fileList.list;
    // The list's source is tested too, because the library can be showing search results although
    // this panel has no applied query.
    if (appliedSearch.isNotEmpty() || (list != nullptr && list->source == Source::search))
    {
        appliedSearch = {};
        library.setSearch({});
    }
    refreshList(false);
    if (hadFocus)
        fileList.grabKeyboardFocus();
}

// Selecting the old text lets the next typed letter replace it; the repaint shows the focused
// outline.
void BrowserPanel::focusSearch()
{
    searchBox.editor.grabKeyboardFocus();
    searchBox.editor.selectAll();
    searchBox.repaint();
}

// ---- locations and the list ----------------------------------------------------------------------

void BrowserPanel::refreshLocations()
{
    // Rebuilt from scratch each time, so an index from currentLocation is good only until the next
    // call.
    locations.clear();
    for (int i = 0; i < library.getNumLocations(); ++i)
        locations.push_back(library.getLocation(i));
}

// Locations may lie inside each other, and the longest path wins: with /Samples and /Samples/Drums
// in the list, /Samples/Drums/Kicks belongs to the second. The equality test is needed because a
// folder is not a child of itself.
int BrowserPanel::currentLocation(const juce::String& folder) const
{
    const auto dir = juce::File::createFileWithoutCheckingPath(folder);
    int best = -1;
    for (int i = 0; i < (int) locations.size(); ++i)
    {
        const auto& place = locations[(size_t) i].folder;
        const bool holds = place.getFullPathName().equalsIgnoreCase(folder) || (folder.isNotEmpty() && dir.isAChildOf(place));
        if (holds && (best < 0 || place.getFullPathName().length() > locations[(size_t) best].folder.getFullPathName().length()))
            best = i;
    }
    return best;
}

// Shortens the path from the left until it fits the title. "Samples / Drums / Kicks / Deep"
// becomes "... / Drums / Kicks / Deep", then "... / Kicks / Deep", then "... / Deep". That last
// form stays even if it is too wide, and drawText cuts it.
juce::String BrowserPanel::fittedPath(const juce::String& folder, int location) const
{
    juce::String path;
    if (location >= 0)
    {
        const auto& place = locations[(size_t) location];
        path = place.name;
        // For the location itself the relative path would be ".", so the name stands alone.
        if (!folder.equalsIgnoreCase(place.folder.getFullPathName()))
            path << " / "
                 << slashesSpaced(juce::File::createFileWithoutCheckingPath(folder).getRelativePathFrom(place.folder));
    }
    else
        path = slashesSpaced(folder).trimCharactersAtStart(" /");

    juce::StringArray names;
    // Split again so that each folder can be dropped on its own; empty parts vanish. No quote
    // characters are given, so a quote in a folder name is plain text.
    for (auto name : juce::StringArray::fromTokens(path, "/", {}))
        if ((name = name.trim()).isNotEmpty())
            names.add(name);
    const auto f = font(11.5f, Weight::demiBold, 0.0f);
    while (names.size() >= 2 && f.getStringWidthFloat(names.joinIntoString(" / ")) > (float) titleArea.getWidth())
    {
        if (names[0] != "...")
            names.set(0, "...");
        else if (names.size() > 2)
            names.remove(1);
        else
            break;
    }
    return names.joinIntoString(" / ");
}

void BrowserPanel::setBoxText(MenuBox& box, const juce::String& text)
{
    if (box.text == text)
        return;
    box.text = text;
    box.repaint();
}

void BrowserPanel::refreshList(bool force)
{
    // The number is read before the list. If the list changes in between, the older number is
    // stored and the next tick fetches again; the other way round a change could be missed.
    // listVersionValid lets the first refresh through whatever number the library starts with.
    const int version = library.getListVersion();
    if (!force && listVersionValid && version == listVersion)
        return;
    listVersion = version;
    listVersionValid = true;

    auto next = library.getList();
    refreshLocations();
    // first use: an empty view with no folder chosen opens the first user location, once
    if (next != nullptr && !autoOpened && !next->scanning && next->source == Source::folder && next->folder.isEmpty() && next->entries.empty())
    {
        // Spent before the search for a location, so it is not tried again even if only user
        // presets are found.
        autoOpened = true;
        for (const auto& place : locations)
            if (!place.isUserPresets)
            {
                library.openFolder(place.folder);
                // Opening a folder replaces the view, so list and version are both read again
                // before anything is shown.
                next = library.getList();
                listVersion = library.getListVersion();
                break;
            }
    }
    // selectedPath is kept, so the row is selected again once a list with that file arrives.
    if (next == nullptr)
    {
        fileList.list = nullptr;
        fileList.selected = -1;
        fileList.repaint();
        updateButtons();
        repaint();
        return;
    }

    // After one finished scan the automatic opening is over, and an empty view that appears later
    // is left as it is.
    if (!next->scanning)
        autoOpened = true;

    // Must be worked out before fileList.list is replaced below.
    const bool viewChanged = fileList.list == nullptr || !sameView(*fileList.list, *next);
    const auto& list = *next;
    const int n = (int) list.entries.size();
    fileList.list = next;
    const int before = fileList.selected;
    if (fileList.selected >= n)
        fileList.selected = -1;
    // Counts one more row for the note under a truncated list, as BrowserList::contentHeight does.
    // A list that got shorter pulls the scroll position back into range.
    const float limit = std::max(0.0f, (float) ((n + (list.truncated ? 1 : 0)) * BrowserList::rowHeight) - (float) fileList.getHeight());
    fileList.scroll = juce::jlimit(0.0f, limit, fileList.scroll);
    fileList.repaint();

    // The selection follows the path: a file that moves from row 3 to row 7 during a scan stays
    // selected. restorePath takes precedence and waits until its row turns up. A selectedPath that
    // is filtered out is not forgotten either, and is selected again when the file returns.
    const auto key = restorePath.isNotEmpty() ? restorePath : selectedPath;
    int found = -1;
    if (key.isNotEmpty())
        for (int i = 0; i < n && found < 0; ++i)
            if (list.entries[(size_t) i].path == key)
                found = i;
    if (found >= 0)
    {
        fileList.selected = found;
        selectedPath = list.entries[(size_t) found].path;
        restorePath = {};
    }
    else
    {
        fileList.selected = -1;
        // Only a new view starts at the top. In the same view a vanished selection leaves the
        // scroll position alone.
        if (viewChanged)
            fileList.scroll = 0.0f;
    }
    if (fileList.selected != before)
        fileList.repaint();
    fileList.keepVisible(fileList.selected);

    filterChips.setSelected((int) list.filter);
    setBoxText(sortBox, kSortNames[juce::jlimit(0, 4, (int) list.sort)]);

    // the library left search mode some other way (a location was opened, say)
    if (list.source != Source::search && appliedSearch.isNotEmpty() && !searchPending)
    {
        // Not reached while a search is pending, so text that is being typed is not wiped.
        appliedSearch = {};
        searchBox.editor.setText({}, false);
        searchBox.clearButton.setVisible(false);
    }

    const int location = currentLocation(list.folder);
    setBoxText(locationsBox, location >= 0 ? locations[(size_t) location].name
                                           : locations.empty() ? juce::String("No locations") : juce::String("Locations"));

    switch (list.source)
    {
        case Source::recent: titleText = "Recently loaded"; break;
        case Source::favourites: titleText = "Favourites"; break;
        case Source::search:
            // A location searched from its top shows its own name; a folder further down shows its
            // last part, so /Samples/Drums/Kicks gives "Search in Kicks".
            titleText = "Search in "
                        + (location >= 0 && list.folder.equalsIgnoreCase(locations[(size_t) location].folder.getFullPathName())
                               ? locations[(size_t) location].name
                               : lastName(list.folder));
            break;
        case Source::folder:
        default: titleText = list.folder.isEmpty() ? juce::String("No folder chosen") : fittedPath(list.folder, location); break;
    }

    if (list.scanning)
        countText = "Scanning...  " + juce::String(n) + " so far";
    else
        switch (list.source)
        {
            case Source::recent: countText = plural(n, "file", "files"); break;
            case Source::favourites: countText = plural(n, "favourite", "favourites"); break;
            case Source::search: countText = plural(n, "match", "matches"); break;
            case Source::folder:
            default: countText = plural(n, "item", "items"); break;
        }

    // all_of is true for an empty list, so having no locations at all also leads to the offer to
    // add a folder.
    const bool onlyPresets = std::all_of(locations.begin(), locations.end(), [](const auto& l) { return l.isUserPresets; });
    const bool wantsFolder = onlyPresets && n == 0 && list.source == Source::folder;
    addFolderButton.setVisible(wantsFolder);

    // The order of the tests matters: the offer to add a folder comes before the scanning text,
    // and scanning comes before the "nothing found" texts, which would be premature while rows may
    // still arrive.
    if (n > 0)
        fileList.setEmptyText({}, {});
    else if (wantsFolder)
        fileList.setEmptyText("Add a folder with your samples", "It stays in the list of locations for every instance.");
    else if (list.scanning)
        fileList.setEmptyText("Scanning...", "Looking through the folders below.");
    else if (list.source == Source::recent)
        fileList.setEmptyText("Nothing loaded yet", "Files you load or swap in show up here.");
    else if (list.source == Source::favourites)
        fileList.setEmptyText("No favourites yet", "Press F or click the star next to a file.");
    else if (list.source == Source::search)
        fileList.setEmptyText("No results", "No file name contains all the words.");
    else if (list.filter == LibraryHost::Filter::all)
        fileList.setEmptyText("No samples in this folder", {});
    else
        fileList.setEmptyText("Nothing of this kind", "Choose ALL to see every file.");

    updateButtons();
    repaint();
}

void BrowserPanel::updateButtons()
{
    const auto& list = fileList.list;
    const int row = fileList.selected;
    // Null when there is no list or no valid row, which turns off the three load buttons below.
    const LibraryHost::Entry* entry = list != nullptr && row >= 0 && row < (int) list->entries.size() ? &list->entries[(size_t) row]
                                                                                                   : nullptr;
    loadButton.setEnabled(entry != nullptr);
    addButton.setEnabled(entry != nullptr && !entry->path.endsWithIgnoreCase(".mvxpreset"));
    swapButton.setEnabled(entry != nullptr && !entry->isFolder && !entry->isInstrument && swapZone() != 0);
    autoButton.setLit(library.getAutoPreview());
    syncButton.setLit(library.getPreviewSync());
    hotSwapButton.setLit(library.getHotSwap());
    favouritesButton.setLit(list != nullptr && list->source == Source::favourites);
    recentButton.setLit(list != nullptr && list->source == Source::recent);

    bool canGoUp = false;
    if (list != nullptr)
    {
        const auto& folder = list->folder;
        // "/a" goes up to the root "/", and the root has no parent
        const auto dir = juce::File::createFileWithoutCheckingPath(folder);
        const bool hasParent = juce::File::isAbsolutePath(folder) && dir.getParentDirectory() != dir;
        // Going up ends at the top of a location: with /Samples in the list it works in
        // /Samples/Drums but not in /Samples. Search, recent files and favourites can be left
        // upwards regardless of the folder.
        const bool atLocation = std::any_of(locations.begin(), locations.end(), [&](const auto& l) {
            return l.folder.getFullPathName().equalsIgnoreCase(folder);
        });
        canGoUp = list->source != Source::folder || (folder.isNotEmpty() && hasParent && !atLocation);
    }
    upButton.setEnabled(canGoUp);
}
} // namespace mvx::ui
