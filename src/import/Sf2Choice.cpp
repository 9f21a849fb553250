// What the whole instrument plays where an SF2 preset's zones each bring their own.
#include "import/EnvelopeChoice.h"
#include "import/Sf2Import.h"
#include <cmath>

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
    std::vector<ZoneEnvelope> envelopes;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const Zone& z = result.zones[i].zone;
        envelopes.push_back({ kept[i]->envelope, z.loKey, z.hiKey, z.loVel, z.hiVel });
    }
    if (!envelopes.empty())
        result.envelope = chooseEnvelope(envelopes);
    result.filter = sharedFilter(in, kept);
}
} // namespace mvx::importer::sf2
