#pragma once
// Two-bar drum loops, stored as hit lists and rendered by mixing the drums of either kit.
#include "factory/Out.h"
#include <juce_core/juce_core.h>
#include <vector>

namespace mvx::factory
{
struct Hit
{
    int step = 0;       // sixteenth 0..31 within the two bars
    juce::String id;    // drum ID
    double gain = 1.0;  // 0..1
    double pan = 0.0;   // -1 left .. +1 right
    double level = 0.0; // second-generation loops: peak the drum is normalised to before gain
};

struct LoopDef
{
    int bpm = 120;
    double swing = 0.5;  // 0.5 straight; larger delays every odd sixteenth
    std::vector<Hit> hits;
};

// The table's definition for one of the eight loop IDs, else null; valid for the process's life.
const LoopDef* loopDef(const juce::String& id);

// Frames in two 4/4 bars at the definition's tempo (48000 Hz).
int loopFrames(const LoopDef& def) noexcept;
// The frame at which a hit on `step` starts; the rule sampleInfo's slices follow too.
int stepFrame(const LoopDef& def, int step) noexcept;

// Stereo, 48000 Hz, loopFrames(def) frames; tails past the end wrap to the start.
Out drumLoop(const LoopDef& def);
} // namespace mvx::factory
