// The background job machinery: requests posted to "MVX Loader", tickets that make old work
// stale, the cancel and progress callbacks, the hand-over of results to the message thread, the
// load state and status message the editor polls, and the request side of a file drop.
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include "library/Sf2Reference.h"
#include "processor/Log.h"
#include "processor/MessageText.h"
#include "processor/PluginProcessor.h"
#include <cmath>

namespace mvx
{
namespace
{
bool namesFile(const juce::String& path)
{
    return path.startsWithChar('~') || path.startsWithChar('/');
}

bool isInstrumentFile(const juce::File& file)
{
    return file.hasFileExtension(".sfz;.mvxpreset;.sf2");
}

// One absolute audio file or one built-in sample dropped on a zone swaps instead of loading.
bool isHotSwapPath(const juce::String& path)
{
    if (path.substring(0, 8) == "factory:")
        return true;
    return namesFile(path) && !library::isSf2Reference(path) && loader::isAudioFile(juce::File(path));
}

// Files a load records in the library's recent list: folders and other files are not.
bool isRecentPath(const juce::String& path)
{
    if (library::isSf2Reference(path))
        return true;
    if (!namesFile(path))
        return false;
    const juce::File file(path);
    return loader::isAudioFile(file) || isInstrumentFile(file);
}
} // namespace

juce::String Processor::JobBoard::outOfMemoryText(const LoadRequest& request)
{
    switch ((JobKind) request.kind)
    {
        case JobKind::exportWithSamples: return "Not enough memory to export '" + request.name + "'.";
        case JobKind::locate: return "Not enough memory to load the samples found.";
        case JobKind::swap:
            return "Not enough memory to load '" + juce::File::createFileWithoutCheckingPath(request.path).getFileName() + "'.";
        case JobKind::load:
        default:
            if (request.paths.size() == 1)
                return "Not enough memory to load '" + juce::File::createFileWithoutCheckingPath(request.paths[0]).getFileName() + "'.";
            return "Not enough memory to load " + plural(request.paths.size(), "file", "files") + ".";
    }
}

juce::String seconds(int32_t frames, double rate)
{
    const double duration = rate > 0.0 ? (double) frames / rate : 0.0;
    if (duration < 1.0)
        return juce::String((int64_t) std::nearbyint(duration * 1000.0)) + " ms";   // ties to even
    return juce::String(duration, 2) + " s";
}

// ---- requests ------------------------------------------------------------------------------

void Processor::loadFiles(const juce::StringArray& paths, LoadTarget target, uint32_t zone, int key)
{
    if (paths.isEmpty())
        return;
    stopPreviewQuietly();

    if (target == LoadTarget::replaceZoneSample && paths.size() == 1 && isHotSwapPath(paths[0]))
    {
        requestSwap(zone, paths[0]);
        return;
    }

    if (library != nullptr)
        for (auto& path : paths)
            if (isRecentPath(path))
                noteRecent(path);

    // a swap still running or waiting must not land on top of this load
    dropPendingSwap();

    LoadRequest request;
    request.kind = (int32_t) JobKind::load;
    request.paths = paths;
    request.target = (int32_t) target;
    request.zone = zone;
    request.key = (uint32_t) key <= 127u ? key : -1;
    request.ticket = jobTicket.fetch_add(1) + 1;
    startJob(std::move(request));
}

void Processor::startJob(LoadRequest request)
{
    jobProgress.store(0.0f);
    {
        std::lock_guard<std::mutex> lock(jobStatusLock);
        switch ((JobKind) request.kind)
        {
            case JobKind::exportWithSamples: jobStatusText = "Exporting"; break;
            case JobKind::locate: jobStatusText = "Searching"; break;
            default: jobStatusText = "Loading"; break;
        }
    }
    jobsInFlight.fetch_add(1);
    // the job holds the board, never the processor: it may outlive the processor (see the destructor)
    loaderPool.add([board = jobs, request = std::move(request)] {
        board->runPosted(request);
        board->jobsInFlight.fetch_sub(1);
    });
}

void Processor::JobBoard::runPosted(const LoadRequest& request)
{
    juce::String failure;
    try
    {
        if (testJobBody)
            testJobBody(request);
        else
            runJob(request);
        return;
    }
    catch (const std::bad_alloc&)
    {
        failure = outOfMemoryText(request);
    }
    catch (...)
    {
        failure = "Could not finish the job: an unexpected error occurred.";
    }
    log::write("Background job failed: " + failure);
    try
    {
        auto outcome = std::make_unique<LoadOutcome>();
        outcome->request = request;
        outcome->bundle.error = failure;
        outcome->exportMessage = "Export failed: " + failure;
        handOver(std::move(outcome));
    }
    catch (...)
    {
        // not even the message fits: the job ends without one
    }
}

void Processor::JobBoard::runJob(const LoadRequest& request)
{
    switch ((JobKind) request.kind)
    {
        case JobKind::load: runLoad(request); break;
        case JobKind::locate: runLocate(request); break;
        case JobKind::exportWithSamples: runExport(request); break;
        default: break;   // swaps run through their own request, unknown kinds not at all
    }
}

void Processor::stopPreviewQuietly()
{
    // the player ends the audition with its own short fade; the library also drops a decode in flight
    if (library != nullptr)
        library->stopPreviewQuietly();
    else
        previewPlayer.start(nullptr);
}

void Processor::noteRecent(const juce::String& path)
{
    if (library != nullptr)
        library->noteLoaded(path);
}

// ---- loader-thread callbacks and the hand-over ---------------------------------------------

bool Processor::JobBoard::jobCancelled(const LoadRequest& request) const
{
    return shuttingDown.load() || jobTicket.load() != request.ticket;
}

void Processor::JobBoard::jobProgressed(const LoadRequest& request, float fraction, const juce::String& text)
{
    if (jobTicket.load() != request.ticket)
        return;
    jobProgress.store(std::isfinite(fraction) ? juce::jlimit(0.0f, 1.0f, fraction) : 0.0f);
    std::lock_guard<std::mutex> lock(jobStatusLock);
    jobStatusText = text;
}

void Processor::JobBoard::handOver(std::unique_ptr<LoadOutcome> outcome)
{
    if (outcome == nullptr || shuttingDown.load())
        return;
    if (outcome->request.kind != (int32_t) JobKind::exportWithSamples)
    {
        if (!isCurrent(*outcome))
            return;   // deleted here, on the loader thread
        jobProgress.store(1.0f);
        std::lock_guard<std::mutex> lock(jobStatusLock);
        jobStatusText = "Done";
        finishedJobs.push_back(std::move(outcome));
        return;
    }
    std::lock_guard<std::mutex> lock(jobStatusLock);
    finishedJobs.push_back(std::move(outcome));
}

bool Processor::JobBoard::isCurrent(const LoadOutcome& outcome) const
{
    switch ((JobKind) outcome.request.kind)
    {
        case JobKind::exportWithSamples: return true;
        case JobKind::swap: return outcome.request.ticket == swapSerial.load();
        case JobKind::load:
        case JobKind::locate:
        default: return outcome.request.ticket == jobTicket.load();
    }
}

// ---- the message thread's side -------------------------------------------------------------

void Processor::takeFinished()
{
    std::vector<std::unique_ptr<LoadOutcome>> taken;
    {
        std::lock_guard<std::mutex> lock(jobStatusLock);
        taken.swap(finishedJobs);
    }
    for (auto& outcome : taken)
    {
        // each test is made at its own turn: applying a preset makes the rest of the batch stale
        const juce::ScopedLock state(stateLock);
        if (!isCurrent(*outcome))
            continue;
        if (testApplied)
            testApplied(*outcome);
        switch ((JobKind) outcome->request.kind)
        {
            case JobKind::load: applyLoad(*outcome); break;
            case JobKind::locate: applyLocated(*outcome); break;
            case JobKind::exportWithSamples: setMessage(outcome->exportMessage, !outcome->exportOk); break;
            case JobKind::swap: applySwap(*outcome); break;
            default: break;
        }
    }
}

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

void Processor::setMessage(const juce::String& text, bool error)
{
    {
        const juce::ScopedLock lock(messageLock);
        message.text = text;
        message.isError = error;
        ++message.serial;
    }
    if (error)
        log::write("Error: " + text);
}

UiHost::StatusMessage Processor::getMessage() const
{
    const juce::ScopedLock lock(messageLock);
    return message;
}

bool Processor::isSupportedFile(const juce::String& path) const
{
    if (library::isSf2Reference(path))
        return true;
    if (!namesFile(path))
        return false;
    const juce::File file(path);
    // ".sf3" is taken so that its load can say why it does not play
    if (loader::isAudioFile(file) || isInstrumentFile(file) || file.hasFileExtension(".sf3"))
        return true;
    return file.isDirectory();
}

juce::StringArray Processor::getSf2PresetNames(const juce::File& file) const
{
    return loader::sf2PresetNames(file);
}
} // namespace mvx
