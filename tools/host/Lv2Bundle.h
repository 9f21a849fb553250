#pragma once
// What the LV2 bundle itself declares, read with lilv apart from JUCE's hosting world:
// the plug-in URIs it holds, its version and the plain ranges of its patch parameters.
#include <juce_core/juce_core.h>
#include <map>
#include <vector>

namespace mvx::host
{
struct Lv2Range
{
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    std::vector<std::pair<juce::String, float>> scalePoints; // label and declared value, by value
};

struct Lv2BundleInfo
{
    bool ok = false;
    juce::String error;
    juce::StringArray pluginUris;
    juce::String version; // the release's doap:revision, for the plug-in asked for
    std::map<juce::String, Lv2Range> ranges; // by parameter URI, for the plug-in asked for
};

// Reads the bundle folder; ranges are filled for pluginUri (or the only plug-in when empty).
Lv2BundleInfo readLv2Bundle(const juce::File& bundle, const juce::String& pluginUri);

// Other bundles in JUCE's default LV2 folders that declare the same URI; JUCE's hosting
// world loads those first and would then open them instead of the bundle asked for.
juce::StringArray findShadowingLv2Bundles(const juce::File& bundle, const juce::String& pluginUri);
} // namespace mvx::host
