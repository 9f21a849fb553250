/*
 * Keeps an editable instrument consistent and flattens it into the zone list that is played.
 * sanitise settles the sample slots first and then the zones, because a zone takes its audio and
 * its length limit from its slot. buildInstrument works on copies of the zones, adds the slot's
 * gain and tempo, and runs clampZone again for the playable length. loopCorrelationOf comes last
 * there, since it measures the loop and crossfade that clampZone leaves.
 */
#include "processor/model/InstrumentModel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace mvx::model
{
namespace
{
constexpr uint32_t kMaxModelZoneId = 0xEFFFFFFFu;

void clampBpm(double& bpm)
{
    bpm = (std::isfinite(bpm) && bpm > 0.0) ? std::clamp(bpm, 20.0, 999.0) : 0.0;
}

// std::clamp passes NaN through, because every comparison with it is false, so clampZone filters
// its floats here first.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

juce::String formatted(const char* format, double value)
{
    if (!std::isfinite(value))
        value = 0.0;
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    // a comma-decimal locale must not change what is stored
    for (char* c = text; *c != 0; ++c)
        if (*c == ',')
            *c = '.';
    return juce::String(text);
}

bool allDigits(const juce::String& s)
{
    if (s.isEmpty() || s.length() > 6)
        return false;
    for (auto c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

float frameValue(const SampleBuffer& b, int64_t frame, bool stereo)
{
    if (frame < 0 || frame >= b.numFrames)
        return 0.0f;
    auto v = b.left[(size_t) frame];
    // The channels are summed without halving; loopCorrelationOf divides by the energy of both
    // stretches, so the scale cancels out.
    if (stereo)
        v += b.right[(size_t) frame];
    return v;
}
} // namespace

juce::String noteName(int key)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    key = std::clamp(key, 0, 127);
    return juce::String(names[key % 12]) + juce::String(key / 12 - 2);
}

// Works from the outside in: the region is settled before the fades and the loop that must fit in
// it, and the loop before its crossfade. Another order would check values against limits that are
// not final.
void clampZone(Zone& z, int length)
{
    z.loKey = std::clamp(z.loKey, 0, 127);
    z.hiKey = std::clamp(z.hiKey, 0, 127);
    if (z.loKey > z.hiKey)
        std::swap(z.loKey, z.hiKey);
    z.rootKey = std::clamp(z.rootKey, 0, 127);
    z.loVel = std::clamp(z.loVel, 1, 127);
    z.hiVel = std::clamp(z.hiVel, 1, 127);
    if (z.loVel > z.hiVel)
        std::swap(z.loVel, z.hiVel);

    z.tune = std::clamp(finiteOrZero(z.tune), -1200.0f, 1200.0f);
    z.gain = std::clamp(finiteOrZero(z.gain), -60.0f, 24.0f);
    z.pan = std::clamp(finiteOrZero(z.pan), -1.0f, 1.0f);

    if (z.loopMode < 0 || z.loopMode > 2)
        z.loopMode = (int32_t) LoopMode::off;
    if (z.trigger < 0 || z.trigger > 1)
        z.trigger = (int32_t) TriggerMode::gate;
    z.seqLength = std::clamp(z.seqLength, 1, 128);
    z.seqPosition = std::clamp(z.seqPosition, 0, z.seqLength - 1);
    z.chokeGroup = std::clamp(z.chokeGroup, 0, 127);
    clampBpm(z.bpm);

    if (length >= 1)
    {
        z.start = std::clamp(z.start, 0, length - 1);
        if (!(z.end > 0 && z.end < length))
            z.end = length;
        // start is at most length - 1, so start + 1 is still a valid exclusive end. With length
        // 1000, start 1500 and end 400 become 999 and 1000.
        if (z.end <= z.start)
            z.end = z.start + 1;
    }
    else
    {
        // Without a length, start stays low enough that start + 1 cannot overflow. An open end
        // becomes 0x7FFFFFFF, which a later call with a known length cuts to that length.
        z.start = std::clamp(z.start, 0, 0x7FFFFFFD);
        if (z.end <= 0)
            z.end = 0x7FFFFFFF;
        if (z.end < z.start + 1)
            z.end = z.start + 1;
    }

    const int32_t n = z.end - z.start;   // >= 1, no overflow: start >= 0
    // The fade-in takes its frames first: in a region of 100 frames, fades of 80 and 50 become 80
    // and 20.
    z.fadeIn = z.fadeIn < 0 ? 0 : std::min(z.fadeIn, n);
    z.fadeOut = z.fadeOut < 0 ? 0 : std::min(z.fadeOut, n - z.fadeIn);

    z.loopStart = std::clamp(z.loopStart, z.start, z.end - 1);
    // An empty or inverted loop runs to the region's end when looping is on, else it shrinks to
    // one frame; loopEnd stays above loopStart either way.
    if (z.loopEnd > z.loopStart)
        z.loopEnd = std::min(z.loopEnd, z.end);
    else
        z.loopEnd = z.loopMode != (int32_t) LoopMode::off ? z.end : z.loopStart + 1;

    // At most half the loop and the frames between the region's start and the loop. For start 0, a
    // loop from 300 to 1300 and a crossfade of 800, that is min(800, 500, 300) = 300.
    z.loopXfade = z.loopXfade < 0 ? 0 : std::min({ z.loopXfade, (z.loopEnd - z.loopStart) / 2, z.loopStart - z.start });
}

std::vector<int32_t> cleanSlices(std::vector<int32_t> positions, int length)
{
    positions.erase(std::remove_if(positions.begin(), positions.end(),
                                   [length](int32_t p) { return p < 0 || (length >= 1 && p >= length); }),
                    positions.end());
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.size() > (size_t) kMaxZones)
        positions.resize((size_t) kMaxZones);
    return positions;
}

void dropUnusedSamples(InstrumentModel& model)
{
    std::unordered_set<uint32_t> used;
    for (auto& z : model.zones)
        used.insert(z.sample);
    model.samples.erase(std::remove_if(model.samples.begin(), model.samples.end(),
                                       [&used](const SampleSlot& s) { return used.count(s.id) == 0; }),
                        model.samples.end());
}

// Missing or unusable audio gives 0, which clampZone and cleanSlices treat as an unknown length,
// so stored positions are not cut to nothing.
int usableLength(const SampleBufferPtr& data)
{
    return data != nullptr && data->usable() ? data->numFrames : 0;
}

void sanitise(InstrumentModel& model)
{
    if (model.mode < 0 || model.mode > 1)
        model.mode = (int32_t) PlayMode::classic;
    model.sliceBaseKey = std::clamp(model.sliceBaseKey, 0, 127);

    std::unordered_set<uint32_t> slotIds;
    for (auto& slot : model.samples)
    {
        // The first slot with an id keeps it; duplicates and zeros take the lowest id not used by
        // an earlier slot: 5, 5, 0 become 5, 1, 2.
        if (slot.id == 0 || slotIds.count(slot.id) != 0)
        {
            uint32_t id = 1;
            while (slotIds.count(id) != 0)
                ++id;
            slot.id = id;
        }
        slotIds.insert(slot.id);
        clampBpm(slot.bpm);
        slot.slices = cleanSlices(std::move(slot.slices), usableLength(slot.data));
        if (slot.data == nullptr)
            slot.overview.reset();
    }

    if (model.samples.empty())
    {
        model.zones.clear();
        return;
    }

    // New zone ids start above the largest valid one, to keep clear of ids that later zones still
    // hold: 3, 3, 7 become 3, 8, 7.
    uint32_t largest = 0;
    for (auto& z : model.zones)
        if (z.zone.id < kSliceZoneIdBase)
            largest = std::max(largest, z.zone.id);
    uint32_t candidate = largest + 1;   // largest < 0xF0000000: no overflow

    std::vector<ZoneModel> kept;
    kept.reserve(std::min(model.zones.size(), (size_t) kMaxZones));
    std::unordered_set<uint32_t> zoneIds;
    for (auto& z : model.zones)
    {
        if (kept.size() >= (size_t) kMaxZones)
            break;
        const SampleSlot* slot = nullptr;
        for (auto& s : model.samples)
            if (s.id == z.sample)
            {
                slot = &s;
                break;
            }
        if (slot == nullptr)
            continue;

        ZoneModel zm = std::move(z);
        if (zm.zone.id < 1 || zm.zone.id > kMaxModelZoneId || zoneIds.count(zm.zone.id) != 0)
        {
            // Past the top of the range the search wraps to 1. It ends because fewer than
            // kMaxZones ids are taken.
            while (true)
            {
                if (candidate >= kSliceZoneIdBase || candidate == 0)
                    candidate = 1;
                if (zoneIds.count(candidate) == 0)
                    break;
                ++candidate;
            }
            zm.zone.id = candidate++;
        }
        zoneIds.insert(zm.zone.id);
        zm.zone.data = slot->data;
        clampZone(zm.zone, usableLength(slot->data));
        kept.push_back(std::move(zm));
    }
    model.zones = std::move(kept);
}

// Normalised cross-correlation, without removing the mean, of two stretches as long as the
// crossfade. Other loop modes, missing audio, silence and a crossfade of 0 give 0.
float loopCorrelationOf(const Zone& z)
{
    if (z.data == nullptr || z.loopMode != (int32_t) LoopMode::forward)
        return 0.0f;
    const auto& b = *z.data;
    if (b.numFrames < 1 || (int64_t) b.left.size() < b.numFrames)
        return 0.0f;
    const bool stereo = b.stereo();

    const int64_t s = std::clamp<int64_t>(z.start, 0, b.numFrames);
    const int64_t e = std::clamp<int64_t>(z.end, 0, b.numFrames);
    if (e <= s)
        return 0.0f;
    const int64_t ls = std::clamp<int64_t>(z.loopStart, s, e);
    const int64_t le = std::clamp<int64_t>(z.loopEnd, s, e);
    const int64_t L = le - ls;
    if (L < 2)
        return 0.0f;
    const int64_t room = z.reverse ? e - le : ls - s;
    const int64_t x = std::min({ L / 2, room, (int64_t) z.loopXfade });
    if (x <= 0)
        return 0.0f;

    // Long crossfades are read at even steps, so that at most 8192 pairs are compared: 20000
    // frames give step 3 and 6667 pairs.
    const int64_t step = std::max<int64_t>(1, (x + 8191) / 8192);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int64_t i = 0; i < x; i += step)
    {
        double a, c;
        if (z.reverse)
        {
            // With a loop from 1000 to 3000 and x = 200, reverse pairs 1199 down to 1000 with 3199
            // down to 3000; forward pairs 2800 to 2999 with 800 to 999.
            a = frameValue(b, ls + x - 1 - i, stereo);
            c = frameValue(b, le + x - 1 - i, stereo);
        }
        else
        {
            a = frameValue(b, le - x + i, stereo);
            c = frameValue(b, ls - x + i, stereo);
        }
        ab += a * c;
        aa += a * a;
        bb += c * c;
    }
    if (aa <= 1e-20 || bb <= 1e-20)
        return 0.0f;
    const double r = ab / std::sqrt(aa * bb);
    if (!std::isfinite(r))
        return 0.0f;
    return (float) std::clamp(r, -1.0, 1.0);
}

