#pragma once
// Records shared by the automatic mapping and the SFZ and SF2 importers.
#include "import/AnalysisRecords.h"
#include "import/SampleBuffer.h"
#include "processor/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace mvx::importer
{
// One sample given to the automatic mapping.
struct MapInput
{
    juce::String name;
    int numFrames = 0;
    double sampleRate = 48000.0;
    analysis::Report report;
};

enum class MapKind : int { none = 0, single = 1, multisample = 2, drumMap = 3, slices = 4 };

// One zone to create: `sample` indexes the input list or the import's sample list; the zone's data stays empty.
struct ZoneSpec
{
    int sample = 0;
    Zone zone;
};

struct MapResult
{
    int kind = (int) MapKind::none;
    std::vector<ZoneSpec> zones;
    std::vector<int> slices;
    double bpm = 0.0;
    juce::String message;
};

struct ImportedSample
{
    juce::String name;
    juce::String path;
    std::shared_ptr<SampleBuffer> data;   // null from the SFZ reader; the SF2 reader fills it
};

struct EnvHint
{
    bool valid = false;
    float attackMs = 1.0f;
    float holdMs = 0.0f;
    float decayMs = 300.0f;
    float sustain = 1.0f;
    float releaseMs = 80.0f;
};

struct ImportResult
{
    bool ok = false;
    juce::String error;
    juce::String name;
    std::vector<ImportedSample> samples;
    std::vector<ZoneSpec> zones;
    EnvHint envelope;
    juce::StringArray warnings;
};
} // namespace mvx::importer
