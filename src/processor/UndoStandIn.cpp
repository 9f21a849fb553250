// The least of the whole-state brackets that preset commands need: one step per outermost bracket.
// Replaced by the undo history itself.
#include "processor/PluginProcessor.h"

namespace mvx
{
Snapshot Processor::capture() const
{
    Snapshot s;
    s.params = param::capture(const_cast<juce::AudioProcessorValueTreeState&>(parameters));
    s.model = getModel();
    return s;
}

Processor::Mark Processor::captureMark() const
{
    Mark m;
    m.state = capture();
    const juce::ScopedLock lock(historyLock);
    m.display = presetDisplay;
    m.abSlot = abSlot;
    m.slots[0] = abSlots[0];
    m.slots[1] = abSlots[1];
    return m;
}

void Processor::beginFull()
{
    if (fullDepth++ == 0)
        fullMark = captureMark();
}

void Processor::endFull()
{
    if (fullDepth == 0 || --fullDepth > 0)
        return;
    HistoryStep step;
    step.before = fullMark.state;
    step.displayBefore = fullMark.display;
    step.after = capture();
    const juce::ScopedLock lock(historyLock);
    step.displayAfter = presetDisplay;
    history.undo.push_back(std::move(step));
    while ((int) history.undo.size() > kMaxUndoSteps)
        history.undo.pop_front();
    history.redo.clear();
    ++history.revision;
}
} // namespace mvx
