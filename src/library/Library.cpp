// The library's message-thread side: construction, the front operations, the lazy start and the
// shutdown. The worker and the pump are in LibraryWorker.cpp, listing and search in
// LibraryListing.cpp, the list building in LibraryList.cpp, stepping in LibraryStep.cpp and the
// preview in LibraryPreview.cpp.
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include "processor/LateThreads.h"
#include "processor/Log.h"
#include <cmath>

namespace mvx
{
namespace
{
bool absolute(const juce::String& path) { return path.startsWithChar('/') || path.startsWithChar('~'); }
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
// The longest wait for the folder lock given to the settings flush and to the index save at
// shutdown.
constexpr int kShutdownLockWaitMs = 5000;
} // namespace

// items and list start as empty objects, not null, so they can be read before the first listing.
Library::Library(Owner& o, library::PreviewPlayer& p)
    : owner(o), player(p), folder(library::libraryFolder()), settingsFile(folder),
      items(std::make_shared<const std::vector<Item>>()), list(std::make_shared<const List>()),
      shared(std::make_shared<Shared>(folder, p))
{
    random.setSeedRandomly();
}

// Written without a lock, so it has to come before ensureStarted launches the threads that share
// this state.
void Library::setSeams(Seams seams) { shared->seams = std::move(seams); }

Library::~Library() { shutdown(); }

// ---- locations ------------------------------------------------------------------------------

int Library::getNumLocations() const { return settingsFile.settings.locations.size() + 1; }

// Index 0 is the user preset folder, which is not stored, so stored location n has index n + 1. An
// index out of range or a stored path that is not absolute gives an empty Location.
LibraryHost::Location Library::getLocation(int i) const
{
    Location l;
    if (i == 0)
    {
        l.name = "User Presets";
        l.folder = owner.libraryUserPresetFolder();
        l.isUserPresets = true;
        return l;
    }
    const auto& stored = settingsFile.settings.locations;
    if (i >= 1 && i <= stored.size() && absolute(stored[i - 1]))
    {
        l.folder = juce::File(stored[i - 1]);
        l.name = l.folder.getFileName();
    }
    return l;
}

// Only queues the path for the worker; the settings do not change here. The user preset folder is
// refused because it is already location 0.
void Library::addLocation(const juce::File& f)
{
    // Starting loads the settings, so the duplicate check below has to follow it.
    ensureStarted(true);
    const auto path = f.getFullPathName();
    if (!absolute(path) || path.equalsIgnoreCase(owner.libraryUserPresetFolder().getFullPathName())
        || settingsFile.settings.locations.contains(path))
        return;
    {
        const std::lock_guard<std::mutex> lock(shared->workerMutex);
        // Catches a second request for a path that has left this method but is not yet in the
        // settings.
        if (shared->pendingLocations.contains(path) || shared->acceptedLocations.contains(path))
            return;
        shared->pendingLocations.add(path);
    }
    shared->workerWake.notify_all();
}

void Library::removeLocation(int i)
{
    ensureStarted(true);
    // Location 0 cannot be removed.
    if (i < 1 || i > settingsFile.settings.locations.size())
        return;
    settingsFile.push({ library::SettingsFile::removeLocation, settingsFile.settings.locations[i - 1] });
    flushSettings(true);
    // No list is rebuilt here, so the version is raised by hand for callers that watch it.
    ++listVersion;
}

// ---- what is shown ---------------------------------------------------------------------------

std::shared_ptr<const LibraryHost::List> Library::getList()
{
    ensureStarted(true);
    return list;
}

void Library::openFolder(const juce::File& f)
{
    // false: this method asks for its own folder, so the start need not queue the last one.
    ensureStarted(false);
    if (!absolute(f.getFullPathName()))
        return;
    searchText.clear();
    source = Source::folder;
    currentFolder = f.getFullPathName();
    requestFolder(f);
    rebuild(false);
}

void Library::clearView()
{
    {
        auto& s = *shared;
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        // Jobs already running carry the older generation, which marks their results as belonging
        // to a view that is gone.
        ++s.viewGeneration;
        s.pendingSearch.reset();
        s.pendingList.reset();
        s.searchFound.clear();
        s.listResult.reset();
    }
    // Replaced rather than cleared: the vector is const and shared, and others may still hold it.
    items = std::make_shared<const std::vector<Item>>();
    searching = listing = false;
}

void Library::showSource(Source s)
{
    // Search runs again with the remembered text; without any, the current source stays.
    if (s == Source::search)
    {
        ensureStarted(true);
        if (searchText.isNotEmpty())
            setSearch(searchText);
        return;
    }
    if ((int) s < 0 || (int) s > 3)
        return;
    ensureStarted(true);
    source = s;
    if (s == Source::favourites)
        requestPaths(settingsFile.settings.favourites, false);
    else if (s == Source::recent)
        requestPaths(settingsFile.settings.recent, false);
    else
    {
        // Forgets the search, so a later showSource(Source::search) does nothing until new text is
        // set.
        searchText.clear();
        if (currentFolder.isNotEmpty())
            requestFolder(juce::File(currentFolder));
        else
            clearView();
    }
    rebuild(false);
}

void Library::setSearch(const juce::String& text)
{
    ensureStarted(true);
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
    {
        // Emptying the text leaves the search for the folder view; any other source on show is
        // left alone. The call cannot loop, since showSource calls back only for Source::search.
        if (source == Source::search)
            showSource(Source::folder);
        return;
    }
    source = Source::search;
    searchText = trimmed;
    items = std::make_shared<const std::vector<Item>>();
    truncated = false;
    juce::StringArray words;
    // "Kick  808" gives "kick", an empty token from the second space, and "808"; the empty one is
    // then dropped.
    words.addTokens(trimmed.toLowerCase(), " \t", "");
    words.removeEmptyStrings(true);
    // The search runs below the current folder. Without one no job is queued, and the view is
    // simply empty.
    searching = currentFolder.isNotEmpty();
    listing = false;
    {
        auto& s = *shared;
        // Everything changes under one lock, so the worker cannot meet the new generation together
        // with results or jobs of the old view.
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        const int generation = ++s.viewGeneration;
        s.searchFound.clear();
        s.searchDone = false;
        s.searchTruncated = false;
        s.searchGeneration = generation;
        s.pendingList.reset();
        s.listResult.reset();
        s.indexJobs.clear();
        s.indexCursor = 0;
        if (searching)
            s.pendingSearch = SearchJob { generation, currentFolder, words, searchLimit };
        else
            s.pendingSearch.reset();
    }
    shared->workerWake.notify_all();
    rebuild(false);
}

void Library::setFilter(Filter f)
{
    if ((int) f < 0 || (int) f > 5)
        return;
    ensureStarted(true);
    // An unchanged filter asks for no build. A new one keeps the items and only has the list made
    // from them again.
    if (f == filter)
        return;
    filter = f;
    rebuild(true);
}

void Library::setSort(Sort s)
{
    if ((int) s < 0 || (int) s > 4)
        return;
    ensureStarted(true);
    if (s == sort)
        return;
    sort = s;
    rebuild(true);
}

// Does nothing if the path already has the wanted state, so no needless change enters the journal.
void Library::setFavourite(const juce::String& path, bool on)
{
    ensureStarted(true);
    if (path.isEmpty() || settingsFile.settings.favourites.contains(path) == on)
        return;
    settingsFile.push({ on ? library::SettingsFile::addFavourite : library::SettingsFile::removeFavourite, path });
    flushSettings(true);
    if (source == Source::favourites)
    {
        // An added path needs the worker to look up its file, and the old rows stay meanwhile. A
        // removal only has to leave out one row, in a copy because items is const and shared.
        if (on)
            requestPaths(settingsFile.settings.favourites, true);
        else
        {
            auto kept = std::make_shared<std::vector<Item>>();
            kept->reserve(items->size());
            for (const auto& i : *items)
                if (i.path != path)
                    kept->push_back(i);
            items = std::move(kept);
        }
    }
    // Rebuilds under any source, because the list build reads the favourites too.
    rebuild(false);
}

// Does not start the library. Until it starts, paths are kept newest first without duplicates:
// loading A, B, A leaves A, B.
void Library::noteLoaded(const juce::String& path)
{
    if (shutDown || path.isEmpty() || path.startsWith("factory:"))
        return;
    if (!started)
    {
        pendingRecent.removeString(path);
        pendingRecent.insert(0, path);
        pendingRecent.removeRange(library::kMaxRecent, pendingRecent.size());
        return;
    }
    settingsFile.push({ library::SettingsFile::addRecent, path });
    flushSettings(true);
    if (source == Source::recent)
        requestPaths(settingsFile.settings.recent, true);
}

// ---- preview settings ------------------------------------------------------------------------

void Library::scheduleSettingsFlush()
{
    // Keeps the time of the first unsaved change, so a steady stream of changes cannot put the
    // write off for ever.
    if (settingsChangedMs <= 0.0)
        settingsChangedMs = nowMs();
}

void Library::setPreviewGainDb(float dB)
{
    // The limits below would let NaN through, so it is refused first.
    if (!std::isfinite(dB))
        return;
    ensureStarted(true);
    const float clamped = juce::jlimit(-40.0f, 6.0f, dB);
    settingsFile.push({ library::SettingsFile::previewGain, {}, clamped });
    // Decibels to a linear factor: -40 gives 0.01 and 6 about 1.995. The player hears the change
    // at once, while the file write is delayed.
    player.gain.store(std::pow(10.0f, clamped / 20.0f));
    scheduleSettingsFlush();
}

void Library::setAutoPreview(bool on)
{
    ensureStarted(true);
    settingsFile.push({ library::SettingsFile::autoPreview, {}, on ? 1.0f : 0.0f });
    scheduleSettingsFlush();
}

void Library::setPreviewSync(bool on)
{
    ensureStarted(true);
    settingsFile.push({ library::SettingsFile::previewSync, {}, on ? 1.0f : 0.0f });
    player.sync.store(on);
    scheduleSettingsFlush();
}

// Hands the journal to the writer thread. Unforced calls wait until 300 ms after
// settingsChangedMs; forced ones skip that delay but not a batch still being written.
void Library::flushSettings(bool force)
{
    if (settingsFile.journal.empty())
    {
        settingsChangedMs = 0.0;
        return;
    }
    if (!force && nowMs() - settingsChangedMs < 300.0)
        return;
    // The message thread never waits for the folder lock (an index save, another instance): the
    // writer thread writes the journal, the pump takes the outcome. One batch at a time; what comes
    // meanwhile follows it.
    if (settingsFile.writing())
    {
        // The or keeps an earlier forced request when an unforced call comes during the same
        // write.
        settingsFlushWanted = settingsFlushWanted || force;
        return;
    }
    auto batch = settingsFile.takeJournal();
    settingsChangedMs = 0.0;
    settingsFlushWanted = false;
    auto& s = *shared;
    {
        const std::lock_guard<std::mutex> lock(s.writeMutex);
        s.settingsBatch = std::move(batch);
    }
    s.writeWake.notify_all();
}

void Library::takeSettingsWrite()
{
    std::optional<library::SettingsFile::Written> written;
    {
        const std::lock_guard<std::mutex> lock(shared->writeMutex);
        // Swapping empties the shared slot, so an outcome is handled once, and the work below runs
        // without the lock.
        written.swap(shared->settingsWritten);
    }
    if (!written)
        return;
    settingsFile.finishWrite(*written);
    if (settingsFile.journal.empty())
        return;
    // Backdating by 200 ms leaves 100 of the 300 ms that flushSettings waits. Failure is tested
    // before settingsFlushWanted, so a forced request does not repeat a failing write at once.
    if (!written->result.ok)
        settingsChangedMs = nowMs() - (written->result.busy ? 200.0 : 0.0);   // tried again 100 or 300 ms later
    else if (settingsFlushWanted)
        flushSettings(true);
    else if (settingsChangedMs <= 0.0)
        settingsChangedMs = nowMs();
}

// ---- requests to the worker ------------------------------------------------------------------

void Library::requestList(ListJob job, bool keepItems)
{
    auto& s = *shared;
    {
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        // Lists and searches share one counter, so whichever was asked last outdates the other.
        job.generation = ++s.viewGeneration;
        s.pendingSearch.reset();
        s.searchFound.clear();
        s.listResult.reset();
        s.pendingList = std::move(job);
        // The queued analysis was planned for the previous view.
        s.indexJobs.clear();
        s.indexCursor = 0;
    }
    s.workerWake.notify_all();
    searching = false;
    listing = true;
    // With keepItems the old rows stay on show until the new listing arrives, which avoids an
    // empty list when favourites or recents are refreshed.
    if (!keepItems)
        items = std::make_shared<const std::vector<Item>>();
}

void Library::requestPaths(const juce::StringArray& paths, bool keepItems)
{
    ListJob job;
    job.usePaths = true;
    job.paths = paths;
    requestList(std::move(job), keepItems);
}

void Library::requestFolder(const juce::File& f)
{
    ListJob job;
    job.folders.push_back(f);
    requestList(std::move(job), false);
}

// ---- lifecycle -------------------------------------------------------------------------------

void Library::ensureStarted(bool queueList)
{
    // After shutdown this does nothing, so a late call cannot bring the threads back.
    if (started || shutDown)
        return;
    started = true;

    bool damaged = false;
    settingsFile.load(damaged);
    if (damaged)
        log::write("Library: " + settingsFile.getFile().getFullPathName()
                   + " is damaged; starting with empty library settings.");
    // The list is newest first, so walking it backwards replays the loads in the order they
    // happened, on top of the loaded settings.
    for (int i = pendingRecent.size(); --i >= 0;)
        settingsFile.push({ library::SettingsFile::addRecent, pendingRecent[i] });
    if (!pendingRecent.isEmpty() && settingsChangedMs <= 0.0)
        settingsChangedMs = nowMs();
    pendingRecent.clear();

    const auto& s = settingsFile.settings;
    // The stored value is limited again, since the file may hold one that setPreviewGainDb did not
    // write.
    if (std::isfinite(s.previewGainDb))
        player.gain.store(std::pow(10.0f, juce::jlimit(-40.0f, 6.0f, s.previewGainDb) / 20.0f));
    player.sync.store(s.previewSync);

    {
        const std::lock_guard<std::mutex> lock(shared->buildMutex);
        // Set before the launches, so the first result can already wake the message thread. It
        // captures this, which is why shutdown clears it under the same mutex.
        shared->messageWake = [this] { triggerAsyncUpdate(); };
    }
    launch("MVX Preview", &Shared::decoderLoop);
    launch("MVX Library", &Shared::workerLoop);
    launch("MVX Library List", &Shared::builderLoop);
    launch("MVX Library Writer", &Shared::writerLoop);
    startTimer(100);

    if (!queueList)
        return;
    ListJob job;
    job.clearFolderIfMissing = true;
    if (absolute(s.lastFolder))
        job.folders.emplace_back(s.lastFolder);
    // Candidates after the last folder, in stored order, for when that folder no longer exists.
    for (const auto& l : s.locations)
        if (absolute(l))
            job.folders.emplace_back(l);
    if (!job.folders.empty())
    {
        // Assumes the first candidate until the worker reports which folder it found.
        currentFolder = job.folders.front().getFullPathName();
        requestList(std::move(job), false);
    }
    rebuild(false);
}

void Library::launch(const char* name, void (*loop)(Shared&))
{
    auto s = shared;
    {
        const std::lock_guard<std::mutex> lock(s->threadsMutex);
        // Counted before the launch, so shutdown cannot read zero while a thread is about to run.
        // If the launch fails, the call at the end takes the count back.
        ++s->threadsRunning;
    }
    threadsStarted = true;
    // true when shutdown left the thread to end on its own
    auto ended = [](Shared& state) {
        bool late;
        {
            const std::lock_guard<std::mutex> lock(state.threadsMutex);
            --state.threadsRunning;
            // Read under the same lock as the count, so the thread and shutdown agree on whether
            // it was left behind.
            late = state.threadsLeft;
        }
        state.threadsEnded.notify_all();
        return late;
    };
    // the thread deletes itself when it ends; its copy of `s` is the last owner once the library is gone
    if (!juce::Thread::launch(juce::Thread::Priority::low, [s, name, loop, ended]() mutable {
            juce::Thread::setCurrentThreadName(name);
            loop(*s);
            const bool late = ended(*s);
            // Gives up the shared state before the thread is reported as ended, since this may be
            // what destroys it.
            s.reset();
            if (late)
                lateThreads::ended();
        }))
        ended(*s);
}

// Stops the message-thread callbacks, asks the threads to end, waits for them, and only then saves
// what they have not written. Later calls return at once.
void Library::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    stopTimer();
    auto& s = *shared;
    {
        const std::lock_guard<std::mutex> lock(s.workerMutex);
        // Set under the mutex, so a worker between its check and its wait cannot miss the wake-up.
        s.quit.store(true);
        ++s.viewGeneration;
    }
    s.workerWake.notify_all();
    {
        // after this no thread reaches the library object itself
        const std::lock_guard<std::mutex> lock(s.buildMutex);
        s.buildRequest.reset();
        s.messageWake = nullptr;
    }
    s.buildWake.notify_all();
    {
        const std::lock_guard<std::mutex> lock(s.writeMutex);   // the writer sees quit before it waits again
    }
    s.writeWake.notify_all();
    // Comes after messageWake is cleared; earlier, a thread could still post another update.
    cancelPendingUpdate();
    {
        const std::lock_guard<std::mutex> lock(s.previewMutex);
        ++s.previewGeneration;   // from here on no decode touches the player
        s.decodeJobs.clear();
    }
    s.previewWake.notify_all();

