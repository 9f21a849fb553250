// The worker thread "MVX Library", the list builder "MVX Library List", the writer of the shared
// files "MVX Library Writer" and the 100 ms pump that takes their results on the message thread.
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include "processor/Log.h"

namespace mvx
{
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Index results and model changes are shown at most this often: a build of a large folder keeps the
// builder busy for a while, and a change of view should find it free.
constexpr double kRebuildSpacingMs = 250.0;

juce::String folderName(const juce::String& path) { return loader::quoted(juce::File(path)); }
} // namespace

void Library::Shared::workerLoop(Shared& s)
{
    s.guarded("the sample index", [&s] { library::loadIndexFile(s.folder.getChildFile("Index.bin"), s.index); });
    {
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        s.indexLoaded = true;
    }
    ++s.indexVersion;

    std::unique_lock<std::mutex> lock(s.workerMutex);
    for (;;)
    {
        s.workerWake.wait(lock, [&s] {
            return s.quit.load() || s.pendingList || !s.pendingLocations.isEmpty() || s.stepFolderRequest || s.pendingSearch
                || s.indexCursor < s.indexJobs.size();
        });
        if (s.quit.load())
            return;
        if (s.pendingList)
        {
            const auto job = std::move(*s.pendingList);
            s.pendingList.reset();
            lock.unlock();
            s.guarded(job.usePaths ? juce::String("the list of files") : folderName(job.folders.empty() ? juce::String() : job.folders.front().getFullPathName()),
                    [&] { s.runList(job); });
            lock.lock();
        }
        else if (!s.pendingLocations.isEmpty())
        {
            const auto path = s.pendingLocations[0];
            s.pendingLocations.remove(0);
            lock.unlock();
            const bool passed = juce::File(path).isDirectory();
            lock.lock();
            if (passed && !s.acceptedLocations.contains(path))
                s.acceptedLocations.add(path);
        }
        else if (s.stepFolderRequest)
        {
            const auto path = *s.stepFolderRequest;
            s.stepFolderRequest.reset();
            lock.unlock();
            juce::StringArray paths;
            s.guarded(folderName(path), [&] {
                for (const auto& f : library::detail::audioFilesIn(juce::File(path)))
                    paths.add(f.getFullPathName());
            });
            lock.lock();
            s.stepListFolder = path;
            s.stepListPaths = std::move(paths);
            s.stepListReady = true;
        }
        else if (s.pendingSearch)
        {
            const auto job = std::move(*s.pendingSearch);
            s.pendingSearch.reset();
            lock.unlock();
            s.guarded("the search results", [&] { s.runSearch(job); });
            lock.lock();
        }
        else
        {
            const auto job = s.indexJobs[s.indexCursor++];
            const int generation = s.viewGeneration.load();
            s.indexing = true;
            lock.unlock();
            s.guarded(loader::quoted(job.file), [&] { s.runIndex(job, generation); });
            lock.lock();
            s.indexing = false;
        }
    }
}

void Library::Shared::writerLoop(Shared& s)
{
    // Both files wait for another thread's or process's lock as long as it takes (shutdown ends the
    // wait): nothing is lost, and the settings are written first, being small and asked for by the user.
    const library::LockWait wait { -1, [&s] { return s.quit.load(); } };
    for (;;)
    {
        std::optional<library::SettingsFile::Batch> batch;
        {
            std::unique_lock<std::mutex> lock(s.writeMutex);
            s.writeWake.wait(lock, [&s] { return s.quit.load() || s.settingsBatch || s.saveIndexRequested; });
            // shutdown writes whatever is left itself
            if (s.quit.load())
                return;
            if (s.settingsBatch)
                batch.swap(s.settingsBatch);
            else
                s.saveIndexRequested = false;
        }
        if (batch)
        {
            library::SettingsFile::Written written;
            try
            {
                written = library::SettingsFile::write(s.folder, *batch, wait);
            }
            catch (const std::exception& e)
            {
                written = {};
                written.result.why = e.what();
            }
            {
                const std::lock_guard<std::mutex> lock(s.writeMutex);
                s.settingsWritten = std::move(written);
            }
            s.wakeMessageThread();
            continue;
        }
        library::WriteResult result;
        s.guarded("the sample index", [&] { result = s.index.save(s.folder.getChildFile("Index.bin"), wait); });
        const std::lock_guard<std::mutex> lock(s.writeMutex);
        s.indexSaveFailure = result.ok ? juce::String() : result.why;
    }
}

