#include "import/SfzInstrument.h"

#include "processor/model/Parameters.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace mvx::importer
{
namespace
{
// A number as the file would write it: 2400, -1200, 1.5.
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// The format's filters that the instrument's filter plays. The 2-pole ones are the same
// responses (the file's resonance in dB is the stage's Q); a 4-pole one is two such stages, which
// the instrument's 24 dB types match at the cutoff and above it.
struct FilterKind
{
    const char* name;
    FilterType type;
    bool fourPole;
};

constexpr FilterKind kFilterKinds[] = {
    { "lpf_2p", FilterType::lp12, false },    { "hpf_2p", FilterType::hp12, false },
    { "bpf_2p", FilterType::bp12, false },    { "brf_2p", FilterType::notch, false },
    { "lpf_2p_sv", FilterType::lp12, false }, { "hpf_2p_sv", FilterType::hp12, false },
    { "bpf_2p_sv", FilterType::bp12, false }, { "brf_2p_sv", FilterType::notch, false },
    { "lpf_4p", FilterType::lp24, true },     { "hpf_4p", FilterType::hp24, true },
};

// The "Resonance" whose stage dampings give the file's Q = 10^(dB / 20): a 12 dB stage damps by
// (1 - 0.97 r) √2 = 1 / Q; the 24 dB types' two stages, (1 - 0.35 r) 1.848 and (1 - 0.97 r) 0.765,
// give the gain Q² of two such stages at the cutoff. False when r had to be limited to 0..1.
bool resonanceFor(double db, bool fourPole, float& r)
{
    double value = 0.0;
    if (!fourPole)
        value = (1.0 - std::pow(10.0, -db / 20.0) / std::sqrt(2.0)) / 0.97;
    else
    {
        // (1 - 0.35 r)(1 - 0.97 r) = 10^(-dB / 10) / (1.8477590 × 0.76536685), the smaller root
        const double c = 1.0 - std::pow(10.0, -db / 10.0) / (1.8477590 * 0.76536685);
        const double a = 0.35 * 0.97, b = -(0.35 + 0.97);
        value = (-b - std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);   // c <= 1 keeps the root real
    }
    r = (float) std::clamp(value, 0.0, 1.0);
    return value >= -1e-6 && value <= 1.0 + 1e-6;
}
} // namespace

EnvHint instrumentEnvelope(const std::vector<ZoneEnvelope>& zones)
{
    EnvHint e = chooseEnvelope(zones);
    e.valid = true;
    return e;
}

void SfzInstrument::add(const OpcodeMap& region, const Zone& zone)
{
    double v = 0.0;
    velocityTrack.add(realOpcode(region, "amp_veltrack", v) ? v : 100.0);

    double up = 200.0, down = -200.0;
    realOpcode(region, "bend_up", up);
    realOpcode(region, "bend_down", down);
    bend.add({ up, down });

    Filter f;
    if (realOpcode(region, "cutoff", f.cutoffHz))
    {
        f.on = true;
        const auto type = region.find("fil_type");
        f.type = type != region.end() ? lower(type->second) : "lpf_2p";
        realOpcode(region, "resonance", f.resonanceDb);
    }
    filter.add(f);

    // a region without ampeg_* plays the format's envelope: no attack, full sustain, no release
    static const char* const names[] = { "ampeg_attack", "ampeg_hold", "ampeg_decay", "ampeg_sustain", "ampeg_release" };
    EnvHint e { false, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f };
    if (std::any_of(std::begin(names), std::end(names), [&](const char* n) { return region.count(n) != 0; }))
    {
        anyEnvelope = true;
        // the ones it leaves out take the instrument's own defaults
        auto ms = [&](const char* name, float fallback) {
            double s = 0.0;
            return realOpcode(region, name, s) ? (float) std::clamp(s * 1000.0, 0.0, 100000.0) : fallback;
        };
        e.attackMs = ms("ampeg_attack", 1.0f);
        e.holdMs = ms("ampeg_hold", 0.0f);
        e.decayMs = ms("ampeg_decay", 300.0f);
        e.releaseMs = ms("ampeg_release", 80.0f);
        double s = 0.0;
        e.sustain = realOpcode(region, "ampeg_sustain", s) ? (float) std::clamp(s / 100.0, 0.0, 1.0) : 1.0f;
    }
    envelopes.push_back({ e, zone.loKey, zone.hiKey, zone.loVel, zone.hiVel });
}

void SfzInstrument::finish(Warnings& warnings, ImportResult& result) const
{
    if (envelopes.empty())
        return;
    if (anyEnvelope)
        result.envelope = instrumentEnvelope(envelopes);

    // the format's full velocity curve unless every zone names another amount
    double track = 100.0;
    if (velocityTrack.differs)
        warnings.add("amp_veltrack-differ", "amp_veltrack that differs between regions was ignored.");
    else if (*velocityTrack.value < 0.0 || *velocityTrack.value > 100.0)
        warnings.add("amp_veltrack-range", "amp_veltrack=" + number(*velocityTrack.value) + " is played as 100.");
    else
        track = *velocityTrack.value;
    result.params.push_back({ "velAmp", (float) (track / 100.0) });

    // whole semitones, the same both ways; bend_up decides
    double semitones = 2.0;
    if (bend.differs)
        warnings.add("bend-differ", "Pitch bend ranges that differ between regions were ignored.");
    else
    {
        const auto [up, down] = *bend.value;
        semitones = std::clamp(std::round(up / 100.0), 0.0, 24.0);
        if (std::abs(up - semitones * 100.0) > 0.5 || std::abs(down + semitones * 100.0) > 0.5)
            warnings.add("bend", "bend_up=" + number(up) + " and bend_down=" + number(down) + " are played as a bend of "
                                     + number(semitones) + " semitones either way.");
    }
    result.params.push_back({ "bendRange", (float) semitones });

    finishFilter(warnings, result);
}

void SfzInstrument::finishFilter(Warnings& warnings, ImportResult& result) const
{
    if (filter.differs)
    {
        warnings.add("filter-differ", "Filters that differ between regions were ignored.");
        return;
    }
    const Filter& f = *filter.value;
    if (!f.on)
        return;
    const auto* kind = std::find_if(std::begin(kFilterKinds), std::end(kFilterKinds),
                                    [&](const FilterKind& k) { return f.type == k.name; });
    if (kind == std::end(kFilterKinds))
    {
        warnings.add("fil_type:" + f.type, "fil_type=" + excerpt(f.type) + " is not played; the filter was ignored.");
        return;
    }
    float resonance = 0.0f;
    if (!resonanceFor(f.resonanceDb, kind->fourPole, resonance))
        warnings.add("resonance", "resonance=" + number(f.resonanceDb) + " is beyond what the filter gives; it was limited.");
    result.params.push_back({ "filtType", (float) kind->type });
    result.params.push_back({ "filtCutoff", (float) std::clamp(f.cutoffHz, 20.0, 20000.0) });
    result.params.push_back({ "filtReso", resonance });
}
} // namespace mvx::importer
