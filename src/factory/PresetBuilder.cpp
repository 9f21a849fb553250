/*
 * Turns short calls into a filled PresetData: zones and sample slots go into its model, parameter
 * pairs into its params. zone() does the groundwork, reusing or adding a sample slot and giving
 * the new zone defaults from sampleInfo. multi() and hitLayers() call it in a loop, then overwrite
 * key-independent fields such as velocity range, tune and trigger on the reference it returns.
 * mod() and set() only append pairs, so their call order is kept.
 */
#include "factory/PresetBuilder.h"
#include "factory/SampleIds.h"
#include "factory/SampleInfo.h"
#include <algorithm>

namespace mvx::factory
{
Builder::Builder(const char* name, const char* category, const char* description, const char* summary)
{
    data.name = juce::String::fromUTF8(name);
    data.category = juce::String::fromUTF8(category);
    data.description = juce::String::fromUTF8(description);
    data.summary = juce::String::fromUTF8(summary);
    data.model.name = data.name;
    data.model.mode = (int32_t) PlayMode::classic;
    data.model.sliceBaseKey = 36;
}

Zone& Builder::zone(const juce::String& id, int lo, int hi, int root)
{
    // Slot ids start at 1, which leaves 0 free to mean that no slot has this path yet. Zones with
    // the same id share one slot: a second zone on it adds to zones but not to samples.
    auto& m = data.model;
    const juce::String path = "factory:" + id;
    const SampleInfo info = sampleInfo(id);

    uint32_t slotId = 0;
    for (const auto& s : m.samples)
        if (s.path == path)
        {
            slotId = s.id;
            break;
        }
    if (slotId == 0)
    {
        SampleSlot slot;
        slot.id = (uint32_t) m.samples.size() + 1;
        slot.name = id;
        slot.path = path;
        slot.normalise = false;
        slot.bpm = info.bpm;
        slot.slices.assign(info.slices.begin(), info.slices.end());
        slot.sliceSensitivity = 0.5f;
        slot.sliceGrid = 0;
        slotId = slot.id;
        m.samples.push_back(std::move(slot));
    }

    ZoneModel zm;
    zm.sample = slotId;
    Zone& z = zm.zone;
    z.id = (uint32_t) m.zones.size() + 1;
    z.loKey = lo;
    z.hiKey = hi;
    // Only a negative root falls back to the sample's own, so key 0 remains usable as an explicit
    // root.
    z.rootKey = root < 0 ? info.rootKey : root;
    z.tune = info.tune;
    z.start = 0;
    z.end = 2147483647;   // to the end of the sample, whatever its length
    z.fadeIn = 0;
    z.fadeOut = 0;
    if (info.hasLoop)
    {
        z.loopMode = (int32_t) LoopMode::forward;
        z.loopStart = info.loopStart;
        z.loopEnd = info.loopEnd;
        z.loopXfade = info.loopXfade;
    }
    else
    {
        z.loopMode = (int32_t) LoopMode::off;
        z.loopStart = 0;
        z.loopEnd = 0;
        z.loopXfade = 0;
    }
    z.loVel = 1;
    z.hiVel = 127;
    z.gain = 0.0f;
    z.pan = 0.0f;
    z.reverse = false;
    z.trigger = (int32_t) TriggerMode::gate;
    z.keyTrack = true;
    z.seqLength = 1;
    z.seqPosition = 0;
    z.chokeGroup = 0;
    z.bpm = 0.0;
    z.loopCorrelation = 0.0f;
    m.zones.push_back(std::move(zm));
    // z refers to the local zm, which has just been moved from, so the stored zone is fetched
    // again. Callers edit it in place.
    return m.zones.back().zone;
}

Builder& Builder::multi(const juce::String& family, std::vector<const char*> layers, int lo, int hi, float tuneCents,
                        float pan, bool reverse, bool keepLoops)
{
    static constexpr int split2[] = { 1, 89, 128 };
    static constexpr int split3[] = { 1, 65, 105, 128 };

    std::vector<int> roots;
    for (const auto& f : families())
        if (family == f.name)
        {
            roots = f.roots;
            break;
        }

    const int numLayers = std::max(1, (int) layers.size());
    const int n = (int) roots.size();
    for (int i = 0; i < n; ++i)
    {
        // Neighbouring roots share the keys between them, split at the rounded-down midpoint; the
        // outer zones reach to lo and hi. Roots 48 and 60 over 36..84 give 36..54 and 55..84.
        int from = i == 0 ? lo : (roots[(size_t) i - 1] + roots[(size_t) i]) / 2 + 1;
        int to = i == n - 1 ? hi : (roots[(size_t) i] + roots[(size_t) i + 1]) / 2;
        // Roots whose range lies wholly outside lo..hi get no zone; the others are clipped below.
        // With roots 48, 60 and 72 over 50..60, the last would start at 67 and is dropped.
        if (to < lo || from > hi)
            continue;
        from = std::max(from, lo);
        to = std::min(to, hi);

        for (int j = 0; j < numLayers; ++j)
        {
            juce::String id = family + "-" + juce::String(roots[(size_t) i]);
            if (! layers.empty())
                id << "-" << layers[(size_t) j];
            Zone& z = zone(id, from, to, -1);
            // Added rather than assigned, because zone() has already stored the sample's own
            // tuning.
            z.tune += tuneCents;
            z.pan = pan;
            z.gain = 0.0f;
            z.reverse = reverse;
            // The loop points stay in the zone; only the mode is turned off.
            if (! keepLoops)
                z.loopMode = (int32_t) LoopMode::off;
            // Each layer ends one below the next one's start, so two layers cover 1..88 and
            // 89..127. Other layer counts keep the full 1..127 from zone().
            if (numLayers == 2)
            {
                z.loVel = split2[j];
                z.hiVel = split2[j + 1] - 1;
            }
            else if (numLayers == 3)
            {
                z.loVel = split3[j];
                z.hiVel = split3[j + 1] - 1;
            }
        }
    }
    return *this;
}

Builder& Builder::hitLayers(const juce::String& name, int layers, int key, float gainDb, float pan, float tuneCents,
                            int chokeGroup, int roundRobin)
{
    static constexpr int s2[] = { 1, 80, 128 };
    static constexpr int s3[] = { 1, 50, 90, 128 };
    static constexpr int s4[] = { 1, 40, 70, 100, 128 };
    // Entry l - 1 is where layer l starts and entry l is one past its end; the closing 128 makes
    // the top layer end at 127. Three layers give 1..49, 50..89 and 90..127.
    const int* split = layers == 2 ? s2 : layers == 3 ? s3 : s4;
    // the tables hold at most four layers
    layers = std::clamp(layers, 1, 4);
    const int takes = roundRobin == 2 ? 2 : 1;

    for (int l = 1; l <= layers; ++l)
        for (int r = 1; r <= takes; ++r)
        {
            juce::String id = name + "-" + juce::String(l);
            // Names carry a take number unless roundRobin is exactly 1, even when a single take is
            // used.
            if (roundRobin != 1)
                id << "-" << juce::String(r);
            Zone& z = zone(id, key, key, key);
            z.keyTrack = false;
            z.trigger = (int32_t) TriggerMode::oneShot;
            z.gain = gainDb;
            z.pan = pan;
            z.tune += tuneCents;
            z.chokeGroup = chokeGroup;
            z.loVel = split[l - 1];
            z.hiVel = split[l] - 1;
            // Both takes cover the same key and velocities; a sequence of length 2 with positions
            // 0 and 1 tells them apart.
            if (takes == 2)
            {
                z.seqLength = 2;
                z.seqPosition = r - 1;
            }
        }
    return *this;
}

Builder& Builder::mod(Src source, Dst target, float amount)
{
    // nextMod starts at 1, so the first call writes mx1Src, mx1Dst and mx1Amt, and each later call
    // moves on by one.
    const juce::String n(nextMod);
    data.params.emplace_back("mx" + n + "Src", (float) (int) source);
    data.params.emplace_back("mx" + n + "Dst", (float) (int) target);
    data.params.emplace_back("mx" + n + "Amt", amount);
    ++nextMod;
    return *this;
}

Builder& Builder::set(const char* id, float value)
{
    data.params.emplace_back(juce::String(id), value);
    return *this;
}
} // namespace mvx::factory
