#pragma once
// Finding hosted parameters by id and setting them from plain values in their own units.
#include "HostedPlugin.h"

namespace mvx::host
{
struct SetResult
{
    bool ok = false;
    juce::String error;
    float normalised = 0.0f;
    juce::String warning;
};

// key: the host's id as `info` lists it; for LV2 also the parameter's name after the
// plug-in URI ("volume"); for a JUCE-built VST3 also the plug-in's own string id, which
// JUCE's wrapper turns into the VST3 id by hashing.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const HostedPlugin& plugin,
                                             const juce::String& key);

// The VST3 parameter id JUCE's wrapper derives from a string id.
juce::String juceVst3ParameterId(const juce::String& stringId);

// text: a plain value in the parameter's own range ("-6", "1500", "2") or a label the
// plug-in understands ("Ladder", "-6 dB"). LV2 numbers and scale point labels are resolved
// with the bundle's declared range; everything else goes through the plug-in's own parsing.
SetResult normalisedForText(juce::AudioProcessorParameter& parameter, const HostedPlugin& plugin,
                            const juce::String& text);

juce::String hostParameterId(const juce::AudioProcessorParameter& parameter);
} // namespace mvx::host
