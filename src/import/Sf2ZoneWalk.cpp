// The zone walk of an SF2 preset: its zones combined with those of the instruments they play, by the
// format's rules for global zones, instrument-only generators and generators whose preset value is
// added to the instrument's, into raw zones.
#include "import/Sf2Import.h"
#include <algorithm>
#include <cmath>

namespace mvx::importer::sf2
{
namespace
{
constexpr uint64_t kWorkLimit = 2000001;
constexpr int kMaxRawZones = 2048;
constexpr int kCompressedSample = 16;   // sample type flag of SF3 files
constexpr int kDefaultVelocityCb = 960;

// The modulator record at `at` is the format's velocity-to-attenuation one (note-on velocity,
// concave, unipolar, falling; no amount source, linear): a font sets its own amount with it.
bool isVelocityModulator(const File& file, uint64_t at)
{
    return file.u16(at) == 0x0502 && file.u16(at + 2) == 48 && file.u16(at + 6) == 0 && file.u16(at + 8) == 0;
}

// Any modulator record but the closing ones that the import does not carry.
bool otherModulators(const File& file, ChunkId mod)
{
    for (uint64_t m = 0; m + 1 < file.records(mod); ++m)
        if (!isVelocityModulator(file, file.chunks[mod].offset + m * 10))
            return true;
    return false;
}

// The format's modulation envelope as the engine's filter envelope plays it: the format's decay and
// release fall linearly (a full fall in their time, the release from where the note was let go),
// the engine's exponentially (60 dB in theirs). Twice the linear fall's length gives an exponential
// that follows it and has all but settled where the format's stops, so that the cutoff holds still
// while the note is held; a hold lengthens the decay. The release starts from the level a note held
// for a second has reached.
EnvHint filterEnvelope(int attackTc, int holdTc, int decayTc, int sustainPerMille, int releaseTc)
{
    auto seconds = [](int tc) { return std::pow(2.0, juce::jlimit(-12000, 8000, tc) / 1200.0); };
    EnvHint e;
    e.valid = true;
    const double sustain = juce::jlimit(0.0, 1.0, 1.0 - sustainPerMille / 1000.0);
    const double attack = seconds(attackTc), hold = seconds(holdTc), decay = seconds(decayTc);
    const double atOneSecond = std::max(sustain, 1.0 - std::max(0.0, 1.0 - attack - hold) / decay);
    e.sustain = (float) sustain;
    e.attackMs = (float) (1000.0 * attack);
    e.decayMs = (float) (1000.0 * (2.0 * decay * (1.0 - sustain) + 7.5 * hold));
    e.releaseMs = (float) (1000.0 * 2.0 * seconds(releaseTc) * std::max(0.05, atOneSecond));
    return e;
}

struct GenSet
{
    bool set[61] {};
    uint16_t amount[61] {};
    bool modulatesFilter = false;   // a modulator of the zone drives the filter's cutoff or resonance
    bool velocityModulator = false; // the zone's own velocity-to-attenuation modulator, in place of the default
    int velocityCb = 0;

    // A zone's generators and modulators over those of its global zone; a modulator of the zone
    // replaces the global zone's identical one.
    void overlay(const GenSet& o) noexcept
    {
        for (int i = 0; i < 61; ++i)
            if (o.set[i])
            {
                set[i] = true;
                amount[i] = o.amount[i];
            }
        modulatesFilter = modulatesFilter || o.modulatesFilter;
        if (o.velocityModulator)
        {
            velocityModulator = true;
            velocityCb = o.velocityCb;
        }
    }
    int value(int gen, int def) const noexcept { return set[gen] ? (int) (int16_t) amount[gen] : def; }
    int lo(int gen) const noexcept { return set[gen] ? (amount[gen] & 0xFF) : 0; }
    int hi(int gen) const noexcept { return set[gen] ? (amount[gen] >> 8) : 127; }
};

class ZoneWalk
{
public:
    explicit ZoneWalk(Import& i)
        : in(i), file(i.file), result(i.result), raw(i.raw), stoppedForWork(i.stoppedForWork), compressed(i.compressed)
    {
    }

