// The main menu, the preset menu and the file and folder choosers of the main view.
#include "ui/PluginEditor.h"
#include "ui/Reveal.h"

namespace mvx::ui
{
namespace
{
const int kScalePercents[] = { 75, 90, 100, 110, 125, 150 };
// Preset items use their index plus 1 as id, so the commands start above 100000 to stay clear of
// them.
enum PresetCommand : int { presetSave = 100001, presetInit = 100002, presetFolder = 100003, presetExport = 100004 };

constexpr int kLoadFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::canSelectDirectories
                           | juce::FileBrowserComponent::canSelectMultipleItems;
constexpr int kFolderFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
} // namespace

juce::PopupMenu::Options Content::menuOptions(juce::Component* target) const
{
    juce::PopupMenu::Options options;
    // Without a target, JUCE's default options open the menu at the mouse position.
    return target != nullptr ? options.withTargetComponent(target) : options;
}

juce::PopupMenu Content::buildMainMenu() const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    // mainMenuChosen switches on these ids, so a changed id has to be changed there too. The order
    // on screen is independent of them.
    menu.addItem(1, "Init");
    menu.addItem(2, "Save preset...");
    menu.addItem(6, "Export with samples...");
    menu.addItem(3, "Open preset folder");
    menu.addItem(4, "Load samples...");
    menu.addItem(5, "Locate missing samples...", host.getNumMissingSamples() > 0);
    menu.addSeparator();
    juce::PopupMenu sizes;
    sizes.setLookAndFeel(&getLookAndFeel());
    // Rounded because a float scale times 100 can fall just short of a whole percent, and the tick
    // needs an exact match. A scale that is not in the list ticks nothing.
    const int current = (int) std::lround(host.getUiScale() * 100.0f);
    // The percentage travels in the id: 125 % becomes 1125, which mainMenuChosen turns back into
    // 1.25.
    for (int percent : kScalePercents)
        sizes.addItem(1000 + percent, juce::String(percent) + " %", true, percent == current);
    menu.addSubMenu("Window size", sizes);
    menu.addSeparator();
    menu.addItem(7, juce::String("Morvessa Pro ") + MVX_VERSION_STRING + "  -  Quellin Audio", false);
    return menu;
}

juce::PopupMenu Content::buildPresetMenu()
{
    // Comes before the count is read, since the ids below are positions in the list as it stands
    // after the rescan.
    host.rescanUserPresets();
    const int n = host.getNumPresets();
    const int current = host.getCurrentPresetIndex();
    std::vector<UiHost::PresetEntry> entries;
    juce::StringArray categories;
    for (int i = 0; i < n; ++i)
    {
        entries.push_back(host.getPreset(i));
        // Categories keep the order in which they first appear. The comparison respects case, like
        // the == that fills the submenus, so two spellings make two submenus.
        if (entries.back().isFactory && !categories.contains(entries.back().category, false))
            categories.add(entries.back().category);
    }
    // Builds a submenu from the entries that picks accepts and reports whether the current preset
    // is among them, so that the parent item can be ticked too. Ids are index + 1 because a menu
    // returns 0 when it is dismissed.
    auto submenu = [&](auto&& picks, bool& holdsCurrent) {
        juce::PopupMenu sub;
        sub.setLookAndFeel(&getLookAndFeel());
        holdsCurrent = false;
        for (int i = 0; i < n; ++i)
            if (picks(entries[(size_t) i]))
            {
                sub.addItem(i + 1, entries[(size_t) i].name, true, i == current);
                holdsCurrent = holdsCurrent || i == current;
            }
        return sub;
    };

    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addSectionHeader("Factory");
    for (auto& category : categories)
    {
        bool ticked = false;
        auto sub = submenu([&](const UiHost::PresetEntry& e) { return e.isFactory && e.category == category; }, ticked);
        menu.addSubMenu(category, sub, true, nullptr, ticked);
    }
    menu.addSeparator();
    bool ticked = false;
    auto mine = submenu([](const UiHost::PresetEntry& e) { return !e.isFactory; }, ticked);
    // An empty submenu is replaced by a disabled line. Its id of -1 would be ignored by
    // presetMenuChosen in any case.
    if (mine.containsAnyActiveItems())
        menu.addSubMenu("My presets", mine, true, nullptr, ticked);
    else
        menu.addItem(-1, "My presets (none yet)", false);
    menu.addSeparator();
    menu.addItem(presetSave, "Save preset...");
    menu.addItem(presetExport, "Export with samples...");
    menu.addItem(presetInit, "Init");
    menu.addItem(presetFolder, "Open preset folder");
    return menu;
}

