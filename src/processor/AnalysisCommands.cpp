// The editor's analysis commands: each analyses a sample of the current model without the state
// lock, then writes its result through one copy-and-publish edit that looks its target up again.
#include "import/Analysis.h"
#include "import/AutoMap.h"
#include "processor/MessageText.h"
#include "processor/ModelEdit.h"
#include "processor/PluginProcessor.h"
#include <algorithm>
#include <climits>
#include <cmath>

namespace mvx
{
namespace
{
const char* const kZoneSampleMissing = "The sample of this zone is missing.";
const char* const kSampleMissing = "This sample is missing.";
// The target vanished between the analysis and the write: nothing was written.
const char* const kZoneGone = "The zone no longer exists.";

// A zone of the current model with its slot and the slot's audio.
struct ZoneTarget
{
    // Keeps the model alive while zone and slot point into it: the analysis runs without the state
    // lock, and another model may be published meanwhile.
    ModelPtr model;
    const ZoneModel* zone = nullptr;
    const SampleSlot* slot = nullptr;
    int length = 0;
};

// False for a zone the model does not hold (silently) and for one without audio (with the error).
bool analysable(Processor& p, uint32_t zoneId, ZoneTarget& t)
{
    t.model = p.getModel();
    t.zone = t.model != nullptr ? model::findZone(*t.model, zoneId) : nullptr;
    if (t.zone == nullptr)
        return false;
    t.slot = model::findSlot(*t.model, t.zone->sample);
    t.length = t.slot != nullptr ? model::usableLength(t.slot->data) : 0;
    if (t.length == 0)
    {
        p.setMessage(kZoneSampleMissing, true);
        return false;
    }
    return true;
}

// False for a sample the model does not hold (silently) and for one without audio (with the error).
bool sliceable(Processor& p, uint32_t sample, ModelPtr& current, const SampleSlot*& slot)
{
    // Handed out together with the slot, because the caller's slot pointer is valid for as long as
    // this model is held.
    current = p.getModel();
    slot = current != nullptr ? model::findSlot(*current, sample) : nullptr;
    if (slot == nullptr)
        return false;
    if (model::usableLength(slot->data) == 0)
    {
        p.setMessage(kSampleMissing, true);
        return false;
    }
    return true;
}

// The first zone playing the sample gives the span, else the whole sample.
analysis::Range analysisSpan(const InstrumentModel& m, const SampleSlot& slot)
{
    // Both ends are clamped to the usable length, as a zone's end can lie beyond the audio:
    // 0..INT_MAX on 48000 frames becomes 0..48000.
    const int length = model::usableLength(slot.data);
    for (auto& z : m.zones)
        if (z.sample == slot.id)
            return { std::clamp(z.zone.start, 0, length), std::clamp(z.zone.end, 0, length) };
    return { 0, length };
}

juce::String signedCents(float cents)
{
    const auto rounded = (int) std::nearbyint(cents);   // ties to even
    return (rounded >= 0 ? "+" : "") + juce::String(rounded);
}
} // namespace

// Sets the zone's root key and tune from the pitch found in its span. The tune cancels the
// deviation: a detected +12 cents is stored as tune -12, while the message reports the +12 that
// was measured.
void Processor::detectRoot(uint32_t zone)
{
    ZoneTarget t;
    if (!analysable(*this, zone, t))
        return;
    const auto pitch = analysis::detectPitch(*t.slot->data, { t.zone->zone.start, t.zone->zone.end });
    if (!pitch.found)
    {
        setMessage("No clear pitch found.", false);
        return;
    }
    const int root = std::clamp(pitch.rootKey, 0, 127);
    const float cents = std::isfinite(pitch.cents) ? std::clamp(pitch.cents, -50.0f, 50.0f) : 0.0f;
    // The edit returns false when the values are already there, so nothing is written; editZone's
    // own result is read separately, as whether the zone was still found.
    const bool found = editZone(zone, [&](Zone& z) {
        if (z.rootKey == root && z.tune == -cents)
            return false;
        z.rootKey = root;
        z.tune = -cents;
        return true;
    });
    if (!found)
        setMessage(kZoneGone, true);
    else
        setMessage("Root set to " + model::noteName(root) + " (" + signedCents(cents) + " ct).", false);
}

void Processor::findLoop(uint32_t zone)
{
    ZoneTarget t;
    if (!analysable(*this, zone, t))
        return;
    const auto loop = analysis::findLoop(*t.slot->data, { t.zone->zone.start, t.zone->zone.end });
    // A loop of no length counts as not found, so the zone does not get a loop end at or before
    // its start.
    if (!loop.found || loop.end <= loop.start)
    {
        setMessage("No stable loop found.", false);
        return;
    }
    const int crossfade = std::max(loop.crossfade, 0);
    const bool found = editZone(zone, [&](Zone& z) {
        if (z.loopMode == (int32_t) LoopMode::forward && z.loopStart == loop.start && z.loopEnd == loop.end
            && z.loopXfade == crossfade)
            return false;
        z.loopMode = (int32_t) LoopMode::forward;
        z.loopStart = loop.start;
        z.loopEnd = loop.end;
        z.loopXfade = crossfade;
        return true;
    });
    if (!found)
    {
        setMessage(kZoneGone, true);
        return;
    }
    const double rate = t.slot->data->sampleRate;
    juce::String text = "Loop set: " + seconds(loop.end - loop.start, rate);
    if (crossfade >= 1)
        text << ", crossfade " << seconds(crossfade, rate);
    setMessage(text + ".", false);
}

// Narrows the zone to the audible part of the whole sample and does not widen it. With 1000 frames
// audible from 100 to 900, a zone 50..1000 becomes 100..900 and the message counts 50 + 100 = 150
// frames of silence.
void Processor::autoTrim(uint32_t zone)
{
    ZoneTarget t;
    if (!analysable(*this, zone, t))
        return;
    const auto audible = analysis::findTrim(*t.slot->data);
    const int n = t.length;
    // The start stays on a frame of the sample, at most n - 1; an end of 0 or less, or past n, is
    // read as n.
    const int lower = audible.start < 0 ? 0 : std::min(audible.start, n - 1);
    const int upper = audible.end <= 0 || audible.end > n ? n : audible.end;
    const int oldStart = t.zone->zone.start, oldEnd = t.zone->zone.end;
    const int newStart = std::max(oldStart, lower), newEnd = std::min(oldEnd, upper);
    // Refuses when the zone lies wholly outside the audible part, where the overlap is empty, and
    // when it already lies inside it.
    if (newEnd <= newStart || (oldStart >= lower && oldEnd <= upper))
    {
        setMessage("Nothing to trim.", false);
        return;
    }
    const bool found = editZone(zone, [&](Zone& z) {
        if (z.start == newStart && z.end == newEnd)
            return false;
        z.start = newStart;
        z.end = newEnd;
        return true;
    });
    if (!found)
        setMessage(kZoneGone, true);
    else
        setMessage("Trimmed " + seconds((newStart - oldStart) + (oldEnd - newEnd), t.slot->data->sampleRate) + " of silence.",
                   false);
}

void Processor::autoSlice(uint32_t sample, float sensitivity)
{
    ModelPtr current;
    const SampleSlot* slot = nullptr;
    if (!sliceable(*this, sample, current, slot))
        return;
    // Clamping does not cure a NaN, so a non-finite sensitivity becomes 0.5 instead; 1.7 becomes
    // 1.
    const float sens = std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 1.0f) : 0.5f;
    const auto onsets = analysis::detectOnsets(*slot->data, analysisSpan(*current, *slot), sens);
    editModel([&](InstrumentModel& m) {
        auto* s = model::findSlot(m, sample);
        if (s == nullptr)
            return false;
        auto cleaned = model::cleanSlices(onsets, model::usableLength(s->data));
        if (cleaned == s->slices && sens == s->sliceSensitivity && s->sliceGrid == 0)
            return false;
        s->slices = std::move(cleaned);
        s->sliceSensitivity = sens;
        // 0 marks slices that do not come from a grid; gridSlice stores its number of parts here.
        s->sliceGrid = 0;
        return true;
    });
    // reported from the model that is current now, also when nothing changed
    const auto after = getModel();
    const auto* now = after != nullptr ? model::findSlot(*after, sample) : nullptr;
    if (now != nullptr && !now->slices.empty())
        setMessage("Found " + plural((int) now->slices.size(), "slice", "slices") + ".", false);
    else
        setMessage("No slices found.", false);
}

