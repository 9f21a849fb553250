// What the whole instrument plays where an SF2 preset's zones each bring their own.
#include "import/EnvelopeChoice.h"
#include "import/Sf2Import.h"
#include <cmath>
#include <map>
#include <tuple>

namespace mvx::importer::sf2
{
namespace
{
// The filter every kept zone sets alike, without modulation (the open one when none sets any);
// none and a warning otherwise.
FilterHint sharedFilter(Import& in, const std::vector<const RawZone*>& kept)
{
    if (kept.empty())
        return {};
    const RawZone& first = *kept.front();
    for (const auto* r : kept)
        if (r->filterModulated || r->filterFc != first.filterFc || r->filterQ != first.filterQ)
        {
            in.warn("filter", "Filters that differ between zones or are modulated are ignored.");
            return {};
        }
    FilterHint f;
    f.valid = true;
    f.cutoffHz = (float) (440.0 * std::pow(2.0, (first.filterFc - 6900) / 1200.0));
    f.resonanceDb = (float) first.filterQ / 10.0f;
    return f;
}
} // namespace

void chooseSettings(Import& in, const std::vector<const RawZone*>& kept)
{
    auto& result = in.result;
    if (kept.empty())
        return;
    // zones that play one region of one buffer share its level curve
    std::map<std::tuple<int, int32_t, int32_t, int32_t, int32_t, int32_t>, std::vector<float>> levels;
    std::vector<ZoneEnvelope> zones;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const auto& spec = result.zones[i];
        const Zone& z = spec.zone;
        ZoneEnvelope e;
        e.envelope = kept[i]->envelope;
        e.loKey = z.loKey;
        e.hiKey = z.hiKey;
        e.loVel = z.loVel;
        e.hiVel = z.hiVel;
        e.rootKey = z.rootKey;
        e.keyTrack = z.keyTrack;
        e.gainDb = z.gain;
        e.looped = z.loopMode != (int32_t) LoopMode::off;
        // an unlooped zone may play out its sample where its own release would have let it
        e.mayPlayOneShot = !e.looped;
        const auto key = std::make_tuple(spec.sample, z.start, z.end, z.loopMode, z.loopStart, z.loopEnd);
        auto found = levels.find(key);
        if (found == levels.end())
            found = levels.emplace(key, sampleLevels(*result.samples[(size_t) spec.sample].data, z)).first;
        e.levelDb = found->second;
        zones.push_back(std::move(e));
    }
    const auto choice = chooseEnvelope(zones);
    result.envelope = choice.envelope;
    for (size_t i = 0; i < kept.size(); ++i)
        if (choice.oneShot[i])
            result.zones[i].zone.trigger = (int32_t) TriggerMode::oneShot;
    result.filter = sharedFilter(in, kept);
}
} // namespace mvx::importer::sf2
