/*
 * Picks ids for new zones and samples and finds either by id with a linear scan. The scans are
 * templates, so a const model yields a const pointer and a mutable one an editable pointer.
 * Results point into the model's own lists, so they must not outlive it.
 */
#include "processor/ModelEdit.h"
#include <algorithm>
#include <vector>

namespace mvx::model
{
uint32_t newZoneId(const InstrumentModel& model)
{
    uint32_t largest = 0;
    for (auto& z : model.zones)
        largest = std::max(largest, z.zone.id);
    // The largest uint32_t plus one wraps to 0, which would pass the first test; the second sends
    // it to the gap search.
    if (largest + 1 < kSliceZoneIdBase && largest + 1 != 0)
        return largest + 1;
    std::vector<uint32_t> ids;
    ids.reserve(model.zones.size());
    for (auto& z : model.zones)
        ids.push_back(z.zone.id);
    std::sort(ids.begin(), ids.end());
    uint32_t candidate = 1;
    for (uint32_t id : ids)
    {
        // Sorted ids 1, 1, 2, 5 give 3: the repeated 1 is below the candidate and skipped, and 5
        // ends the search.
        if (id == candidate)
            ++candidate;
        else if (id > candidate)
            break;
    }
    return candidate;
}

template <typename Model>
static auto* slotIn(Model& model, uint32_t id)
{
    auto it = std::find_if(model.samples.begin(), model.samples.end(), [id](auto& s) { return s.id == id; });
    return it != model.samples.end() ? &*it : nullptr;
}

template <typename Model>
static auto* zoneIn(Model& model, uint32_t id)
{
    auto it = std::find_if(model.zones.begin(), model.zones.end(), [id](auto& z) { return z.zone.id == id; });
    return it != model.zones.end() ? &*it : nullptr;
}

uint32_t newSampleId(const InstrumentModel& model)
{
    uint32_t top = 0;
    for (const auto& s : model.samples)
        top = std::max(top, s.id);
    return top + 1;
}

const SampleSlot* findSlot(const InstrumentModel& model, uint32_t id) { return slotIn(model, id); }
SampleSlot* findSlot(InstrumentModel& model, uint32_t id) { return slotIn(model, id); }
const ZoneModel* findZone(const InstrumentModel& model, uint32_t id) { return zoneIn(model, id); }
ZoneModel* findZone(InstrumentModel& model, uint32_t id) { return zoneIn(model, id); }
} // namespace mvx::model