void Content::showMainMenu()
{
    // The callback may run after this component is gone. The SafePointer is null by then, where a
    // captured this would dangle.
    juce::Component::SafePointer<Content> safe(this);
    presentMenu(buildMainMenu(), menuOptions(menuButtonTarget()), [safe](int r) {
        if (safe != nullptr)
            safe->mainMenuChosen(r);
    });
}

void Content::showPresetMenu()
{
    juce::Component::SafePointer<Content> safe(this);
    presentMenu(buildPresetMenu(), menuOptions(presetBoxTarget()), [safe](int r) {
        if (safe != nullptr)
            safe->presetMenuChosen(r);
    });
}

void Content::revealPresetFolder()
{
    const auto folder = host.getUserPresetFolder();
    // never the parent instead: a folder that cannot be made is reported
    if (!folder.isDirectory() && !folder.createDirectory())
    {
        flash("Could not create the preset folder " + folder.getFullPathName(), true);
        return;
    }
    // With no reveal function set, nothing is opened and no message appears; a message comes only
    // from a call that returns false.
    if (reveal && !reveal(folder))
        flash(revealFailedText(folder), true);
}

void Content::mainMenuChosen(int r)
{
    // 0 means that the menu was closed without a choice.
    if (r <= 0)
        return;
    switch (r)
    {
        case 1: host.loadInit(); break;
        case 2: askForPresetName(host.getCurrentPresetName(), false); break;
        case 3: revealPresetFolder(); break;
        case 4: browseFiles(UiHost::LoadTarget::replaceInstrument); break;
        case 5: chooseLocateFolder(); break;
        case 6: askForPresetName(host.getCurrentPresetName(), true); break;
        default:
            // Takes the window size ids: 1075 becomes a scale of 0.75. When the content is not
            // inside an Editor there is nothing to scale, and the choice has no effect.
            if (r > 1000)
                if (auto* editor = findParentComponentOfClass<Editor>())
                    editor->setScale((float) (r - 1000) / 100.0f);
            break;
    }
    refreshNow();
}

void Content::presetMenuChosen(int r)
{
    if (r < 1)
        return;
    switch (r)
    {
        case presetSave: askForPresetName(host.getCurrentPresetName(), false); break;
        case presetInit: host.loadInit(); break;
        case presetFolder: revealPresetFolder(); break;
        case presetExport: askForPresetName(host.getCurrentPresetName(), true); break;
        // Everything that is not a command is a preset: id 1 loads index 0.
        default: host.loadPreset(r - 1); break;
    }
    refreshNow();
}

void Content::browseFiles(UiHost::LoadTarget target)
{
    ChooserRequest request { "Load samples, SFZ or SF2", {},
                             "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a;*.caf;*.sfz;*.sf2;*.mvxpreset", kLoadFlags };
    juce::Component::SafePointer<Content> safe(this);
    choosers->open(request, [safe, target](const juce::StringArray& paths) {
        // An empty list means that nothing was chosen. The view may also have been destroyed while
        // the chooser was open.
        if (safe == nullptr || paths.isEmpty())
            return;
        auto& self = *safe;
        // A single SF2 file with two or more presets is handed to performDrop as if it had been
        // dropped on the middle of the view, and the target is reduced to whether zones are added.
        // An SF2 with fewer presets, or one chosen together with other files, goes straight to
        // loadFiles.
        if (paths.size() == 1 && paths[0].endsWithIgnoreCase(".sf2")
            && self.host.getSf2PresetNames(juce::File(paths[0])).size() >= 2)
        {
            self.performDrop(paths, { self.getWidth() / 2, self.getHeight() / 2 },
                             target == UiHost::LoadTarget::addZones);
            return;
        }
        self.host.loadFiles(paths, target, 0, -1);
    });
}

void Content::chooseLocateFolder()
{
    ChooserRequest request { "Folder with the missing samples", {}, {}, kFolderFlags };
    juce::Component::SafePointer<Content> safe(this);
    choosers->open(request, [safe](const juce::StringArray& paths) {
        // The path is tested as well as the list, so an empty string does not start a search.
        if (safe != nullptr && !paths.isEmpty() && paths[0].isNotEmpty())
            safe->host.locateMissing(juce::File(paths[0]));
    });
}
} // namespace mvx::ui
