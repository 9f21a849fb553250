// The worker thread "MVX Library" and the 100 ms pump that takes its results on the message thread.
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include "processor/Log.h"

namespace mvx
{
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

bool Library::stale(int generation) const { return quit.load() || viewGeneration.load() != generation; }

void Library::workerLoop()
{
    library::loadIndexFile(folder.getChildFile("Index.bin"), index);
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        indexLoaded = true;
    }
    ++indexVersion;

    std::unique_lock<std::mutex> lock(workerMutex);
    for (;;)
    {
        workerWake.wait(lock, [this] {
            return quit.load() || pendingList || !pendingLocations.isEmpty() || stepFolderRequest || pendingSearch
                || saveIndexRequested || indexCursor < indexJobs.size();
        });
        if (quit.load())
            return;
        if (pendingList)
        {
            const auto job = std::move(*pendingList);
            pendingList.reset();
            lock.unlock();
            runList(job);
            lock.lock();
        }
        else if (!pendingLocations.isEmpty())
        {
            const auto path = pendingLocations[0];
            pendingLocations.remove(0);
            lock.unlock();
            const bool passed = juce::File(path).isDirectory();
            lock.lock();
            if (passed && !acceptedLocations.contains(path))
                acceptedLocations.add(path);
        }
        else if (stepFolderRequest)
        {
            const auto path = *stepFolderRequest;
            stepFolderRequest.reset();
            lock.unlock();
            juce::StringArray paths;
            for (const auto& f : library::detail::audioFilesIn(juce::File(path)))
                paths.add(f.getFullPathName());
            lock.lock();
            stepListFolder = path;
            stepListPaths = std::move(paths);
            stepListReady = true;
        }
        else if (pendingSearch)
        {
            const auto job = std::move(*pendingSearch);
            pendingSearch.reset();
            lock.unlock();
            runSearch(job);
            lock.lock();
        }
        else if (saveIndexRequested)
        {
            saveIndexRequested = false;
            lock.unlock();
            index.save(folder.getChildFile("Index.bin"));
            lock.lock();
        }
        else
        {
            const auto job = indexJobs[indexCursor++];
            const int generation = viewGeneration.load();
            indexing = true;
            lock.unlock();
            runIndex(job, generation);
            lock.lock();
            indexing = false;
        }
    }
}

void Library::runIndex(const IndexJob& job, int generation)
{
    if (stale(generation))
        return;
    int64_t size = 0, modified = 0;
    if (!library::fileTimes(job.file, size, modified))
        return;
    library::IndexRecord record;
    if (index.lookup(job.file.getFullPathName(), size, modified, record))
        return;
    // one decoder set per thread, kept for the thread's life
    thread_local std::unique_ptr<juce::AudioFormatManager> formats;
    if (formats == nullptr)
        formats = loader::makeFormats();
    if (!library::analyseFile(job.file, job.isSf2, *formats, [this, generation] { return stale(generation); }, record))
        return;
    index.store(job.file.getFullPathName(), record);
    ++indexVersion;
}

void Library::pump()
{
    player.collect();
    if (!started || shutDown)
        return;

    bool doRebuild = rebuildPending, taken = false;
    juce::StringArray accepted;
    std::optional<std::pair<juce::String, juce::StringArray>> stepList;
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        if (listResult && listResult->generation == viewGeneration.load())
        {
            auto result = std::move(*listResult);
            listResult.reset();
            listing = false;
            items = std::move(result.items);
            if (!result.usePaths)
            {
                if (result.found)
                {
                    currentFolder = result.folder;
                    if (settingsFile.settings.lastFolder != result.folder)
                    {
                        settingsFile.setLastFolder(result.folder);
                        if (settingsChangedMs <= 0.0)
                            settingsChangedMs = nowMs();
                    }
                }
                else if (result.clearFolderIfMissing)
                    currentFolder.clear();
            }
            taken = doRebuild = true;
        }
        if (searchGeneration == viewGeneration.load() && source == Source::search)
        {
            if (!searchFound.empty())
            {
                items.insert(items.end(), std::make_move_iterator(searchFound.begin()),
                             std::make_move_iterator(searchFound.end()));
                searchFound.clear();
                taken = doRebuild = true;
            }
            if (searchDone && searching)
            {
                searching = false;
                truncated = searchTruncated;
                doRebuild = true;
            }
        }
        accepted.swapWith(acceptedLocations);
        if (stepListReady)
        {
            stepListReady = false;
            stepList.emplace(stepListFolder, stepListPaths);
        }
    }

    const auto userFolder = owner.libraryUserPresetFolder().getFullPathName();
    for (const auto& path : accepted)
    {
        if (settingsFile.settings.locations.contains(path) || path.equalsIgnoreCase(userFolder))
            continue;
        settingsFile.push({ library::SettingsFile::addLocation, path });
        flushSettings(true);
        ++listVersion;
    }

    if (stepList)
    {
        stepFolder = stepList->first;
        stepPaths = stepList->second;
        stepListTime = nowMs();
        // a step belongs to the instrument it was asked on, like a swap: a load or a preset since drops it
        if (stepPending && owner.librarySwapSerial() != stepSerial)
            stepPending = false;
        if (stepPending)
        {
            stepPending = false;
            if (stepRandom)
                doStep(stepZone, 0, 1);
            else if (stepAmount != 0)
                doStep(stepZone, stepAmount > 0 ? 1 : -1, std::abs(stepAmount));
        }
    }

    if (const int v = indexVersion.load(); v != seenIndexVersion)
    {
        seenIndexVersion = v;
        doRebuild = true;
    }
    const int modelVersion = owner.libraryModelVersion();
    const uint32_t zone = owner.librarySelectedZone();
    if (modelVersion != seenModelVersion || zone != seenSelectedZone)
    {
        seenModelVersion = modelVersion;
        seenSelectedZone = zone;
        doRebuild = true;
    }
    bool busy;
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        busy = !indexLoaded || indexing || indexCursor < indexJobs.size();
    }
    if (list->scanning && !busy && !searching && !listing)
        doRebuild = true;

    if (doRebuild || taken)
    {
        if (nowMs() - lastRebuildMs >= 95.0)
            rebuild(taken);
        else
        {
            rebuildPending = true;
            rebuildRequeue = rebuildRequeue || taken;
        }
    }

    if (!settingsFile.journal.empty() && settingsChangedMs > 0.0)
        flushSettings(false);

    if (index.isDirty() && nowMs() - lastIndexSaveMs > 5000.0)
    {
        lastIndexSaveMs = nowMs();
        {
            const std::lock_guard<std::mutex> lock(workerMutex);
            saveIndexRequested = true;
        }
        workerWake.notify_all();
    }
}
} // namespace mvx
