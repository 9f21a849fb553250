/*
 * Holds two-bar patterns as hit lists and mixes one into a stereo loop. table() builds four
 * first-generation lists once, then derives a second-generation twin of each by giving its hits a
 * level and renaming their drums. loopDef hands out pointers into that table; drumLoop takes a
 * definition, places each drum by stepFrame, removes the mean and normalises. A level above zero
 * is what marks a second-generation hit, so the first-generation lists must keep it at 0.
 */
#include "factory/DrumLoops.h"
#include "factory/Drums.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cmath>
#include <map>

namespace mvx::factory
{
namespace
{
using Table = std::map<juce::String, LoopDef>;

void add(LoopDef& d, int step, const char* id, double gain, double pan = 0.0)
{
    d.hits.push_back({ step, id, gain, pan, 0.0 });
}

LoopDef loop90()
{
    LoopDef d { 90, 0.56, {} };
    for (int bar = 0; bar < 2; ++bar)
    {
        const int b = 16 * bar;
        add(d, b + 0, "kick-a-hard", 1.0);
        add(d, b + 7, "kick-a-soft", 0.8);
        add(d, b + 10, "kick-a-hard", 0.9);
        if (bar == 1)
            add(d, 29, "kick-a-soft", 0.7);
        add(d, b + 4, "snare-a-hard-1", 0.9, -0.05);
        add(d, b + 12, bar == 0 ? "snare-a-hard-2" : "snare-a-hard-1", 0.9, -0.05);
        add(d, b + 15, "snare-a-soft-1", 0.35, -0.05);
        for (int s = 0; s < 16; s += 2)
        {
            // The open hat on step 30 replaces the closed one that would fall there, rather than
            // sounding on top of it.
            if (bar == 1 && s == 14)
                add(d, 30, "hato-a", 0.5, 0.25);
            else if (s % 4 == 0)
                add(d, b + s, "hatc-a-1", 0.6, 0.25);
            else
                add(d, b + s, "hatc-a-2", 0.42, 0.25);
        }
        add(d, b + 9, "rim-a", 0.25, -0.3);
    }
    return d;
}

LoopDef loop120()
{
    LoopDef d { 120, 0.5, {} };
    for (int bar = 0; bar < 2; ++bar)
    {
        const int b = 16 * bar;
        for (int s : { 0, 4, 8, 12 })
            add(d, b + s, "kick-e", 0.95);
        for (int s : { 4, 12 })
            add(d, b + s, "clap-e", 0.7, 0.05);
        for (int s : { 2, 6, 10, 14 })
            add(d, b + s, "hato-e", 0.45, 0.3);
        for (int s = 1; s < 16; s += 2)
            add(d, b + s, "hatc-e", s % 4 == 3 ? 0.35 : 0.22, 0.35);
        add(d, b + 7, "cowbell-e", 0.25, -0.4);
    }
    add(d, 27, "rim-e", 0.4, -0.25);
    add(d, 31, "zap-e", 0.3, -0.2);
    return d;
}

LoopDef loop140()
{
    LoopDef d { 140, 0.5, {} };
    add(d, 0, "crash-a", 0.5, 0.35);
    for (int bar = 0; bar < 2; ++bar)
    {
        const int b = 16 * bar;
        add(d, b + 0, "kick-a-hard", 1.0);
        add(d, b + 10, "kick-a-hard", 0.9);
        if (bar == 1)
        {
            add(d, 18, "kick-a-soft", 0.8);
            add(d, 27, "kick-a-soft", 0.75);
        }
        add(d, b + 4, "snare-a-hard-1", 0.95, -0.05);
        add(d, b + 12, "snare-a-hard-2", 0.95, -0.05);
        add(d, b + 7, "snare-a-soft-2", 0.4, -0.05);
        if (bar == 1)
            add(d, 30, "snare-a-soft-1", 0.45, -0.05);
        for (int s = 0; s < 16; s += 2)
            add(d, b + s, "ride-a", s % 4 == 0 ? 0.5 : 0.35, 0.3);
        add(d, b + 6, "hatp-a", 0.4, 0.2);
    }
    return d;
}

LoopDef loop174()
{
    LoopDef d { 174, 0.5, {} };
    for (int bar = 0; bar < 2; ++bar)
    {
        const int b = 16 * bar;
        add(d, b + 0, "kick-e", 1.0);
        add(d, b + 10, "kick-e", 0.85);
        if (bar == 1)
            add(d, 22, "kick-a-soft", 0.6);
        add(d, b + 4, "snare-a-hard-1", 1.0);
        add(d, b + 12, "snare-a-hard-2", 1.0);
        if (bar == 1)
            add(d, 25, "snare-a-soft-2", 0.35);
        for (int s = 0; s < 16; s += 2)
            add(d, b + s, "hatc-e", s % 4 == 0 ? 0.3 : 0.45, 0.3);
        for (int s = 1; s < 16; s += 2)
            add(d, b + s, "shaker-a", 0.3, -0.35);
    }
    return d;
}

// Matches first-generation IDs, so it has to run before a hit is renamed: "hatc2-a-2-1" would fall
// through to 0.85, where "hatc-a-1" gives 0.55.
double levelFor(const juce::String& id)
{
    if (id == "kick-a-soft" || id.startsWith("snare-a-soft") || id == "hatc-a-2")
        return 0.5;
    if (id == "hatc-e" || id == "shaker-a" || id == "hatc-a-1")
        return 0.55;
    if (id == "hatp-a")
        return 0.4;
    if (id == "hato-a" || id == "hato-e" || id == "ride-a")
        return 0.6;
    if (id == "crash-a" || id == "cowbell-e")
        return 0.7;
    if (id == "rim-a" || id == "rim-e")
        return 0.8;
    if (id == "zap-e")
        return 0.75;
    return 0.85;
}

juce::String layerOf(double gain, int n)
{
    const double x = std::floor(gain * n - 0.05);
    return juce::String(x < 0 ? 1 : (int) std::min(x, (double) (n - 1)) + 1);
}

// The velocity layer comes from the hit's gain, not from "hard" or "soft" in the old ID:
// "snare-a-hard-1" at 0.9 becomes "snare2-a-4-1", and "snare-a-soft-2" at 0.4 becomes
// "snare2-a-2-2".
juce::String secondGeneration(const juce::String& id, double gain)
{
    const juce::String v = id.endsWithChar('2') ? "2" : "1";
    if (id.startsWith("kick-a"))
        return "kick2-a-" + layerOf(gain, 4);
    if (id.startsWith("snare-a"))
        return "snare2-a-" + layerOf(gain, 4) + "-" + v;
    if (id.startsWith("hatc-a"))
        return "hatc2-a-" + layerOf(gain, 3) + "-" + v;
    if (id == "hato-a")
        return "hato2-a-2";
    if (id == "hatp-a")
        return "hatp2-a";
    if (id == "kick-e")
        return "kick2-e-" + layerOf(gain, 4);
    if (id == "hatc-e")
        return "hatc2-e-" + layerOf(gain, 3);
    if (id == "hato-e")
        return "hato2-e-" + layerOf(gain, 2);
    if (id == "snare-e")
        return "snare2-e-" + layerOf(gain, 3);
    // The remaining drums have no layers and just gain a 2 before the first dash, which the ID
    // must have: "rim-a" becomes "rim2-a".
    const int dash = id.indexOfChar('-');
    return id.substring(0, dash) + "2-" + id.substring(dash + 1);
}

const Table& table()
{
    // Built on the first call, once even if threads race for it, and const from then on, so
    // pointers from loopDef stay valid.
    static const Table loops = [] {
        Table t;
        const std::pair<const char*, LoopDef> first[] = {
            { "loop-90", loop90() }, { "loop-120", loop120() }, { "loop-140", loop140() }, { "loop-174", loop174() }
        };
        for (const auto& [id, def] : first)
            t[id] = def;
        for (const auto& [id, def] : first)
        {
            LoopDef copy = def;
            for (auto& hit : copy.hits)
            {
                hit.level = levelFor(hit.id);
                hit.id = secondGeneration(hit.id, hit.gain);
            }
            const juce::String name(id);
            t["loop2-" + name.fromFirstOccurrenceOf("-", false, false)] = copy;
        }
        return t;
    }();
    return loops;
}

double peakOf(const std::vector<double>& x)
{
    double p = 0.0;
    for (double v : x)
        p = std::max(p, std::abs(v));
    return p;
}
} // namespace

const LoopDef* loopDef(const juce::String& id)
{
    const auto& t = table();
    auto it = t.find(id);
    return it == t.end() ? nullptr : &it->second;
}

int loopFrames(const LoopDef& def) noexcept
{
    // 2880000 is the frames in a minute, so the quotient is one beat: 120 bpm gives 24000 * 8 =
    // 192000.
    return (int) std::round(2880000.0 / def.bpm * 8.0);
}

// An even step sits on the straight grid; an odd one comes 2 * swing sixteenths after the even
// step before it. At 90 bpm with swing 0.56, step 7 starts at (6 + 1.12) * 256000 / 32 = 56960,
// where swing 0.5 would give 56000.
int stepFrame(const LoopDef& def, int step) noexcept
{
    const double total = loopFrames(def);
    const double w = step % 2 != 0 ? 2.0 * def.swing : 0.0;
    return (int) std::round((2.0 * (step / 2) + w) * total * 0.03125);
}

Out drumLoop(const LoopDef& def)
{
    const int n = loopFrames(def);
    Out out;
    out.stereo = true;
    out.rate = 48000.0;
    out.left.assign((size_t) n, 0.0);
    out.right.assign((size_t) n, 0.0);
    if (n <= 0)
        return out;

    std::map<juce::String, std::vector<double>> drums;  // rendered once per ID within this call
    for (const auto& hit : def.hits)
    {
        auto it = drums.find(hit.id);
        if (it == drums.end())
            it = drums.emplace(hit.id, drum(hit.id)).first;
        const auto& x = it->second;
        // The 1e-9 floor avoids a division by zero when the drum is silent or empty. With level 0
        // the drum keeps the peak it was rendered with.
        const double g = hit.level > 0.0 ? hit.level * hit.gain / std::max(peakOf(x), 1e-9) : hit.gain;
        // Constant-power pan, scaled so that the centre is unity: pan 0 gives theta = pi/4 and
        // both gains equal g, while pan -1 gives 1.414 g on the left and 0 on the right.
        const double theta = (hit.pan + 1.0) * M_PI / 4.0;
        const double gl = std::sqrt(2.0) * exact::cos(theta) * g, gr = std::sqrt(2.0) * exact::sin(theta) * g;
        const size_t start = (size_t) stepFrame(def, hit.step);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const size_t f = (start + i) % (size_t) n;
            out.left[f] += gl * x[i];
            out.right[f] += gr * x[i];
        }
    }

