// The processor services the editor reaches through UiHost: undo and A/B, model edits and loading.
// Here they keep their least behaviour: the reads and the swap request are real; commands that need
// the background jobs or the undo history do nothing yet.
#include "import/AudioReader.h"
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
// ---- presets (the list and the preset commands are in ProcessorPresets.cpp) ---------------

bool Processor::exportPresetWithSamples(const juce::File&, const juce::String&, juce::String& error)
{
    error = "Export is not available in this version.";
    return false;
}

// ---- undo and A/B --------------------------------------------------------------------------

void Processor::undo() {}
void Processor::redo() {}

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

void Processor::beginCompoundEdit() {}
void Processor::endCompoundEdit() {}
void Processor::switchAB(int) {}
void Processor::copyAB() {}

int Processor::getABSlot() const
{
    const juce::ScopedLock lock(historyLock);
    return abSlot;
}

void Processor::editorClosing()
{
    // an edit the closing editor left open ends here
    const juce::ScopedLock lock(historyLock);
    compoundOpen = false;
    gestureCount = 0;
    touched.reset();
}

// ---- the model -----------------------------------------------------------------------------

void Processor::selectZone(uint32_t zone)
{
    const auto model = getModel();
    if (model == nullptr)
        return;
    for (auto& z : model->zones)
        if (z.zone.id == zone)
        {
            selectedZone.store(zone);
            return;
        }
}

void Processor::setMode(PlayMode) {}
void Processor::setSliceBaseKey(int) {}
void Processor::setZone(const Zone&) {}
uint32_t Processor::addZone(uint32_t, int, int, int) { return 0; }
uint32_t Processor::duplicateZone(uint32_t) { return 0; }
void Processor::removeZone(uint32_t) {}
void Processor::setSlices(uint32_t, const std::vector<int>&) {}
void Processor::setSampleBpm(uint32_t, double) {}
void Processor::setNormalise(uint32_t, bool) {}
void Processor::detectRoot(uint32_t) {}
void Processor::findLoop(uint32_t) {}
void Processor::autoTrim(uint32_t) {}
void Processor::autoSlice(uint32_t, float) {}
void Processor::gridSlice(uint32_t, int) {}
void Processor::autoMapAll() {}

// ---- loading -------------------------------------------------------------------------------

void Processor::loadFiles(const juce::StringArray&, LoadTarget, uint32_t, int) {}

UiHost::LoadState Processor::getLoadState() const
{
    LoadState s;
    std::lock_guard<std::mutex> lock(jobStatusLock);
    s.busy = jobsInFlight.load() > 0 || !finishedJobs.empty();
    if (s.busy)
    {
        s.progress = jobProgress.load();
        s.status = jobStatusText;
    }
    return s;
}

bool Processor::isSupportedFile(const juce::String& path) const
{
    const juce::File file(path);
    return loader::isAudioFile(file) || file.hasFileExtension(".sfz;.sf2;.mvxpreset");
}

int Processor::getNumMissingSamples() const
{
    const auto model = getModel();
    if (model == nullptr)
        return 0;
    return (int) std::count_if(model->samples.begin(), model->samples.end(),
                               [](const SampleSlot& s) { return s.data == nullptr; });
}

void Processor::locateMissing(const juce::File&) {}

void Processor::requestSwap(uint32_t zone, const juce::String& path)
{
    if (path.isEmpty())
        return;
    const auto model = getModel();
    if (model == nullptr)
        return;
    if (model->mode == (int32_t) PlayMode::slice)
    {
        if (model->zones.empty())
            return;
        zone = model->zones.front().zone.id;
    }
    else if (std::none_of(model->zones.begin(), model->zones.end(), [zone](const ZoneModel& z) { return z.zone.id == zone; }))
        return;

    jobTicket.fetch_add(1);
    std::lock_guard<std::mutex> lock(jobRequestLock);
    const int32_t serial = swapSerial.fetch_add(1) + 1;
    LoadRequest request;
    request.kind = (int32_t) JobKind::swap;
    request.zone = zone;
    request.path = path;
    request.ticket = serial;
    pendingSwap = std::move(request);   // taken by the swap job once it exists
    lastSwapZone = zone;
    lastSwapPath = path;
}
} // namespace mvx
