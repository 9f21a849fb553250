#pragma once
// The sample library behind the browser. Constructed idle by the processor: no thread, timer or
// file access until its first use. One worker thread lists, searches and indexes; one preview
// thread decodes auditions; a 100 ms pump on the message thread takes their results.
#include "library/LibraryHost.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySettings.h"
#include "library/PreviewPlayer.h"
#include "processor/model/InstrumentModel.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace mvx
{
class Library : public LibraryHost, private juce::Timer
{
public:
    // How the library calls back into the processor.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual ModelPtr libraryModel() const = 0;
        virtual uint32_t librarySelectedZone() const = 0;
        virtual int libraryModelVersion() const = 0;
        virtual void librarySwap(uint32_t zone, const juce::String& path) = 0;
        virtual juce::String librarySwapTarget(uint32_t zone) const = 0;
        // Changes whenever a swap asked before would be stale (a load, a preset change, a newer swap).
        virtual int32_t librarySwapSerial() const { return 0; }
        virtual juce::File libraryUserPresetFolder() const = 0;
    };

    // one file or folder found by a listing or a search
    struct Item
    {
        juce::String name;   // a folder's whole name; a file's name without extension
        juce::String path;   // full path, or the whole SF2 reference
        int presetIndex = -1;
        bool isFolder = false;
        bool isInstrument = false;   // .sf2, .sfz, .mvxpreset
        bool isAudio = false;
        bool isSf2 = false;
        int64_t size = 0;
        int64_t modified = 0;   // ms since 1970
    };

    struct ListJob
    {
        int generation = 0;
        bool usePaths = false;
        bool clearFolderIfMissing = false;
        std::vector<juce::File> folders;   // candidates in order
        juce::StringArray paths;
    };

    struct ListResult
    {
        int generation = 0;
        bool found = false;
        bool usePaths = false;
        bool clearFolderIfMissing = false;
        juce::String folder;
        std::vector<Item> items;
    };

    struct SearchJob
    {
        int generation = 0;
        juce::String root;
        juce::StringArray words;
        int limit = 2000;
    };

    struct IndexJob
    {
        juce::File file;
        bool isSf2 = false;
    };

    // What one list build reads; the library fills it from its own state.
    struct BuildInput
    {
        Source source = Source::folder;
        juce::String currentFolder, searchText;
        bool truncated = false;
        Filter filter = Filter::all;
        Sort sort = Sort::name;
        const juce::StringArray* favourites = nullptr;
        const std::vector<Item>* items = nullptr;
        const library::IndexStore* index = nullptr;
        ModelPtr model;
        uint32_t selectedZone = 0;
    };

    // Reference fingerprints the index cannot give, by the buffer itself: a freed buffer's
    // address reused by a new one never finds the old entry.
    using FingerprintCache = std::map<std::weak_ptr<const SampleBuffer>, analysis::Fingerprint, std::owner_less<>>;

    struct BuildOutput
    {
        std::shared_ptr<List> list;   // scanning not yet set
        std::vector<IndexJob> jobs;   // unmeasured rows in display order, each file once
        int measured = 0, counted = 0;
    };

    Library(Owner& owner, library::PreviewPlayer& player);
    ~Library() override;

    // LibraryHost
    int getNumLocations() const override;
    Location getLocation(int index) const override;
    void addLocation(const juce::File& folder) override;
    void removeLocation(int index) override;
    std::shared_ptr<const List> getList() override;
    int getListVersion() const override { return listVersion.load(); }
    void openFolder(const juce::File& folder) override;
    void showSource(Source source) override;
    void setSearch(const juce::String& text) override;
    void setFilter(Filter filter) override;
    void setSort(Sort sort) override;
    void setFavourite(const juce::String& path, bool on) override;
    void preview(const juce::String& path, float startFraction) override;
    void stopPreview() override;
    PreviewState getPreviewState() const override;
    float getPreviewGainDb() const override { return settingsFile.settings.previewGainDb; }
    void setPreviewGainDb(float dB) override;
    bool getAutoPreview() const override { return settingsFile.settings.autoPreview; }
    void setAutoPreview(bool on) override;
    bool getPreviewSync() const override { return settingsFile.settings.previewSync; }
    void setPreviewSync(bool on) override;
    void swapSample(unsigned zoneId, const juce::String& path) override;
    void stepSample(unsigned zoneId, int direction) override;
    bool canStepSample(unsigned zoneId) const override;
    bool getBrowserOpen() const override { return browserOpen.load(); }
    void setBrowserOpen(bool open) override { browserOpen.store(open); }
    bool getHotSwap() const override { return hotSwap.load(); }
    void setHotSwap(bool on) override { hotSwap.store(on); }

    // called by the processor
    void noteLoaded(const juce::String& path);
    void stopPreviewQuietly() { stopPreview(); }

    // Idempotent: stops the timer and threads, writes settings and index once started, frees the
    // preview player's retired buffers.
    void shutdown();

    // The 100 ms message-thread step (the timer calls it; tests may too).
    void pump();

    const juce::File& getFolder() const noexcept { return folder; }
    bool isStarted() const noexcept { return started; }
    bool hasWorker() const noexcept { return worker != nullptr; }

    static bool itemFromFile(const juce::File& file, int64_t size, int64_t modified, bool isFolder, Item& item);
    static bool isPackage(const juce::File& folder);

    // Joins items with the index, filters, expands SoundFont presets, orders and plans analysis.
    static BuildOutput buildList(const BuildInput& in, FingerprintCache& cache);

private:
    class WorkerThread;
    class PreviewThread;
    friend class WorkerThread;
    friend class PreviewThread;

    void timerCallback() override { pump(); }

    void ensureStarted(bool queueList);
    void requestList(ListJob job, bool keepItems);
    void requestPaths(const juce::StringArray& paths, bool keepItems);
    void requestFolder(const juce::File& folder);
    void clearView();
    void rebuild(bool requeue);
    void flushSettings(bool force);
    void scheduleSettingsFlush();
    void doStep(unsigned zoneId, int direction, int count);

    // worker thread
    void workerLoop();
    bool stale(int generation) const;
    void runList(const ListJob& job);
    void runSearch(const SearchJob& job);
    void runIndex(const IndexJob& job, int generation);

    // preview thread
    struct DecodeJob
    {
        juce::String path;
        int generation = 0;
        double start = 0.0;
    };
    void runDecode(const DecodeJob& job, juce::AudioFormatManager& formats);

    Owner& owner;
    library::PreviewPlayer& player;
    juce::File folder;
    library::SettingsFile settingsFile;
    library::IndexStore index;
    bool started = false;
    bool shutDown = false;
    juce::StringArray pendingRecent;
    std::atomic<bool> browserOpen { false };
    std::atomic<bool> hotSwap { false };
    Source source = Source::folder;
    juce::String currentFolder;
    juce::String searchText;
    Filter filter = Filter::all;
    Sort sort = Sort::name;
    std::vector<Item> items;
    bool truncated = false, searching = false, listing = false;
    std::shared_ptr<const List> list;
    std::atomic<int> listVersion { 1 };
    int seenModelVersion = 0;
    uint32_t seenSelectedZone = 0;
    bool rebuildPending = false, rebuildRequeue = false;
    double lastRebuildMs = 0.0, settingsChangedMs = 0.0, lastIndexSaveMs = 0.0;
    int searchLimit = 2000;
    FingerprintCache fingerprintCache;
    juce::Random random;

    // worker hand-over, guarded by workerMutex (the atomics excepted)
    std::mutex workerMutex;
    std::condition_variable workerWake;
    std::unique_ptr<WorkerThread> worker;
    std::atomic<bool> quit { false };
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
    bool saveIndexRequested = false;
    std::vector<Item> searchFound;
    bool searchDone = false;
    int searchGeneration = 0;
    bool searchTruncated = false;
    std::atomic<int> indexVersion { 0 };
    int seenIndexVersion = 0;

    // sample stepping (message thread)
    unsigned stepZone = 0;
    int32_t stepSerial = 0;   // the owner's swap serial when the awaited step was asked
    int stepAmount = 0;
    bool stepRandom = false, stepPending = false;
    juce::String stepFolder;
    juce::StringArray stepPaths;
    double stepListTime = -1.0e12;

    // preview; previewMutex guards the generation, the shown state and the decode cache
    std::unique_ptr<PreviewThread> previewPool;
    mutable std::mutex previewMutex;
    int previewGeneration = 0;
    juce::String previewPath;
    float previewLength = 0.0f;
    std::shared_ptr<const analysis::Overview> previewOverview;
    SampleBufferPtr cachedAudio;
    juce::String cachedPath;
    double cachedTempo = 0.0;

    JUCE_DECLARE_NON_COPYABLE(Library)
};
} // namespace mvx
