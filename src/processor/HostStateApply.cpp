// The host's save and restore of the whole processor state, and the resolving of stored samples
// that restores and preset loads share.
#include "import/AttachData.h"
#include "import/Resolver.h"
#include "processor/HostState.h"
#include "processor/Log.h"
#include "processor/PluginProcessor.h"
#include <cmath>

namespace mvx
{
namespace
{
bool sameValues(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))   // a NaN on either side differs
            return false;
    return true;
}

// Writes the Params and Model pair that HostState::read() looks for. The parent owns and deletes
// the released elements.
void appendContents(juce::XmlElement& parent, const std::vector<float>& values, const InstrumentModel& model)
{
    parent.addChildElement(presets::paramsToXml(values).release());
    parent.addChildElement(model::toXml(model, juce::File()).release());
}

// Moves the model out, so contents.model must not be used afterwards. The result is const because
// snapshots, history steps and the live state can share it.
ModelPtr modelOf(presets::Contents& contents)
{
    return std::make_shared<const InstrumentModel>(std::move(contents.model));
}
} // namespace

// Fills the samples in place and takes no processor lock itself, as reading audio can be slow.
// Problems are logged and do not stop the remaining samples.
void Processor::resolveContents(presets::Contents& contents, const juce::File& base)
{
    loader::Resolver resolver(base);
    // the instrument plays as soon as its audio is read; finishAnalyses() adds the analysis after
    resolver.deferAnalysis(true);
    // One reference per sample in the same order, so refs[i] belongs to samples[i] below. An
    // unresolved entry with the same id replaces the plain id and path.
    std::vector<model::SampleRef> refs;
    for (auto& slot : contents.model.samples)
    {
        model::SampleRef ref { slot.id, slot.path, {} };
        for (auto& r : contents.unresolved)
            if (r.id == slot.id)
            {
                ref = r;
                break;
            }
        refs.push_back(ref);
    }
    resolver.prepareBuiltIns(refs);
    for (size_t i = 0; i < contents.model.samples.size(); ++i)
    {
        auto& slot = contents.model.samples[i];
        // what the stored state says wins over what the analysis would suggest
        const double bpm = slot.bpm;
        const float sensitivity = slot.sliceSensitivity;
        const auto slices = slot.slices;
        resolver.resolve(refs[i], slot);
        if (slot.normalise)
            loader::finishAnalysis(slot);   // its gain comes from the analysis
        // Put back after both resolve() and finishAnalysis(), as either may set them. A stored
        // tempo of 120 stays 120 even if the analysis finds 60.
        slot.bpm = bpm;
        slot.sliceSensitivity = sensitivity;
        slot.slices = slices;
    }
    model::sanitise(contents.model);
    for (auto& problem : resolver.problems)
        log::write(problem);
}

void Processor::getStateInformation(juce::MemoryBlock& destination)
{
    // Keeps undo, redo, A/B switches and restores out until the blob is written, so parameters,
    // model and display belong together.
    const juce::ScopedLock state(stateLock);

    const auto values = param::capture(parameters);
    const ModelPtr model = getModel();

    PresetDisplay display;
    int slot = 0;
    Snapshot inactive;
    {
        const juce::ScopedLock lock(historyLock);
        display = presetDisplay;
        slot = abSlot;
        // Only the inactive slot is saved separately; the active one is the live state written at
        // the root.
        inactive = abSlots[1 - slot];
    }
    // Models are compared by pointer, so a different model object counts as a change even if its
    // content is equal.
    const bool dirty = display.modified || !sameValues(values, display.baseline.params) || model != display.baseline.model;

    juce::XmlElement root(HostState::kRootName);
    root.setAttribute("formatVersion", HostState::kFormatVersion);
    root.setAttribute("pluginVersion", HostState::kPluginVersion);
    root.setAttribute("presetName", display.name);
    root.setAttribute("presetCategory", display.category);
    root.setAttribute("presetFactory", display.isFactory ? display.factoryIndex : -1);
    root.setAttribute("presetFile", display.file);
    root.setAttribute("presetDirty", dirty ? 1 : 0);
    root.setAttribute("uiScale", model::floatText(editorScale.load()));
    root.setAttribute("abSlot", slot);
    root.setAttribute("browserOpen", library != nullptr && library->getBrowserOpen() ? 1 : 0);
    root.setAttribute("hotSwap", library != nullptr && library->getHotSwap() ? 1 : 0);

    static const InstrumentModel noModel;
    appendContents(root, values, model != nullptr ? *model : noModel);
    // A slot never filled gets no AB element. Reading then leaves hasAB false and the slot empty
    // again.
    if (!inactive.params.empty() && inactive.model != nullptr)
        appendContents(*root.createNewChildElement("AB"), inactive.params, *inactive.model);

    HostState::writeBlob(root, destination);
}

