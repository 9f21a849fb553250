// The preset list, the preset display and the preset commands of the processor.
#include "factory/Presets.h"
#include "import/FileWrite.h"
#include "processor/Log.h"
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
// Returns false and leaves out untouched when the index is out of range; otherwise out receives a
// copy of the cached entry. The first successful range check in the process builds every factory
// preset in full, so that call costs more than later ones. A local static is initialised once even
// if several threads arrive together: the others wait for it.
bool Processor::factoryPresetInfo(int index, PresetItem& out)
{
    if (index < 0 || index >= kNumFactoryPresets)
        return false;
    // the same for every instance: made once per process, not at every start
    static const std::vector<PresetItem> infos = [] {
        std::vector<PresetItem> all((size_t) kNumFactoryPresets);
        for (int i = 0; i < kNumFactoryPresets; ++i)
        {
            const auto preset = factory::makePreset(i);
            auto& item = all[(size_t) i];
            item.name = preset.name;
            item.category = preset.category;
            item.description = preset.description;
            item.isFactory = true;
            item.factoryIndex = i;
        }
        return all;
    }();
    out = infos[(size_t) index];
    return true;
}

// Builds a complete parameter set: every row starts at its default, then the preset's own pairs go
// over it, so a preset needs to name only what differs. The samples come back without being
// resolved; loadPreset passes the result to resolveContents before it is applied.
presets::Contents Processor::factoryContents(int index)
{
    presets::Contents contents;
    auto preset = factory::makePreset(index);   // its "volume" pairs already carry the level table's value
    contents.name = preset.name;
    contents.category = preset.category;
    contents.description = preset.description;
    contents.params.resize((size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        contents.params[(size_t) i] = param::defaultValue(i);
    for (const auto& [id, value] : preset.params)
    {
        // An ID that has no row in the parameter table gives a negative index, and its pair is
        // skipped.
        const int row = paramIndex(id.toRawUTF8());
        if (row >= 0)
            contents.params[(size_t) row] = legalValue(row, value);
    }
    contents.model = std::move(preset.model);
    // The IDs and paths are noted before sanitise may change the model, so the list holds what the
    // preset asked for.
    for (const auto& slot : contents.model.samples)
        contents.unresolved.push_back({ slot.id, slot.path, {} });
    model::sanitise(contents.model);
    return contents;
}

// ---- the list ------------------------------------------------------------------------------

void Processor::rescanUserPresets()
{
    // The list is built in a local vector without the lock, so readers keep the old one meanwhile.
    std::vector<PresetItem> list;
    for (int i = 0; i < kNumFactoryPresets; ++i)
    {
        PresetItem item;
        if (factoryPresetInfo(i, item))
            list.push_back(std::move(item));
    }

    // the files are not opened: an entry shows its file name
    std::vector<PresetItem> user;
    const auto folder = presets::userFolder();
    // Without a user folder the list holds the factory presets alone.
    if (folder.isDirectory())
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, juce::String("*") + presets::kExtension))
        {
            PresetItem item;
            item.name = file.getFileNameWithoutExtension();
            item.category = "User";
            item.file = file.getFullPathName();
            user.push_back(std::move(item));
        }
    // Natural order without regard to case puts "Pad 2" before "pad 10". The user entries are
    // sorted on their own and appended, so a factory preset's place in the list equals its factory
    // index.
    std::sort(user.begin(), user.end(),
              [](const PresetItem& a, const PresetItem& b) { return a.name.compareNatural(b.name, false) < 0; });
    for (auto& item : user)
        list.push_back(std::move(item));

    const juce::ScopedLock lock(presetListLock);
    // After the swap, list holds the old entries. It was declared before the lock, so it is
    // destroyed after the lock is released and readers do not wait for that.
    presetList.swap(list);
}

int Processor::getNumPresets() const
{
    const juce::ScopedLock lock(presetListLock);
    return (int) presetList.size();
}

UiHost::PresetEntry Processor::getPreset(int index) const
{
    const juce::ScopedLock lock(presetListLock);
    if (index < 0 || index >= (int) presetList.size())
        return {};
    const auto& item = presetList[(size_t) index];
    return { item.name, item.category, item.description, item.isFactory };
}

