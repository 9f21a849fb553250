#pragma once
// The working state of one SF2 preset's import and its phases: the zone walk (the preset's zones
// over its instruments' zones), the folding of those zones into samples and zones, and the choice
// of what the whole instrument plays. Internal to the SF2 reader.
#include "import/Sf2Reader.h"
#include <atomic>
#include <set>
#include <tuple>
#include <vector>

namespace mvx::importer::sf2
{
// One zone before its sample data exists.
struct RawZone
{
    int sample = 0;
    Zone zone;
    bool rightHalf = false;
    int left = -1;
    int right = -1;
    float halfPan = 0.0f;   // the pan the file gives a half of a stereo pair
    int halfType = 0;       // 4 left, 2 right: a half not yet paired
    int linkedTo = -1;      // the opposite half its link names, when that one does not name it back
    EnvHint envelope;
    int filterFc = 13500, filterQ = 0;   // absolute cents, centibels
    int filterEnvCents = 0;              // the modulation envelope's sweep of the cutoff at its peak
    EnvHint filterEnvelope;              // that envelope, in the engine's filter envelope's terms
    bool filterModulated = false;        // by an LFO or a modulator
    int velocityCb = 960;                // attenuation at the lowest velocity by the velocity modulator
};

struct Import
{
    File file;
    ImportResult result;
    std::vector<RawZone> raw;   // in walk order
    bool overflow = false;      // the walk stopped at a zone limit
    bool stoppedForWork = false;
    bool compressed = false;    // a zone plays a compressed sample
    bool percussion = false;    // a kit (bank 128): every key a drum of its own
    std::atomic<bool> readFailed { false };   // a sample value could not be read from the file on disk
    std::set<juce::String> warned;

    // One message per key, in the order of first occurrence.
    void warn(const char* key, const char* message)
    {
        if (warned.insert(key).second)
            result.warnings.add(message);
    }
};

// The zone walk of preset `preset`: fills raw and the walk's flags; false (the error set) when the
// preset cannot be read at all.
bool walkZones(Import& in, int preset);

// Folds the raw zones into the result's samples and zones and decodes the sample data; ok is set
// when a zone was made.
void foldZones(Import& in);

// The samples a zone plays: its own, or the two halves of its stereo pair.
struct RegionKey
{
    uint32_t lStart = 0, lEnd = 0, lRate = 0, rStart = 0, rEnd = 0;
    bool stereo = false;
    bool operator<(const RegionKey& o) const noexcept
    {
        return std::tie(lStart, lEnd, lRate, rStart, rEnd, stereo) < std::tie(o.lStart, o.lEnd, o.lRate, o.rStart, o.rEnd, o.stereo);
    }
};

// One buffer still to be filled with the values of its region.
struct Fill
{
    SampleBuffer* buffer;
    RegionKey key;
    uint32_t frames;
};

// Decodes every region into its buffer; throws std::bad_alloc when memory runs out, sets
// in.readFailed when the file on disk could not be read.
void fillBuffers(Import& in, const std::vector<Fill>& fills, bool use24);

// What the whole instrument plays where its zones each bring their own: the envelope, the filter.
// kept[i] is the raw zone of the result's zone i.
void chooseSettings(Import& in, const std::vector<const RawZone*>& kept);
} // namespace mvx::importer::sf2
