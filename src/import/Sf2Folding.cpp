// The folding of an SF2 preset's raw zones into the result: stereo pairs into one zone, the zone
// limit, the sample data's size and decoding, and each zone clamped to its buffer.
#include "import/Sf2Import.h"
#include <algorithm>
#include <map>

namespace mvx::importer::sf2
{
namespace
{
// Counted over both channels of all distinct buffers; as floats this is about 1.6 GB.
constexpr uint64_t kMaxSampleValues = 400000000;

// Borrows everything from one Import and runs once for it, turning in.raw into in.result.
class Folding
{
public:
    explicit Folding(Import& i) : in(i), file(i.file), result(i.result), raw(i.raw) {}

    // The size check comes before any buffer is made, and decoding before the choice of settings.
    // result.ok is set last, so each early return leaves it unset with an error.
    void run()
    {
        if (in.compressed)
        {
            // their bytes are Ogg Vorbis, which would play as noise
            result.error = kCompressedSamples;
            return;
        }
        if (in.stoppedForWork && raw.empty())
        {
            result.error = "The SF2 preset is too complex to read.";
            return;
        }
        if (in.stoppedForWork)
            warn("work", "The SF2 preset is too complex; only part of it was read.");

        using Pair = std::tuple<int, int, int, int, int, int>;
        // Two halves belong together when they name the same two samples and cover the same keys
        // and velocities.
        auto pairOf = [](const RawZone& r) { return Pair { r.left, r.right, r.zone.loKey, r.zone.hiKey, r.zone.loVel, r.zone.hiVel }; };
        std::set<Pair> played;
        std::map<Pair, float> rightPans;
        // The first pass gathers both kinds, so the second can match halves in whatever order the
        // walk met them. Of several equal right halves the first one's pan counts.
        for (const auto& r : raw)
            if (!r.rightHalf)
                played.insert(pairOf(r));
            else
                rightPans.try_emplace(pairOf(r), r.halfPan);
        std::vector<const RawZone*> kept;
        std::vector<bool> swapped;   // a pair whose halves the file pans the other way round
        // A right half is dropped only if its left half is there to stand for both. Without one it
        // is kept, and still plays the pair because it carries both sample indices.
        for (const auto& r : raw)
            if (!r.rightHalf || played.count(pairOf(r)) == 0)
            {
                kept.push_back(&r);
                const auto partner = r.rightHalf ? rightPans.end() : rightPans.find(pairOf(r));
                // With the left half panned to 0.5 and the right to -0.5 the channels change
                // places; equal pans leave them alone. A kept right half has no partner and is not
                // swapped.
                swapped.push_back(partner != rightPans.end() && r.halfPan > partner->second);
            }

        const bool dropped = kept.size() > (size_t) kMaxZones;
        if (dropped)
            kept.resize(kMaxZones);
        // A walk stopped for work has already given its own warning above.
        if (dropped || (in.overflow && !in.stoppedForWork))
            warn("zones", "The preset has more zones than the sampler can hold; the rest was skipped.");

        bool use24 = false;
        if (file.chunks[sm24].present)
        {
            // sm24 holds one extra low byte for each 16-bit value, so it must be at least half as
            // long as smpl.
            use24 = file.chunks[sm24].size >= file.chunks[smpl].size / 2;
            if (!use24)
                warn("sm24", "The 24-bit part of the SF2 file is damaged and was ignored.");
        }

        // Zones that share a region share a buffer, so each region counts once.
        std::set<RegionKey> sized;
        uint64_t total = 0;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const RegionKey k = keyOf(*kept[i], swapped[i]);
            if (!sized.insert(k).second)
                continue;
            const uint64_t l = k.lEnd - k.lStart, rr = k.rEnd - k.rStart;
            // Both channels get the longer half's length: halves of 1000 and 900 frames count as
            // 2000 values.
            total += k.stereo ? 2 * std::max(l, rr) : l;
        }
        if (total > kMaxSampleValues)
        {
            result.error = "The preset has more sample data than the sampler can hold (over 400 million values).";
            return;
        }

