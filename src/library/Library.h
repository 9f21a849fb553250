#pragma once
// The sample library behind the browser. Constructed idle by the processor: no thread, timer or
// file access until its first use. One worker thread lists, searches and indexes; one builds the
// browser list; one writes the settings file; one preview thread decodes auditions. A 100 ms pump
// on the message thread takes their results, and so does a wake-up each of them sends when done.
#include "library/LibraryHost.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySettings.h"
#include "library/PreviewPlayer.h"
#include "processor/model/InstrumentModel.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace mvx
{
class Library : public LibraryHost, private juce::Timer, private juce::AsyncUpdater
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
        // An error the user should see (a failed write at shutdown, a file too large for memory).
        virtual void libraryMessage(const juce::String& text) { juce::ignoreUnused(text); }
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
        // optional, from rankNames(*items): orders rows that show their item's own name and path
        // without comparing the names again
        const std::vector<uint32_t>* nameRanks = nullptr;
        // optional, asked every few thousand items: a newer build is wanted, this one may stop
        std::function<bool()> cancel;
        bool planJobs = true;   // false: the analysis queue stays, no jobs are planned
    };

    // Reference fingerprints the index cannot give, by the buffer itself: a freed buffer's
    // address reused by a new one never finds the old entry.
    using FingerprintCache = std::map<std::weak_ptr<const SampleBuffer>, analysis::Fingerprint, std::owner_less<>>;

    struct BuildOutput
    {
        std::shared_ptr<List> list;   // scanning not yet set; null when the build was cancelled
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
    // preview player's retired buffers. A thread that misses the stop limit is left to end at its
    // next check: it owns what it touches, so nothing of the library is needed after this.
    void shutdown();

    // The 100 ms message-thread step (the timer calls it; tests may too).
    void pump();

    const juce::File& getFolder() const noexcept { return folder; }
    bool isStarted() const noexcept { return started; }
    bool hasWorker() const noexcept { return threadsStarted; }
    // No list build is asked for beyond the one published (the list shows the latest request).
    bool isListCurrent() const noexcept { return publishedBuild == requestedBuild; }

    // Test seams, set before the first use: called on the worker before each index job and on the
    // preview thread before each decode (they may throw or hold the thread), and the stop limit.
    struct Seams
    {
        std::function<void(const juce::File&)> beforeIndex;
        std::function<void(const juce::String&)> beforeDecode;
        int stopLimitMs = 20000;
    };
    void setSeams(Seams seams);

    static bool itemFromFile(const juce::File& file, int64_t size, int64_t modified, bool isFolder, Item& item);
    static bool isPackage(const juce::File& folder);

    // Joins items with the index, filters, expands SoundFont presets, orders and plans analysis.
    static BuildOutput buildList(const BuildInput& in, FingerprintCache& cache);

    // The two halves of buildList: the rows of every filter joined with the index and the selected
    // sample (null when cancelled), and the list one filter and sort make of them. A change of
    // filter or sort needs only the second.
    struct Joined;
    static std::shared_ptr<Joined> joinRows(const BuildInput& in, FingerprintCache& cache);
    static BuildOutput finishList(const BuildInput& in, const Joined& joined);

    // Joins again only the rows whose index records changed since `joined` was made or last
    // updated, over the same input; false (and `joined` untouched) when that cannot give what a
    // fresh join gives: the index's log does not reach back, a SoundFont's or the selected
    // sample's record changed. `keys` is indexKeys(*in.items).
    using ItemKeys = std::vector<std::pair<uint64_t, uint32_t>>;
    static ItemKeys indexKeys(const std::vector<Item>& items);
    static bool updateRows(Joined& joined, const BuildInput& in, const ItemKeys& keys);

    // Each item's place in the list's tie order (name in natural order ignoring case, then path);
    // items equal in both share a place. Sorting by it is what sorting by name and path would give.
    static std::vector<uint32_t> rankNames(const std::vector<Item>& items);

private:
    struct Shared;
    using ItemsPtr = std::shared_ptr<const std::vector<Item>>;

    void timerCallback() override { pump(); }
    // A finished list, a worker's result or a settings write is taken at once, not at the next tick.
    void handleAsyncUpdate() override { pump(); }

    void ensureStarted(bool queueList);
    void requestList(ListJob job, bool keepItems);
    void requestPaths(const juce::StringArray& paths, bool keepItems);
    void requestFolder(const juce::File& folder);
    void clearView();
    // Asks the list builder for a new list; the pump publishes it. viewChange: what is shown changed
    // (source, filter, sort, items), so lists asked for before may no longer be published.
    void rebuild(bool requeue, bool viewChange = true);
    void publishBuilt();
    void publish(std::shared_ptr<List> next, int joinedIndex);
    void retire(std::shared_ptr<const List> old);
    void flushSettings(bool force);
    void takeSettingsWrite();
    void scheduleSettingsFlush();
    void passOnMessages();
    void doStep(unsigned zoneId, int direction, int count);
    void launch(const char* name, void (*loop)(Shared&));

    Owner& owner;
    library::PreviewPlayer& player;
    juce::File folder;
    library::SettingsFile settingsFile;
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
    ItemsPtr items;
    bool truncated = false, searching = false, listing = false;
    std::shared_ptr<const List> list;
    std::atomic<int> listVersion { 1 };
    int seenModelVersion = 0;
    uint32_t seenSelectedZone = 0;
    bool rebuildPending = false, rebuildRequeue = false;
    bool settingsFlushWanted = false;   // a forced flush came while a batch was being written
    double lastRebuildMs = 0.0, settingsChangedMs = 0.0, lastIndexSaveMs = 0.0;
    int requestedBuild = 0, publishedBuild = 0, viewBuild = 0;   // build serials
    int searchLimit = 2000;
    juce::Random random;
    bool threadsStarted = false;
    int seenIndexVersion = 0;

    // everything the threads touch; they hold it too, so a late one never reaches freed memory
    std::shared_ptr<Shared> shared;

    // sample stepping (message thread)
    unsigned stepZone = 0;
    int32_t stepSerial = 0;   // the owner's swap serial when the awaited step was asked
    int stepAmount = 0;
    bool stepRandom = false, stepPending = false;
    juce::String stepFolder;
    juce::StringArray stepPaths;
    double stepListTime = -1.0e12;

    JUCE_DECLARE_NON_COPYABLE(Library)
};
} // namespace mvx
