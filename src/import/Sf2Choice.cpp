// What the whole instrument plays where an SF2 preset's zones each bring their own.
#include "import/EnvelopeChoice.h"
#include "import/Sf2Import.h"
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace mvx::importer::sf2
{
namespace
{
// Filters a listener takes for one: cutoffs within a semitone, peaks within 1 dB, sweeps by the
// envelope within two semitones; none modulated otherwise.
bool alikeFilters(const RawZone& a, const RawZone& b)
{
    return !a.filterModulated && !b.filterModulated && std::abs(a.filterFc - b.filterFc) <= 100 && std::abs(a.filterQ - b.filterQ) <= 10
           && std::abs(a.filterEnvCents - b.filterEnvCents) <= 200 && (a.filterEnvCents == 0) == (b.filterEnvCents == 0);
}

// The value the zones hold by their weights: half the weight lies at or below it.
float weightedMedian(std::vector<std::pair<float, double>> values)
{
    std::sort(values.begin(), values.end());
    double total = 0.0, below = 0.0;
    for (const auto& v : values)
        total += v.second;
    for (const auto& [value, weight] : values)
        if ((below += weight) >= 0.5 * total)
            return value;
    return values.back().first;
}

// The filter of the zones that carry the sound, where they agree on it (the open one when no zone
// sets any); none and a warning otherwise. Its envelope's times, like its cutoff, are those that the
// zones hold by their weights.
FilterHint carriedFilter(Import& in, const std::vector<const RawZone*>& kept, const std::vector<double>& weight)
{
    const int agreed = agreedZone(weight, [&](size_t i, size_t j) { return alikeFilters(*kept[i], *kept[j]); });
    if (agreed < 0 || kept[(size_t) agreed]->filterModulated)
    {
        in.warn("filter", "Filters that differ between zones or are modulated are ignored.");
        return {};
    }
    std::vector<std::pair<float, double>> fc, q, sweep, attack, decay, sustain, release;
    for (size_t i = 0; i < kept.size(); ++i)
        if ((int) i == agreed || alikeFilters(*kept[(size_t) agreed], *kept[i]))
        {
            const RawZone& r = *kept[i];
            fc.push_back({ (float) r.filterFc, weight[i] });
            q.push_back({ (float) r.filterQ, weight[i] });
            sweep.push_back({ (float) r.filterEnvCents, weight[i] });
            attack.push_back({ r.filterEnvelope.attackMs, weight[i] });
            decay.push_back({ r.filterEnvelope.decayMs, weight[i] });
            sustain.push_back({ r.filterEnvelope.sustain, weight[i] });
            release.push_back({ r.filterEnvelope.releaseMs, weight[i] });
        }
    FilterHint f;
    f.valid = true;
    f.cutoffHz = (float) (440.0 * std::pow(2.0, (weightedMedian(fc) - 6900) / 1200.0));
    f.resonanceDb = weightedMedian(q) / 10.0f;
    f.envOctaves = weightedMedian(sweep) / 1200.0f;
    if (f.envOctaves != 0.0f)
    {
        f.envelope.valid = true;
        f.envelope.attackMs = weightedMedian(attack);
        f.envelope.holdMs = 0.0f;
        f.envelope.decayMs = weightedMedian(decay);
        f.envelope.sustain = weightedMedian(sustain);
        f.envelope.releaseMs = weightedMedian(release);
    }
    return f;
}

// The "Velocity" amount whose curve, 1 - amount (1 - v^2) in amplitude, lies nearest the format's
// for a modulator of `cb` centibels, (cb / 24) log10 v in dB (960 cB: v^2, the full amount), over
// the velocities 20..127: the largest difference is the least.
float velocityAmountFor(int cb)
{
    float best = 1.0f;
    double bestError = 1e30;
    for (int step = 0; step <= 1000; ++step)
    {
        const double amount = step / 1000.0;
        double error = 0.0;
        for (int v = 20; v <= 127; ++v)
        {
            const double x = v / 127.0;
            error = std::max(error, std::abs(20.0 * std::log10(1.0 - amount * (1.0 - x * x)) - cb / 24.0 * std::log10(x)));
        }
        if (error < bestError)
        {
            bestError = error;
            best = (float) amount;
        }
    }
    return best;
}

// The zones' own velocity modulator where those carrying the sound agree on it; the default else.
float carriedVelocityAmount(const std::vector<const RawZone*>& kept, const std::vector<double>& weight)
{
    const int agreed = agreedZone(weight, [&](size_t i, size_t j) { return std::abs(kept[i]->velocityCb - kept[j]->velocityCb) <= 20; });
    return agreed < 0 || kept[(size_t) agreed]->velocityCb == 960 ? 1.0f : velocityAmountFor(kept[(size_t) agreed]->velocityCb);
}
} // namespace

void chooseSettings(Import& in, const std::vector<const RawZone*>& kept)
{
    auto& result = in.result;
    if (kept.empty())
        return;
    ZoneEnvelopes zones;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const auto& spec = result.zones[i];
        zones.add(spec.zone, kept[i]->envelope, spec.sample, result.samples[(size_t) spec.sample].data.get());
        // a zone may play out its sample where its own envelope would have let it: an unlooped one
        // whose release outlasts it and, in a kit, a looped drum that its envelope ends before the
        // loop is needed
        auto& z = zones.zones().back();
        z.mayPlayOneShot = !z.looped || (in.percussion && !z.playedOutDb.empty());
    }
    const auto choice = chooseEnvelope(zones.zones());
    result.envelope = choice.envelope;
    for (size_t i = 0; i < kept.size(); ++i)
        if (choice.oneShot[i])
        {
            // a zone that plays to its end never loops: it keeps no loop points to show
            auto& z = result.zones[i].zone;
            z.trigger = (int32_t) TriggerMode::oneShot;
            z.loopMode = (int32_t) LoopMode::off;
            z.loopStart = z.loopEnd = 0;
        }
    result.filter = carriedFilter(in, kept, choice.weight);
    // fonts are voiced for the format's velocity curve (or their own), which this amount plays
    result.params.push_back({ "velAmp", carriedVelocityAmount(kept, choice.weight) });
}
} // namespace mvx::importer::sf2
