#pragma once
// State files for the hosted plug-in: either what the hosted format itself saves, or the plug-in's
// own state blob (JUCE's "VC2!" XML wrapper), which is wrapped the way the format hands state over.
// Their XML is read with the plug-in's own bounded parser, never JUCE's recursive one: a state
// nested deeper than the plug-in reads is refused here, with the reason, not passed on.
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace mvx::host
{
// The XML of a blob wrapped as JUCE wraps XML ("VC2!", a length, the text); null, with why
// (optional), when it is not wrapped so or its XML is refused.
std::unique_ptr<juce::XmlElement> wrappedXml(const juce::MemoryBlock& blob, juce::String* why = nullptr);

enum class StateKind
{
    pluginOwn,   // the plug-in's own blob
    format,      // what the instance's format saves: the VST3 host's XML wrapper, an LV2 preset
    damaged,     // one of those whose XML (or the plug-in state inside) the bounded parser refuses
    foreign      // none of those
};

// What a state file holds for this instance; why says what was refused for a damaged one.
StateKind stateKind(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob, juce::String& why);

// The blob to give the instance's setStateInformation: blob itself unless it is the plug-in's own state.
juce::MemoryBlock hostedStateFor(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob);
} // namespace mvx::host
