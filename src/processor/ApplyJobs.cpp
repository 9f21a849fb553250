// Applying a finished load on the message thread: a new instrument, zones added to the current one,
// one zone's sample replaced, or a dropped preset file; one undo step each.
#include "processor/Log.h"
#include "processor/ModelEdit.h"
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
namespace
{
// A sample without usable audio has no known length, so the zone's end stays open at the largest
// 32-bit value instead of 0.
int32_t endOf(const SampleSlot& slot)
{
    const int length = model::usableLength(slot.data);
    return length > 0 ? length : 2147483647;
}

int missingIn(const InstrumentModel& m)
{
    return (int) std::count_if(m.samples.begin(), m.samples.end(), [](const SampleSlot& s) { return s.data == nullptr; });
}
} // namespace

// The new model is built aside and published near the end, so a load that fails on the way leaves
// the current one as it was. A load whose ticket is no longer the current one, or that was
// cancelled, ends without a message.
void Processor::applyLoad(LoadOutcome& outcome)
{
    const juce::ScopedLock state(stateLock);
    const auto& request = outcome.request;
    auto& bundle = outcome.bundle;
    if (request.ticket != jobTicket.load() || bundle.cancelled)
        return;
    if (!bundle.ok)
    {
        setMessage(bundle.error.isNotEmpty() ? bundle.error : juce::String("Nothing could be loaded."), true);
        return;
    }

    if (outcome.isPreset)
    {
        const juce::File file(outcome.presetFile);
        PresetDisplay display;
        display.name = outcome.contents.name.isNotEmpty() ? outcome.contents.name : file.getFileNameWithoutExtension();
        display.category = outcome.contents.category.isNotEmpty() ? outcome.contents.category : juce::String("User");
        display.file = outcome.presetFile;
        const int missing = missingIn(outcome.contents.model);
        applyContents(outcome.contents, display);
        setMessage("Loaded '" + display.name + "'"
                       + (missing == 0 ? juce::String(".") : "; " + plural(missing, "sample is", "samples are") + " missing."),
                   false);
        return;
    }

    const auto target = (LoadTarget) request.target;
    auto built = std::make_shared<InstrumentModel>();
    if (target == LoadTarget::replaceInstrument)
    {
        dropPendingSwap();   // what was asked of the old instrument is stale
        built->name = bundle.name;
        built->mode = (int32_t) (bundle.mapKind == (int32_t) importer::MapKind::slices ? PlayMode::slice : PlayMode::classic);
    }
    else if (const auto live = getModel())
        *built = *live;

    // the load's samples get consecutive ids after the model's own
    std::vector<uint32_t> newId;
    // Counted on from one free id: if the model's next is 7, three samples get 7, 8 and 9. newId
    // maps a sample's index in the bundle to its id, which the zones below rely on.
    uint32_t id = model::newSampleId(*built);
    for (auto& slot : bundle.samples)
    {
        slot.id = id++;
        newId.push_back(slot.id);
        built->samples.push_back(slot);
    }
    const int loaded = (int) newId.size();

    juce::String text = bundle.message;
    uint32_t select = 0;
    if (target == LoadTarget::replaceZoneSample)
    {
        // Looked up in the copy of the live model, as the zone may have been deleted while the
        // load ran.
        auto* it = model::findZone(*built, request.zone);
        if (it == nullptr || loaded == 0)
        {
            setMessage("The zone no longer exists.", true);
            return;
        }
        const auto& slot = bundle.samples.front();
        auto& z = it->zone;
        it->sample = newId.front();
        z.start = 0;
        z.end = endOf(slot);
        // Fades and loop points count frames of the old sample, so they are cleared; the key range
        // and other zone settings stay.
        z.fadeIn = z.fadeOut = 0;
        z.loopMode = (int32_t) LoopMode::off;
        z.loopStart = z.loopEnd = z.loopXfade = 0;
        // The first looped zone of the new sample supplies the loop, if the file brought one.
        for (const auto& [index, mapped] : bundle.zones)
            if (index == 0 && mapped.loopMode != (int32_t) LoopMode::off)
            {
                z.loopMode = mapped.loopMode;
                z.loopStart = mapped.loopStart;
                z.loopEnd = mapped.loopEnd;
                z.loopXfade = mapped.loopXfade;
                break;
            }
        text = "Replaced the zone's sample with '" + slot.name + "'.";
        select = z.id;
    }
    else if (target == LoadTarget::addZones && request.key >= 0 && loaded == 1)
    {
        ZoneModel added;
        const auto mapped = std::find_if(bundle.zones.begin(), bundle.zones.end(), [](const auto& p) { return p.first == 0; });
        if (mapped != bundle.zones.end())
            added.zone = mapped->second;
        else
            added.zone.end = endOf(bundle.samples.front());
        // Overrides the mapped range: dropped on key 60, the zone covers key 60 alone and has it
        // as its root.
        added.zone.loKey = added.zone.hiKey = added.zone.rootKey = request.key;
        added.sample = newId.front();
        added.zone.id = model::newZoneId(*built);
        built->zones.push_back(added);
        text = "Added '" + bundle.samples.front().name + "' on " + model::noteName(request.key) + ".";
        select = added.zone.id;
    }
    else
        for (const auto& [index, zone] : bundle.zones)
        {
            // An index outside the loaded samples would read past newId; zones beyond kMaxZones
            // are left out.
            if (index < 0 || index >= loaded || (int) built->zones.size() >= kMaxZones)
                continue;
            ZoneModel added;
            added.zone = zone;
            added.sample = newId[(size_t) index];
            added.zone.id = model::newZoneId(*built);
            built->zones.push_back(added);
            // 0 means no selection yet, so the first zone added wins.
            if (select == 0)
                select = added.zone.id;
        }

    // The sample a replaced zone played before may have no zone left, so it is dropped here.
    model::dropUnusedSamples(*built);
    model::sanitise(*built);
    const ModelPtr published = std::move(built);

    // Parameters and model change between beginFull() and endFull(), which makes them a single
    // undo step.
    beginFull();
    if (target == LoadTarget::replaceInstrument && bundle.envelope.valid)
    {
        const auto& e = bundle.envelope;
        const std::pair<const char*, float> envelope[] = {
            { "aenvAttack", e.attackMs }, { "aenvHold", e.holdMs }, { "aenvDecay", e.decayMs },
            { "aenvSustain", e.sustain }, { "aenvRelease", e.releaseMs },
        };
        for (const auto& [paramId, value] : envelope)
            param::setExact(parameters, paramIndex(paramId), value);
    }
    // Written after the envelope, so a value here wins when both name the same parameter.
    if (target == LoadTarget::replaceInstrument)
        for (const auto& [paramId, value] : bundle.params)
            param::setExact(parameters, paramIndex(paramId), value);
    publishModel(published);
    endFull();

    // Checked against the published zones, because sanitise() ran after the zone was chosen and
    // may have removed it.
    if (select != 0 && std::any_of(published->zones.begin(), published->zones.end(),
                                   [select](const ZoneModel& z) { return z.zone.id == select; }))
        selectedZone.store(select);

    setMessage(text, false);
    log::write("Loaded: " + text);
    for (const auto& problem : bundle.problems)
        log::write("  " + problem);
}
} // namespace mvx
