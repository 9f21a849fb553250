#include "import/EnvelopeChoice.h"
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace mvx::importer
{
namespace
{
constexpr double kLn1000 = 6.907755278982137;   // a 60 dB fall
constexpr double kFloorDb = 50.0;               // differences below this far under the loudest point are not heard
constexpr double kSilentDb = -200.0;
constexpr double kTau = 0.02;                   // time weights: dt / (t + kTau)
// A looped zone sounds until its envelope ends it: one that rings on while held where its own sound
// has ended (a kick that never decays) is heard at once, and what it adds there counts this much again.
constexpr double kLoopedRinging = 2.0;
// A zone played to its end whose sound stays within this many dB of its own, on the mean.
constexpr double kOneShotDb = 2.0;
// Playing to its end, or a built envelope, must score at least this much better than what it replaces.
constexpr double kOneShotGain = 0.8;
constexpr double kBuiltGain = 0.9;
constexpr double kBuiltGainDb = 1.0;   // and a built one by this many dB on the mean

// The engine's amplitude envelope (linear attack, hold, exponential decay to the sustain, release
// from the level at the note-off) at t seconds of a note released at `off` (none when negative).
double amplitude(const EnvHint& e, double t, double off)
{
    auto held = [&e](double at) {
        const double a = std::max(0.0, (double) e.attackMs) * 0.001;
        if (at < a)
            return at / a;
        at -= a;
        const double h = std::max(0.0, (double) e.holdMs) * 0.001;
        if (at < h)
            return 1.0;
        at -= h;
        const double s = std::clamp((double) e.sustain, 0.0, 1.0), d = std::max(1e-4, (double) e.decayMs * 0.001);
        return s + (1.0 - s) * std::exp(-kLn1000 * at / d);
    };
    if (off < 0.0 || t < off)
        return held(t);
    const double r = std::max(0.002, (double) e.releaseMs * 0.001);
    return held(off) * std::exp(-kLn1000 * (t - off) / r);
}

double db(double power) { return power > 1e-20 ? 10.0 * std::log10(power) : kSilentDb; }

// The moments a note is looked at: geometric steps over its held part and over its release.
struct Point
{
    double t, off, weight;
};

std::vector<Point> points()
{
    std::vector<Point> out;
    const std::pair<double, double> notes[] = { { 0.15, 0.4 }, { 1.5, 0.6 } };   // hold, weight
    for (const auto& note : notes)
    {
        const double hold = note.first, weight = note.second;
        auto span = [&](double from, double to, int n, double base) {
            const double step = std::pow(to / from, 1.0 / n);
            for (int i = 0; i < n; ++i)
            {
                const double a = from * std::pow(step, i), b = a * step, mid = std::sqrt(a * b);
                out.push_back({ base + mid, hold, weight * std::log((b + kTau) / (a + kTau)) });
            }
        };
        span(0.001, hold, 20, 0.0);
        span(0.002, 4.0, 20, hold);
    }
    return out;
}

double velocityWeight(int v) { return 0.15 + std::exp(-std::pow((v - 96) / 32.0, 2.0)); }

double keyWeight(int k)
{
    if (k < 24)
        return 0.25 + 0.75 * k / 24.0;
    if (k > 96)
        return 0.25 + 0.75 * (127 - k) / 31.0;
    return 1.0;
}

// The sample's power at t seconds of a note on `key`; played to its end, a zone never loops.
double samplePower(const ZoneEnvelope& z, double t, double key, bool oneShot)
{
    const bool playedOut = oneShot && !z.playedOutDb.empty();
    const auto& level = playedOut ? z.playedOutDb : z.levelDb;
    if (level.empty())
        return 1.0;
    const double rate = z.keyTrack ? std::pow(2.0, (key - z.rootKey) / 12.0) : 1.0;
    const auto i = (size_t) (t * rate * 1000.0 / kLevelStepMs);
    if (i >= level.size() && !(z.looped && !oneShot))
        return 0.0;
    // a loop of a few periods, played out, ends well inside its one step
    if (playedOut && z.playedOutMs > 0.0 && t * rate * 1000.0 >= z.playedOutMs)
        return 0.0;
    return std::pow(10.0, level[std::min(i, level.size() - 1)] / 10.0);
}

// One stretch of keys and velocities that the same zones answer.
struct Cell
{
    double weight = 0.0;
    std::vector<size_t> zones;
    std::vector<std::vector<double>> power;   // per zone of the cell, per point: its level without its envelope
    std::vector<std::vector<double>> played;  // the same played to its end, where that differs (else empty)
    std::vector<double> targetDb;             // the zones' own sound, per point, floored
    double floorDb = 0.0;
    std::vector<double> ringingAt;            // per point: what counts again of sound a candidate adds where the own has ended

    const std::vector<double>& powerOf(size_t j, bool oneShot) const { return oneShot && !played[j].empty() ? played[j] : power[j]; }
};

class Scorer
{
public:
    explicit Scorer(const std::vector<ZoneEnvelope>& z) : zones(z), at(points())
    {
        for (const auto& p : at)
            pointWeight.push_back(p.weight);
        std::set<int> keyEdges { 0, 128 }, velEdges { 1, 128 };
        for (int k = 6; k < 128; k += 6)
            keyEdges.insert(k);
        for (const auto& e : zones)
        {
            keyEdges.insert(std::clamp(e.loKey, 0, 127));
            keyEdges.insert(std::clamp(e.hiKey, 0, 127) + 1);
            velEdges.insert(std::clamp(e.loVel, 1, 127));
            velEdges.insert(std::clamp(e.hiVel, 1, 127) + 1);
        }
        const std::vector<int> keys(keyEdges.begin(), keyEdges.end()), vels(velEdges.begin(), velEdges.end());
        for (size_t k = 0; k + 1 < keys.size(); ++k)
            for (size_t v = 0; v + 1 < vels.size(); ++v)
                addCell(keys[k], keys[k + 1], vels[v], vels[v + 1]);
    }

    const std::vector<ZoneEnvelope>& zones;
    const std::vector<Point> at;
    std::vector<double> pointWeight;
    std::vector<Cell> cells;

    // Every zone's share of what is heard, from its own sound.
    std::vector<double> shares() const
    {
        std::vector<double> share(zones.size(), 0.0);
        for (const auto& c : cells)
        {
            std::vector<double> energy(c.zones.size(), 0.0);
            double total = 0.0;
            for (size_t j = 0; j < c.zones.size(); ++j)
            {
                const auto& power = c.powerOf(j, zones[c.zones[j]].ownOneShot);
                for (size_t p = 0; p < at.size(); ++p)
                    energy[j] += at[p].weight * power[p] * own(c.zones[j], p);
                total += energy[j];
            }
            for (size_t j = 0; j < c.zones.size(); ++j)
                share[c.zones[j]] += total > 0.0 ? c.weight * energy[j] / total : c.weight / (double) c.zones.size();
        }
        double sum = 0.0;
        for (double s : share)
            sum += s;
        for (auto& s : share)
            s = sum > 0.0 ? s / sum : 1.0 / (double) share.size();
        return share;
    }

    // How far the sound of envelope e, with the zones that play to their end, lies from their own.
    // Every cell adds to it, so once it passes `bound` the rest is not summed: it is then only
    // known to lie beyond.
    double cost(const EnvHint& e, const std::vector<bool>& oneShot, double bound = HUGE_VAL) const
    {
        if (oneShot != splitFor)
            splitBy(oneShot);
        const Curve curve(e, at);
        double total = 0.0;
        for (size_t c = 0; c < cells.size() && total <= bound; ++c)
            total += cells[c].weight * distance(cells[c], split[c], curve);
        return total;
    }

    double totalCellWeight() const
    {
        double sum = 0.0;
        for (const auto& c : cells)
            sum += c.weight;
        return sum;
    }

    double totalWeight() const
    {
        double sum = 0.0;
        for (const auto& p : at)
            sum += p.weight;
        return sum;
    }

    // The same for zone i alone, played on its root (or the nearest key it has).
    double zoneCost(size_t i, const EnvHint& e, bool oneShot) const
    {
        const auto& z = zones[i];
        Cell c;
        c.zones = { i };
        fill(c, std::clamp(z.rootKey, z.loKey, z.hiKey));
        return distance(c, splitOf(c, std::vector<bool>(zones.size(), oneShot)), Curve(e, at));
    }

private:
    double own(size_t zone, size_t p) const
    {
        const auto& z = zones[zone];
        return std::pow(amplitude(z.envelope, at[p].t, z.ownOneShot ? -1.0 : at[p].off), 2.0);
    }

    void addCell(int key0, int key1, int vel0, int vel1)
    {
        Cell c;
        for (size_t i = 0; i < zones.size(); ++i)
        {
            const auto& z = zones[i];
            if (z.loKey <= key0 && z.hiKey >= key1 - 1 && z.loVel <= vel0 && z.hiVel >= vel1 - 1)
                c.zones.push_back(i);
        }
        if (c.zones.empty())
            return;
        const double key = 0.5 * (key0 + key1 - 1);
        double keys = 0.0, vels = 0.0;
        for (int k = key0; k < key1; ++k)
            keys += keyWeight(k);
        for (int v = vel0; v < vel1; ++v)
            vels += velocityWeight(v);
        fill(c, key);
        c.weight = keys * vels;
        cells.push_back(std::move(c));
    }

    void fill(Cell& c, double key) const
    {
        c.power.assign(c.zones.size(), std::vector<double>(at.size(), 0.0));
        c.played.assign(c.zones.size(), {});
        for (size_t j = 0; j < c.zones.size(); ++j)
        {
            const auto& z = zones[c.zones[j]];
            const double gain = std::pow(10.0, z.gainDb / 10.0);
            for (size_t p = 0; p < at.size(); ++p)
                c.power[j][p] = gain * samplePower(z, at[p].t, key, false);
            if (z.looped)
                for (size_t p = 0; p < at.size(); ++p)
                    c.played[j].push_back(gain * samplePower(z, at[p].t, key, true));
        }
        c.targetDb.assign(at.size(), 0.0);
        double peak = kSilentDb;
        for (size_t p = 0; p < at.size(); ++p)
        {
            double sum = 0.0;
            for (size_t j = 0; j < c.zones.size(); ++j)
                sum += c.powerOf(j, zones[c.zones[j]].ownOneShot)[p] * own(c.zones[j], p);
            c.targetDb[p] = db(sum);
            peak = std::max(peak, c.targetDb[p]);
        }
        c.floorDb = peak - kFloorDb;
        double ringing = 0.0;
        for (size_t i : c.zones)
            if (zones[i].looped)
                ringing = kLoopedRinging;
        for (auto& t : c.targetDb)
            t = std::max(t, c.floorDb);
        // sound where the zones' own has ended while the key is still held
        c.ringingAt.assign(at.size(), 0.0);
        for (size_t p = 0; p < at.size(); ++p)
            if (at[p].t < at[p].off && c.targetDb[p] <= c.floorDb)
                c.ringingAt[p] = ringing;
    }

    // The sound of a cell's zones, split by how they end: stopped at the release, or played out.
    struct Split
    {
        std::vector<double> gate, held;       // power per point
        std::vector<double> gateDb, heldDb;
        bool onlyGate = true, onlyHeld = true;
    };

    mutable std::vector<bool> splitFor;
    mutable std::vector<Split> split;

    Split splitOf(const Cell& c, const std::vector<bool>& oneShot) const
    {
        Split s;
        s.gate.assign(at.size(), 0.0);
        s.held.assign(at.size(), 0.0);
        for (size_t j = 0; j < c.zones.size(); ++j)
        {
            const bool held = oneShot[c.zones[j]];
            auto& into = held ? s.held : s.gate;
            (held ? s.onlyGate : s.onlyHeld) = false;
            const auto& power = c.powerOf(j, held);
            for (size_t p = 0; p < at.size(); ++p)
                into[p] += power[p];
        }
        for (size_t p = 0; p < at.size(); ++p)
        {
            s.gateDb.push_back(db(s.gate[p]));
            s.heldDb.push_back(db(s.held[p]));
        }
        return s;
    }

    void splitBy(const std::vector<bool>& oneShot) const
    {
        split.clear();
        for (const auto& c : cells)
            split.push_back(splitOf(c, oneShot));
        splitFor = oneShot;
    }

    // A candidate's amplitude at every point, stopped at the release and played out, in power and dB.
    struct Curve
    {
        std::vector<double> gate, held, gateDb, heldDb;

        Curve(const EnvHint& e, const std::vector<Point>& at)
        {
            for (const auto& p : at)
            {
                gate.push_back(std::pow(amplitude(e, p.t, p.off), 2.0));
                held.push_back(std::pow(amplitude(e, p.t, -1.0), 2.0));
                gateDb.push_back(db(gate.back()));
                heldDb.push_back(db(held.back()));
            }
        }
    };

    // The sum that every candidate's cost runs through, one loop a case so that it vectorises.
    double distance(const Cell& c, const Split& s, const Curve& e) const
    {
        double d = 0.0;
        const size_t n = at.size();
        const double* w = pointWeight.data();
        const double* target = c.targetDb.data();
        const double* ringing = c.ringingAt.data();
        auto add = [&](size_t p, double sound) {
            const double diff = std::max(sound, c.floorDb) - target[p];
            d += w[p] * (std::abs(diff) + (diff > 0.0 ? ringing[p] * diff : 0.0));
        };
        if (s.onlyGate)
            for (size_t p = 0; p < n; ++p)
                add(p, s.gateDb[p] + e.gateDb[p]);
        else if (s.onlyHeld)
            for (size_t p = 0; p < n; ++p)
                add(p, s.heldDb[p] + e.heldDb[p]);
        else
            for (size_t p = 0; p < n; ++p)
                add(p, db(s.gate[p] * e.gate[p] + s.held[p] * e.held[p]));
        return d;
    }
};

// Nearly equal envelopes count as one: each part rounded to 0.1 ms, the sustain to 0.001.
bool sameEnvelope(const EnvHint& a, const EnvHint& b)
{
    auto q = [](double v) { return (int64_t) (v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); };
    auto key = [&](const EnvHint& e) {
        return std::make_tuple(q(e.attackMs * 10.0), q(e.holdMs * 10.0), q(e.decayMs * 10.0), q(e.sustain * 1000.0), q(e.releaseMs * 10.0));
    };
    return key(a) == key(b);
}

// Values to try for one part of a built envelope: the zones' own, and steps from lo to hi.
std::vector<float> steps(std::vector<float> own, float lo, float hi, float ratio, bool withZero)
{
    std::vector<float> out = own;
    for (float v = std::max(lo, 1.0f); v < hi; v *= ratio)
        out.push_back(v);
    if (withZero)
        out.push_back(0.0f);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Starting from `start`, the envelope built from parts of the zones' own (and steps between them)
// that scores best, one part at a time.
EnvHint build(const Scorer& scorer, const std::vector<EnvHint>& candidates, EnvHint start, const std::vector<bool>& oneShot, double& cost)
{
    std::vector<float> attacks, holds, decays, sustains, releases;
    float longest = 1.0f;
    for (const auto& e : candidates)
    {
        attacks.push_back(e.attackMs);
        holds.push_back(e.holdMs);
        decays.push_back(e.decayMs);
        sustains.push_back(e.sustain);
        releases.push_back(e.releaseMs);
        longest = std::max({ longest, e.decayMs, e.releaseMs });
    }
    // decays and releases from the shortest the zones have to twice the longest time they have
    const float shortest = std::min(*std::min_element(decays.begin(), decays.end()), *std::min_element(releases.begin(), releases.end()));
    const float longestAttack = *std::max_element(attacks.begin(), attacks.end()), longestHold = *std::max_element(holds.begin(), holds.end());
    std::vector<float> sustainSteps = sustains;
    for (int dB = 0; dB >= -60; dB -= 3)
        sustainSteps.push_back((float) std::pow(10.0, dB / 20.0));
    sustainSteps.push_back(0.0f);
    std::vector<std::pair<float EnvHint::*, std::vector<float>>> parts = {
        { &EnvHint::sustain, sustainSteps },
        { &EnvHint::decayMs, steps(decays, shortest, 2.0f * longest, 1.25f, false) },
        { &EnvHint::releaseMs, steps(releases, shortest, 2.0f * longest, 1.25f, false) },
        { &EnvHint::attackMs, steps(attacks, 1.0f, longestAttack, 1.5f, true) },
        { &EnvHint::holdMs, steps(holds, 1.0f, longestHold, 1.5f, true) },
    };
    for (int sweep = 0; sweep < 4; ++sweep)
    {
        bool changed = false;
        for (const auto& [part, values] : parts)
            for (float v : values)
            {
                EnvHint e = start;
                e.*part = v;
                const double c = scorer.cost(e, oneShot, cost * (1.0 - 1e-9));
                if (c < cost * (1.0 - 1e-9))
                {
                    cost = c;
                    start = e;
                    changed = true;
                }
            }
        if (!changed)
            break;
    }
    return start;
}
// The zones' own envelope that scores best (ties go to the one more of the sound has, then to the
// first seen), or one built from their parts where that is plainly better.
EnvHint pick(const Scorer& scorer, const std::vector<EnvHint>& candidates, const std::vector<double>& carried, const std::vector<bool>& oneShot)
{
    double best = 0.0;
    size_t chosen = 0;
    for (size_t c = 0; c < candidates.size(); ++c)
    {
        const double tolerance = 1e-9 * std::max(1.0, best);
        const double cost = scorer.cost(candidates[c], oneShot, c == 0 ? HUGE_VAL : best + tolerance);
        const bool tie = c > 0 && std::abs(cost - best) <= tolerance;
        if (c == 0 || (tie ? carried[c] > carried[chosen] : cost < best))
        {
            best = cost;
            chosen = c;
        }
    }
    double built = best;
    const EnvHint b = build(scorer, candidates, candidates[chosen], oneShot, built);
    const bool plainlyBetter = built < kBuiltGain * best && best - built >= kBuiltGainDb * scorer.totalWeight() * scorer.totalCellWeight();
    return plainlyBetter ? b : candidates[chosen];
}
} // namespace

std::vector<float> sampleLevels(const SampleBuffer& buffer, const Zone& zone)
{
    std::vector<float> out;
    const int64_t frames = buffer.numFrames;
    if (frames < 1 || (int64_t) buffer.left.size() < frames || buffer.sampleRate <= 0.0)
        return out;
    const bool stereo = buffer.numChannels == 2 && (int64_t) buffer.right.size() >= frames;
    const bool looped = zone.loopMode != (int32_t) LoopMode::off && zone.loopEnd > zone.loopStart;
    const int64_t start = std::clamp<int64_t>(zone.start, 0, frames - 1);
    int64_t end = zone.end > 0 ? std::min<int64_t>(zone.end, frames) : frames;
    if (looped)
        end = std::min<int64_t>(end, zone.loopEnd);
    end = std::min<int64_t>(end, start + (int64_t) (30.0 * buffer.sampleRate));
    const auto step = std::max<int64_t>(1, (int64_t) std::lround(kLevelStepMs * 0.001 * buffer.sampleRate));
    // a level from at most 64 frames spread over the stretch: the curve of a long sample at a high
    // rate costs no more than that of a short one
    auto level = [&](int64_t from, int64_t to) {
        const int64_t n = std::max<int64_t>(1, to - from), stride = std::max<int64_t>(1, n / 64);
        double sum = 0.0;
        int64_t count = 0;
        for (int64_t i = from; i < to; i += stride, ++count)
        {
            const double l = buffer.left[(size_t) i], r = stereo ? buffer.right[(size_t) i] : l;
            sum += 0.5 * (l * l + r * r);
        }
        return (float) std::max(-120.0, db(sum / (double) std::max<int64_t>(1, count)));
    };
    for (int64_t at = start; at < end; at += step)
        out.push_back(level(at, std::min(end, at + step)));
    if (looped)
        out.push_back(level(std::clamp<int64_t>(zone.loopStart, 0, frames), std::clamp<int64_t>(zone.loopEnd, 0, frames)));
    return out;
}

void ZoneEnvelopes::add(const Zone& z, const EnvHint& own, int sample, const SampleBuffer* data)
{
    ZoneEnvelope e;
    e.envelope = own;
    e.loKey = z.loKey;
    e.hiKey = z.hiKey;
    e.loVel = z.loVel;
    e.hiVel = z.hiVel;
    e.rootKey = z.rootKey;
    e.keyTrack = z.keyTrack;
    e.gainDb = z.gain;
    e.looped = z.loopMode != (int32_t) LoopMode::off;
    e.ownOneShot = z.trigger == (int32_t) TriggerMode::oneShot;
    if (data != nullptr)
    {
        auto levelOf = [&](const Zone& region) -> const std::vector<float>& {
            const auto key = std::make_tuple(sample, region.start, region.end, region.loopMode, region.loopStart, region.loopEnd);
            auto found = levels.find(key);
            if (found == levels.end())
                found = levels.emplace(key, sampleLevels(*data, region)).first;
            return found->second;
        };
        e.levelDb = levelOf(z);
        if (e.looped)
        {
            Zone played = z;
            played.loopMode = (int32_t) LoopMode::off;
            played.loopStart = played.loopEnd = 0;
            e.playedOutDb = levelOf(played);
            const int64_t frames = data->numFrames, start = std::clamp<int64_t>(z.start, 0, std::max<int64_t>(0, frames - 1));
            const int64_t end = z.end > 0 ? std::min<int64_t>(z.end, frames) : frames;
            if (data->sampleRate > 0.0)
                e.playedOutMs = (double) std::max<int64_t>(0, end - start) * 1000.0 / data->sampleRate;
        }
    }
    list.push_back(std::move(e));
}

EnvelopeChoice chooseEnvelope(const std::vector<ZoneEnvelope>& zones)
{
    EnvelopeChoice out;
    if (zones.empty())
        return out;
    out.oneShot.resize(zones.size());
    for (size_t i = 0; i < zones.size(); ++i)
        out.oneShot[i] = zones[i].ownOneShot;
    const Scorer scorer(zones);
    out.weight = scorer.shares();

    std::vector<EnvHint> candidates;
    std::vector<double> carried;   // the weight of the zones whose own each candidate is
    for (size_t i = 0; i < zones.size(); ++i)
    {
        size_t c = 0;
        while (c < candidates.size() && !sameEnvelope(candidates[c], zones[i].envelope))
            ++c;
        if (c == candidates.size())
        {
            candidates.push_back(zones[i].envelope);
            carried.push_back(0.0);
        }
        carried[c] += out.weight[i];
    }
    out.envelope = candidates.front();
    if (candidates.size() == 1)
        return out;

    // An unlooped zone may play to its end where that keeps its own sound (its release outlasts its
    // sample) and, under the instrument's envelope, is plainly nearer its own than stopping at the
    // release: its tail is then its own. What already agrees stays as it is.
    std::vector<bool> keepsOwn(zones.size(), false);
    for (size_t i = 0; i < zones.size(); ++i)
        keepsOwn[i] = zones[i].mayPlayOneShot && !zones[i].ownOneShot
                      && scorer.zoneCost(i, zones[i].envelope, true) <= kOneShotDb * scorer.totalWeight();
    for (size_t i = 0; i < zones.size(); ++i)
        out.oneShot[i] = zones[i].ownOneShot || keepsOwn[i];
    out.envelope = pick(scorer, candidates, carried, out.oneShot);
    bool changed = false;
    for (size_t i = 0; i < zones.size(); ++i)
        if (keepsOwn[i] && scorer.zoneCost(i, out.envelope, true) >= kOneShotGain * scorer.zoneCost(i, out.envelope, false))
        {
            out.oneShot[i] = false;
            changed = true;
        }
    if (changed)
        out.envelope = pick(scorer, candidates, carried, out.oneShot);
    out.envelope.valid = true;
    return out;
}

int agreedZone(const std::vector<double>& weight, const std::function<bool(size_t, size_t)>& agree, double share)
{
    double total = 0.0;
    for (double w : weight)
        total += w;
    for (size_t i = 0; i < weight.size(); ++i)
    {
        double with = 0.0;
        for (size_t j = 0; j < weight.size(); ++j)
            if (j == i || agree(i, j))
                with += weight[j];
        if (with >= share * total)
            return (int) i;
    }
    return -1;
}
} // namespace mvx::importer