void Library::Shared::runIndex(const IndexJob& job, int generation)
{
    if (stale(generation))
        return;
    if (seams.beforeIndex)
        seams.beforeIndex(job.file);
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

bool Library::Shared::sameRows(const BuildRequest& a, const BuildRequest& b)
{
    // everything the joined rows depend on, save the index (filter and sort come after the join)
    return a.items == b.items && a.model == b.model && a.selectedZone == b.selectedZone && a.source == b.source
        && a.currentFolder == b.currentFolder && a.favourites == b.favourites;
}

void Library::Shared::builderLoop(Shared& s)
{
    std::optional<BuildRequest> refresh;   // shown from older rows; built again unless a newer one waits
    for (;;)
    {
        BuildRequest request;
        bool refreshing = false;
        {
            std::unique_lock<std::mutex> lock(s.buildMutex);
            if (!s.buildRequest && refresh && !s.quit.load())
            {
                request = std::move(*refresh);
                refreshing = true;
            }
            else
            {
                s.buildWake.wait(lock, [&s] { return s.quit.load() || s.buildRequest.has_value(); });
                if (s.quit.load())
                    return;
                request = std::move(*s.buildRequest);
                s.buildRequest.reset();
            }
            refresh.reset();
        }
        Built done;
        done.serial = request.serial;
        done.refresh = refreshing;
        s.guarded("the browser list", [&] {
            BuildInput in;
            in.source = request.source;
            in.currentFolder = request.currentFolder;
            in.searchText = request.searchText;
            in.truncated = request.truncated;
            in.filter = request.filter;
            in.sort = request.sort;
            in.favourites = &request.favourites;
            in.items = request.items.get();
            in.index = &s.index;
            in.model = request.model;
            in.selectedZone = request.selectedZone;
            const auto& ranking = s.rankingFor(request.items);
            in.nameRanks = &ranking.ranks;
            in.planJobs = request.requeue;
            in.cancel = [&s, &request] { return s.quit.load() || s.latestViewBuild.load() > request.serial; };

            // Rows already joined for these items are kept: only those whose index records changed
            // since are joined again. When that cannot be done row by row, a change of filter or
            // sort still orders the rows in hand at once, and they are joined afresh right after.
            const int indexNow = s.indexVersion.load();
            const bool same = s.joined != nullptr && sameRows(s.joinedFor, request);
            std::shared_ptr<const Joined> rows;
            if (same && updateRows(*s.joined, in, ranking.keys))
            {
                rows = s.joined;
                s.joinedIndex = done.indexVersion = indexNow;
            }
            else if (same && !refreshing && request.viewChange)
            {
                rows = s.joined;
                done.indexVersion = s.joinedIndex;
                refresh = request;
            }
            else
            {
                auto fresh = joinRows(in, s.fingerprintCache);
                done.indexVersion = indexNow;
                if (fresh != nullptr)
                {
                    s.joined = fresh;
                    s.joinedFor = request;
                    s.joinedIndex = indexNow;
                }
                rows = std::move(fresh);
            }
            auto out = rows != nullptr ? finishList(in, *rows) : BuildOutput();
            if (out.list == nullptr)
            {
                // a newer view waits: it takes over the requeue this build was asked for
                refresh.reset();
                const std::lock_guard<std::mutex> lock(s.buildMutex);
                if (s.buildRequest)
                    s.buildRequest->requeue = s.buildRequest->requeue || request.requeue;
                return;
            }
            if (request.requeue)
            {
                {
                    const std::lock_guard<std::mutex> lock(s.workerMutex);
                    // jobs planned for a view that has gone since are not wanted
                    if (s.viewGeneration.load() == request.generation)
                    {
                        s.indexJobs = std::move(out.jobs);
                        s.indexCursor = 0;
                    }
                }
                s.workerWake.notify_all();
            }
            done.list = std::move(out.list);
        });
        // what the request held is let go here, off the message thread
        request = {};
        {
            const std::lock_guard<std::mutex> lock(s.buildMutex);
            s.built = std::move(done);
            if (s.messageWake)
                s.messageWake();
        }
        // after the hand-over, so that a new list never waits for an old one to go
        s.releaseRetired();
    }
}

void Library::Shared::releaseRetired()
{
    std::vector<std::shared_ptr<const List>> gone;
    {
        const std::lock_guard<std::mutex> lock(buildMutex);
        // a count of one stays one: no one can take a new reference to a list no longer published
        for (auto it = retired.begin(); it != retired.end();)
            if (it->use_count() == 1)
            {
                gone.push_back(std::move(*it));
                it = retired.erase(it);
            }
            else
                ++it;
    }
}

const Library::Shared::Ranking& Library::Shared::rankingFor(const ItemsPtr& items)
{
    // Comparing names in natural order is most of a build: it is done once per listing. A folder
    // listed again gives new items with the same names in the same order, and keeps its ranks.
    auto same = [](const std::vector<Item>& a, const std::vector<Item>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].path != b[i].path)
                return false;
        return true;
    };
    for (auto& r : rankings)
        if (r.items != nullptr && (r.items == items || same(*r.items, *items)))
        {
            r.items = items;
            if (&r != &rankings[0])
                std::swap(rankings[0], rankings[1]);
            return rankings[0];
        }
    // A search's items grow batch by batch: each batch replaces the search's own ranking, so the
    // folder it left keeps its ranking for the way back.
    auto grown = [](const std::vector<Item>& before, const std::vector<Item>& after) {
        if (before.empty() || before.size() > after.size())
            return false;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i].path != after[i].path)
                return false;
        return true;
    };
    if (rankings[0].items == nullptr || !grown(*rankings[0].items, *items))
        std::swap(rankings[0], rankings[1]);
    rankings[0] = { items, rankNames(*items), indexKeys(*items) };
    return rankings[0];
}