// -0 is written as 0: it reads back as 0 in places, and a restored state must save to the same bytes
juce::String floatText(float value) { return formatted("%.9g", value == 0.0f ? 0.0 : (double) value); }

juce::String doubleText(double value) { return formatted("%.17g", value); }

bool splitSf2Suffix(const juce::String& path, juce::String& file, juce::String& suffix)
{
    const int hash = path.lastIndexOfChar('#');
    const auto before = path.substring(0, hash);
    const auto tail = path.substring(hash + 1);
    bool ok = hash > 0 && before.endsWithIgnoreCase(".sf2");
    if (ok)
    {
        const int colon = tail.indexOfChar(':');
        // "3" and "3:12" pass; "3:" fails on its empty second part and "1:2:3" on its second
        // colon.
        ok = colon < 0 ? allDigits(tail) : allDigits(tail.substring(0, colon)) && allDigits(tail.substring(colon + 1));
    }
    if (ok)
    {
        file = before;
        suffix = path.substring(hash);
    }
    else
    {
        // On failure file still holds the whole path; toXml relies on this and does not look at
        // the result.
        file = path;
        suffix = {};
    }
    return ok;
}

namespace
{
const SampleSlot* findSlot(const InstrumentModel& m, uint32_t id)
{
    for (auto& s : m.samples)
        if (s.id == id)
            return &s;
    return nullptr;
}

// The slot's frame count when its audio is usable, else 0.
int playableFrames(const SampleSlot* slot)
{
    if (slot == nullptr || slot->data == nullptr)
        return 0;
    const auto& b = *slot->data;
    return b.numFrames > 0 && (int64_t) b.left.size() >= b.numFrames ? b.numFrames : 0;
}

// The normalising gain is limited by itself before it is added: -6 dB with a reported 30 dB gives
// -6 + 24 = 18 dB.
float zoneGain(float gainDb, const SampleSlot& slot)
{
    float g = gainDb;
    if (slot.normalise && std::isfinite(slot.report.gainDb))
        g += std::clamp(slot.report.gainDb, -24.0f, 24.0f);
    return std::clamp(g, -60.0f, 24.0f);
}

void buildSliceZones(const InstrumentModel& m, Instrument& out)
{
    if (m.zones.empty())
        return;
    // Slice mode reads only the first zone, as the template for each slice.
    const auto* slot = findSlot(m, m.zones.front().sample);
    const int frames = playableFrames(slot);
    if (frames <= 0)
        return;

    Zone base = m.zones.front().zone;
    model::clampZone(base, frames);

    std::vector<int32_t> starts;
    for (auto p : slot->slices)
        if (p >= base.start && p < base.end)
            starts.push_back(p);
    // Audio before the first slice gets a slice of its own: a region from 100 to 1000 with slices
    // 50, 300, 700 yields 100-300, 300-700 and 700-1000. This needs the ascending order that
    // cleanSlices leaves.
    if (starts.empty() || starts.front() > base.start)
        starts.insert(starts.begin(), base.start);
    // Each slice takes one key up to 127, so base key 36 leaves room for 92. When more are cut
    // off, the last one kept runs to the region's end.
    const auto maxSlices = (size_t) std::max(0, 128 - m.sliceBaseKey);
    if (starts.size() > maxSlices)
        starts.resize(maxSlices);

    out.zones.reserve(starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
    {
        Zone z = base;
        z.id = kSliceZoneIdBase + (uint32_t) i;
        z.data = slot->data;
        z.loKey = z.hiKey = z.rootKey = m.sliceBaseKey + (int32_t) i;
        z.keyTrack = false;
        z.start = starts[i];
        z.end = i + 1 < starts.size() ? starts[i + 1] : base.end;
        // A loop survives only in a slice that holds all of it; otherwise clampZone would squeeze
        // it into the slice.
        if (base.loopMode != (int32_t) LoopMode::off && !(base.loopStart >= z.start && base.loopEnd <= z.end))
            z.loopMode = (int32_t) LoopMode::off;
        z.gain = zoneGain(base.gain, *slot);
        z.bpm = slot->bpm;
        // Fades and crossfade were fitted to the whole region and must be fitted again to the
        // shorter slice.
        model::clampZone(z, frames);
        z.loopCorrelation = model::loopCorrelationOf(z);
        out.zones.push_back(std::move(z));
    }
}

void buildClassicZones(const InstrumentModel& m, Instrument& out)
{
    out.zones.reserve(std::min(m.zones.size(), (size_t) kMaxZones));
    for (auto& zm : m.zones)
    {
        if (out.zones.size() >= (size_t) kMaxZones)
            break;
        const auto* slot = findSlot(m, zm.sample);
        const int frames = playableFrames(slot);
        if (frames <= 0)
            continue;
        Zone z = zm.zone;
        z.data = slot->data;
        z.gain = zoneGain(z.gain, *slot);
        z.bpm = slot->bpm;
        model::clampZone(z, frames);
        z.loopCorrelation = model::loopCorrelationOf(z);
        out.zones.push_back(std::move(z));
    }
}
} // namespace

// Both builders append, so zones already in out stay in front of the new ones.
void buildInstrument(const InstrumentModel& m, Instrument& out)
{
    if (m.mode == (int32_t) PlayMode::slice)
        buildSliceZones(m, out);
    else
        buildClassicZones(m, out);
}
} // namespace mvx::model
