#pragma once
// Records shared by the automatic mapping and the SFZ and SF2 importers.
#include "import/AnalysisRecords.h"
#include "import/SampleBuffer.h"
#include "processor/model/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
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

struct EnvHint
{
    bool valid = false;
    float attackMs = 1.0f;
    float holdMs = 0.0f;
    float decayMs = 300.0f;
    float sustain = 1.0f;
    float releaseMs = 80.0f;
};

// One zone to create: `sample` indexes the input list or the import's sample list; the zone's data stays empty.
struct ZoneSpec
{
    int sample = 0;
    Zone zone;
    bool fileLoop = false;   // loop between the sample file's own loop points, when it has them
    // the zone's own envelope, where the instrument's is chosen once the samples are read (SFZ);
    // valid when the file gave the zone one
    EnvHint envelope;
};

struct MapResult
{
    int kind = (int) MapKind::none;
    std::vector<ZoneSpec> zones;
    std::vector<int> slices;
    double bpm = 0.0;
    juce::String message;
};

// A zone's tune holds only ±1200 cents, so whole semitones beyond that move into the root
// key and the pitch stays right. False when the root key would leave 0..127 (or the zone
// ignores the key) and the rest had to be cut.
inline bool foldTune(Zone& z, double cents)
{
    cents = std::isfinite(cents) ? std::clamp(cents, -20000.0, 20000.0) : 0.0;
    if (std::abs(cents) > 1200.0 && z.keyTrack)
    {
        const int sign = cents > 0.0 ? 1 : -1;
        int semis = (int) std::ceil((std::abs(cents) - 1200.0) / 100.0 - 1e-9);
        semis = std::clamp(std::min(semis, sign > 0 ? z.rootKey : 127 - z.rootKey), 0, 127);
        z.rootKey -= sign * semis;
        cents -= sign * semis * 100.0;
    }
    z.tune = (float) std::clamp(cents, -1200.0, 1200.0);
    return std::abs(cents) <= 1200.0;
}

struct ImportedSample
{
    juce::String name;
    juce::String path;
    std::shared_ptr<SampleBuffer> data;   // null from the SFZ reader; the SF2 reader fills it
};

// A low-pass filter that an import found for the whole instrument: cutoff, the height of its
// resonant peak above the pass band, and how far its envelope raises the cutoff at its peak.
struct FilterHint
{
    bool valid = false;
    float cutoffHz = 20000.0f;
    float resonanceDb = 0.0f;
    float envOctaves = 0.0f;
    EnvHint envelope;   // in the engine's filter envelope's terms (no hold); valid when envOctaves is not 0
};

struct ImportResult
{
    bool ok = false;
    juce::String error;
    juce::String name;
    std::vector<ImportedSample> samples;
    std::vector<ZoneSpec> zones;
    EnvHint envelope;
    FilterHint filter;
    std::vector<std::pair<const char*, float>> params;   // parameter id and value the file sets for the instrument
    juce::StringArray warnings;
};
} // namespace mvx::importer