void Library::rebuild(bool requeue, bool viewChange)
{
    auto& s = *shared;
    const int serial = ++requestedBuild;
    if (viewChange)
        viewBuild = serial;
    if (items->empty())
    {
        // nothing to join, filter or order: the empty view (say, while a folder is listed) is shown
        // at once, as the builder would make it
        {
            const std::lock_guard<std::mutex> lock(s.buildMutex);
            s.buildRequest.reset();
            // a build of the view this replaces stops too
            if (viewChange)
                s.latestViewBuild.store(serial);
        }
        if (requeue || rebuildRequeue)
        {
            const std::lock_guard<std::mutex> lock(s.workerMutex);
            s.indexJobs.clear();
            s.indexCursor = 0;
        }
        rebuildRequeue = false;
        auto empty = std::make_shared<List>();
        empty->source = source;
        empty->folder = currentFolder;
        empty->search = source == Source::search ? searchText : juce::String();
        empty->filter = filter;
        empty->sort = sort;
        empty->truncated = source == Source::search && truncated;
        publishedBuild = serial;
        publish(std::move(empty), s.indexVersion.load());
        lastRebuildMs = nowMs();
        rebuildPending = false;
        return;
    }
    Shared::BuildRequest r;
    r.serial = serial;
    r.viewChange = viewChange;
    r.requeue = requeue || rebuildRequeue;
    rebuildRequeue = false;
    r.generation = s.viewGeneration.load();
    r.source = source;
    r.currentFolder = currentFolder;
    r.searchText = searchText;
    r.truncated = truncated;
    r.filter = filter;
    r.sort = sort;
    r.favourites = settingsFile.settings.favourites;
    r.items = items;
    r.model = owner.libraryModel();
    r.selectedZone = owner.librarySelectedZone();
    std::optional<Shared::BuildRequest> replaced;
    {
        const std::lock_guard<std::mutex> lock(s.buildMutex);
        if (s.buildRequest)
        {
            r.requeue = r.requeue || s.buildRequest->requeue;
            replaced = std::move(s.buildRequest);
        }
        s.buildRequest = std::move(r);
        // with the request in place: a build that stops for it finds it here
        if (viewChange)
            s.latestViewBuild.store(serial);
    }
    s.buildWake.notify_all();
    lastRebuildMs = nowMs();
    rebuildPending = false;
}