    bool run(int preset)
    {
        if (preset < 0 || (uint64_t) preset + 1 >= file.records(phdr))
        {
            result.error = "The SF2 file has no preset with this number.";
            return false;
        }
        const uint64_t ph = file.chunks[phdr].offset + (uint64_t) preset * 38;
        result.name = readName(file, ph);
        in.percussion = file.u16(ph + 22) == 128;
        const uint32_t first = file.u16(ph + 24), next = file.u16(ph + 38 + 24);
        if (first > next || !file.chunks[pbag].present || file.records(pbag) <= next)
        {
            result.error = "The preset of the SF2 file is damaged.";
            return false;
        }
        if (otherModulators(file, pmod) || otherModulators(file, imod))
            warn("modulators", "Modulators of the SF2 file are ignored.");

        walkPreset(first, next);
        in.overflow = limitsReached();
        return true;
    }

private:
    Import& in;
    const File& file;
    ImportResult& result;
    std::vector<RawZone>& raw;
    bool& stoppedForWork;
    bool& compressed;
    int counted = 0;
    uint64_t work = 0;

    void warn(const char* key, const char* message) { in.warn(key, message); }

    bool limitsReached() const noexcept { return counted > kMaxZones || (int) raw.size() > kMaxRawZones; }

    // Reads generators [g0, g1) of pgen or igen; false when the range is damaged.
    bool readGens(ChunkId bag, ChunkId gen, uint64_t b, GenSet& out)
    {
        const uint32_t g0 = file.u16(file.chunks[bag].offset + b * 4);
        const uint32_t g1 = b + 1 < file.records(bag) ? file.u16(file.chunks[bag].offset + (b + 1) * 4) : 0;
        if (b + 1 >= file.records(bag) || g0 > g1 || file.records(gen) < g1)
            return false;
        work += (g1 - g0) / 16;
        out = {};
        for (uint32_t g = g0; g < g1; ++g)
        {
            const uint64_t at = file.chunks[gen].offset + (uint64_t) g * 4;
            const uint16_t number = file.u16(at);
            if (number <= 60)
            {
                out.set[number] = true;
                out.amount[number] = file.u16(at + 2);
            }
        }
        const ChunkId mod = bag == pbag ? pmod : imod;
        const uint32_t m0 = file.u16(file.chunks[bag].offset + b * 4 + 2), m1 = file.u16(file.chunks[bag].offset + (b + 1) * 4 + 2);
        for (uint32_t m = m0; m < m1 && m < file.records(mod); ++m)
        {
            const uint64_t at = file.chunks[mod].offset + (uint64_t) m * 10;
            const uint16_t destination = file.u16(at + 2);
            if (isVelocityModulator(file, at))
            {
                out.velocityModulator = true;
                out.velocityCb = (int16_t) file.u16(at + 4);
            }
            else
                out.modulatesFilter = out.modulatesFilter || destination == 8 || destination == 9;
        }
        return true;
    }

    void walkPreset(uint32_t first, uint32_t next)
    {
        GenSet presetGlobal;
        for (uint32_t b = first; b < next; ++b)
        {
            if (limitsReached() || stoppedForWork)
                return;
            if (work >= kWorkLimit)
            {
                stoppedForWork = true;
                return;
            }
            ++work;
            GenSet zoneSet;
            if (!readGens(pbag, pgen, b, zoneSet))
            {
                warn("bag", "Damaged zones of the SF2 file were skipped.");
                continue;
            }
            GenSet p = presetGlobal;
            if (zoneSet.set[41])
                p.overlay(zoneSet);
            else
            {
                if (b == first)
                    presetGlobal = zoneSet;
                continue;
            }
            const uint64_t instrument = zoneSet.amount[41];
            if (!file.chunks[inst].present || instrument + 1 >= file.records(inst))
            {
                warn("inst", "Zones pointing to missing instruments were skipped.");
                continue;
            }
            const uint64_t ih = file.chunks[inst].offset + instrument * 22;
            const uint32_t iz0 = file.u16(ih + 20), iz1 = file.u16(ih + 22 + 20);
            if (iz0 > iz1 || !file.chunks[ibag].present || file.records(ibag) <= iz1)
            {
                warn("inst-bag", "Damaged instruments of the SF2 file were skipped.");
                continue;
            }
            walkInstrument(p, iz0, iz1);
        }
    }

    void walkInstrument(const GenSet& p, uint32_t iz0, uint32_t iz1)
    {
        GenSet instGlobal;
        const size_t firstRaw = raw.size();
        for (uint32_t z = iz0; z < iz1 && !limitsReached(); ++z)
        {
            if (work >= kWorkLimit)
            {
                stoppedForWork = true;
                break;
            }
            ++work;
            GenSet zoneSet;
            if (!readGens(ibag, igen, z, zoneSet))
            {
                warn("bag", "Damaged zones of the SF2 file were skipped.");
                continue;
            }
            GenSet i = instGlobal;
            if (zoneSet.set[53])
                i.overlay(zoneSet);
            else
            {
                if (z == iz0)
                    instGlobal = zoneSet;
                continue;
            }
            addZone(p, i, firstRaw);
        }
        // halves that found no partner of their own play the one their link names, where it names one
        for (size_t k = firstRaw; k < raw.size(); ++k)
            if (raw[k].halfType != 0 && raw[k].linkedTo >= 0)
            {
                makeHalf(raw[k], raw[k].halfType, raw[k].sample, raw[k].linkedTo);
                if (raw[k].rightHalf)
                    --counted;   // counted while it played alone
            }
    }

