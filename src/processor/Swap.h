#pragma once
// A hot swap of one zone's sample: what the loader thread prepares from the new file, and how the
// zone is carried over to it when the swap is applied. Free functions without state.
#include "import/AnalysisRecords.h"
#include "import/AudioReader.h"
#include "processor/model/InstrumentModel.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <vector>

namespace mvx::swap
{
struct Prepared
{
    bool ok = false;
    juce::String error;    // empty when the preparation was cancelled
    bool fromFactory = false;
    SampleSlot slot;       // id 0: the applying side gives it one
    loader::FileMeta meta;
    analysis::Range range;  // what the zone is to play
    analysis::Loop loop;    // found only for a looped zone
    std::vector<int32_t> slices;   // slice mode only
};

// What the request knows of the zone and its slot.
struct Target
{
    bool zoneLooped = false;
    bool sliceMode = false;
    float sliceSensitivity = 0.5f;
    int32_t sliceGrid = 0;
};

// Loader thread: reads and analyses path (a file or "factory:" and a built-in ID). cancel is asked
// after reading, before the loop search and before slicing, and by the reader while it decodes.
Prepared prepare(const juce::String& path, const Target& target, juce::AudioFormatManager& formats,
                 const std::function<bool()>& cancel);

// Message thread: carries zone over from oldSlot (may be null) to newSlot, which holds the prepared
// audio and report: root and tune in classic mode, the level, fades and crossfade at the new rate,
// the play range and the loop. Returns the status sentence ("Swapped to “name” (...).").
juce::String carryOver(Zone& zone, bool classic, const SampleSlot* oldSlot, const SampleSlot& newSlot,
                       analysis::Range range, const analysis::Loop& loop);
} // namespace mvx::swap
