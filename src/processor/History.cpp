// The undo history and the A/B compare. Everything here runs on the message thread. Lock order:
// state lock, then history lock, then model lock.
#include "processor/PluginProcessor.h"
#include <optional>

namespace mvx
{
namespace
{
bool sameDisplay(const PresetDisplay& a, const PresetDisplay& b)
{
    // the description is only shown, never compared
    return a.name == b.name && a.category == b.category && a.isFactory == b.isFactory
        && a.factoryIndex == b.factoryIndex && a.file.equalsIgnoreCase(b.file) && sameSnapshot(a.baseline, b.baseline)
        && a.modified == b.modified;
}

// Uses the instance only if there is one, so a call from another thread never creates the message
// manager. Without one the answer is false.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

// The parameters are read before the model lock is taken, so that lock covers just the copying of
// one shared pointer. Snapshots share the model instead of duplicating it.
Snapshot Processor::capture() const
{
    Snapshot s;
    s.params = param::capture(const_cast<juce::AudioProcessorValueTreeState&>(parameters));
    const juce::ScopedLock lock(modelLock);
    s.model = currentModel;
    return s;
}

// The "before" side of a later step: live state, preset display and both A/B slots. Callers
// already hold the history lock, which is re-entrant, so taking it again here is harmless.
Processor::Mark Processor::captureMark() const
{
    Mark mark;
    mark.state = capture();
    const juce::ScopedLock lock(historyLock);
    mark.display = presetDisplay;
    mark.abSlot = abSlot;
    mark.slots[0] = abSlots[0];
    mark.slots[1] = abSlots[1];
    return mark;
}

// Pairs the mark with the state as it is now. With touchedBits null the step covers every
// parameter, as compound and full edits need.
HistoryStep Processor::makeStep(const Mark& mark, const std::bitset<kNumParams>* touchedBits) const
{
    HistoryStep step;
    step.before = mark.state;
    step.after = capture();
    if (touchedBits != nullptr)
    {
        // a gesture step holds only what the gestures moved: automation meanwhile is not undone
        const size_t n = std::min(step.before.params.size(), step.after.params.size());
        // Example: a gesture moves parameter 5 from 0.2 to 0.6 while automation moves parameter 9
        // from 0.1 to 0.8. Bit 9 is clear, so after[9] goes back to 0.1; applyStep() then finds
        // both sides equal and leaves parameter 9 alone.
        for (size_t i = 0; i < n; ++i)
            if (i >= (size_t) kNumParams || !touchedBits->test(i))
                step.after.params[i] = step.before.params[i];
    }
    const juce::ScopedLock lock(historyLock);
    step.displayBefore = mark.display;
    step.displayAfter = presetDisplay;
    // Slots are stored only when they differ from the mark. For other steps abChanged keeps its
    // default and applyStep() leaves the slots as they are.
    if (mark.abSlot != abSlot || !sameSnapshot(mark.slots[0], abSlots[0]) || !sameSnapshot(mark.slots[1], abSlots[1]))
    {
        step.abChanged = true;
        step.abSlotBefore = mark.abSlot;
        step.abSlotAfter = abSlot;
        for (int i = 0; i < 2; ++i)
        {
            step.slotsBefore[i] = mark.slots[i];
            step.slotsAfter[i] = abSlots[i];
        }
    }
    return step;
}

bool Processor::isEmpty(const HistoryStep& step)
{
    return sameSnapshot(step.before, step.after) && !step.abChanged && sameDisplay(step.displayBefore, step.displayAfter);
}

// ---- recording -----------------------------------------------------------------------------

void Processor::parameterGestureChanged(int index, bool starting)
{
    if (!onMessageThread())
        return;   // neither opens nor closes anything
    const juce::ScopedLock lock(historyLock);
    // A compound or full edit records the whole change itself, and a restore must not be recorded,
    // so gestures are not counted during any of them.
    if (restoring.load() || fullDepth > 0 || compoundOpen)
        return;
    if (starting)
    {
        // Overlapping gestures become one step. Start A, start B, end A, end B counts 1, 2, 1, 0:
        // the mark is taken at the first start and the step is recorded at the last end, with both
        // bits set.
        if (gestureCount++ == 0)
        {
            gestureMark = captureMark();
            touched.reset();
        }
        if (index >= 0 && index < kNumParams)
            touched.set((size_t) index);
    }
    else if (gestureCount > 0 && --gestureCount == 0)
        closeGesture();
}

// The mark is emptied even when the step turns out empty, which lets go of the model and slots it
// held. Callers hold the history lock.
void Processor::record(Mark& mark, const std::bitset<kNumParams>* touchedBits)
{
    auto step = makeStep(mark, touchedBits);
    mark = {};
    if (!isEmpty(step))
        history.push(std::move(step));
}

void Processor::closeGesture()
{
    const juce::ScopedLock lock(historyLock);
    record(gestureMark, &touched);
    touched.reset();
}

// Zeroing the count matters when a control is still held: its later end finds a count of 0 and is
// ignored instead of recording a second time.
void Processor::closeOpenGesture()
{
    if (gestureCount > 0)
    {
        gestureCount = 0;
        closeGesture();
    }
}

void Processor::finishCompound()
{
    const juce::ScopedLock lock(historyLock);
    compoundOpen = false;
    record(compoundMark, nullptr);
}

void Processor::beginCompoundEdit()
{
    const juce::ScopedLock lock(historyLock);
    if (compoundOpen || restoring.load())
        return;   // compound edits do not nest
    // The gesture is recorded before the new mark is taken, so its change stays a step of its own
    // and is not repeated in the compound one.
    closeOpenGesture();
    compoundMark = captureMark();
    compoundOpen = true;
}

void Processor::endCompoundEdit()
{
    const juce::ScopedLock lock(historyLock);
    if (compoundOpen)
        finishCompound();
}

void Processor::beginFull()
{
    const juce::ScopedLock lock(historyLock);
    if (restoring.load())
        return;
    // Only the outermost call takes a mark. Inside a compound edit the depth is still counted, but
    // the compound mark already covers the change.
    if (fullDepth++ <= 0 && !compoundOpen)
    {
        closeOpenGesture();
        fullMark = captureMark();
    }
}

void Processor::endFull()
{
    const juce::ScopedLock lock(historyLock);
    // A restore from the host sets the depth to 0, so the end of an edit it interrupted stops
    // here.
    if (restoring.load() || fullDepth <= 0)
        return;
    if (--fullDepth == 0 && !compoundOpen)
        record(fullMark, nullptr);
}

void Processor::editorClosing()
{
    const juce::ScopedLock lock(historyLock);
    if (compoundOpen)
        finishCompound();
    closeOpenGesture();
}

// ---- undo and redo -------------------------------------------------------------------------

void Processor::undo()
{
    // Held until the step is applied, so a host save or restore cannot come between moving the
    // step and changing the live state.
    const juce::ScopedLock state(stateLock);
    std::optional<HistoryStep> step;
    {
        const juce::ScopedLock lock(historyLock);
        if (compoundOpen)
            finishCompound();
        // Records a drag in progress first, so this undo takes back that drag and not the step
        // before it.
        closeOpenGesture();
        step = history.move(history.undo, history.redo);
    }
    if (step)
        applyStep(*step, false);
}

void Processor::redo()
{
    const juce::ScopedLock state(stateLock);
    std::optional<HistoryStep> step;
    {
        // an open gesture stays open: only a compound edit is closed
        const juce::ScopedLock lock(historyLock);
        if (compoundOpen)
            finishCompound();
        step = history.move(history.redo, history.undo);
    }
    if (step)
        applyStep(*step, true);
}

bool Processor::canUndo() const
{
    const juce::ScopedLock lock(historyLock);
    return !history.undo.empty();
}

bool Processor::canRedo() const
{
    const juce::ScopedLock lock(historyLock);
    return !history.redo.empty();
}

void Processor::applyStep(const HistoryStep& step, bool redo)
{
    // While this is set, gesture and full-edit calls return early, so applying a step does not
    // record a new one.
    restoring.exchange(true);
    const auto& target = redo ? step.after : step.before;
    const auto& other = redo ? step.before : step.after;
    // parameters the step did not change are never touched
    for (size_t i = 0; i < target.params.size() && i < (size_t) kNumParams; ++i)
        if (!(i < other.params.size() && target.params[i] == other.params[i]))
            param::setExact(parameters, (int) i, target.params[i]);
    // Models are compared by pointer. A step without a model, or with the same one on both sides,
    // publishes nothing.
    if (target.model != nullptr && target.model != other.model)
        publishModel(target.model);
    restoring.store(false);

    const juce::ScopedLock lock(historyLock);
    presetDisplay = redo ? step.displayAfter : step.displayBefore;
    if (step.abChanged)
    {
        abSlot = redo ? step.abSlotAfter : step.abSlotBefore;
        for (int i = 0; i < 2; ++i)
            abSlots[i] = redo ? step.slotsAfter[i] : step.slotsBefore[i];
    }
}

// ---- A/B -----------------------------------------------------------------------------------

void Processor::switchAB(int slot)
{
    if (slot != 0 && slot != 1)
        return;
    const juce::ScopedLock state(stateLock);
    {
        const juce::ScopedLock lock(historyLock);
        if (abSlot == slot)
            return;
    }
    beginFull();
    Snapshot stored;
    {
        const juce::ScopedLock lock(historyLock);
        // From A to B: the live state goes to slot 0, abSlot becomes 1, and what slot 1 held is
        // taken out to be applied below.
        abSlots[abSlot] = capture();
        abSlot = slot;
        stored = abSlots[slot];
    }
    // a slot never filled keeps the live state: the first switch to B sounds exactly like A
    if (!stored.params.empty() && stored.model != nullptr)
    {
        const auto live = capture();
        restoring.store(true);
        for (size_t i = 0; i < stored.params.size() && i < (size_t) kNumParams; ++i)
            if (i >= live.params.size() || !(live.params[i] == stored.params[i]))
                param::setExact(parameters, (int) i, stored.params[i]);
        if (stored.model != live.model)
            publishModel(stored.model);
        // Must be cleared before endFull(), which returns early while restoring is set and would
        // leave the depth at 1.
        restoring.store(false);
        const juce::ScopedLock lock(historyLock);
        // The active slot's content is the live state, so its stored copy is emptied. Only the
        // inactive slot holds a snapshot worth reading.
        abSlots[slot] = {};
    }
    endFull();
}

// Stores the live state in the inactive slot, so switching right afterwards changes nothing
// audible. The full edit around it makes the overwritten slot recoverable by undo.
void Processor::copyAB()
{
    const juce::ScopedLock state(stateLock);
    beginFull();
    {
        const juce::ScopedLock lock(historyLock);
        abSlots[1 - abSlot] = capture();
    }
    endFull();
}

int Processor::getABSlot() const
{
    const juce::ScopedLock lock(historyLock);
    return abSlot;
}
} // namespace mvx