    // The zone plays one half of a stereo pair whose other half is `partner`.
    void makeHalf(RawZone& r, int halfType, int own, int partner)
    {
        r.left = halfType == 4 ? own : partner;
        r.right = halfType == 4 ? partner : own;
        r.rightHalf = halfType == 2;
        r.halfPan = r.zone.pan;
        r.zone.pan = 0.0f;
        r.halfType = 0;
    }

    // A half whose link does not name its partner (fonts leave it 0) pairs with an unpaired zone
    // of the same instrument that plays the opposite half over the same keys and velocities, of
    // the same length, rate, loop and root key: the two halves of one recording.
    void pairWithinInstrument(RawZone& r, const SampleHeader& S, size_t firstRaw)
    {
        const Zone& a = r.zone;
        for (size_t k = firstRaw; k < raw.size(); ++k)
        {
            RawZone& o = raw[k];
            const Zone& b = o.zone;
            if (o.halfType == 0 || o.halfType == r.halfType || a.loKey != b.loKey || a.hiKey != b.hiKey
                || a.loVel != b.loVel || a.hiVel != b.hiVel || a.rootKey != b.rootKey || a.start != b.start || a.end != b.end
                || a.loopMode != b.loopMode || a.loopStart != b.loopStart || a.loopEnd != b.loopEnd)
                continue;
            const SampleHeader T = readSample(file, (uint64_t) o.sample);
            if (T.end - T.start != S.end - S.start || T.sampleRate != S.sampleRate || T.loopStart - T.start != S.loopStart - S.start
                || T.loopEnd - T.start != S.loopEnd - S.start)
                continue;
            makeHalf(o, o.halfType, o.sample, r.sample);
            makeHalf(r, r.halfType, r.sample, o.sample);
            if (o.rightHalf)
                --counted;   // counted while it played alone
            return;
        }
    }

