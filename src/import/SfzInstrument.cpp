#include "import/SfzInstrument.h"
#include "import/FilterResonance.h"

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

} // namespace

EnvHint SfzInstrument::add(const OpcodeMap& region)
{
    ++zones;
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
        e.valid = true;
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
    return e;
}

void SfzInstrument::finish(Warnings& warnings, ImportResult& result) const
{
    if (zones == 0)
        return;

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
    // the format's resonance is the peak's height in dB: q = 10^(dB / 20)
    if (!resonanceForQ(std::pow(10.0, f.resonanceDb / 20.0), kind->fourPole, resonance))
        warnings.add("resonance", "resonance=" + number(f.resonanceDb) + " is beyond what the filter gives; it was limited.");
    result.params.push_back({ "filtType", (float) kind->type });
    result.params.push_back({ "filtCutoff", (float) std::clamp(f.cutoffHz, 20.0, 20000.0) });
    result.params.push_back({ "filtReso", resonance });
}
} // namespace mvx::importer
