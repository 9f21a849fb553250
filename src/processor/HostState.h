#pragma once
// The host's saved state: the XML state wrapper ("VC2!", length, XML text, a zero byte) around the
// root "MorvessaProState".
#include "processor/model/InstrumentModel.h"
#include "processor/model/ModelXml.h"
#include "processor/Presets.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace mvx
{
// "3 samples", "1 sample"
juce::String plural(int n, const char* one, const char* many);

// The state as read from a blob, before its samples are resolved.
struct HostState
{
    static constexpr const char* kRootName = "MorvessaProState";
    static constexpr const char* kFormatVersion = "1";
    static constexpr const char* kPluginVersion = "0.2.0";
    static constexpr int kMaxNameChars = 200;
    static constexpr int kMaxCategoryChars = 60;

    juce::String presetName = "Init";
    juce::String presetCategory = "Init";
    int presetFactory = -1;
    juce::String presetFile;   // a full path or empty
    bool presetDirty = false;
    float uiScale = 1.0f;
    int abSlot = 0;
    bool browserOpen = false;
    bool hotSwap = false;
    presets::Contents current;
    bool hasAB = false;
    presets::Contents ab;   // the inactive slot

    // Parses a blob. False, with a short reason for the log, when it is not a state of ours.
    static bool read(const void* data, int size, HostState& out, juce::String& reason);

    // Wraps root the way the host state is stored: magic, length = size - 9, one line of XML, a zero byte.
    static void writeBlob(const juce::XmlElement& root, juce::MemoryBlock& destination);

    // Leading white space and one sign allowed, reading stops at the first other character, no digits gives 0.
    static int readInt(const juce::String& text);
};
} // namespace mvx