void Library::publishBuilt()
{
    auto& s = *shared;
    std::optional<Shared::Built> done;
    {
        const std::lock_guard<std::mutex> lock(s.buildMutex);
        done.swap(s.built);
    }
    // a refresh of the list in hand comes with its serial again
    if (!done || done->serial < publishedBuild || (done->serial == publishedBuild && !done->refresh))
        return;
    publishedBuild = done->serial;
    // a list of an older view is never shown: the one asked for since is on its way
    if (done->list == nullptr || done->serial < viewBuild)
    {
        retire(std::move(done->list));
        return;
    }
    publish(std::move(done->list), done->indexVersion);
}

void Library::publish(std::shared_ptr<List> next, int joinedIndex)
{
    bool busy;
    {
        const std::lock_guard<std::mutex> lock(shared->workerMutex);
        busy = !shared->indexLoaded || shared->indexing || shared->indexCursor < shared->indexJobs.size();
    }
    // records that came in after the join are still to be shown
    next->scanning = searching || listing || busy || joinedIndex != shared->indexVersion.load();
    auto old = std::move(list);
    list = std::move(next);
    ++listVersion;
    retire(std::move(old));
}

void Library::retire(std::shared_ptr<const List> old)
{
    if (old == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(shared->buildMutex);
    shared->retired.push_back(std::move(old));
}

void Library::passOnMessages()
{
    juce::StringArray messages;
    {
        const std::lock_guard<std::mutex> lock(shared->workerMutex);
        messages.swapWith(shared->messages);
    }
    for (const auto& m : messages)
    {
        log::write("Library: " + m);
        owner.libraryMessage(m);
    }
}

void Library::pump()
{
    player.collect();
    if (!started || shutDown)
        return;
    auto& s = *shared;

    publishBuilt();
    takeSettingsWrite();
    bool doRebuild = rebuildPending, taken = false;
    juce::StringArray accepted;
    std::optional<std::pair<juce::String, juce::StringArray>> stepList;
    std::optional<ListResult> listed;
    std::vector<Item> found;
    {
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        if (s.listResult && s.listResult->generation == s.viewGeneration.load())
        {
            listed = std::move(s.listResult);
            s.listResult.reset();
        }
        if (s.searchGeneration == s.viewGeneration.load() && source == Source::search)
        {
            found.swap(s.searchFound);
            if (s.searchDone && searching)
            {
                searching = false;
                truncated = s.searchTruncated;
                doRebuild = true;
            }
        }
        accepted.swapWith(s.acceptedLocations);
        if (s.stepListReady)
        {
            s.stepListReady = false;
            stepList.emplace(s.stepListFolder, s.stepListPaths);
        }
    }
    passOnMessages();

    if (listed)
    {
        listing = false;
        items = std::make_shared<const std::vector<Item>>(std::move(listed->items));
        if (!listed->usePaths)
        {
            if (listed->found)
            {
                currentFolder = listed->folder;
                if (settingsFile.settings.lastFolder != listed->folder)
                {
                    settingsFile.setLastFolder(listed->folder);
                    if (settingsChangedMs <= 0.0)
                        settingsChangedMs = nowMs();
                }
            }
            else if (listed->clearFolderIfMissing)
                currentFolder.clear();
        }
        taken = doRebuild = true;
    }
    if (!found.empty())
    {
        // a search adds at most its limit of items: the copy stays small
        auto more = std::make_shared<std::vector<Item>>(*items);
        more->insert(more->end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        items = std::move(more);
        taken = doRebuild = true;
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

    if (const int v = s.indexVersion.load(); v != seenIndexVersion)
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
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        busy = !s.indexLoaded || s.indexing || s.indexCursor < s.indexJobs.size();
    }
    if (list->scanning && !busy && !searching && !listing)
        doRebuild = true;

    // New items are built at once (an older build stops); index results and model changes wait for
    // the list in hand and for kRebuildSpacingMs, so the builder never runs back to back.
    if (taken)
        rebuild(true, true);
    else if (doRebuild)
    {
        if (isListCurrent() && nowMs() - lastRebuildMs >= kRebuildSpacingMs)
            rebuild(false, false);
        else
            rebuildPending = true;
    }

    if (!settingsFile.journal.empty() && settingsChangedMs > 0.0)
        flushSettings(false);

    if (s.index.isDirty() && nowMs() - lastIndexSaveMs > 5000.0)
    {
        lastIndexSaveMs = nowMs();
        {
            const std::lock_guard<std::mutex> lock(s.writeMutex);
            s.saveIndexRequested = true;
        }
        s.writeWake.notify_all();
    }
}
} // namespace mvx
