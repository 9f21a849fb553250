#pragma once
// What a built-in sample will be, known from its ID alone without rendering it.
#include <juce_core/juce_core.h>
#include <vector>

namespace mvx::factory
{
struct SampleInfo
{
    int rootKey = 60;
    float tune = 0.0f;   // cents that make a looped tone play exactly at its root's pitch
    bool hasLoop = false;
    int loopStart = 0;   // frames of the rendered sample, at its own rate
    int loopEnd = 0;     // exclusive
    int loopXfade = 0;   // always 0 for built-in samples
    double bpm = 0.0;    // drum loops only
    std::vector<int> slices;  // hit frames of a drum loop, ascending and distinct
};

// Any thread; reads only the static tables. An ID that names no built-in sample gets the defaults.
SampleInfo sampleInfo(const juce::String& id);
} // namespace mvx::factory
