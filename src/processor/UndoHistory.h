#pragma once
// The records of the undo history, the A/B slots and the preset baseline.
#include "processor/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <cstdint>
#include <deque>
#include <vector>

namespace mvx
{
constexpr int kMaxUndoSteps = 50;

// The 121 parameter values and the model that was current; equal only with the same model object.
struct Snapshot
{
    std::vector<float> params;
    ModelPtr model;

    bool empty() const noexcept { return params.empty() && model == nullptr; }
};

struct PresetDisplay
{
    juce::String name = "Init";
    juce::String category = "Init";
    juce::String description;
    bool isFactory = false;
    int factoryIndex = -1;
    juce::String file;
    Snapshot baseline;
    bool modified = false;
};

struct HistoryStep
{
    Snapshot before;
    Snapshot after;
    PresetDisplay displayBefore;
    PresetDisplay displayAfter;
    bool abChanged = false;
    int abSlotBefore = 0;
    int abSlotAfter = 0;
    Snapshot slotsBefore[2];
    Snapshot slotsAfter[2];
};

struct UndoHistory
{
    std::deque<HistoryStep> undo;   // oldest first
    std::deque<HistoryStep> redo;   // most recently undone last
    uint64_t revision = 0;          // grows with every change, clearing included
};
} // namespace mvx