    for (auto* ch : { &out.left, &out.right })
    {
        double mean = 0.0;
        for (double v : *ch)
            mean += v;
        mean /= n;
        for (double& v : *ch)
            v -= mean;
    }

    // One factor for both channels keeps the pan positions; a silent mix is left as it is.
    auto scaleBoth = [&](double target) {
        const double p = std::max(peakOf(out.left), peakOf(out.right));
        if (p > 0.0)
            for (auto* ch : { &out.left, &out.right })
                for (double& v : *ch)
                    v *= target / p;
    };
    // The first hit speaks for the whole list, since table() gives a level to all hits of a loop
    // or to none.
    if (! def.hits.empty() && def.hits.front().level > 0.0)
    {
        // Drives the mix into a soft clip: values up to 0.6 pass unchanged and larger ones bend
        // towards 1.0, with no jump in value or slope at 0.6. The 1.6 peak becomes 0.6 + 0.4 *
        // tanh(2.5), about 0.995.
        scaleBoth(1.6);
        for (auto* ch : { &out.left, &out.right })
            for (double& v : *ch)
                if (std::abs(v) > 0.6)
                    v = std::copysign(0.6 + 0.4 * exact::tanh((std::abs(v) - 0.6) / 0.4), v);
    }
    scaleBoth(0.85);
    return out;
}
} // namespace mvx::factory