// Parses and resolves without a processor lock, then applies the result in one go under the state
// lock. Restores may therefore overlap, and the load number decides which one counts.
void Processor::setStateInformation(const void* data, int sizeInBytes)
{
    HostState loaded;
    juce::String reason;
    if (!HostState::read(data, sizeInBytes, loaded, reason))
    {
        // the current state stays; one line says why nothing happened
        log::write("The host's saved state was not read: " + reason);
        return;
    }

    const uint64_t loadNumber = stateLoadCounter.fetch_add(1) + 1;

    // whatever a job started before this restore would produce is stale now
    jobTicket.fetch_add(1);
    dropPendingSwap();

    // the slow part: no processor lock
    Snapshot other;
    {
        ++statesResolving;
        // The destructor lowers the count however this block is left, an exception included.
        const struct Resolved
        {
            std::atomic<int>& count;
            ~Resolved() { --count; }
        } resolved { statesResolving };
        resolveContents(loaded.current, juce::File());
        if (loaded.hasAB)
        {
            resolveContents(loaded.ab, juce::File());
            other.params = loaded.ab.params;
            other.model = modelOf(loaded.ab);
        }
    }
    if (afterRestoreResolved)
        afterRestoreResolved(loadNumber);

    juce::String description;
    // An index outside the factory range is treated as no factory preset, though the stored name
    // and category are kept.
    const bool isFactory = loaded.presetFactory >= 0 && loaded.presetFactory < kNumFactoryPresets;
    if (isFactory)
    {
        PresetItem item;
        if (factoryPresetInfo(loaded.presetFactory, item))
            description = item.description;
    }

    const juce::ScopedLock state(stateLock);
    // Example: restore 1 is still reading samples when restore 2 is applied and sets this to 2.
    // Restore 1 then finds 2 > 1 and leaves the newer state alone.
    if (newestAppliedLoad > loadNumber)
        return;   // a restore that started later has been applied
    newestAppliedLoad = loadNumber;

    restoring.store(true);
    const auto current = param::capture(parameters);
    for (int i = 0; i < kNumParams; ++i)
    {
        const float v = loaded.current.params[(size_t) i];
        if (!(current[(size_t) i] == v))
            param::setExact(parameters, i, v);
    }
    // The same pointer is published and used as the baseline below, because getStateInformation()
    // compares models by pointer.
    const ModelPtr model = modelOf(loaded.current);
    publishModel(model);
    restoring.store(false);

    editorScale.store(loaded.uiScale);
    if (library != nullptr)
    {
        library->setBrowserOpen(loaded.browserOpen);
        library->setHotSwap(loaded.hotSwap);
    }

    {
        const juce::ScopedLock lock(historyLock);
        // The old steps describe a state that is gone. Open edits are dropped with them, so their
        // later end calls find nothing open and record nothing.
        history.undo.clear();
        history.redo.clear();
        ++history.revision;
        fullDepth = 0;
        fullMark = {};
        compoundOpen = false;
        compoundMark = {};
        gestureCount = 0;
        gestureMark = {};
        touched.reset();

        abSlot = loaded.abSlot;
        // The live state stands for the active slot. Without stored AB contents the other slot is
        // empty too, and the first switch keeps the sound.
        abSlots[abSlot] = {};
        abSlots[1 - abSlot] = std::move(other);

        presetDisplay = PresetDisplay();
        presetDisplay.name = loaded.presetName;
        presetDisplay.category = loaded.presetCategory;
        if (isFactory)
        {
            presetDisplay.isFactory = true;
            presetDisplay.factoryIndex = loaded.presetFactory;
            presetDisplay.description = description;
        }
        presetDisplay.file = loaded.presetFile;
        // Read back from the parameters instead of copied from the loaded values, so a later save
        // compares like with like.
        presetDisplay.baseline.params = param::capture(parameters);
        presetDisplay.baseline.model = model;
        // The baseline equals the state just restored, so comparing alone would call it
        // unmodified. The stored flag carries the earlier edits over.
        presetDisplay.modified = loaded.presetDirty;
    }

    // A model without zones leaves the selection as it was.
    if (!model->zones.empty())
        selectedZone.store(model->zones.front().zone.id);

    // A sample still without audio after resolving counts as missing. It stays in the model, so it
    // can be located later.
    int missing = 0;
    for (auto& slot : model->samples)
        if (slot.data == nullptr)
            ++missing;
    const int total = (int) model->samples.size();
    log::write("State loaded: " + plural(total, "sample", "samples")
               + (missing > 0 ? ", " + juce::String(missing) + " missing" : juce::String()));
    if (missing > 0)
        setMessage(plural(missing, "sample is", "samples are") + " missing. Use Locate to find them.", true);
}
} // namespace mvx