void Processor::gridSlice(uint32_t sample, int divisions)
{
    ModelPtr current;
    const SampleSlot* slot = nullptr;
    if (!sliceable(*this, sample, current, slot))
        return;
    const int n = std::clamp(divisions, 4, 64);
    const auto span = analysisSpan(*current, *slot);
    // The 64-bit length keeps k * length from overflowing: 63 * 48000000 is above the 32-bit
    // range. An empty or reversed span counts as 1 frame, which puts each position on the start.
    const int64_t length = span.end - span.start < 2 ? 1 : span.end - span.start;
    std::vector<int32_t> positions;
    // Each position is computed from k rather than by adding a step, so rounding does not build
    // up: 1000 frames in 16 parts give 0, 62, 125, 187.
    for (int k = 0; k < n; ++k)
        positions.push_back(span.start + (int32_t) (k * length / n));
    // Set inside the edit because a false return has two meanings there: the sample is gone, or
    // the slices are unchanged. Only the first is an error.
    bool found = false;
    editModel([&](InstrumentModel& m) {
        auto* s = model::findSlot(m, sample);
        if (s == nullptr)
            return false;
        found = true;
        auto cleaned = model::cleanSlices(positions, model::usableLength(s->data));
        if (cleaned == s->slices && s->sliceGrid == n)
            return false;
        s->slices = std::move(cleaned);
        s->sliceGrid = n;
        return true;
    });
    if (!found)
        setMessage(kSampleMissing, true);
    else
        setMessage("Sliced into " + juce::String(n) + " equal parts.", false);
}

