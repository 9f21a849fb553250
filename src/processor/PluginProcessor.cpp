// Message-thread side of the processor: construction, shut-down, host callbacks, publication
// of instruments and collection of retired ones. The audio callback is in ProcessorAudio.cpp.
#include "processor/PluginProcessor.h"
#include "engine/SyncDivisions.h"
#include "processor/Log.h"
#include "processor/model/ModelXml.h"
#include "ui/PluginEditor.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace mvx
{

Processor::Processor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "MorvessaPro", param::createLayout()),
      engine(std::make_unique<Engine>()),
      rack(std::make_unique<FxRack>())
{
    engine->setRealtime(true);
    for (int i = 0; i < kNumParams; ++i)
        paramValues[i] = parameters.getRawParameterValue(kParamInfo[i].id);

    events.resize(kMaxEventsPerBlock + kOverflowEvents);
    blockEvents.resize(kMaxEventsPerBlock + kOverflowEvents);
    carriedEvents.resize(kMaxEventsPerBlock + kOverflowEvents);

    for (auto* p : juce::AudioProcessor::getParameters())
        p->setValueNotifyingHost(p->getDefaultValue());

    for (int i = 0; i < kNumParams; ++i)
    {
        params[i] = rawValue(i);
        lastRaw[i] = std::numeric_limits<float>::quiet_NaN();   // the first block makes every value legal
    }

    auto init = std::make_shared<InstrumentModel>();
    init->name = "Init";
    publishModel(std::move(init));

    {
        Snapshot baseline;
        baseline.params = param::capture(parameters);
        {
            const juce::ScopedLock lock(modelLock);
            baseline.model = currentModel;
        }
        const juce::ScopedLock lock(historyLock);
        presetDisplay.baseline = std::move(baseline);
    }

    rescanUserPresets();
    library = std::make_unique<Library>(*this, previewPlayer);

    for (auto* p : juce::AudioProcessor::getParameters())
        p->addListener(this);
    startTimer(50);
}

Processor::~Processor()
{
    // Hosts may delete the processor on a thread of their own while the plug-in's message thread
    // runs its timers (JUCE's LV2 and VST3 clients on Linux do). stopTimer does not wait for a
    // callback already running there, and ours or the parameter tree's would go on in freed
    // memory: hold the message thread between its callbacks until the members are gone.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && !mm->isThisTheMessageThread())
        teardownLock.emplace();
    stopTimer();
    if (library != nullptr)
        library->shutdown();

    // Jobs poll the cancel flag and their ticket: make them stale, drop the queued ones and give
    // the running one 2000 ms. One still running then is left to end on its own: it holds the job
    // board it works on, stops at its next cancel check and publishes nothing.
    shuttingDown.store(true);
    jobTicket.fetch_add(1);
    swapSerial.fetch_add(1);
    loaderPool.removeQueued();
    if (!loaderPool.stop(2000))
        log::write("A background job is still running after 2000 ms; it ends at its next cancel check.");
    analyses.reset();
    removeUnstartedExports();

    library.reset();
    {
        std::lock_guard<std::mutex> lock(jobStatusLock);
        finishedJobs.clear();
    }
    for (auto* p : juce::AudioProcessor::getParameters())
        p->removeListener(this);

    engine.reset();
    rack.reset();

    pendingInstrument.exchange(nullptr);
    std::lock_guard<std::mutex> lock(liveSetLock);
    for (auto* list : liveSet)
        delete list;
    liveSet.clear();
}

float Processor::rawValue(int index) const noexcept
{
    const auto* v = paramValues[index];
    return v != nullptr ? v->load(std::memory_order_relaxed) : kParamInfo[index].def;
}

bool Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return !layouts.outputBuses.isEmpty() && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().size() == 0;
}

double Processor::getTailLengthSeconds() const
{
    auto v = [this](const char* id) {
        const int index = paramIndex(id);
        return index >= 0 ? (double) rawValue(index) : 0.0;
    };
    auto on = [&v](const char* id) { return v(id) >= 0.5; };

    const double amp = v("aenvRelease") / 1000.0;
    double total = amp;
    if (rack != nullptr)
    {
        double d = 0.0;
        if (on("dlyOn"))
        {
            double time;
            if (on("dlySync"))
            {
                const int index = std::clamp((int) std::round(v("dlyDiv")), 0, 15);
                const double tempo = std::clamp(rack->getTempo(), 20.0, 999.0);
                time = kSyncDivBeats[index] * 60.0 / tempo;
            }
            else
                time = v("dlyTime") < 1.0 ? 0.001 : 0.001 * std::min(v("dlyTime"), 2000.0);
            const double f = std::clamp(v("dlyFeedback"), 0.0, 0.95);
            const double repeats = f <= 0.0001 ? 1.0 : std::ceil(60.0 / (-20.0 * std::log10(f))) + 1.0;
            d = std::clamp(time, 0.001, 8.0) * repeats + 0.005 + 0.001 * std::clamp(v("dlyMod"), 0.0, 1.0);
        }
        double r = 0.0;
        if (on("revOn"))
            r = 0.001 * std::clamp(v("revPreDelay"), 0.0, 200.0) + 1.15 * std::clamp(v("revDecay"), 0.2, 20.0) + 0.05;

        double fx = std::max(d, r) + 0.5 * std::min(d, r);
        if (on("mfxOn"))
        {
            const double g = std::min(std::abs(v("mfxFeedback")), 0.95);
            if (g < 0.001)
                fx += 0.02;
            else
            {
                const double type = std::round(v("mfxType"));
                const double base = type < 1.0 ? 0.0165 : (type < 2.0 ? 0.005 : 0.002);
                fx += (1.0 - 60.0 / (20.0 * std::log10(g))) * base + 0.02;
            }
        }
        if (fx > 0.0 && (on("drvOn") || on("eqOn")))
            fx += 0.01;
        total = amp + fx;
    }
    return std::isfinite(total) ? std::clamp(total, 0.0, 60.0) : 0.0;
}

