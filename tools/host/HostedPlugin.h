#pragma once
// Opens a built VST3 or LV2 bundle through JUCE's plug-in hosting, as a music host would.
#include "Lv2Bundle.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace mvx::host
{
enum class Format { vst3, lv2 };

struct LoadResult
{
    bool ok = false;
    juce::String error;
    juce::StringArray warnings;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

class HostedPlugin
{
public:
    // plugin: a .vst3 bundle or an .lv2 bundle folder; uri picks the LV2 plug-in (empty: the bundle's only one).
    HostedPlugin(const juce::File& plugin, const juce::String& uri);

    // Message thread only. Each call makes a new, independent instance.
    LoadResult createInstance(double sampleRateHz, int blockSize);

    Format getFormat() const noexcept { return format; }
    const juce::File& getFile() const noexcept { return file; }
    const juce::String& getUri() const noexcept { return lv2Uri; }
    const Lv2BundleInfo& getLv2Info() const noexcept { return lv2Info; }

private:
    juce::File file;
    juce::String lv2Uri;
    Format format = Format::vst3;
    Lv2BundleInfo lv2Info;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String findError;
    juce::StringArray findWarnings;

    juce::AudioPluginFormat* formatNamed(const juce::String& name) const;
    void addFormat(bool isLv2);
    void find();
};
} // namespace mvx::host