int Processor::getCurrentPresetIndex() const
{
    // The display is copied under historyLock, which is released before presetListLock is taken,
    // so the two locks are not nested here.
    PresetDisplay display;
    {
        const juce::ScopedLock lock(historyLock);
        display = presetDisplay;
    }
    const juce::ScopedLock lock(presetListLock);
    for (size_t i = 0; i < presetList.size(); ++i)
    {
        // A factory preset is matched by its index, a user preset by its full path without regard
        // to case. An empty path matches nothing, which ends in -1, as after a user preset whose
        // file has left the list.
        const auto& item = presetList[i];
        if (display.isFactory ? (item.factoryIndex >= 0 && item.factoryIndex == display.factoryIndex)
                              : (display.file.isNotEmpty() && item.file.equalsIgnoreCase(display.file)))
            return (int) i;
    }
    return -1;
}

juce::String Processor::getCurrentPresetName() const
{
    const juce::ScopedLock lock(historyLock);
    return presetDisplay.name;
}

juce::String Processor::getCurrentPresetCategory() const
{
    const juce::ScopedLock lock(historyLock);
    return presetDisplay.category;
}

bool Processor::isPresetDirty() const
{
    // The modified flag settles the answer at once. Otherwise the live state is compared with the
    // baseline taken when the preset was applied or saved, so turning a control back to its old
    // value makes the preset unmodified again.
    Snapshot baseline;
    {
        const juce::ScopedLock lock(historyLock);
        if (presetDisplay.modified)
            return true;
        baseline = presetDisplay.baseline;
    }
    return !sameSnapshot(capture(), baseline);
}

// ---- commands ------------------------------------------------------------------------------

void Processor::loadPreset(int index)
{
    PresetItem entry;
    {
        const juce::ScopedLock lock(presetListLock);
        if (index < 0 || index >= (int) presetList.size())
            return;
        // A copy, because the file is read without the lock and a rescan may replace the list
        // meanwhile.
        entry = presetList[(size_t) index];
    }

    presets::Contents contents;
    if (entry.factoryIndex < 0)
    {
        // A failed read returns before applyContents, so the current sound and display stay as
        // they are.
        if (!presets::readFile(juce::File(entry.file), contents))
        {
            setMessage("Could not read the preset '" + entry.name + "'.", true);
            return;
        }
    }
    else
        contents = factoryContents(entry.factoryIndex);

    resolveContents(contents, entry.factoryIndex < 0 ? juce::File(entry.file) : juce::File());
    // Counted here because applyContents moves the model out of contents, and the slots would be
    // gone afterwards.
    const int missing = (int) std::count_if(contents.model.samples.begin(), contents.model.samples.end(),
                                            [](const SampleSlot& s) { return s.data == nullptr; });

    PresetDisplay display;
    display.name = entry.name;
    display.category = entry.category;
    display.description = entry.description;
    display.file = entry.file;
    display.isFactory = entry.factoryIndex >= 0;
    display.factoryIndex = entry.factoryIndex;
    applyContents(contents, display);

    // Missing samples do not stop the load; they only change the message and the log line.
    if (missing == 0)
        setMessage(display.description.isNotEmpty() ? display.description : "Loaded '" + display.name + "'.", false);
    else
        setMessage("Loaded '" + display.name + "'; " + plural(missing, "sample is", "samples are") + " missing.", true);
    log::write("Preset loaded: " + display.name
               + (missing > 0 ? " (" + juce::String(missing) + " missing)" : juce::String()));
}

void Processor::stepPreset(int delta)
{
    // The size and the current index are read under separate locks, so the list can change in
    // between; loadPreset checks the index again.
    const int size = getNumPresets();
    if (delta == 0 || size == 0)
        return;
    const int current = getCurrentPresetIndex();
    int target;
    // Only the sign of delta counts. When the current sound is not in the list, a step forward
    // starts at the first entry and a step back at the last.
    if (current >= 0)
        target = delta > 0 ? current + 1 : current - 1;
    else
        target = delta > 0 ? 0 : size - 1;
    // Wraps at both ends. With 10 presets, 9 + 1 gives 10 % 10 = 0, so the first one; 0 - 1 gives
    // -1 % 10 = -1, and (10 - 1) % 10 = 9, the last one.
    loadPreset((size + target % size) % size);
}

