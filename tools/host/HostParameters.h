#pragma once
// Finding hosted parameters by id and setting them from plain values in their own units.
#include "HostedPlugin.h"
#include <map>

namespace mvx::host
{
struct SetResult
{
    bool ok = false;
    juce::String error;
    float normalised = 0.0f;
    juce::String warning;
};

// The plug-in's own string ids by host id: for LV2 the name after the plug-in URI ("volume");
// for a JUCE-built VST3 the ids its saved XML state holds, which JUCE's wrapper turns into the
// VST3 ids by hashing. Parameters without one are left out.
using ShortIds = std::map<juce::String, juce::String>;
ShortIds shortParameterIds(juce::AudioPluginInstance& instance, const HostedPlugin& plugin);

// key: the host's id, the plug-in's string id or the name as `info` lists them (the name
// without regard to letter case). Null with error set when none or several match.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const HostedPlugin& plugin,
                                             const juce::String& key, juce::String& error);

// The VST3 parameter id JUCE's wrapper derives from a string id.
juce::String juceVst3ParameterId(const juce::String& stringId);

// text: a number in the unit of the texts `info` prints for the parameter, or a label the
// plug-in understands ("Ladder", "-6 dB"). LV2 shows plain values: its numbers and scale point
// labels are resolved with the bundle's declared range; everything else goes through the
// plug-in's own parsing, which reads a bare number in the unit of its texts ("70" as 70 %).
SetResult normalisedForText(juce::AudioProcessorParameter& parameter, const HostedPlugin& plugin,
                            const juce::String& text);

juce::String hostParameterId(const juce::AudioProcessorParameter& parameter);
} // namespace mvx::host
