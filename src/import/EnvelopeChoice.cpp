#include "import/EnvelopeChoice.h"
#include <cmath>
#include <numeric>

namespace mvx::importer
{
namespace
{
bool alikeTimes(float a, float b)
{
    return std::abs(a - b) <= std::max(0.1f * std::max(a, b), 1.0f);
}

int findRoot(std::vector<int>& parent, int i)
{
    while (parent[(size_t) i] != i)
        i = parent[(size_t) i] = parent[(size_t) parent[(size_t) i]];
    return i;
}
} // namespace

bool alikeEnvelopes(const EnvHint& a, const EnvHint& b)
{
    const double floor = 1e-9;
    const double sustainDb = 20.0 * std::log10(std::max<double>(a.sustain, floor) / std::max<double>(b.sustain, floor));
    return alikeTimes(a.attackMs, b.attackMs) && alikeTimes(a.holdMs, b.holdMs) && alikeTimes(a.decayMs, b.decayMs)
           && alikeTimes(a.releaseMs, b.releaseMs) && std::abs(sustainDb) <= 1.0;
}

EnvHint chooseEnvelope(const std::vector<ZoneEnvelope>& zones)
{
    if (zones.empty())
        return {};
    const int n = (int) zones.size();
    // a group's root is its first zone, so groups compare by the order they were first seen
    std::vector<int> parent((size_t) n);
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            if (alikeEnvelopes(zones[(size_t) i].envelope, zones[(size_t) j].envelope))
            {
                const int a = findRoot(parent, i), b = findRoot(parent, j);
                if (a != b)
                    parent[(size_t) std::max(a, b)] = std::min(a, b);
            }

    std::vector<double> weight((size_t) n, 0.0);
    int loKey = 127, hiKey = 0, loVel = 127, hiVel = 1;
    for (int i = 0; i < n; ++i)
    {
        const auto& z = zones[(size_t) i];
        weight[(size_t) findRoot(parent, i)] += (double) (z.hiKey - z.loKey + 1) * (double) (z.hiVel - z.loVel + 1);
        loKey = std::min(loKey, z.loKey);
        hiKey = std::max(hiKey, z.hiKey);
        loVel = std::min(loVel, z.loVel);
        hiVel = std::max(hiVel, z.hiVel);
    }
    // between layers of equal size (an attack layer over a sustaining one) the one that holds a
    // note: a held note that dies is worse than a sample that fades by itself
    int group = 0;
    for (int i = 1; i < n; ++i)
        if (weight[(size_t) i] > weight[(size_t) group]
            || (weight[(size_t) i] > 0.0 && weight[(size_t) i] == weight[(size_t) group]
                && zones[(size_t) i].envelope.sustain > zones[(size_t) group].envelope.sustain))
            group = i;

    // nearest the middle key first, then the middle velocity; the first seen among equals
    const double midKey = 0.5 * (loKey + hiKey), midVel = 0.5 * (loVel + hiVel);
    int best = -1;
    double bestKey = 0.0, bestVel = 0.0;
    for (int i = 0; i < n; ++i)
    {
        if (findRoot(parent, i) != group)
            continue;
        const auto& z = zones[(size_t) i];
        const double dk = std::abs(0.5 * (z.loKey + z.hiKey) - midKey), dv = std::abs(0.5 * (z.loVel + z.hiVel) - midVel);
        if (best < 0 || dk < bestKey || (dk == bestKey && dv < bestVel))
        {
            best = i;
            bestKey = dk;
            bestVel = dv;
        }
    }
    return zones[(size_t) best].envelope;
}
} // namespace mvx::importer
