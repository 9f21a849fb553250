// The processor services the editor reaches through UiHost: the preset list and display, undo and
// A/B, model edits and loading. Here they keep their least behaviour: the list, the reads and the
// swap request are real; commands that need the background jobs or the undo history do nothing yet.
#include "import/AudioReader.h"
#include "processor/PluginProcessor.h"
#include <algorithm>

#include "factory/Presets.h"

namespace mvx
{
bool Processor::factoryPresetInfo(int index, PresetItem& out)
{
    if (index < 0 || index >= kNumFactoryPresets)
        return false;
    const auto preset = factory::makePreset(index);
    out.name = preset.name;
    out.category = preset.category;
    out.description = preset.description;
    out.isFactory = true;
    out.factoryIndex = index;
    out.file.clear();
    return true;
}

// ---- presets -------------------------------------------------------------------------------

void Processor::rescanUserPresets()
{
    std::vector<PresetItem> list;
    for (int i = 0; i < kNumFactoryPresets; ++i)
    {
        PresetItem item;
        if (factoryPresetInfo(i, item))
            list.push_back(std::move(item));
    }

    std::vector<PresetItem> user;
    const auto folder = presets::userFolder();
    if (folder.isDirectory())
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.mvxpreset"))
        {
            PresetItem item;
            item.name = file.getFileNameWithoutExtension();
            item.category = "User";
            item.file = file.getFullPathName();
            user.push_back(std::move(item));
        }
    std::sort(user.begin(), user.end(),
              [](const PresetItem& a, const PresetItem& b) { return a.name.compareNatural(b.name) < 0; });
    for (auto& item : user)
        list.push_back(std::move(item));

    const juce::ScopedLock lock(presetListLock);
    presets.swap(list);
}

int Processor::getNumPresets() const
{
    const juce::ScopedLock lock(presetListLock);
    return (int) presets.size();
}

UiHost::PresetEntry Processor::getPreset(int index) const
{
    const juce::ScopedLock lock(presetListLock);
    if (index < 0 || index >= (int) presets.size())
        return {};
    const auto& item = presets[(size_t) index];
    return { item.name, item.category, item.description, item.isFactory };
}

int Processor::getCurrentPresetIndex() const
{
    PresetDisplay display;
    {
        const juce::ScopedLock lock(historyLock);
        display = presetDisplay;
    }
    const juce::ScopedLock lock(presetListLock);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& item = presets[i];
        if (display.isFactory ? item.factoryIndex == display.factoryIndex
                              : (display.file.isNotEmpty() && item.file == display.file))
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
    std::vector<float> values((size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        values[(size_t) i] = rawValue(i);
    const auto model = getModel();
    const juce::ScopedLock lock(historyLock);
    if (presetDisplay.modified || model != presetDisplay.baseline.model)
        return true;
    const auto& base = presetDisplay.baseline.params;
    if (base.size() != values.size())
        return true;
    for (size_t i = 0; i < values.size(); ++i)
        if (!(values[i] == base[i]))
            return true;
    return false;
}

void Processor::loadPreset(int) {}
void Processor::stepPreset(int) {}
void Processor::loadInit() {}

UiHost::SaveResult Processor::saveUserPreset(const juce::String&, bool)
{
    return SaveResult::writeFailed;
}

// ---- the model -----------------------------------------------------------------------------

void Processor::selectZone(uint32_t zone)
{
    const auto model = getModel();
    if (model == nullptr)
        return;
    for (auto& z : model->zones)
        if (z.zone.id == zone)
        {
            selectedZone.store(zone);
            return;
        }
}

void Processor::setMode(PlayMode) {}
void Processor::setSliceBaseKey(int) {}
void Processor::setZone(const Zone&) {}
uint32_t Processor::addZone(uint32_t, int, int, int) { return 0; }
uint32_t Processor::duplicateZone(uint32_t) { return 0; }
void Processor::removeZone(uint32_t) {}
void Processor::setSlices(uint32_t, const std::vector<int>&) {}
void Processor::setSampleBpm(uint32_t, double) {}
void Processor::setNormalise(uint32_t, bool) {}
void Processor::detectRoot(uint32_t) {}
void Processor::findLoop(uint32_t) {}
void Processor::autoTrim(uint32_t) {}
void Processor::autoSlice(uint32_t, float) {}
void Processor::gridSlice(uint32_t, int) {}
void Processor::autoMapAll() {}

} // namespace mvx
