#pragma once
// The plug-in's audio processor: buses, parameters, the audio callback, the lock-free hand-over
// of instruments to the audio thread, and the processor services that live in the same class.
#include "engine/Engine.h"
#include "engine/FxRack.h"
#include "import/AnalysisRecords.h"
#include "import/Bundle.h"
#include "processor/AnalysisFinisher.h"
#include "library/Library.h"
#include "library/PreviewPlayer.h"
#include "processor/Events.h"
#include "processor/HostState.h"
#include "processor/model/InstrumentModel.h"
#include "processor/JobQueue.h"
#include "processor/model/Parameters.h"
#include "processor/SpscRing.h"
#include "processor/UiHost.h"
#include "processor/UndoHistory.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace mvx
{
class Processor : public juce::AudioProcessor,
                  public UiHost,
                  public juce::AudioProcessorParameter::Listener,
                  public juce::Timer,
                  public Library::Owner
{
public:
    enum class JobKind : int32_t { load = 0, locate = 1, exportWithSamples = 2, swap = 3 };

    // One background job request: a plain value each job keeps its own copy of.
    struct LoadRequest
    {
        int32_t kind = (int32_t) JobKind::load;
        juce::StringArray paths;
        int32_t target = 0;
        uint32_t zone = 0;
        int32_t key = -1;
        int32_t ticket = 0;
        juce::String folder;
        juce::String name;
        ModelPtr model;
        std::vector<float> params;
        int32_t missingCount = 0;
        juce::String path;
        bool sliceMode = false;
        float sliceSensitivity = 0.5f;
        int32_t sliceGrid = 0;
        bool zoneLooped = false;
    };

    // The result of one job, made on the loader thread and applied on the message thread.
    struct LoadOutcome
    {
        LoadRequest request;
        bool isPreset = false;
        juce::String presetFile;
        presets::Contents contents;   // load: the preset read, samples resolved
        loader::Bundle bundle;        // load: the import's samples, zones and messages
        std::vector<SampleSlot> located;
        bool exportOk = false;
        juce::String exportMessage;
        bool swapOk = false;
        juce::String swapError;
        bool swapFromFactory = false;
        SampleSlot swapSlot;
        analysis::Range swapRange;
        analysis::Loop swapLoop;
        std::vector<int32_t> swapSlices;
        juce::StringArray duplicateNames;
    };

    struct PresetItem
    {
        juce::String name;
        juce::String category;
        juce::String description;
        bool isFactory = false;
        int factoryIndex = -1;
        juce::String file;
    };

    // The state at the start of a recorded operation.
    struct Mark
    {
        Snapshot state;
        PresetDisplay display;
        int abSlot = 0;
        Snapshot slots[2];
    };

    Processor();
    ~Processor() override;

    // juce::AudioProcessor
    const juce::String getName() const override { return "Morvessa Pro"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void setNonRealtime(bool isNonRealtime) noexcept override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override { resetRequested.store(true); }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // mvx::UiHost: presets
    int getNumPresets() const override;
    PresetEntry getPreset(int index) const override;
    int getCurrentPresetIndex() const override;
    juce::String getCurrentPresetName() const override;
    juce::String getCurrentPresetCategory() const override;
    bool isPresetDirty() const override;
    void loadPreset(int index) override;
    void stepPreset(int direction) override;
    void loadInit() override;
    SaveResult saveUserPreset(const juce::String& name, bool overwrite) override;
    bool exportPresetWithSamples(const juce::File& folder, const juce::String& name, juce::String& error) override;
    void rescanUserPresets() override;
    juce::File getUserPresetFolder() const override { return presets::userFolder(); }

    // mvx::UiHost: undo, compound edits, A/B
    void undo() override;
    void redo() override;
    bool canUndo() const override;
    bool canRedo() const override;
    void beginCompoundEdit() override;
    void endCompoundEdit() override;
    void switchAB(int slot) override;
    void copyAB() override;
    int getABSlot() const override;
    void editorClosing() override;

    // mvx::UiHost: the model and its edits
    ModelPtr getModel() const override;
    int getModelVersion() const override { return modelVersion.load(); }
    uint32_t getSelectedZone() const override { return selectedZone.load(); }
    void selectZone(uint32_t zone) override;
    void setMode(PlayMode mode) override;
    void setSliceBaseKey(int key) override;
    void setZone(const Zone& zone) override;
    uint32_t addZone(uint32_t sample, int loKey, int hiKey, int rootKey) override;
    uint32_t duplicateZone(uint32_t zone) override;
    void removeZone(uint32_t zone) override;
    void setSlices(uint32_t sample, const std::vector<int>& positions) override;
    void setSampleBpm(uint32_t sample, double bpm) override;
    void setNormalise(uint32_t sample, bool on) override;
    void detectRoot(uint32_t zone) override;
    void findLoop(uint32_t zone) override;
    void autoTrim(uint32_t zone) override;
    void autoSlice(uint32_t sample, float sensitivity) override;
    void gridSlice(uint32_t sample, int divisions) override;
    void autoMapAll() override;

    // mvx::UiHost: loading
    void loadFiles(const juce::StringArray& paths, LoadTarget target, uint32_t zone, int key) override;
    juce::StringArray getSf2PresetNames(const juce::File& file) const override;
    LoadState getLoadState() const override;
    bool isSupportedFile(const juce::String& path) const override;
    int getNumMissingSamples() const override;
    void locateMissing(const juce::File& folder) override;
    StatusMessage getMessage() const override;

    // mvx::UiHost: on-screen notes and status reads
    void uiNoteOn(int key, float velocity) override;
    void uiNoteOff(int key) override;
    EngineStatus getEngineStatus() const override { return engine->getStatus(); }
    FxStatus getFxStatus() const override { return rack->getStatus(); }
    double getHostBpm() const override { return hostBpm.load(std::memory_order_relaxed); }
    bool isHostPlaying() const override { return hostPlaying.load(std::memory_order_relaxed); }
    LibraryHost* getLibrary() override { return library.get(); }
    float getUiScale() const override { return editorScale.load(); }
    void setUiScale(float scale) override;

    // mvx::Library::Owner
    ModelPtr libraryModel() const override { return getModel(); }
    uint32_t librarySelectedZone() const override { return getSelectedZone(); }
    int libraryModelVersion() const override { return getModelVersion(); }
    void librarySwap(uint32_t zone, const juce::String& path) override;
    juce::String librarySwapTarget(uint32_t zone) const override;
    int32_t librarySwapSerial() const override { return swapSerial.load(); }
    juce::File libraryUserPresetFolder() const override;
    void libraryMessage(const juce::String& text) override { setMessage(text, true); }

    // Message thread: makes model current and hands a new instrument to the audio thread.
    void publishModel(ModelPtr model);
    // Message thread: frees the instrument lists the audio thread handed back.
    void collectGarbage();

    void setMessage(const juce::String& text, bool error);
    // Message thread: posts a job to "MVX Loader"; the request is moved into the job.
    void startJob(LoadRequest request);
    // Message thread: applies the finished results whose tickets are still current.
    void takeFinished();
    // Message thread: hands the current model's samples that play without their analysis yet to
    // the finisher, and puts the analyses it has finished into every model the processor keeps
    // (current, baseline, A/B, undo), each replaced by one filled copy, so identity tests still
    // hold. No undo step, no message: the samples, zones and sound stay as they were.
    void finishAnalyses();
    // True while a sample of the current model plays without its analysis.
    bool analysisPending() const;
    // Message thread: makes the analyses the current model still lacks at once, for a command that
    // reads them (auto map, normalise, the loudness a swap carries over).
    void completeAnalyses();
    void applyAnalyses(const AnalysisFinisher::Results& results);
    // Queues a hot swap of one zone's sample; the newest request wins.
    void requestSwap(uint32_t zone, const juce::String& path);
    // Calling thread: attaches audio to the contents' samples, sanitises the model and logs every problem.
    // An empty base reads stored absolute paths only.
    static void resolveContents(presets::Contents& contents, const juce::File& base);
    // The list entry of factory preset index (0..31); false when the factory presets are not built in.
    static bool factoryPresetInfo(int index, PresetItem& out);
    static constexpr int kNumFactoryPresets = 32;

    // ---- presets (ProcessorPresets.cpp)
    // Factory preset index (0..31) as contents: defaults, then its parameter pairs; samples unresolved.
    static presets::Contents factoryContents(int index);
    // Message thread: makes the resolved contents the live state as one undo step; takes over the model.
    void applyContents(presets::Contents& contents, const PresetDisplay& display);

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    library::PreviewPlayer& getPreviewPlayer() noexcept { return previewPlayer; }
    // Blocks in which the output clip acted.
    uint64_t getClippedBlocks() const noexcept { return clippedBlocks.load(std::memory_order_relaxed); }

    static constexpr float kClipLevel = 1.99526227f;   // +6 dBFS
    static constexpr int kRetireSlots = 256;
    static constexpr int kRetireOverflow = 64;
    static constexpr int kNoteQueueSlots = 256;
    // A locate walk looks at this many files at most, and keeps this many candidates a name.
    static constexpr int kMaxLocateFiles = 200000;
    static constexpr int kMaxLocateCandidates = 256;

private:
    friend struct ProcessorTestAccess;
    friend struct HostStateTestAccess;
    friend struct ServicesTestAccess;
    friend struct SwapTestAccess;

    struct NoteItem
    {
        uint8_t note = 60;
        float velocity = 0.0f;   // 0: note off
    };

    void timerCallback() override;
    int currentQuality() const noexcept;
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override;

    // audio thread
    void takePendingInstrument() noexcept;
    int collectEvents(const juce::MidiBuffer& midi, int numSamples) noexcept;
    // Copies the events from next on whose offset lies before start + n, re-based to start.
    static int takeSubBlockEvents(const MidiEvent* events, int numEvents, int& next, int start, int n,
                                  MidiEvent* out) noexcept;
    void runSubBlocks(juce::AudioBuffer<float>& buffer, int numEvents, double ppq0, double tempo, bool playing) noexcept;
    void resetEngineAndRack() noexcept;
    void returnRetired() noexcept;
    void handBack(const Instrument* list) noexcept;

    float rawValue(int index) const noexcept;

    // Everything a background job touches, and nothing else: every job posted shares it with the
    // processor, so a job still running when the destructor stops waiting finds it whole, sees
    // shuttingDown at its next cancel check and publishes nothing. Functions on the loader thread.
    struct JobBoard
    {
        // Runs one posted job; one that throws ends with a message ("Not enough memory to load ...").
        void runPosted(const LoadRequest& request);
        // What a job that ran out of memory tells the user.
        static juce::String outOfMemoryText(const LoadRequest& request);
        void runJob(const LoadRequest& request);
        bool jobCancelled(const LoadRequest& request) const;
        void jobProgressed(const LoadRequest& request, float fraction, const juce::String& text);
        // Appends a current outcome to finishedJobs; a stale one is deleted here.
        void handOver(std::unique_ptr<LoadOutcome> outcome);
        bool isCurrent(const LoadOutcome& outcome) const;
        void runLoad(const LoadRequest& request);
        void runLocate(const LoadRequest& request);
        // Fills the candidate lists of the wanted names from the request's folder tree; false when the job
        // went stale on the way.
        bool walkForCandidates(const LoadRequest& request, std::map<juce::String, juce::StringArray>& wanted) const;
        void runExport(const LoadRequest& request);
        // One pass over the newest swap request (SwapJob.cpp).
        void runSwap();

        mutable std::mutex jobRequestLock;
        std::optional<LoadRequest> pendingSwap;   // the one swap request no job has taken yet
        bool swapQueued = false;                  // a swap job is posted and has not taken the request
        uint32_t pendingSwapZone = 0;             // the newest swap not yet applied
        juce::String pendingSwapPath;
        std::atomic<int32_t> swapSerial { 0 };
        std::atomic<int32_t> jobTicket { 0 };
        std::atomic<bool> shuttingDown { false };   // the jobs' cancel flag
        std::atomic<int32_t> jobsInFlight { 0 };
        std::atomic<float> jobProgress { 0.0f };
        mutable std::mutex jobStatusLock;
        juce::String jobStatusText;
        std::vector<std::unique_ptr<LoadOutcome>> finishedJobs;
        std::vector<juce::String> unstartedExports;   // package folders of posted exports not yet run
        // Test seam: a job body that replaces every kind's own.
        std::function<void(const LoadRequest&)> testJobBody;
    };

    bool isCurrent(const LoadOutcome& outcome) const { return jobs->isCurrent(outcome); }
    bool jobCancelled(const LoadRequest& request) const { return jobs->jobCancelled(request); }

    // Shut-down, after the loader stopped: the folders of exports that never ran go where empty.
    void removeUnstartedExports();
    // message thread, state lock held, outcome current
    void applyLoad(LoadOutcome& outcome);
    void applyLocated(LoadOutcome& outcome);
    void applySwap(LoadOutcome& outcome);
    // Makes a running swap stale and drops the waiting request; takes the job-request lock.
    void dropPendingSwap();
    void stopPreviewQuietly();

    // undo history (message thread; callers of beginFull/endFull hold the state lock)
    Snapshot capture() const;
    Mark captureMark() const;
    // touched: the parameters a gesture moved, or none when every parameter counts
    HistoryStep makeStep(const Mark& mark, const std::bitset<kNumParams>* touchedBits) const;
    static bool isEmpty(const HistoryStep& step);
    // Brackets one whole-state operation: nested pairs make one step, made when the outermost ends.
    void beginFull();
    void endFull();
    // a step from the mark to now, kept unless it changes nothing; the mark is cleared
    void record(Mark& mark, const std::bitset<kNumParams>* touchedBits);
    void closeGesture();
    void closeOpenGesture();   // closes a gesture only when one is open
    void finishCompound();
    void applyStep(const HistoryStep& step, bool redo);

    // One copy-and-publish edit under the state lock: change() edits a copy of the current model and
    // returns whether it changed anything; only then is the copy sanitised, published and recorded.
    bool editModel(const std::function<bool(InstrumentModel&)>& change);
    // editModel on one zone; false when the current model no longer holds it.
    bool editZone(uint32_t zone, const std::function<bool(Zone&)>& change);
    // Records a loaded file in the library's recent list.
    void noteRecent(const juce::String& path);

    // Held by a teardown off the message thread from the destructor's start until the parameter tree
    // is gone; declared before the tree, so it is released after it.
    std::optional<juce::MessageManagerLock> teardownLock;
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<FxRack> rack;
    std::atomic<float>* paramValues[kNumParams] {};
    Params params;
    Params lastRaw;   // the raw values params was made from: an unchanged value keeps its legal value
    juce::SpinLock audioLock;
    bool prepared = false;
    int32_t blockSize = 512;
    double sampleRate = 48000.0;
    std::atomic<bool> resetRequested { false };
    std::vector<MidiEvent> events;
    std::vector<MidiEvent> blockEvents;
    std::vector<MidiEvent> carriedEvents;   // host events of a block that could not run them
    int numCarried = 0;
    std::atomic<const Instrument*> pendingInstrument { nullptr };
    std::mutex liveSetLock;
    std::set<const Instrument*> liveSet;
    SpscRing<const Instrument*, kRetireSlots> retireFifo;
    const Instrument* retireOverflow[kRetireOverflow] {};
    int retireOverflowCount = 0;
    std::mutex collectLock;
    SpscRing<NoteItem, kNoteQueueSlots> noteQueue { NoteItem {} };
    std::atomic<uint32_t> noteOffMask[4] {};
    std::atomic<double> hostBpm { 120.0 };
    std::atomic<bool> hostPlaying { false };
    std::atomic<float> editorScale { 1.0f };
    std::atomic<uint64_t> clippedBlocks { 0 };
    library::PreviewPlayer previewPlayer;
    std::unique_ptr<Library> library;

    juce::CriticalSection stateLock;
    std::atomic<uint64_t> stateLoadCounter { 0 };
    std::atomic<int> statesResolving { 0 };   // restores reading their samples, which table builds would slow
    uint64_t newestAppliedLoad = 0;
    juce::CriticalSection modelLock;
    ModelPtr currentModel;
    std::atomic<int> modelVersion { 1 };
    std::atomic<uint32_t> selectedZone { 0 };
    juce::CriticalSection messageLock;
    StatusMessage message;
    uint32_t swapStepZone = 0;                // zone of the last swap's undo step (history lock)
    uint64_t swapStepRevision = 0;            // the history's revision right after it
    const std::shared_ptr<JobBoard> jobs = std::make_shared<JobBoard>();
    // the board's fields under the names the message thread's code uses
    std::mutex& jobRequestLock = jobs->jobRequestLock;
    std::optional<LoadRequest>& pendingSwap = jobs->pendingSwap;
    bool& swapQueued = jobs->swapQueued;
    uint32_t& pendingSwapZone = jobs->pendingSwapZone;
    juce::String& pendingSwapPath = jobs->pendingSwapPath;
    std::atomic<int32_t>& swapSerial = jobs->swapSerial;
    std::atomic<int32_t>& jobTicket = jobs->jobTicket;
    std::atomic<bool>& shuttingDown = jobs->shuttingDown;
    std::atomic<int32_t>& jobsInFlight = jobs->jobsInFlight;
    std::atomic<float>& jobProgress = jobs->jobProgress;
    std::mutex& jobStatusLock = jobs->jobStatusLock;
    juce::String& jobStatusText = jobs->jobStatusText;
    std::vector<std::unique_ptr<LoadOutcome>>& finishedJobs = jobs->finishedJobs;
    std::vector<juce::String>& unstartedExports = jobs->unstartedExports;
    std::function<void(const LoadRequest&)>& testJobBody = jobs->testJobBody;
    JobQueue loaderPool { "MVX Loader" };
    std::unique_ptr<AnalysisFinisher> analyses = std::make_unique<AnalysisFinisher>();
    std::weak_ptr<const InstrumentModel> lastAnalysisRequest;   // the model last handed to the finisher (message thread)
    std::vector<PresetItem> presetList;   // factory entries in table order, then user entries by name
    juce::CriticalSection presetListLock;
    juce::CriticalSection historyLock;
    UndoHistory history;
    PresetDisplay presetDisplay;
    int abSlot = 0;
    Snapshot abSlots[2];
    int fullDepth = 0;
    Mark fullMark;
    bool compoundOpen = false;
    Mark compoundMark;
    int gestureCount = 0;
    Mark gestureMark;
    std::bitset<kNumParams> touched;
    std::atomic<bool> restoring { false };   // set while a stored state is applied: nothing records
    // Test seam: called by a restore after its slow part, before it takes the state lock.
    std::function<void(uint64_t loadNumber)> afterRestoreResolved;
    // Test seam: a look at each outcome applied.
    std::function<void(const LoadOutcome&)> testApplied;
    // Test seam: runs before a model edit takes the state lock, after an analysis command's analysis.
    std::function<void()> testAfterAnalysis;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};
} // namespace mvx
