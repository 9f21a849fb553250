#pragma once
// A load's result as a fresh instance plays it: the zones that have their audio, and the
// parameters once the load has set the envelope and the import's own values.
#include "import/Bundle.h"
#include "engine/EngineImpl.h"
#include "processor/model/Parameters.h"
#include <vector>

namespace mvx::test
{
inline std::vector<Zone> playableZones(const loader::Bundle& bundle)
{
    std::vector<Zone> zones;
    uint32_t id = 1;
    for (const auto& [slot, zone] : bundle.zones)
    {
        Zone z = zone;
        z.id = id++;
        z.data = bundle.samples[(size_t) slot].data;
        if (z.data != nullptr)
            zones.push_back(z);
    }
    return zones;
}

inline void applyLoad(const loader::Bundle& bundle, Params& p)
{
    if (const auto& e = bundle.envelope; e.valid)
    {
        const std::pair<int, float> envelope[] = { { pid::aenvAttack, e.attackMs }, { pid::aenvHold, e.holdMs },
                                                   { pid::aenvDecay, e.decayMs }, { pid::aenvSustain, e.sustain },
                                                   { pid::aenvRelease, e.releaseMs } };
        for (const auto& [index, value] : envelope)
            p[index] = legalValue(index, value);
    }
    for (const auto& [id, value] : bundle.params)
        p[paramIndex(id)] = legalValue(paramIndex(id), value);
}
} // namespace mvx::test
