#pragma once
// What the library's four threads share with it (private to the library's sources). The threads
// hold it by shared pointer, so one that misses the stop limit keeps everything it touches alive
// and ends at its next check of `quit`; none of them ever reaches the library object itself.
#include "import/AudioReader.h"
#include "library/Library.h"
#include <deque>

namespace mvx
{
namespace library::detail
{
// A folder's audio files (hidden ones left out) in natural name order; a missing folder gives none.
juce::Array<juce::File> audioFilesIn(const juce::File& folder);
} // namespace library::detail

struct Library::Shared
{
    Shared(const juce::File& libraryFolder, library::PreviewPlayer& previewPlayer)
        : folder(libraryFolder), player(previewPlayer)
    {
    }

    const juce::File folder;
    library::IndexStore index;
    Seams seams;
    std::atomic<bool> quit { false };

    // worker hand-over, guarded by workerMutex (the atomics excepted)
    std::mutex workerMutex;
    std::condition_variable workerWake;
    bool indexLoaded = false;
    std::atomic<int> viewGeneration { 0 };
    std::optional<SearchJob> pendingSearch;
    std::vector<IndexJob> indexJobs;
    size_t indexCursor = 0;
    bool indexing = false;
    std::optional<ListJob> pendingList;
    std::optional<ListResult> listResult;
    juce::StringArray pendingLocations, acceptedLocations;
    std::optional<juce::String> stepFolderRequest;
    bool stepListReady = false;
    juce::String stepListFolder;
    juce::StringArray stepListPaths;
    std::vector<Item> searchFound;
    bool searchDone = false;
    int searchGeneration = 0;
    bool searchTruncated = false;
    std::atomic<int> indexVersion { 0 };
    juce::StringArray messages;   // errors of the threads for the pump to pass on

    // list building, guarded by buildMutex; the cache belongs to the builder thread
    struct BuildRequest
    {
        int serial = 0;
        int generation = 0;   // the view generation the requeued jobs belong to
        bool requeue = false;
        bool viewChange = false;
        Source source = Source::folder;
        juce::String currentFolder, searchText;
        bool truncated = false;
        Filter filter = Filter::all;
        Sort sort = Sort::name;
        juce::StringArray favourites;
        ItemsPtr items;
        ModelPtr model;
        uint32_t selectedZone = 0;
    };
    struct Built
    {
        int serial = 0;
        bool refresh = false;          // the same request again, over rows joined afresh
        int indexVersion = 0;          // the index the rows were joined with
        std::shared_ptr<List> list;    // null: cancelled or failed
    };
    std::mutex buildMutex;
    std::condition_variable buildWake;
    std::optional<BuildRequest> buildRequest;
    std::optional<Built> built;
    std::function<void()> messageWake;   // has the message thread take results at once; cleared by shutdown
    // Lists replaced or never shown: the builder lets each go once nobody else holds it, so that
    // the message thread never frees a list of a large folder.
    std::vector<std::shared_ptr<const List>> retired;
    FingerprintCache fingerprintCache;
    std::atomic<int> latestViewBuild { 0 };   // a build older than this may stop
    struct Ranking                           // builder thread only
    {
        ItemsPtr items;
        std::vector<uint32_t> ranks;
        ItemKeys keys;                       // to find the rows of a changed index record
    };
    Ranking rankings[2];                     // the newest first: a search and the folder it left
    std::shared_ptr<Joined> joined;          // the rows last joined, what for, at which index version
    BuildRequest joinedFor;
    int joinedIndex = -1;

    // preview, guarded by previewMutex. The player is the processor's: it is touched only under
    // previewMutex while a decode's generation is current, and shutdown makes every one stale.
    struct DecodeJob
    {
        juce::String path;
        int generation = 0;
        double start = 0.0;
    };
    library::PreviewPlayer& player;
    mutable std::mutex previewMutex;
    std::condition_variable previewWake;
    std::deque<DecodeJob> decodeJobs;
    int previewGeneration = 0;
    juce::String previewPath;
    float previewLength = 0.0f;
    std::shared_ptr<const analysis::Overview> previewOverview;
    SampleBufferPtr cachedAudio;
    juce::String cachedPath;
    double cachedTempo = 0.0;

    // The shared files' writes, guarded by writeMutex: the message thread hands a settings batch
    // over or asks for an index save and never waits for the folder lock; the writer waits for it,
    // writes and leaves the outcome for the pump. Listing and search never queue behind a save.
    std::mutex writeMutex;
    std::condition_variable writeWake;
    std::optional<library::SettingsFile::Batch> settingsBatch;
    std::optional<library::SettingsFile::Written> settingsWritten;
    bool saveIndexRequested = false;
    juce::String indexSaveFailure;   // why the last index save failed; empty after one that wrote

    // the threads still running, for the bounded wait at shutdown; those it gave up on count among
    // the late threads (processor/LateThreads.h) until they end
    std::mutex threadsMutex;
    std::condition_variable threadsEnded;
    int threadsRunning = 0;
    bool threadsLeft = false;

    void note(const juce::String& message)
    {
        const std::lock_guard<std::mutex> lock(workerMutex);
        messages.add(message);
    }

    // One job of a library thread; an exception (memory running out in a decode or a copy) ends
    // that job alone, with a message naming what it was for, and the thread goes on.
    template <typename Fn>
    void guarded(const juce::String& what, Fn&& fn)
    {
        try
        {
            fn();
        }
        catch (const std::bad_alloc&)
        {
            note("Not enough memory to load " + what + ".");
        }
        catch (const std::exception& e)
        {
            note("Could not load " + what + " (" + juce::String(e.what()) + ").");
        }
        catch (...)
        {
            note("Could not load " + what + ".");
        }
    }

    bool stale(int generation) const { return quit.load() || viewGeneration.load() != generation; }

    void wakeMessageThread()
    {
        const std::lock_guard<std::mutex> lock(buildMutex);
        if (messageWake)
            messageWake();
    }

    // worker thread "MVX Library"
    static void workerLoop(Shared& s);
    void runList(const ListJob& job);
    void runSearch(const SearchJob& job);
    void runIndex(const IndexJob& job, int generation);

    // builder thread "MVX Library List"
    static void builderLoop(Shared& s);
    void releaseRetired();
    const Ranking& rankingFor(const ItemsPtr& items);
    static bool sameRows(const BuildRequest& a, const BuildRequest& b);

    // settings writer thread "MVX Library Writer"
    static void writerLoop(Shared& s);

    // preview thread "MVX Preview"
    static void decoderLoop(Shared& s);
    void runDecode(const DecodeJob& job, juce::AudioFormatManager& formats);
};
} // namespace mvx
