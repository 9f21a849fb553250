/*
 * Gives tests reads and writes of a Processor's internal state through a plain reference, so the
 * Processor must outlive the wrapper. History, A/B and display access holds historyLock, the
 * pending swap is read under jobRequestLock, and the ticket, serial and mask words are atomic
 * loads. The note queue and event calls take no lock here.
 */
#pragma once
// Reaches the processor's history, A/B and job members, which have no public observer until the
// processor services that use them land.
#include "processor/PluginProcessor.h"

namespace mvx
{
struct HostStateTestAccess
{
    Processor& p;

    int abSlot() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.abSlot;
    }
    Snapshot slot(int i) const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.abSlots[i];
    }
    // Active must be 0 or 1, because the other index is 1 - active. With active 1 the snapshot
    // goes into slot 0 and slot 1 keeps what it held.
    void setAB(int active, Snapshot inactive)
    {
        const juce::ScopedLock lock(p.historyLock);
        p.abSlot = active;
        p.abSlots[1 - active] = std::move(inactive);
    }
    PresetDisplay display() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.presetDisplay;
    }
    void setDisplay(const PresetDisplay& d)
    {
        const juce::ScopedLock lock(p.historyLock);
        p.presetDisplay = d;
    }
    // Sums both stacks, so one addUndoStep raises the result by two.
    size_t undoSteps() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.history.undo.size() + p.history.redo.size();
    }
    uint64_t historyRevision() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.history.revision;
    }
    void addUndoStep()
    {
        const juce::ScopedLock lock(p.historyLock);
        p.history.undo.emplace_back();
        p.history.redo.emplace_back();
        ++p.history.revision;
    }
    int32_t jobTicket() const { return p.jobTicket.load(); }
    int32_t swapSerial() const { return p.swapSerial.load(); }
    bool hasPendingSwap() const
    {
        std::lock_guard<std::mutex> lock(p.jobRequestLock);
        return p.pendingSwap.has_value();
    }
    void onRestoreResolved(std::function<void(uint64_t)> hook) { p.afterRestoreResolved = std::move(hook); }

    size_t noteQueueSize() const { return p.noteQueue.size(); }
    uint32_t maskWord(int w) const { return p.noteOffMask[w].load(); }
    int collect(const juce::MidiBuffer& midi, int numSamples) { return p.collectEvents(midi, numSamples); }
    const MidiEvent& event(int i) const { return p.events[(size_t) i]; }
};
} // namespace mvx
