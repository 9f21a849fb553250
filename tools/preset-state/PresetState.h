#pragma once
// The host-state blob of one factory preset as its load applies it, built without rendering any
// sample. Shared by mvx-preset-state and the restore benchmark.
#include "factory/Presets.h"
#include "processor/HostState.h"
#include "processor/model/ModelXml.h"

namespace mvx::tools
{
// The preset as its load applies it: every parameter from its default, the preset's pairs in order.
inline juce::MemoryBlock presetState(int index)
{
    const auto preset = mvx::factory::makePreset(index);
    std::vector<float> values((size_t) mvx::kNumParams);
    for (int i = 0; i < mvx::kNumParams; ++i)
        values[(size_t) i] = mvx::param::defaultValue(i);
    for (const auto& [id, value] : preset.params)
    {
        const int row = mvx::paramIndex(id.toRawUTF8());
        if (row >= 0)
            values[(size_t) row] = mvx::legalValue(row, value);
    }
    mvx::InstrumentModel model = preset.model;
    mvx::model::sanitise(model);

    juce::XmlElement root(mvx::HostState::kRootName);
    root.setAttribute("formatVersion", mvx::HostState::kFormatVersion);
    root.setAttribute("pluginVersion", mvx::HostState::kPluginVersion);
    root.setAttribute("presetName", preset.name);
    root.setAttribute("presetCategory", preset.category);
    root.setAttribute("presetFactory", index);
    root.setAttribute("presetDirty", 0);
    root.addChildElement(mvx::presets::paramsToXml(values).release());
    root.addChildElement(mvx::model::toXml(model, juce::File()).release());
    juce::MemoryBlock blob;
    mvx::HostState::writeBlob(root, blob);
    return blob;
}
} // namespace mvx::tools
