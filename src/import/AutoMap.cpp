/*
 * Turns analysed samples into playable zones: a lone sample is mapped by its kind, while a set
 * becomes either a multisample or a drum map. For a set, names are parsed and joined with the
 * measured pitches into items, and plain numbers are then reread as keys or takes. If more than
 * half the items have a key or a pitch, roots, velocity layers, round robins and key ranges are
 * worked out in that order, each step relying on the item fields the previous one filled.
 * Otherwise samples go one per key from 36 upwards. Items point back to their input by index, so
 * both vectors must keep their order.
 */
#include "import/AutoMap.h"
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace mvx::importer
{
namespace
{
using detail::Item;

// Halves move away from zero on both sides (2.5 gives 3, -2.5 gives -3), so shifts up and down are
// treated alike.
int roundHalfAway(double v) { return (int) (v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }

// Start and end of a zone from the report's audible range.
void applyTrim(Zone& z, const MapInput& in)
{
    // A negative frame count is treated as an empty sample, which keeps the clamp below valid and
    // leaves start and end at 0.
    const int n = std::max(in.numFrames, 0);
    const int s = juce::jlimit(0, n, in.report.trim.start);
    const int e = std::min(in.report.trim.end, n);
    // A start at or past the last frame would leave nothing to play, so it falls back to 0.
    z.start = s < n ? s : 0;
    // An end of 0 stands for the end of the sample, and an empty or reversed range also lands
    // there. With 1000 frames, a trim of 100 to 1000 gives start 100 and end 0, while 100 to 900
    // keeps 900.
    z.end = (in.report.trim.end > s && e > z.start) ? e : 0;
    if (z.end == n)
        z.end = 0;
}

// A forward loop from the report's loop, when it is good and the sample is long enough.
bool applySustainLoop(Zone& z, const MapInput& in)
{
    // Needs applyTrim to have run on the same zone first, because the checks and the crossfade
    // limit use its start and end. When it returns false the zone is untouched.
    const auto& loop = in.report.loop;
    const int n = std::max(in.numFrames, 0);
    // Rate is tested before the division, and a sample of exactly one second is still too short.
    // The loop must lie wholly between the trimmed start and the last frame.
    if (!loop.found || loop.quality < 0.8f || !(in.sampleRate > 0.0) || (double) n / in.sampleRate <= 1.0
        || loop.start < z.start || loop.end <= loop.start || loop.end > n)
        return false;
    z.loopMode = (int32_t) LoopMode::forward;
    z.loopStart = loop.start;
    z.loopEnd = loop.end;
    // A trim that stops inside the loop would cut it off, so the end moves out to the loop end,
    // again written as 0 when that is the last frame.
    if (z.end != 0 && z.end < loop.end)
        z.end = loop.end == n ? 0 : loop.end;
    // The crossfade may not reach back before the zone's start nor exceed half the loop. A loop
    // from 300 to 500 in a zone starting at 250 allows at most 50 frames.
    const int xfade = std::min({ loop.crossfade, loop.start - z.start, (loop.end - loop.start) / 2 });
    z.loopXfade = xfade < 1 ? 0 : xfade;
    return true;
}

MapResult mapSingle(const MapInput& in)
{
    MapResult r;
    ZoneSpec spec;
    Zone& z = spec.zone;
    const auto kind = in.report.kind;
    if (kind == (int) analysis::SampleKind::oneShot)
    {
        r.kind = (int) MapKind::single;
        z.trigger = (int32_t) TriggerMode::oneShot;
        applyTrim(z, in);
        r.message = "Mapped 1 one-shot across the whole keyboard, root C3.";
    }
    else if (kind == (int) analysis::SampleKind::note)
    {
        r.kind = (int) MapKind::single;
        const auto nd = detail::parseNameDetail(in.name);
        const auto& pitch = in.report.pitch;
        int root = 60;
        double tune = 0.0;
        if (pitch.found)
        {
            // The measured pitch is the starting point, and the tune is the opposite of its
            // deviation: 20 cents sharp gives -20.
            root = pitch.rootKey;
            tune = -pitch.cents;
            if (nd.hasKey)
            {
                // The name's key wins when it agrees with the pitch to within a semitone, give or
                // take up to two octaves. With a measured 60.2, a name saying 48 gives D 12.2 and
                // O 12, so root 60 and tune -20. A name saying 61 gives O 0, so root 61 and tune
                // +80. Any other disagreement leaves the measured root.
                const double P = pitch.rootKey + pitch.cents / 100.0;
                const double D = P - nd.key;
                const int O = 12 * roundHalfAway(D / 12.0);
                if (std::abs(D - O) <= 1.0 && std::abs(O) <= 24)
                {
                    root = juce::jlimit(0, 127, nd.key + O);
                    tune = -100.0 * (P - root);
                }
            }
        }
        else if (nd.hasKey)
            root = juce::jlimit(0, 127, nd.key);
        z.rootKey = root;
        z.tune = (float) juce::jlimit(-1200.0, 1200.0, tune);
        applyTrim(z, in);
        const bool looped = applySustainLoop(z, in);
        r.message = "Mapped 1 sample across the whole keyboard, root " + detail::keyName(root);
        const int c = roundHalfAway(z.tune);
        if (c != 0)
            r.message << " " << (c > 0 ? "+" : "") << c << " cents";
        r.message << (looped ? ", with a sustain loop." : ".");
    }
    else if (kind == (int) analysis::SampleKind::loop)
    {
        r.kind = (int) MapKind::slices;
        z.trigger = (int32_t) TriggerMode::oneShot;
        // Slices must rise strictly and lie inside the sample, so onsets 0, 500, 400, 900 give 0,
        // 500, 900. The limit is at least 1 so that position 0 remains valid for an empty sample.
        // No trim is applied here, as the slice positions count from the sample's first frame.
        const int limit = std::max(in.numFrames, 1);
        for (int onset : in.report.onsets)
            if (onset >= 0 && onset < limit && (r.slices.empty() || onset > r.slices.back()))
                r.slices.push_back(onset);
        if (r.slices.empty())
            r.slices.push_back(0);
        char text[160];
        if (in.report.tempo.found && in.report.tempo.bpm > 0.0)
        {
            r.bpm = in.report.tempo.bpm;
            z.bpm = in.report.tempo.bpm;
            std::snprintf(text, sizeof(text), "Sliced the loop into %d slices at %.1f BPM.", (int) r.slices.size(), r.bpm);
        }
        else
            std::snprintf(text, sizeof(text), "Sliced the sample into %d slices.", (int) r.slices.size());
        r.message = text;
    }
    else
    {
        r.kind = (int) MapKind::single;
        applyTrim(z, in);
        r.message = "Mapped 1 texture across the whole keyboard, root C3.";
    }
    spec.sample = 0;
    r.zones.push_back(std::move(spec));
    return r;
}

// Plain numbers become keys when a group of names counts up in notes rather than takes.
void numbersAsKeys(const std::vector<MapInput>& inputs, std::vector<Item>& items)
{
    // The groups hold pointers into items, so that vector must not grow or be reordered while this
    // runs.
    std::map<juce::String, std::vector<Item*>> groups;
    std::vector<juce::String> order;
    for (auto& it : items)
        if (it.detail.hasNumber && !it.detail.keyFromNote)
        {
            auto [pos, isNew] = groups.try_emplace(it.detail.pattern);
            if (isNew)
                order.push_back(it.detail.pattern);
            pos->second.push_back(&it);
        }
    for (const auto& pattern : order)
    {
        auto& g = groups[pattern];
        std::vector<int> numbers;
        for (auto* it : g)
            numbers.push_back(it->detail.number);
        std::sort(numbers.begin(), numbers.end());
        // Repeated numbers suggest several samples of one thing rather than separate keys. They
        // need their own test because 1, 1, 2 also fails the run test below.
        const bool duplicates = std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end();
        // Counting up without gaps from 1 or lower looks like take numbers: 1, 2, 3 is a run,
        // whereas 36, 37, 38 and 1, 3, 5 are not.
        bool run = numbers.front() <= 1;
        for (size_t i = 1; i < numbers.size() && run; ++i)
            run = numbers[i] == numbers[i - 1] + 1;
        int l = 0, a = 0;
        for (auto* it : g)
        {
            const auto& pitch = inputs[(size_t) it->index].report.pitch;
            if (!pitch.found)
                continue;
            ++l;
            // Octaves are ignored and one semitone of error is allowed, so a root of 59 agrees
            // with the number 48: the difference 11 is 1 away from 12.
            const int d = pitch.rootKey - it->detail.number;
            if (std::abs(d - 12 * roundHalfAway(d / 12.0)) <= 1)
                ++a;
        }
        // Pitches can only veto: it takes at least two measured ones with fewer than half
        // agreeing. A group without pitches is judged by its numbers alone. Groups of one or two
        // names are too small to judge and keep whatever the name parser decided.
        if (g.size() >= 3 && !duplicates && !run && !(l >= 2 && 2 * a < l))
        {
            for (auto* it : g)
            {
                it->detail.hasKey = true;
                it->detail.key = it->detail.number;
            }
        }
        else if (g.size() >= 3)
        {
            // Keys the parser had taken from these numbers are withdrawn, so the samples count as
            // unnamed when autoMap chooses the kind of map.
            for (auto* it : g)
                if (it->detail.keyFromNumber)
                    it->detail.hasKey = it->detail.keyFromNumber = false;
        }
    }
}

MapResult drumMap(const std::vector<MapInput>& inputs, const std::vector<Item>& items)
{
    MapResult r;
    r.kind = (int) MapKind::drumMap;
    const int n = (int) inputs.size();
    // Keys 36 to 127 give room for 92 samples, and later inputs get no zone.
    const int m = std::min(n, 92);
    bool anyHat = false;
    for (int i = 0; i < m; ++i)
    {
        ZoneSpec spec;
        spec.sample = i;
        Zone& z = spec.zone;
        z.loKey = z.hiKey = z.rootKey = 36 + i;
        z.trigger = (int32_t) TriggerMode::oneShot;
        z.keyTrack = false;
        applyTrim(z, inputs[(size_t) i]);
        const juce::String& rest = items[(size_t) i].detail.rest;
        if (rest.contains("hat") || rest.startsWith("hh") || rest.contains(" hh"))
        {
            z.chokeGroup = 1;
            anyHat = true;
        }
        r.zones.push_back(std::move(spec));
    }
    r.message << "Mapped " << m << " samples as a drum map, " << detail::keyName(36) << " to " << detail::keyName(m + 35)
              << (anyHat ? ", hi-hats share a choke group." : ".");
    if (n > m)
        r.message << " " << (n - m) << " samples did not fit on the keyboard.";
    return r;
}
} // namespace

juce::String plural(int n, const char* one, const char* many) { return juce::String(n) + " " + (n == 1 ? one : many); }

MapResult autoMap(const std::vector<MapInput>& inputs)
{
    if (inputs.empty())
    {
        MapResult r;
        r.message = "No samples to map.";
        return r;
    }
    if (inputs.size() == 1)
        return mapSingle(inputs[0]);

    std::vector<Item> items(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        auto& it = items[i];
        const auto& rep = inputs[i].report;
        it.index = (int) i;
        it.detail = detail::parseNameDetail(inputs[i].name);
        // A one-shot needs a confidence of 0.8 before its pitch counts, since drum hits often
        // yield a doubtful one; other kinds need only a finite, positive frequency.
        it.pitched = rep.pitch.found && rep.pitch.frequency > 0.0 && std::isfinite(rep.pitch.frequency)
                     && (rep.kind != (int) analysis::SampleKind::oneShot || rep.pitch.confidence >= 0.8f);
        it.pitchKey = it.pitched ? rep.pitch.rootKey + rep.pitch.cents / 100.0 : 0.0;
    }
    // Must come before the count below, because it can both grant and withdraw keys.
    numbersAsKeys(inputs, items);

    int k = 0;
    for (const auto& it : items)
        if (it.detail.hasKey || it.pitched)
            ++k;
    const int n = (int) inputs.size();
    // A strict majority is required: of four samples, two with a key or pitch still make a drum
    // map, three a multisample.
    if (2 * k > n)
    {
        auto r = detail::mapMulti(inputs, items);
        if (!r.zones.empty())
            return r;
    }
    return drumMap(inputs, items);
}

namespace detail
{
MapResult mapMulti(const std::vector<MapInput>& inputs, std::vector<Item>& items)
{
    MapResult r;
    r.kind = (int) MapKind::multisample;

    // 1. One octave shift for every named key, by vote.
    std::map<int, int> votes;
    for (const auto& it : items)
        if (it.detail.hasKey && it.pitched)
        {
            // A sample named 48 that sounds at 60.1 votes for +12. Differences more than a
            // semitone from a whole octave, or beyond two octaves, cast no vote.
            const double d = it.pitchKey - it.detail.key;
            const int o = 12 * roundHalfAway(d / 12.0);
            if (std::abs(d - o) <= 1.0 && std::abs(o) <= 24)
                ++votes[o];
        }
    // No shift is the default, and another needs strictly more votes to replace it. Between equal
    // nonzero shifts the lowest wins, as the map is walked in ascending order.
    int shift = 0, best = votes.count(0) ? votes[0] : 0;
    for (const auto& [o, count] : votes)
        if (count > best)
        {
            shift = o;
            best = count;
        }

    // 2. Roots and tunes; the rest is left out.
    std::vector<Item*> kept;
    int leftOut = 0;
    for (auto& it : items)
    {
        // A named key takes precedence over the measured pitch, even if the two disagree after the
        // shift.
        if (it.detail.hasKey)
            it.root = juce::jlimit(0, 127, it.detail.key + shift);
        else if (it.pitched)
            it.root = juce::jlimit(0, 127, roundHalfAway(it.pitchKey));
        else
        {
            ++leftOut;
            continue;
        }
        // Tuning applies only within a semitone of the root: 60.3 on root 60 gives -30 cents. A
        // larger gap is taken as a conflict with the name and is not tuned away.
        if (it.pitched && std::abs(it.pitchKey - it.root) <= 1.0)
            it.tune = (float) (-100.0 * (it.pitchKey - it.root));
        kept.push_back(&it);
    }
    if (kept.empty())
        return r;

    // 3. Velocity layers.
    int layers = 1;
    std::vector<int> lo { 1 }, hi { 127 };
    auto evenSplit = [&](int count) {
        lo.assign((size_t) count, 0);
        hi.assign((size_t) count, 0);
        for (int l = 0; l < count; ++l)
        {
            // Integer division makes the layers meet without gap or overlap: three layers give 1
            // to 42, 43 to 84 and 85 to 127.
            lo[(size_t) l] = 127 * l / count + 1;
            hi[(size_t) l] = 127 * (l + 1) / count;
        }
    };
    const bool anyMarker = std::any_of(kept.begin(), kept.end(), [](Item* it) { return it->detail.hasVelocity; });
    if (anyMarker)
    {
        // The two marker scales cannot be compared, so one MIDI value anywhere makes only MIDI
        // values count. Samples without a usable marker join the top layer.
        const bool midi = std::any_of(kept.begin(), kept.end(), [](Item* it) { return it->detail.hasVelocity && it->detail.velocityIsMidi; });
        std::set<float> values;
        for (auto* it : kept)
            if (it->detail.hasVelocity && it->detail.velocityIsMidi == midi)
                values.insert(it->detail.velocity);
        const std::vector<float> sorted(values.begin(), values.end());
        layers = (int) sorted.size();
        for (auto* it : kept)
        {
            if (it->detail.hasVelocity && it->detail.velocityIsMidi == midi)
                it->layer = (int) (std::lower_bound(sorted.begin(), sorted.end(), it->detail.velocity) - sorted.begin());
            else
                it->layer = layers - 1;
        }
        if (midi)
        {
            lo.assign((size_t) layers, 1);
            hi.assign((size_t) layers, 127);
            // Each marker is the top of its layer and the last one is stretched to 127: values 40,
            // 80, 120 give 1 to 40, 41 to 80 and 81 to 127.
            for (int l = 0; l < layers; ++l)
                hi[(size_t) l] = l == layers - 1 ? 127 : juce::jlimit(1, 127, roundHalfAway(sorted[(size_t) l]));
            // The cap keeps a range from reversing when two markers round or clamp to the same
            // velocity.
            for (int l = 1; l < layers; ++l)
                lo[(size_t) l] = std::min(hi[(size_t) l - 1] + 1, hi[(size_t) l]);
        }
        else
            evenSplit(layers);
    }
    else
    {
        std::map<int, std::vector<Item*>> byRoot;
        for (auto* it : kept)
            byRoot[it->root].push_back(it);
        // Without markers, loudness makes layers only if every root has the same number of
        // samples, at least two, none of them marked as a round robin. The kept list is not empty
        // here, so a first group exists.
        const size_t members = byRoot.begin()->second.size();
        bool loudness = members >= 2;
        for (auto& [root, group] : byRoot)
        {
            if (!loudness)
                break;
            if (group.size() != members)
                loudness = false;
            float mn = 1e30f, mx = -1e30f;
            for (auto* it : group)
            {
                if (it->detail.hasRoundRobin)
                    loudness = false;
                const float l = inputs[(size_t) it->index].report.loudness;
                mn = std::min(mn, l);
                mx = std::max(mx, l);
            }
            // The spread from quietest to loudest must average 3 per step, so three samples on a
            // root need at least 6. Closer levels are treated as repeats of one note and become
            // round robins.
            if (mx - mn < 3.0f * (float) (members - 1))
                loudness = false;
        }
        if (loudness)
        {
            layers = (int) members;
            for (auto& [root, group] : byRoot)
            {
                std::stable_sort(group.begin(), group.end(), [&](Item* a, Item* b) {
                    return inputs[(size_t) a->index].report.loudness < inputs[(size_t) b->index].report.loudness;
                });
                for (size_t i = 0; i < group.size(); ++i)
                    group[i]->layer = (int) i;
            }
            evenSplit(layers);
        }
    }

    // 4. Round robins per (root, layer).
    std::map<std::pair<int, int>, std::vector<Item*>> groups;
    for (auto* it : kept)
        groups[{ it->root, it->layer }].push_back(it);
    size_t maxRR = 0;
    for (auto& [key, g] : groups)
    {
        std::stable_sort(g.begin(), g.end(), [](Item* a, Item* b) {
            // Unnumbered samples sort as 1000, behind the usual numbered ones, and the stable sort
            // keeps their input order.
            const int ra = a->detail.hasRoundRobin ? a->detail.roundRobin : 1000;
            const int rb = b->detail.hasRoundRobin ? b->detail.roundRobin : 1000;
            return ra < rb;
        });
        for (size_t i = 0; i < g.size(); ++i)
            g[i]->rrPos = (int) i;
        maxRR = std::max(maxRR, g.size());
    }
    int rr = 1;
    if (maxRR >= 2)
        for (int l = (int) maxRR; l >= 2; --l)
        {
            // Finds the largest round robin count whose zones fit the limit. With 200 groups of
            // three and a limit of 512, three would need 600 zones and two need 400, so rr becomes
            // 2. If even two do not fit, rr stays 1.
            size_t sum = 0;
            for (auto& [key, g] : groups)
                sum += std::min(g.size(), (size_t) l);
            if (sum <= (size_t) kMaxZones)
            {
                rr = l;
                break;
            }
        }

    // 5 and 6. Key ranges per layer, then the zones.
    for (int layer = 0; layer < layers; ++layer)
    {
        // The map is ordered by root first, so the roots of a layer come out ascending and without
        // duplicates, as the midpoints below require.
        std::vector<int> roots;
        for (auto& [key, g] : groups)
            if (key.second == layer)
                roots.push_back(key.first);
        for (size_t i = 0; i < roots.size(); ++i)
        {
            const int root = roots[i];
            // Neighbours meet at the midpoint and the outer roots reach the ends of the keyboard.
            // For roots 48, 60 and 72, the middle one covers 55 to 66. Each layer does this with
            // its own roots, so a root missing from one layer is covered there by its neighbours.
            const int loKey = i == 0 ? 0 : (root + roots[i - 1]) / 2 + 1;
            const int hiKey = i + 1 == roots.size() ? 127 : (root + roots[i + 1]) / 2;
            const auto& g = groups[{ root, layer }];
            const int count = std::min((int) g.size(), rr);
            for (int m = 0; m < count && (int) r.zones.size() < kMaxZones; ++m)
            {
                const Item& it = *g[(size_t) m];
                ZoneSpec spec;
                spec.sample = it.index;
                Zone& z = spec.zone;
                z.loKey = loKey;
                z.hiKey = hiKey;
                z.rootKey = it.root;
                z.loVel = lo[(size_t) layer];
                z.hiVel = hi[(size_t) layer];
                z.tune = juce::jlimit(-1200.0f, 1200.0f, it.tune);
                applyTrim(z, inputs[(size_t) it.index]);
                applySustainLoop(z, inputs[(size_t) it.index]);
                // The length is the number of takes used for this key and layer, not the overall
                // maximum. Taking them from the front of the sorted group keeps positions running
                // from 0 to count - 1 without holes.
                z.seqLength = count;
                z.seqPosition = it.rrPos;
                r.zones.push_back(std::move(spec));
            }
        }
    }
    // 7.
    std::stable_sort(r.zones.begin(), r.zones.end(), [](const ZoneSpec& a, const ZoneSpec& b) {
        return std::tie(a.zone.loVel, a.zone.loKey, a.zone.seqPosition) < std::tie(b.zone.loVel, b.zone.loKey, b.zone.seqPosition);
    });

    // 8. The summary.
    int low = 127, high = 0;
    for (auto* it : kept)
    {
        low = std::min(low, it->root);
        high = std::max(high, it->root);
    }
    r.message << "Mapped " << plural((int) kept.size(), "sample", "samples") << " as a multisample, ";
    r.message << (low == high ? "on " + keyName(low) : keyName(low) + " to " + keyName(high));
    if (layers > 1)
        r.message << ", " << layers << " velocity layers";
    if (rr > 1)
        r.message << ", " << rr << " round robins";
    r.message << ".";
    // True only when the zone limit forced fewer takes than the largest group holds.
    if ((size_t) rr < maxRR)
        r.message << " Round robins were reduced to fit 512 zones.";
    if (leftOut > 0)
        r.message << " " << plural(leftOut, "sample without pitch was", "samples without pitch were") << " left out.";
    return r;
}
} // namespace detail
} // namespace mvx::importer
