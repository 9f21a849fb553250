// The hot swap of one zone's sample: the coalesced request, the swap job and applying its result.
// The preparation and the carrying over of the zone are in Swap.cpp.
#include "processor/Log.h"
#include "processor/ModelEdit.h"
#include "processor/PluginProcessor.h"
#include "processor/Swap.h"
#include <algorithm>

namespace mvx
{
void Processor::dropPendingSwap()
{
    // swapQueued stays: the job posted for the dropped request finds none and ends at once
    std::lock_guard<std::mutex> lock(jobRequestLock);
    swapSerial.fetch_add(1);
    pendingSwap.reset();
    pendingSwapZone = 0;
    pendingSwapPath.clear();
}

void Processor::requestSwap(uint32_t zone, const juce::String& path)
{
    const auto model = getModel();
    const ZoneModel* target = nullptr;
    if (model != nullptr && !path.isEmpty())
    {
        if (model->mode == (int32_t) PlayMode::slice)
            target = model->zones.empty() ? nullptr : &model->zones.front();
        else
            target = model::findZone(*model, zone);
    }
    if (target == nullptr)
    {
        setMessage("The zone no longer exists.", true);
        return;
    }
    stopPreviewQuietly();

    LoadRequest request;
    request.kind = (int32_t) JobKind::swap;
    request.zone = target->zone.id;
    request.path = path;
    request.sliceMode = model->mode == (int32_t) PlayMode::slice;
    request.zoneLooped = target->zone.loopMode != (int32_t) LoopMode::off;
    if (const auto* slot = model::findSlot(*model, target->sample))
    {
        request.sliceSensitivity = slot->sliceSensitivity;
        request.sliceGrid = slot->sliceGrid;
    }

    // a swap overrides a load started before it
    jobTicket.fetch_add(1);
    bool wasQueued;
    {
        std::lock_guard<std::mutex> lock(jobRequestLock);
        request.ticket = swapSerial.fetch_add(1) + 1;
        pendingSwap = std::move(request);
        pendingSwapZone = target->zone.id;
        pendingSwapPath = path;
        wasQueued = swapQueued;
        swapQueued = true;
    }
    jobProgress.store(0.0f);
    {
        std::lock_guard<std::mutex> lock(jobStatusLock);
        jobStatusText = "Loading " + juce::File::createFileWithoutCheckingPath(path).getFileName();
    }
    if (!wasQueued)
    {
        // the job already posted takes the newest request when it starts
        jobsInFlight.fetch_add(1);
        loaderPool.add([board = jobs] {
            try
            {
                board->runSwap();   // running out of memory in the preparation is a message of its own
            }
            catch (...)
            {
                // whatever else escapes ends the swap; the count below must still go down
            }
            board->jobsInFlight.fetch_sub(1);
        });
    }
}

void Processor::JobBoard::runSwap()
{
    LoadRequest request;
    {
        std::lock_guard<std::mutex> lock(jobRequestLock);
        swapQueued = false;
        if (!pendingSwap.has_value())
            return;
        request = std::move(*pendingSwap);
        pendingSwap.reset();
    }
    const int32_t serial = request.ticket;
    const std::function<bool()> cancel = [this, serial] { return shuttingDown.load() || swapSerial.load() != serial; };
    if (cancel())
        return;

    auto outcome = std::make_unique<LoadOutcome>();
    outcome->request = request;
    swap::Prepared prepared;
    try
    {
        const auto formats = loader::makeFormats();
        prepared = swap::prepare(request.path, { request.zoneLooped, request.sliceMode, request.sliceSensitivity, request.sliceGrid },
                                 *formats, cancel);
    }
    catch (const std::bad_alloc&)
    {
        prepared = swap::Prepared();
        prepared.error = outOfMemoryText(request);
    }
    outcome->swapOk = prepared.ok;
    outcome->swapError = std::move(prepared.error);
    outcome->swapFromFactory = prepared.fromFactory;
    outcome->swapSlot = std::move(prepared.slot);
    outcome->swapRange = prepared.range;
    outcome->swapLoop = prepared.loop;
    outcome->swapSlices = std::move(prepared.slices);
    handOver(std::move(outcome));   // a failed preparation is handed over too: its sentence reaches the user
}

void Processor::applySwap(LoadOutcome& outcome)
{
    const juce::ScopedLock state(stateLock);
    const auto& request = outcome.request;
    {
        std::lock_guard<std::mutex> lock(jobRequestLock);
        if (request.ticket != swapSerial.load())
            return;   // a newer swap or a load followed it
        pendingSwapZone = 0;
        pendingSwapPath.clear();
    }

    completeAnalyses();   // the old sample's loudness is carried over
    const auto live = getModel();
    if (!outcome.swapOk || outcome.swapSlot.data == nullptr)
    {
        setMessage(outcome.swapError.isNotEmpty() ? outcome.swapError : juce::String("Nothing could be loaded."), true);
        return;
    }
    auto built = std::make_shared<InstrumentModel>(live != nullptr ? *live : InstrumentModel());
    const bool classic = built->mode != (int32_t) PlayMode::slice;
    ZoneModel* target = classic ? model::findZone(*built, request.zone)
                                : (built->zones.empty() ? nullptr : &built->zones.front());
    if (target == nullptr)
    {
        setMessage("The zone no longer exists.", true);
        return;
    }

    const SampleSlot* old = model::findSlot(*built, target->sample);
    SampleSlot slot = outcome.swapSlot;
    slot.id = model::newSampleId(*built);
    slot.normalise = old != nullptr && old->normalise;
    slot.sliceSensitivity = old != nullptr ? old->sliceSensitivity : 0.5f;
    slot.sliceGrid = old != nullptr ? old->sliceGrid : 0;
    slot.slices = outcome.swapSlices;

    const auto text = swap::carryOver(target->zone, classic, old, slot, outcome.swapRange, outcome.swapLoop);
    target->sample = slot.id;
    built->samples.push_back(std::move(slot));   // old and target are not used past here
    model::dropUnusedSamples(*built);
    model::sanitise(*built);

    // consecutive swaps of one zone with nothing recorded in between are one undo step
    std::optional<Mark> mark;
    bool merge = false;
    {
        const juce::ScopedLock lock(historyLock);
        if (gestureCount > 0)
        {
            gestureCount = 0;
            closeGesture();
        }
        if (!restoring.load() && !compoundOpen && fullDepth == 0)
        {
            merge = !history.undo.empty() && swapStepZone == request.zone && swapStepRevision == history.revision
                 && history.undo.back().after.model == live;
            mark = captureMark();
        }
    }
    publishModel(built);
    if (mark.has_value())
    {
        const juce::ScopedLock lock(historyLock);
        auto step = makeStep(*mark, nullptr);
        if (merge)
        {
            const auto previous = std::move(history.undo.back());
            history.undo.pop_back();
            ++history.revision;
            step.before = previous.before;
            step.displayBefore = previous.displayBefore;
            if (previous.abChanged && !step.abChanged)
            {
                step.abChanged = true;
                step.abSlotBefore = previous.abSlotBefore;
                step.slotsBefore[0] = previous.slotsBefore[0];
                step.slotsBefore[1] = previous.slotsBefore[1];
                step.abSlotAfter = abSlot;
                step.slotsAfter[0] = abSlots[0];
                step.slotsAfter[1] = abSlots[1];
            }
        }
        // a series that swaps back to where it began leaves no step
        if (!isEmpty(step))
            history.push(std::move(step));
        swapStepZone = request.zone;
        swapStepRevision = history.revision;
    }

    setMessage(text, false);
    log::write("Swapped: " + request.path);
    if (library != nullptr && !outcome.swapFromFactory)
        noteRecent(request.path);
}
} // namespace mvx
