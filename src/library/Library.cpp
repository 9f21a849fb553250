// The library's message-thread side: construction, the front operations, the lazy start and the
// shutdown. The worker and the pump are in LibraryWorker.cpp, listing and search in
// LibraryListing.cpp, the list building in LibraryList.cpp, stepping in LibraryStep.cpp and the
// preview in LibraryPreview.cpp.
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include "processor/Log.h"
#include <cmath>

namespace mvx
{
namespace
{
bool absolute(const juce::String& path) { return path.startsWithChar('/') || path.startsWithChar('~'); }
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

Library::Library(Owner& o, library::PreviewPlayer& p)
    : owner(o), player(p), folder(library::libraryFolder()), settingsFile(folder),
      list(std::make_shared<const List>())
{
    random.setSeedRandomly();
}

Library::~Library() { shutdown(); }

// ---- locations ------------------------------------------------------------------------------

int Library::getNumLocations() const { return settingsFile.settings.locations.size() + 1; }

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

void Library::addLocation(const juce::File& f)
{
    ensureStarted(true);
    const auto path = f.getFullPathName();
    if (!absolute(path) || path.equalsIgnoreCase(owner.libraryUserPresetFolder().getFullPathName())
        || settingsFile.settings.locations.contains(path))
        return;
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        if (pendingLocations.contains(path) || acceptedLocations.contains(path))
            return;
        pendingLocations.add(path);
    }
    workerWake.notify_all();
}

void Library::removeLocation(int i)
{
    ensureStarted(true);
    if (i < 1 || i > settingsFile.settings.locations.size())
        return;
    settingsFile.push({ library::SettingsFile::removeLocation, settingsFile.settings.locations[i - 1] });
    flushSettings(true);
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
        const std::lock_guard<std::mutex> lock(workerMutex);
        ++viewGeneration;
        pendingSearch.reset();
        pendingList.reset();
        searchFound.clear();
        listResult.reset();
    }
    items.clear();
    searching = listing = false;
}

void Library::showSource(Source s)
{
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
        if (source == Source::search)
            showSource(Source::folder);
        return;
    }
    source = Source::search;
    searchText = trimmed;
    items.clear();
    truncated = false;
    juce::StringArray words;
    words.addTokens(trimmed.toLowerCase(), " \t", "");
    words.removeEmptyStrings(true);
    searching = currentFolder.isNotEmpty();
    listing = false;
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        const int generation = ++viewGeneration;
        searchFound.clear();
        searchDone = false;
        searchTruncated = false;
        searchGeneration = generation;
        pendingList.reset();
        listResult.reset();
        indexJobs.clear();
        indexCursor = 0;
        if (searching)
            pendingSearch = SearchJob { generation, currentFolder, words, searchLimit };
        else
            pendingSearch.reset();
    }
    workerWake.notify_all();
    rebuild(false);
}

void Library::setFilter(Filter f)
{
    if ((int) f < 0 || (int) f > 5)
        return;
    ensureStarted(true);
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

void Library::setFavourite(const juce::String& path, bool on)
{
    ensureStarted(true);
    if (path.isEmpty() || settingsFile.settings.favourites.contains(path) == on)
        return;
    settingsFile.push({ on ? library::SettingsFile::addFavourite : library::SettingsFile::removeFavourite, path });
    flushSettings(true);
    if (source == Source::favourites)
    {
        if (on)
            requestPaths(settingsFile.settings.favourites, true);
        else
            items.erase(std::remove_if(items.begin(), items.end(), [&path](const Item& i) { return i.path == path; }),
                        items.end());
    }
    rebuild(false);
}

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
    if (settingsChangedMs <= 0.0)
        settingsChangedMs = nowMs();
}

void Library::setPreviewGainDb(float dB)
{
    if (!std::isfinite(dB))
        return;
    ensureStarted(true);
    const float clamped = juce::jlimit(-40.0f, 6.0f, dB);
    settingsFile.push({ library::SettingsFile::previewGain, {}, clamped });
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

void Library::flushSettings(bool force)
{
    if (settingsFile.journal.empty())
    {
        settingsChangedMs = 0.0;
        return;
    }
    if (!force && nowMs() - settingsChangedMs < 300.0)
        return;
    settingsFile.flush();
    settingsChangedMs = settingsFile.journal.empty() ? 0.0 : nowMs();
}

// ---- requests to the worker ------------------------------------------------------------------

void Library::requestList(ListJob job, bool keepItems)
{
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        job.generation = ++viewGeneration;
        pendingSearch.reset();
        searchFound.clear();
        listResult.reset();
        pendingList = std::move(job);
        indexJobs.clear();
        indexCursor = 0;
    }
    workerWake.notify_all();
    searching = false;
    listing = true;
    if (!keepItems)
        items.clear();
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
    if (started || shutDown)
        return;
    started = true;

    bool damaged = false;
    settingsFile.load(damaged);
    if (damaged)
        log::write("Library: " + settingsFile.getFile().getFullPathName()
                   + " is damaged; starting with empty library settings.");
    for (int i = pendingRecent.size(); --i >= 0;)
        settingsFile.push({ library::SettingsFile::addRecent, pendingRecent[i] });
    if (!pendingRecent.isEmpty() && settingsChangedMs <= 0.0)
        settingsChangedMs = nowMs();
    pendingRecent.clear();

    const auto& s = settingsFile.settings;
    if (std::isfinite(s.previewGainDb))
        player.gain.store(std::pow(10.0f, juce::jlimit(-40.0f, 6.0f, s.previewGainDb) / 20.0f));
    player.sync.store(s.previewSync);

    previewPool = std::make_unique<PreviewThread>(*this);
    previewPool->startThread(juce::Thread::Priority::low);
    worker = std::make_unique<WorkerThread>(*this);
    worker->startThread(juce::Thread::Priority::low);
    startTimer(100);

    if (!queueList)
        return;
    ListJob job;
    job.clearFolderIfMissing = true;
    if (absolute(s.lastFolder))
        job.folders.emplace_back(s.lastFolder);
    for (const auto& l : s.locations)
        if (absolute(l))
            job.folders.emplace_back(l);
    if (!job.folders.empty())
    {
        currentFolder = job.folders.front().getFullPathName();
        requestList(std::move(job), false);
    }
    rebuild(false);
}

void Library::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    stopTimer();
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        quit.store(true);
        ++viewGeneration;
    }
    workerWake.notify_all();

    // Threads are waited for, never killed: a killed thread could hold the folder lock or the
    // index mutex for ever. One that does not end keeps its object, and the writes that need
    // its locks are skipped.
    bool workerEnded = true;
    if (worker != nullptr)
    {
        workerEnded = worker->finish(20000);
        if (workerEnded)
            worker.reset();
        else
        {
            log::write("Library: the worker did not stop within 20 s; the settings and the index are not written.");
            worker.release();
        }
    }
    {
        const std::lock_guard<std::mutex> lock(previewMutex);
        ++previewGeneration;
    }
    if (previewPool != nullptr)
    {
        if (previewPool->finish(20000))
            previewPool.reset();
        else
        {
            log::write("Library: the preview decoder did not stop within 20 s.");
            previewPool.release();
        }
    }
    if (started && workerEnded)
    {
        flushSettings(true);
        index.save(folder.getChildFile("Index.bin"));
    }
    {
        const std::lock_guard<std::mutex> lock(previewMutex);
        cachedAudio.reset();
    }
    player.collect();
}
} // namespace mvx