int Processor::currentQuality() const noexcept
{
    static const int index = paramIndex("quality");
    return (int) std::lround(rawValue(index));
}

void Processor::timerCallback()
{
    // a quality chosen since (by the editor, the host or a restored state) gets its tables built
    // off the audio thread, which plays the best one built until then; not while a restore reads
    // its samples: the build would compete with it for memory, and the state may choose another
    if (statesResolving.load() == 0)
        Engine::prepareQualityInBackground(currentQuality());
    collectGarbage();
    previewPlayer.collect();
    takeFinished();
    finishAnalyses();
}

// ---- the model and its instruments ---------------------------------------------------------

ModelPtr Processor::getModel() const
{
    const juce::ScopedLock lock(modelLock);
    return currentModel;
}

void Processor::publishModel(ModelPtr model)
{
    if (model == nullptr)
        return;
    const juce::ScopedLock lock(modelLock);

    auto list = std::make_unique<Instrument>();
    model::buildInstrument(*model, *list);

    currentModel = std::move(model);
    modelVersion.fetch_add(1);

    const Instrument* built = list.release();
    {
        std::lock_guard<std::mutex> live(liveSetLock);
        liveSet.insert(built);
    }
    if (const Instrument* untaken = pendingInstrument.exchange(built))
    {
        // the audio thread never saw it
        std::lock_guard<std::mutex> live(liveSetLock);
        liveSet.erase(untaken);
        delete untaken;
    }

    collectGarbage();

    const auto selected = selectedZone.load();
    bool keep = false;
    if (selected != 0)
        for (auto& z : currentModel->zones)
            if (z.zone.id == selected)
            {
                keep = true;
                break;
            }
    if (!keep)
        selectedZone.exchange(currentModel->zones.empty() ? 0u : currentModel->zones.front().zone.id);
}

void Processor::collectGarbage()
{
    std::lock_guard<std::mutex> lock(collectLock);
    const Instrument* lists[kRetireSlots];
    int count = 0;
    const Instrument* list = nullptr;
    while (count < kRetireSlots && retireFifo.pop(list, nullptr))
        lists[count++] = list;
    if (count == 0)
        return;
    std::lock_guard<std::mutex> live(liveSetLock);
    for (int i = 0; i < count; ++i)
    {
        liveSet.erase(lists[i]);
        delete lists[i];   // may release the last share of a sample buffer
    }
}

// ---- editor-facing reads and notes ---------------------------------------------------------

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new Editor(*this, parameters, *this);
}

void Processor::uiNoteOn(int key, float velocity)
{
    if (key < 0 || key > 127)
        return;
    if (std::isfinite(velocity) && velocity >= 0.0f)
    {
        velocity = std::min(velocity, 1.0f);
        if (velocity > 0.0f)
        {
            noteQueue.push({ (uint8_t) key, velocity });   // dropped when full
            return;
        }
    }
    uiNoteOff(key);
}

void Processor::uiNoteOff(int key)
{
    if (key < 0 || key > 127)
        return;
    if (!noteQueue.push({ (uint8_t) key, 0.0f }))
        noteOffMask[key / 32].fetch_or(1u << (key % 32));   // a note off is never lost
}

void Processor::setUiScale(float scale)
{
    if (std::isfinite(scale))
        editorScale.store(std::clamp(scale, 0.75f, 1.5f));
}

// ---- library callbacks ---------------------------------------------------------------------

void Processor::librarySwap(uint32_t zone, const juce::String& path)
{
    requestSwap(zone, path);
}

juce::String Processor::librarySwapTarget(uint32_t zone) const
{
    std::lock_guard<std::mutex> lock(jobRequestLock);
    const auto model = getModel();
    if (model != nullptr && model->mode == (int32_t) PlayMode::slice && !model->zones.empty())
        zone = model->zones.front().zone.id;
    return zone == pendingSwapZone ? pendingSwapPath : juce::String();
}

juce::File Processor::libraryUserPresetFolder() const
{
    return presets::userFolder();
}

} // namespace mvx

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new mvx::Processor();
}