    // Threads are asked, never killed: a killed thread could hold the folder lock or the index
    // mutex for ever. One that misses the limit keeps `shared` alive and ends at its next check.
    const int limitMs = s.seams.stopLimitMs;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(s.threadsMutex);
        // The condition is checked under the mutex, so a thread that ended before the wait began
        // is seen as well.
        ended = s.threadsEnded.wait_for(lock, std::chrono::milliseconds(limitMs), [&s] { return s.threadsRunning == 0; });
        if (!ended)
        {
            // Set under the mutex that guards the count: the threads counted here are those that
            // will find the flag and report their own end.
            s.threadsLeft = true;
            lateThreads::leftRunning(s.threadsRunning);
        }
    }
    if (!ended)
        log::write("Library: a library thread did not stop within " + juce::String(limitMs / 1000.0, 1)
                   + " s; it ends at its next check.");

    // A library that never started has loaded nothing, so there is nothing to save.
    if (started)
    {
        // a late worker or another instance may hold the folder lock: wait for it, not for ever
        const library::LockWait wait { kShutdownLockWaitMs, {} };
        // a batch the writer finished is taken; one it never finished is written again here
        {
            const std::lock_guard<std::mutex> lock(s.writeMutex);
            // Withdraws a batch the writer has not picked up, so a late writer does not find it
            // after the save here.
            s.settingsBatch.reset();
        }
        // Cleared first, or takeSettingsWrite could hand a new batch to a writer that has already
        // stopped.
        settingsFlushWanted = false;
        takeSettingsWrite();
        // Still writing means no outcome came, so the batch is closed with an empty one before the
        // journal is checked.
        if (settingsFile.writing())
            settingsFile.finishWrite({});
        if (!settingsFile.journal.empty())
        {
            // Writes on this thread, waiting for the lock at most kShutdownLockWaitMs; there is no
            // later moment to try again.
            const auto result = settingsFile.flush(wait);
            if (!result.ok)
            {
                const int lost = (int) settingsFile.journal.size();
                log::write("Library: could not write " + settingsFile.getFile().getFullPathName() + " (" + result.why
                           + "); " + juce::String(lost)
                           + (lost == 1 ? " change to the library settings is lost." : " changes to the library settings are lost."));
                owner.libraryMessage("Could not save the library settings (" + result.why + ").");
            }
        }
        const auto indexFile = folder.getChildFile("Index.bin");
        // Counted before the save, for the message if it fails.
        const size_t unsaved = s.index.unsavedCount();
        const auto result = s.index.save(indexFile, wait);
        if (!result.ok)
        {
            const juce::String lost = juce::String((int64_t) unsaved) + (unsaved == 1 ? " new measurement is" : " new measurements are");
            log::write("Library: could not write " + indexFile.getFullPathName() + " (" + result.why + "); " + lost
                       + " lost.");
            owner.libraryMessage("Could not save the sample index (" + result.why + "); " + lost + " lost.");
        }
    }
    {
        const std::lock_guard<std::mutex> lock(s.previewMutex);
        s.cachedAudio.reset();
    }
    // Comes after previewGeneration was raised, so no decode hands the player more audio once its
    // retired buffers are freed.
    player.collect();
}
} // namespace mvx