void Processor::loadInit()
{
    presets::Contents contents;
    contents.params.resize((size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        contents.params[(size_t) i] = param::defaultValue(i);
    contents.model.name = "Init";
    applyContents(contents, PresetDisplay());
    setMessage("Init: empty instrument, all controls at their defaults.", false);
}

UiHost::SaveResult Processor::saveUserPreset(const juce::String& name, bool overwrite)
{
    if (!presets::isValidName(name))
        return SaveResult::invalidName;
    const auto trimmed = name.trim();
    const auto folder = presets::userFolder();
    if (!folder.createDirectory())
        return SaveResult::writeFailed;
    // The trimmed name gives both the file name and the displayed name, so the rescan lists the
    // preset under the same name.
    const auto file = folder.getChildFile(trimmed + presets::kExtension);
    if (file.exists() && !overwrite)
        return SaveResult::exists;

    // One capture serves both the file and the baseline below. A change made while the file is
    // written is therefore seen as a modification, not taken for saved.
    const auto state = capture();
    static const InstrumentModel noModel;
    const auto document = presets::toXml(trimmed, "User", state.params, state.model != nullptr ? *state.model : noModel, file);
    // the old preset is replaced only by a new one that is on the disk whole; a link to a preset
    // stays one, and a FIFO or a device in its place is refused, never replaced
    const auto text = document->toString();
    juce::String why;
    if (!loader::replaceFile(file, text.toRawUTF8(), text.getNumBytesAsUTF8(), &why))
    {
        log::write("Preset not saved: " + file.getFullPathName() + " (" + why + ")");
        return SaveResult::writeFailed;
    }

    // Rescanned before the display changes, so the new path is already in the list when the
    // current index is looked up.
    rescanUserPresets();
    {
        const juce::ScopedLock lock(historyLock);
        presetDisplay = PresetDisplay();
        presetDisplay.name = trimmed;
        presetDisplay.category = "User";
        presetDisplay.file = file.getFullPathName();
        presetDisplay.baseline = state;
    }
    setMessage("Saved '" + trimmed + "'.", false);
    log::write("Preset saved: " + file.getFullPathName());
    return SaveResult::saved;
}

// Takes the model out of contents, so the caller must not use contents.model afterwards. The
// display passed in needs no baseline: it is filled in here from the applied state.
void Processor::applyContents(presets::Contents& contents, const PresetDisplay& display)
{
    const juce::ScopedLock state(stateLock);

    // whatever a job started before would produce is stale now
    jobTicket.fetch_add(1);
    // This also raises swapSerial: a swap that is already running sees itself cancelled, and
    // applySwap refuses a result that was finished before.
    dropPendingSwap();

    auto fresh = std::make_shared<InstrumentModel>(std::move(contents.model));
    // The model is put in order while this function still holds the only pointer to it; once
    // published, other code can read it.
    model::sanitise(*fresh);
    const ModelPtr model = std::move(fresh);

    beginFull();
    const auto live = param::capture(parameters);
    // Parameters past the end of a short list keep their live values, and those that already match
    // are not set again.
    const size_t n = std::min(contents.params.size(), (size_t) kNumParams);
    for (size_t i = 0; i < n; ++i)
        if (!(live[i] == contents.params[i]))
            param::setExact(parameters, (int) i, contents.params[i]);
    publishModel(model);
    {
        const juce::ScopedLock lock(historyLock);
        presetDisplay = display;
    }
    // Captured after the parameters and the model are in place, so the baseline holds the values
    // as they really took effect and the preset starts out unmodified.
    const auto baseline = capture();
    {
        const juce::ScopedLock lock(historyLock);
        presetDisplay.baseline = baseline;
        presetDisplay.modified = false;
    }
    endFull();

    // A model without zones leaves the former selection ID in place.
    if (!model->zones.empty())
        selectedZone.store(model->zones.front().zone.id);
}
} // namespace mvx
