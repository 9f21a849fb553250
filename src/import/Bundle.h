#pragma once
// The common result of every load of samples (audio files, SFZ, SF2), moved to the message thread whole.
#include "import/ImportTypes.h"
#include "processor/model/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

namespace mvx::loader
{
struct Bundle
{
    bool ok = false;
    bool cancelled = false;
    juce::String name;
    juce::String message;
    juce::String error;
    juce::StringArray problems;
    std::vector<SampleSlot> samples;
    std::vector<std::pair<int, Zone>> zones;   // sample index into `samples`, zone settings; at most 512
    int32_t mapKind = 0;
    std::vector<int32_t> slices;
    double bpm = 0.0;
    importer::EnvHint envelope;
    std::vector<std::pair<const char*, float>> params;   // parameter id and value, set with the envelope
    int32_t missing = 0;

    Bundle() = default;
    Bundle(Bundle&&) noexcept = default;
    Bundle& operator=(Bundle&&) noexcept = default;
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
};
} // namespace mvx::loader
