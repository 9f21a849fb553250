#pragma once
// The records of the undo history, the A/B slots and the preset baseline.
#include "processor/model/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <cstdint>
#include <deque>
#include <optional>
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

// Exact: the values compare as floats with no tolerance (a NaN never equals anything) and the
// models by identity, never by contents.
inline bool sameSnapshot(const Snapshot& a, const Snapshot& b) noexcept
{
    if (a.model != b.model || a.params.size() != b.params.size())
        return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (!(a.params[i] == b.params[i]))
            return false;
    return true;
}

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

    // Takes the step over: the oldest steps beyond kMaxUndoSteps go, and so does everything undone.
    void push(HistoryStep step)
    {
        undo.push_back(std::move(step));
        while (undo.size() > (size_t) kMaxUndoSteps)
            undo.pop_front();
        redo.clear();
        ++revision;
    }

    // Undo (from undo to redo) or redo (the other way): the newest step of `from`, now also the
    // newest of `to`; none when `from` is empty.
    std::optional<HistoryStep> move(std::deque<HistoryStep>& from, std::deque<HistoryStep>& to)
    {
        if (from.empty())
            return std::nullopt;
        to.push_back(std::move(from.back()));
        from.pop_back();
        ++revision;
        return to.back();
    }
};
} // namespace mvx
