/*
 * Identifies a bundle once, in the constructor, and makes instances from the stored description
 * afterwards. A failure in find() throws nothing: it leaves description null and its reason in
 * findError, which each createInstance call then reports. Only the one hosting format that the
 * bundle needs is registered.
 */
#include "HostedPlugin.h"

namespace mvx::host
{
HostedPlugin::HostedPlugin(const juce::File& plugin, const juce::String& uri) : file(plugin), lv2Uri(uri)
{
    find();
}

// Only the format the bundle needs: JUCE's LV2 hosting loads every installed LV2 bundle
// and writes temporary files when it starts, which a VST3 run would pay for nothing.
void HostedPlugin::addFormat(bool isLv2)
{
#if JUCE_PLUGINHOST_LV2
    // The format manager owns the format from here on.
    if (isLv2)
        formats.addFormat(new juce::LV2PluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    if (!isLv2)
        formats.addFormat(new juce::VST3PluginFormat());
#endif
    juce::ignoreUnused(isLv2);
}

// Null when the build left the format out, which find() reports as a host that cannot open it.
juce::AudioPluginFormat* HostedPlugin::formatNamed(const juce::String& name) const
{
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat(i)->getName() == name)
            return formats.getFormat(i);
    return nullptr;
}

void HostedPlugin::find()
{
    if (!file.exists())
    {
        findError = "\"" + file.getFullPathName() + "\" does not exist.";
        return;
    }
    // A folder with a manifest.ttl counts as LV2 whatever its name.
    const bool isLv2 = file.hasFileExtension("lv2") || file.getChildFile("manifest.ttl").existsAsFile();
    format = isLv2 ? Format::lv2 : Format::vst3;
    if (!isLv2 && !file.hasFileExtension("vst3"))
    {
        findError = "\"" + file.getFullPathName() + "\" is neither a .vst3 bundle nor an .lv2 bundle folder.";
        return;
    }

    addFormat(isLv2);
    auto* hostFormat = formatNamed(isLv2 ? "LV2" : "VST3");
    if (hostFormat == nullptr)
    {
        findError = juce::String("This build of the host cannot open ") + (isLv2 ? "LV2" : "VST3") + " plug-ins.";
        return;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    if (isLv2)
    {
        lv2Info = readLv2Bundle(file, lv2Uri);
        if (!lv2Info.ok)
        {
            findError = lv2Info.error;
            return;
        }
        // With no URI given, readLv2Bundle succeeds only for a bundle with a single plug-in, so
        // the first entry is the only one. The URI must be settled before the searches below,
        // which use it.
        if (lv2Uri.isEmpty())
            lv2Uri = lv2Info.pluginUris[0];
        // JUCE opens LV2 plug-ins by URI rather than by path, so a second bundle with this URI
        // could win. That is a warning, and loading goes on.
        for (const auto& other : findShadowingLv2Bundles(file, lv2Uri))
            findWarnings.add("\"" + other + "\" declares the same URI and may be opened instead.");
        // JUCE finds LV2 plug-ins by URI once the folder holding the bundle has been searched.
        hostFormat->searchPathsForPlugins(juce::FileSearchPath(file.getParentDirectory().getFullPathName()), false, false);
        hostFormat->findAllTypesForFile(types, lv2Uri);
    }
    else
    {
        hostFormat->findAllTypesForFile(types, file.getFullPathName());
    }

    if (types.isEmpty())
    {
        findError = "No plug-in could be opened from \"" + file.getFullPathName() + "\""
                  + (isLv2 ? " with URI <" + lv2Uri + ">." : juce::String("."));
        return;
    }
    // Copied, because types deletes its descriptions when find() returns. Where a bundle offers
    // several, the first is used.
    description = std::make_unique<juce::PluginDescription>(*types[0]);
}

LoadResult HostedPlugin::createInstance(double sampleRateHz, int blockSize)
{
    LoadResult result;
    // Set before the checks, so that failed results carry the warnings too.
    result.warnings = findWarnings;
    if (description == nullptr)
    {
        result.error = findError;
        return result;
    }
    juce::String error;
    result.instance = formats.createPluginInstance(*description, sampleRateHz, blockSize, error);
    if (result.instance == nullptr)
    {
        result.error = "The plug-in did not start: " + (error.isNotEmpty() ? error : juce::String("no reason given")) + ".";
        return result;
    }
    result.ok = true;
    return result;
}
} // namespace mvx::host
