#pragma once
// Ids for what a command adds to a model copy.
#include "processor/InstrumentModel.h"
#include <algorithm>

namespace mvx::model
{
// One more than the largest zone id; 1 for a model without zones or when that would reach the slice ids.
inline uint32_t newZoneId(const InstrumentModel& m)
{
    uint32_t top = 0;
    for (const auto& z : m.zones)
        top = std::max(top, z.zone.id);
    return m.zones.empty() || top + 1 >= kSliceZoneIdBase ? 1u : top + 1;
}

// One more than the largest sample id; 1 for a model without samples.
inline uint32_t newSampleId(const InstrumentModel& m)
{
    uint32_t top = 0;
    for (const auto& s : m.samples)
        top = std::max(top, s.id);
    return top + 1;
}
} // namespace mvx::model