        // Maps each region to its index in result.samples, so a region met again reuses the
        // buffer.
        std::map<RegionKey, int> buffers;
        std::vector<Fill> fills;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const RawZone* r = kept[i];
            const RegionKey k = keyOf(*r, swapped[i]);
            auto found = buffers.find(k);
            if (found == buffers.end())
            {
                // Name and rate come from the left half, or the zone's own sample, even when the
                // halves are swapped.
                const int leftIndex = r->left >= 0 ? r->left : r->sample;
                const SampleHeader L = readSample(file, (uint64_t) leftIndex);
                auto buffer = std::make_shared<SampleBuffer>();
                double rate = L.sampleRate;
                if (L.sampleRate < 400 || L.sampleRate > 384000)
                {
                    warn("rate", "Samples with an invalid sample rate are played at 44100 Hz.");
                    rate = 44100.0;
                }
                buffer->sampleRate = rate;
                buffer->numChannels = k.stereo ? 2 : 1;
                const uint32_t lLen = k.lEnd - k.lStart, rLen = k.stereo ? k.rEnd - k.rStart : 0;
                const uint32_t frames = std::max(lLen, rLen);
                buffer->numFrames = (int32_t) frames;
                // Keeps a writable pointer for fillBuffers. The move below passes on ownership but
                // leaves the buffer where it is, so the pointer stays good while result.samples
                // holds it.
                fills.push_back({ buffer.get(), k, frames });
                found = buffers.emplace(k, (int) result.samples.size()).first;
                result.samples.push_back({ L.name, {}, std::move(buffer) });
            }

            ZoneSpec spec;
            spec.sample = found->second;
            spec.zone = r->zone;
            const int64_t F = result.samples[(size_t) spec.sample].data->numFrames;
            Zone& z = spec.zone;
            z.start = F < 2 ? 0 : (int32_t) juce::jlimit<int64_t>(0, F - 1, z.start);
            // An end of 0 stands for the end of the sample; importSf2 later puts the frame count
            // there.
            if (z.end > F)
                z.end = 0;
            // A loop that does not fit is turned off, not trimmed: in 1000 frames, 200 to 1200
            // goes. The test uses the start as clamped above, so it must come after it.
            if (z.loopMode != (int32_t) LoopMode::off && !(z.loopEnd <= F && z.loopStart >= z.start && z.loopEnd > z.loopStart))
                z.loopMode = (int32_t) LoopMode::off;
            if (z.loopMode == (int32_t) LoopMode::off)
                z.loopStart = z.loopEnd = 0;
            result.zones.push_back(std::move(spec));
        }

        fillBuffers(in, fills, use24);
        if (in.readFailed)
        {
            // Drops zones, samples and warnings together, so no half-decoded buffer gets out.
            result = ImportResult();
            result.error = "The sample data of the SF2 file could not be read.";
            return;
        }
        // Needs the decoded values, and kept[i] matching result.zones[i], which holds because the
        // loop above adds one zone for each kept one.
        chooseSettings(in, kept);
        if (result.zones.empty())
        {
            result.error = "The preset has no playable zones.";
            result.samples.clear();
            return;
        }
        result.ok = true;
    }

private:
    Import& in;
    const File& file;
    ImportResult& result;
    const std::vector<RawZone>& raw;

    void warn(const char* key, const char* message) { in.warn(key, message); }

    // `swapped`: the right sample goes to the first channel
    RegionKey keyOf(const RawZone& r, bool swapped) const
    {
        RegionKey k;
        if (r.left >= 0)
        {
            auto L = readSample(file, (uint64_t) r.left), R = readSample(file, (uint64_t) r.right);
            if (swapped)
            {
                // Only the ranges change places; the rate stays the left sample's. The same pair
                // swapped and unswapped therefore has two keys and two buffers, unless both halves
                // have the same range.
                std::swap(L.start, R.start);
                std::swap(L.end, R.end);
            }
            k = { L.start, L.end, L.sampleRate, R.start, R.end, true };
        }
        else
        {
            const auto S = readSample(file, (uint64_t) r.sample);
            k = { S.start, S.end, S.sampleRate, 0, 0, false };
        }
        return k;
    }
};
} // namespace

void foldZones(Import& in) { Folding(in).run(); }
} // namespace mvx::importer::sf2
