// The editor's zone and sample edits: each copies the current model, changes the copy, sanitises
// and publishes it as one undo step. A command that changes nothing publishes nothing.
#include "processor/ModelEdit.h"
#include "processor/PluginProcessor.h"
#include <algorithm>
#include <climits>
#include <cmath>

namespace mvx
{
namespace
{
// Every setting but the audio pointer and the loop correlation, which the model derives itself.
bool sameSettings(const Zone& a, const Zone& b)
{
    // Setzone drops an edit when this returns true, so a new field of Zone must be added here or
    // an edit of that field alone would be lost.
    return a.id == b.id && a.loKey == b.loKey && a.hiKey == b.hiKey && a.rootKey == b.rootKey && a.loVel == b.loVel
        && a.hiVel == b.hiVel && a.tune == b.tune && a.gain == b.gain && a.pan == b.pan && a.start == b.start
        && a.end == b.end && a.fadeIn == b.fadeIn && a.fadeOut == b.fadeOut && a.loopMode == b.loopMode
        && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd && a.loopXfade == b.loopXfade
        && a.reverse == b.reverse && a.trigger == b.trigger && a.keyTrack == b.keyTrack
        && a.seqLength == b.seqLength && a.seqPosition == b.seqPosition && a.chokeGroup == b.chokeGroup
        && a.bpm == b.bpm;
}

// A missing slot counts as length 0.
int slotLength(const SampleSlot* slot)
{
    return slot != nullptr ? model::usableLength(slot->data) : 0;
}
} // namespace

// The callback works on a private copy; when it returns false, the copy is dropped and neither a
// model nor an undo step appears. True means the edit was published.
bool Processor::editModel(const std::function<bool(InstrumentModel&)>& change)
{
    if (testAfterAnalysis)
        testAfterAnalysis();
    // Held from reading the model to publishing the changed copy, so two edits cannot start from
    // the same model and lose one of them.
    const juce::ScopedLock state(stateLock);
    const auto current = getModel();
    if (current == nullptr)
        return false;
    // Undo snapshots hold the model by pointer, so changing the current object in place would also
    // change the recorded "before" state.
    auto copy = std::make_shared<InstrumentModel>(*current);
    if (!change(*copy))
        return false;
    model::sanitise(*copy);
    // The mark must be taken while the old model is still current, and endFull captures the new
    // one. Inside a bracket that is already open, the depth goes from 1 to 2 and back to 1, so the
    // edit joins the outer step.
    beginFull();
    publishModel(std::move(copy));
    endFull();
    return true;
}

// Tells whether the zone exists, not whether it changed: a callback that declines the edit still
// gives true.
bool Processor::editZone(uint32_t zone, const std::function<bool(Zone&)>& change)
{
    bool found = false;
    editModel([&](InstrumentModel& m) {
        auto* z = model::findZone(m, zone);
        found = z != nullptr;
        return found && change(z->zone);
    });
    return found;
}

void Processor::selectZone(uint32_t zone)
{
    // Id 0 is stored without a lookup; an unknown id leaves the selection as it was. No bracket is
    // opened, so selecting makes no undo step.
    if (zone != 0)
    {
        const auto m = getModel();
        if (m == nullptr || model::findZone(*m, zone) == nullptr)
            return;
    }
    selectedZone.exchange(zone);
}

void Processor::setMode(PlayMode mode)
{
    // As an unsigned number a negative mode is huge (-1 becomes 4294967295), so one comparison
    // rejects both ends.
    if ((uint32_t) mode > 1u)
        return;
    editModel([mode](InstrumentModel& m) {
        if (m.mode == (int32_t) mode)
            return false;
        m.mode = (int32_t) mode;
        return true;
    });
}

void Processor::setSliceBaseKey(int key)
{
    // Clamped before the comparison: 200 with a base key of 127 already set changes nothing.
    key = std::clamp(key, 0, 127);
    editModel([key](InstrumentModel& m) {
        if (m.sliceBaseKey == key)
            return false;
        m.sliceBaseKey = key;
        return true;
    });
}

void Processor::setZone(const Zone& zone)
{
    editModel([&zone](InstrumentModel& m) {
        auto* target = model::findZone(m, zone.id);
        if (target == nullptr)
            return false;
        // The clamped copy is what gets compared, so a request that clamps back to the present
        // settings adds no undo step.
        Zone clamped = zone;
        model::clampZone(clamped, slotLength(model::findSlot(m, target->sample)));
        if (sameSettings(clamped, target->zone))
            return false;
        clamped.data = target->zone.data;   // the argument's audio never replaces the zone's own
        target->zone = clamped;
        return true;
    });
}

uint32_t Processor::addZone(uint32_t sample, int loKey, int hiKey, int rootKey)
{
    uint32_t added = 0;
    editModel([&](InstrumentModel& m) {
        const auto* slot = model::findSlot(m, sample);
        // On either refusal added stays 0, which the caller receives as failure.
        if (slot == nullptr || (int) m.zones.size() >= kMaxZones)
            return false;
        const int length = slotLength(slot);
        ZoneModel z;
        z.sample = sample;
        z.zone.id = model::newZoneId(m);
        z.zone.loKey = loKey;
        z.zone.hiKey = hiKey;
        z.zone.rootKey = rootKey;
        // A length of 48000 gives end 48000; a length of 0 gives INT_MAX rather than an end of 0
        // going into the clamp.
        z.zone.end = length > 0 ? length : INT_MAX;
        model::clampZone(z.zone, length);
        added = z.zone.id;
        m.zones.push_back(std::move(z));
        return true;
    });
    // Selected only after editModel returns, when the new zone is already in the published model.
    if (added != 0)
        selectedZone.exchange(added);
    return added;
}

uint32_t Processor::duplicateZone(uint32_t zone)
{
    uint32_t added = 0;
    editModel([&](InstrumentModel& m) {
        const auto* source = model::findZone(m, zone);
        if (source == nullptr || (int) m.zones.size() >= kMaxZones)
            return false;
        // Copied by value first, because source points into m.zones and push_back may reallocate
        // it.
        ZoneModel copy = *source;
        copy.zone.id = model::newZoneId(m);
        added = copy.zone.id;
        m.zones.push_back(std::move(copy));
        return true;
    });
    if (added != 0)
        selectedZone.exchange(added);
    return added;
}

void Processor::removeZone(uint32_t zone)
{
    editModel([zone](InstrumentModel& m) {
        const auto before = m.zones.size();
        m.zones.erase(std::remove_if(m.zones.begin(), m.zones.end(), [zone](const ZoneModel& z) { return z.zone.id == zone; }),
                      m.zones.end());
        // An unknown id erases nothing, so the size is unchanged and no step is made.
        if (m.zones.size() == before)
            return false;
        model::dropUnusedSamples(m);
        return true;
    });
}

void Processor::setSlices(uint32_t sample, const std::vector<int>& positions)
{
    editModel([&](InstrumentModel& m) {
        auto* slot = model::findSlot(m, sample);
        if (slot == nullptr)
            return false;
        // Cleaned before the comparison, so input that differs only in what cleaning removes is no
        // change.
        auto cleaned = model::cleanSlices({ positions.begin(), positions.end() }, slotLength(slot));
        // a list set by hand is no equal-part grid
        if (cleaned == slot->slices && slot->sliceGrid == 0)
            return false;
        slot->slices = std::move(cleaned);
        slot->sliceGrid = 0;
        return true;
    });
}

void Processor::setSampleBpm(uint32_t sample, double bpm)
{
    // Zero, negative, NaN and infinite values all become 0; others are limited, so 10 gives 20 and
    // 1200 gives 999.
    const double tempo = bpm > 0.0 && std::isfinite(bpm) ? std::clamp(bpm, 20.0, 999.0) : 0.0;
    editModel([&](InstrumentModel& m) {
        auto* slot = model::findSlot(m, sample);
        if (slot == nullptr || slot->bpm == tempo)
            return false;
        slot->bpm = tempo;
        return true;
    });
}

void Processor::setNormalise(uint32_t sample, bool on)
{
    if (on)
        completeAnalyses();   // the gain comes from the analysis
    float gainDb = 0.0f;
    const bool changed = editModel([&](InstrumentModel& m) {
        auto* slot = model::findSlot(m, sample);
        if (slot == nullptr || slot->normalise == on)
            return false;
        // Read inside the edit, so the message below reports the gain of the very slot that was
        // switched.
        gainDb = slot->report.gainDb;
        slot->normalise = on;
        return true;
    });
    if (!changed)
        return;
    // Negative numbers bring their own sign, so only 0 and above get a plus: 0 reads "+0.0".
    if (on)
        setMessage("Normalize on: " + juce::String(gainDb >= 0.0f ? "+" : "") + juce::String(gainDb, 1) + " dB.", false);
    else
        setMessage("Normalize off.", false);
}
} // namespace mvx