void Processor::autoMapAll()
{
    completeAnalyses();   // the mapping reads every sample's pitch and kind
    // Read after the analyses are applied, since they may publish a new model; one taken earlier
    // would lack their reports.
    const auto current = getModel();
    if (current == nullptr)
        return;
    if (current->samples.empty())
    {
        setMessage("No samples to map.", false);
        return;
    }
    std::vector<importer::MapInput> inputs;
    // Runs parallel to inputs: a mapped zone names its sample by index, and the id at that index
    // finds the slot in the model being edited.
    std::vector<uint32_t> slotIds;
    for (auto& slot : current->samples)
    {
        importer::MapInput in;
        in.name = slot.name;
        in.numFrames = model::usableLength(slot.data);
        in.sampleRate = slot.data != nullptr ? slot.data->sampleRate : 48000.0;
        in.report = slot.report;
        inputs.push_back(std::move(in));
        slotIds.push_back(slot.id);
    }
    const auto result = importer::autoMap(inputs);
    if (result.zones.empty())
    {
        setMessage(result.message.isNotEmpty() ? result.message : juce::String("Nothing to map."), false);
        return;
    }
    const bool slices = result.kind == (int) importer::MapKind::slices;
    editModel([&](InstrumentModel& m) {
        // the inputs name slots of the analysed model: each is found again by its id
        m.zones.clear();
        for (auto& spec : result.zones)
        {
            if (spec.sample < 0 || spec.sample >= (int) slotIds.size())
                continue;
            const auto* slot = model::findSlot(m, slotIds[(size_t) spec.sample]);
            if (slot == nullptr)
                continue;
            ZoneModel z;
            z.sample = slot->id;
            z.zone = spec.zone;
            z.zone.id = model::newZoneId(m);
            // An end of 0 or less stands for the whole sample; without audio the length is unknown
            // and the end stays open at INT_MAX.
            if (z.zone.end <= 0)
            {
                const int length = model::usableLength(slot->data);
                z.zone.end = length > 0 ? length : INT_MAX;
            }
            m.zones.push_back(std::move(z));
        }
        // Gives the edit up, so the cleared zone list of the copy is not published and the old
        // zones stay.
        if (m.zones.empty())
            return false;
        m.mode = (int32_t) (slices ? PlayMode::slice : PlayMode::classic);
        if (slices)
            if (auto* first = model::findSlot(m, slotIds.front()))
            {
                first->slices = model::cleanSlices({ result.slices.begin(), result.slices.end() },
                                                   model::usableLength(first->data));
                // A tempo of 0 or below leaves the stored one. NaN fails this test as well, so the
                // finite check catches infinity, stored as 0; a tempo of 10 becomes 20.
                if (result.bpm > 0.0)
                    first->bpm = std::isfinite(result.bpm) ? std::clamp(result.bpm, 20.0, 999.0) : 0.0;
            }
        // Comes last, once the new zones exist: before them no sample would be in use, and
        // removing slots earlier could invalidate the pointers found above.
        model::dropUnusedSamples(m);
        return true;
    });
    setMessage(result.message, false);
}
} // namespace mvx
