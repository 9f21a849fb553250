#pragma once
// State files for the hosted plug-in: either what the hosted format itself saves, or the plug-in's
// own state blob (JUCE's "VC2!" XML wrapper), which is wrapped the way the format hands state over.
#include <juce_audio_processors/juce_audio_processors.h>

namespace mvx::host
{
// True for a plug-in's own state: "VC2!", a length, and XML that is not the VST3 host's wrapper.
bool isPluginOwnState(const juce::MemoryBlock& blob);

// True for what the instance's own format saves: the VST3 host's XML wrapper, or an LV2 preset
// that holds a state string.
bool isFormatState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob);

// The blob to give the instance's setStateInformation: blob itself unless it is the plug-in's own state.
juce::MemoryBlock hostedStateFor(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob);
} // namespace mvx::host