    void addZone(const GenSet& P, const GenSet& I, size_t firstRaw)
    {
        int lo = std::max(I.lo(43), P.lo(43));
        const int hi = std::min(I.hi(43), P.hi(43));
        lo = std::min(lo, 127);
        if (hi < lo)
            return;

        const uint64_t sampleIndex = I.amount[53];
        const SampleHeader S = readSample(file, sampleIndex);
        if (!S.valid)
        {
            if (sampleIndex + 1 < file.records(shdr) && (S.type & 0x8000) != 0)
                warn("rom", "ROM samples cannot be loaded and were skipped.");
            else if (sampleIndex + 1 < file.records(shdr) && (S.type & kCompressedSample) != 0)
                compressed = true;
            else
                warn("sample", "Zones with damaged samples were skipped.");
            return;
        }

        RawZone r;
        r.sample = (int) sampleIndex;
        Zone& zn = r.zone;
        zn.loKey = lo;
        zn.hiKey = std::min(hi, 127);
        zn.loVel = std::max(1, std::min(127, std::max(I.lo(44), P.lo(44))));
        zn.hiVel = std::max(1, std::min(127, std::min(I.hi(44), P.hi(44))));
        if (zn.loVel > zn.hiVel)
            return;

        const int overrideRoot = I.value(58, -1);
        zn.rootKey = I.set[58] && overrideRoot >= 0 && overrideRoot <= 127 ? overrideRoot : (S.rootKey < 128 ? S.rootKey : 60);
        const int atten = juce::jlimit(0, 1440, I.value(48, 0) + P.value(48, 0));
        // 0.4 of the attenuation, as the hardware the fonts were voiced on applies it (and players follow)
        zn.gain = juce::jlimit(-60.0f, 24.0f, -0.4f * (float) atten / 10.0f);
        zn.pan = juce::jlimit(-1.0f, 1.0f, (float) (I.value(17, 0) + P.value(17, 0)) / 500.0f);
        const int scale = I.value(56, 100) + P.value(56, 0);
        if (scale == 0)
            zn.keyTrack = false;
        else if (scale != 100)
            warn("scaletuning", "Scale tuning other than 0 or 100 is played as 100.");
        const int tune = (I.value(51, 0) + P.value(51, 0)) * 100 + I.value(52, 0) + P.value(52, 0) + S.pitchCorrection;
        if (!foldTune(zn, tune))
            warn("tune", "Tunings beyond 1200 cents that the root key could not take were limited.");
        zn.chokeGroup = juce::jlimit(0, 127, I.value(57, 0));

        const int64_t len = (int64_t) S.end - (int64_t) S.start;
        int64_t start = (int64_t) I.value(0, 0) + (int64_t) I.value(4, 0) * 32768;
        start = len < 2 ? 0 : juce::jlimit<int64_t>(0, len - 1, start);
        const int64_t rawEnd = len + I.value(1, 0) + (int64_t) I.value(12, 0) * 32768;
        int64_t end = std::min(rawEnd, len);
        if (rawEnd <= start)
            end = start + 1;
        if (end >= len)
            end = 0;
        zn.start = (int32_t) start;
        zn.end = (int32_t) end;

        if (I.set[54] && ((I.amount[54] & 3) == 1 || (I.amount[54] & 3) == 3))
        {
            const int64_t ls = (int64_t) S.loopStart - S.start + I.value(2, 0) + (int64_t) I.value(45, 0) * 32768;
            const int64_t le = (int64_t) S.loopEnd - S.start + I.value(3, 0) + (int64_t) I.value(50, 0) * 32768;
            if (ls >= start && le > ls && le <= (end == 0 ? len : end))
            {
                zn.loopMode = (int32_t) LoopMode::forward;
                zn.loopStart = (int32_t) ls;
                zn.loopEnd = (int32_t) le;
                if ((I.amount[54] & 3) == 3)
                    warn("mode3", "Loops that end on release are played as continuous loops.");
            }
            else
                warn("loop", "Zones with invalid loop points play without a loop.");
        }

        auto timeMs = [&](int gen) {
            const int sum = juce::jlimit(-12000, 8000, I.value(gen, -12000) + P.value(gen, 0));
            return (float) (1000.0 * std::pow(2.0, sum / 1200.0));
        };
        r.envelope.valid = true;
        r.envelope.attackMs = timeMs(34);
        r.envelope.holdMs = timeMs(35);
        // SF2 decay and release times are those of a 100 dB fall, the engine's of a 60 dB one
        r.envelope.decayMs = timeMs(36) * 0.6f;
        r.envelope.releaseMs = timeMs(38) * 0.6f;
        const int sustainCb = juce::jlimit(0, 1440, I.value(37, 0) + P.value(37, 0));
        r.envelope.sustain = (float) std::pow(10.0, -sustainCb / 200.0);

        r.filterFc = juce::jlimit(1500, 13500, I.value(8, 13500) + P.value(8, 0));
        r.filterQ = juce::jlimit(0, 960, I.value(9, 0) + P.value(9, 0));
        r.filterEnvCents = juce::jlimit(-12000, 12000, I.value(11, 0) + P.value(11, 0));
        auto both = [&](int gen, int instrumentDefault) { return I.value(gen, instrumentDefault) + P.value(gen, 0); };
        r.filterEnvelope = filterEnvelope(both(26, -12000), both(27, -12000), both(28, -12000), juce::jlimit(0, 1000, both(29, 0)),
                                          both(30, -12000));
        r.filterModulated = P.modulatesFilter || I.modulatesFilter || I.value(10, 0) + P.value(10, 0) != 0;
        r.velocityCb = juce::jlimit(0, 1440, (I.velocityModulator ? I.velocityCb : kDefaultVelocityCb) + (P.velocityModulator ? P.velocityCb : 0));

        // a pair whose headers name each other is one at once; other halves look for their partner
        const int type = S.type & 0x7FFF;
        if (type == 4 || type == 2)
        {
            const int other = type == 4 ? 2 : 4;
            const bool linked = (uint64_t) S.link + 1 < file.records(shdr);
            const SampleHeader L = linked ? readSample(file, (uint64_t) S.link) : SampleHeader();
            const bool partner = L.valid && (L.type & 0x7FFF) == other;
            if (partner && L.link == (int) sampleIndex)
                makeHalf(r, type, (int) sampleIndex, S.link);
            else
            {
                r.halfType = type;
                r.linkedTo = partner ? S.link : -1;
            }
        }
        if (r.halfType != 0)
            pairWithinInstrument(r, S, firstRaw);
        raw.push_back(std::move(r));
        if (!raw.back().rightHalf)
            ++counted;
    }
};
} // namespace

bool walkZones(Import& in, int preset) { return ZoneWalk(in).run(preset); }
} // namespace mvx::importer::sf2
