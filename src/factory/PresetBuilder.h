#pragma once
// The factory presets are code: each preset function fills one PresetData through a Builder.
// Building renders no audio: zones name built-in samples by "factory:" path and only
// sampleInfo is asked what each sample will be. Any thread.
#include "processor/model/InstrumentModel.h"
#include "processor/model/Parameters.h"
#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

namespace mvx::factory
{
struct PresetData
{
    juce::String name;
    juce::String category;      // "Keys", "Bass", "Pad", "Pluck", "Lead", "Drums", "Loop", "FX"
    juce::String description;
    // Values in each parameter's own units, in the order they were set; the later pair of an id wins.
    std::vector<std::pair<juce::String, float>> params;
    InstrumentModel model;
    juce::String summary;
};

// The numbers are the choice indices of the matrix's source and target parameters.
using Src = ModSource;
using Dst = ModTarget;

class Builder
{
public:
    Builder(const char* name, const char* category, const char* description, const char* summary);

    // Adds one zone for the built-in sample id on keys lo..hi; a negative root takes the
    // sample's own root key. The reference stays valid until the next Builder call.
    Zone& zone(const juce::String& id, int lo, int hi, int root);

    // One zone per root of the family and per layer over lo..hi; layers softest first, empty
    // for a family without layers. An unknown family adds nothing.
    Builder& multi(const juce::String& family, std::vector<const char*> layers, int lo, int hi, float tuneCents,
                   float pan, bool reverse, bool keepLoops);

    // A one-shot drum sound on one key: 2, 3 or 4 velocity layers ("name-L"), each with one
    // take or two alternating takes ("name-L-R") when roundRobin is 2.
    Builder& hitLayers(const juce::String& name, int layers, int key, float gainDb, float pan, float tuneCents,
                       int chokeGroup, int roundRobin);

    // Fills the next modulation slot ("mx<n>Src", "mx<n>Dst", "mx<n>Amt").
    Builder& mod(Src source, Dst target, float amount);

    // Appends one parameter pair.
    Builder& set(const char* id, float value);

    PresetData take() { return std::move(data); }

    PresetData data;
    int32_t nextMod = 1;
};
} // namespace mvx::factory
