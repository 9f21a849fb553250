#include "import/Sf2Reader.h"
#include "import/EnvelopeChoice.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <sys/mman.h>

namespace mvx::importer
{
namespace sf2
{
namespace
{
constexpr const char* kChunkNames[numChunkIds] = { "smpl", "sm24", "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" };
constexpr uint64_t kRecordSize[numChunkIds] = { 2, 1, 38, 4, 10, 4, 22, 4, 10, 4, 46 };
constexpr uint64_t kLeastRecords[numChunkIds] = { 0, 0, 2, 1, 0, 1, 2, 1, 0, 1, 2 };

} // namespace

uint8_t File::u8(uint64_t at) const noexcept { return at < size ? data[at] : 0; }
uint16_t File::u16(uint64_t at) const noexcept
{
    return at + 2 <= size && at + 2 > at ? (uint16_t) (data[at] | (data[at + 1] << 8)) : 0;
}
uint32_t File::u32(uint64_t at) const noexcept
{
    if (at + 4 > size || at + 4 < at)
        return 0;
    return (uint32_t) data[at] | ((uint32_t) data[at + 1] << 8) | ((uint32_t) data[at + 2] << 16) | ((uint32_t) data[at + 3] << 24);
}
uint64_t File::records(ChunkId id) const noexcept
{
    return chunks[id].present ? chunks[id].size / kRecordSize[id] : 0;
}

namespace
{
bool memoryRead(void* context, uint64_t at, void* dest, uint64_t bytes)
{
    const auto& f = *static_cast<const File*>(context);
    if (at > f.size || bytes > f.size - at)
        return false;
    std::memcpy(dest, f.data + at, (size_t) bytes);
    return true;
}

uint32_t le32(const unsigned char* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

int chunkIdOf(const unsigned char* head) noexcept
{
    for (int i = 0; i < numChunkIds; ++i)
        if (std::equal(kChunkNames[i], kChunkNames[i] + 4, head))
            return i;
    return -1;
}

// A chunk header at `at` whose id is printable text and whose data fits before `end`.
bool headerAt(ReadBytes read, void* context, uint64_t at, uint64_t end) noexcept
{
    unsigned char head[8];
    if (at + 8 > end || !read(context, at, head, 8))
        return false;
    for (int i = 0; i < 4; ++i)
        if (head[i] < 32 || head[i] > 126)
            return false;
    return le32(head + 4) <= end - (at + 8);
}

// Where the chunk after one of `size` data bytes at `at` starts: one pad byte follows an odd size,
// unless the writer left it out (SF3 writers do) and the next header begins at once.
uint64_t nextChunk(ReadBytes read, void* context, uint64_t at, uint64_t size, uint64_t end) noexcept
{
    const uint64_t next = at + 8 + size;
    if ((size & 1) == 0 || (headerAt(read, context, next, end) && !headerAt(read, context, next + 1, end)))
        return next;
    return next + 1;
}
} // namespace

void walkChunks(ReadBytes read, void* context, uint64_t fileSize, Chunk (&chunks)[numChunkIds])
{
    for (auto& c : chunks)
        c = {};
    unsigned char head[8];
    if (fileSize < 12 || !read(context, 4, head, 4))
        return;
    const uint64_t walkEnd = std::min<uint64_t>((uint64_t) le32(head) + 8, fileSize);

    for (uint64_t pos = 12; pos + 8 <= walkEnd;)
    {
        if (!read(context, pos, head, 8))
            break;
        const uint64_t size = le32(head + 4);
        if (size > walkEnd - (pos + 8))
            break;
        if (std::equal(head, head + 4, "LIST") && size >= 4)
        {
            const uint64_t listEnd = pos + 8 + size;
            for (uint64_t sub = pos + 12; sub + 8 <= listEnd;)
            {
                if (!read(context, sub, head, 8))
                    break;
                const uint64_t subSize = le32(head + 4);
                if (subSize > listEnd - (sub + 8))
                    break;
                const int id = chunkIdOf(head);
                if (id >= 0)
                    chunks[id] = { sub + 8, subSize, true };
                sub = nextChunk(read, context, sub, subSize, listEnd);
            }
        }
        pos = nextChunk(read, context, pos, size, walkEnd);
    }
}

bool validateChunks(File& f)
{
    for (ChunkId id : { phdr, pbag, pgen, inst, ibag, igen, shdr })
    {
        const juce::String name = kChunkNames[id];
        const auto& c = f.chunks[id];
        if (!c.present)
        {
            f.error = "The SF2 file has no '" + name + "' chunk.";
            return false;
        }
        if (c.size % kRecordSize[id] != 0 || c.size / kRecordSize[id] < kLeastRecords[id])
        {
            f.error = "The '" + name + "' chunk of the SF2 file is damaged.";
            return false;
        }
    }
    return true;
}

namespace
{
bool headerOk(const unsigned char* head) noexcept
{
    return std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "sfbk");
}

struct SourceRead
{
    SampleSource& source;
    bool failed = false;
};

bool sourceRead(void* context, uint64_t at, void* dest, uint64_t bytes)
{
    auto& s = *static_cast<SourceRead*>(context);
    if (!s.source.readAt(at, dest, bytes))
    {
        s.failed = true;
        return false;
    }
    return true;
}
} // namespace

bool parseRiff(File& f)
{
    for (auto& c : f.chunks)
        c = {};
    if (f.data == nullptr || f.size <= 11)
    {
        f.error = "The file is too short to be an SF2 file.";
        return false;
    }
    if (!headerOk(f.data))
    {
        f.error = "The file is not an SF2 file (missing RIFF sfbk header).";
        return false;
    }
    walkChunks(memoryRead, &f, f.size, f.chunks);
    return validateChunks(f);
}

bool openFile(SampleSource& source, uint64_t fileSize, std::string& image, File& f, bool& readFailed)
{
    f = File();
    readFailed = false;
    unsigned char head[12];
    if (fileSize <= 11)
    {
        f.error = "The file is too short to be an SF2 file.";
        return false;
    }
    if (!source.readAt(0, head, 12))
    {
        readFailed = true;
        return false;
    }
    if (!headerOk(head))
    {
        f.error = "The file is not an SF2 file (missing RIFF sfbk header).";
        return false;
    }
    SourceRead context { source };
    walkChunks(sourceRead, &context, fileSize, f.chunks);
    if (context.failed)
    {
        readFailed = true;
        return false;
    }
    // the header chunks side by side; the sample values stay on disk
    uint64_t total = 0;
    for (int id = 0; id < numChunkIds; ++id)
        if (id != smpl && id != sm24 && f.chunks[id].present)
            total += f.chunks[id].size;
    image.assign((size_t) total, '\0');
    uint64_t at = 0;
    for (int id = 0; id < numChunkIds; ++id)
    {
        auto& c = f.chunks[id];
        if (id == smpl || id == sm24 || !c.present)
            continue;
        if (c.size > 0 && !source.readAt(c.offset, image.data() + at, c.size))
        {
            readFailed = true;
            return false;
        }
        c.offset = at;
        at += c.size;
    }
    f.data = reinterpret_cast<const unsigned char*>(image.data());
    f.size = image.size();
    f.samples = &source;
    return validateChunks(f);
}

juce::String readName(const File& f, uint64_t offset)
{
    std::string s;
    for (uint64_t i = 0; i < 20 && offset + i < f.size; ++i)
    {
        const auto b = f.data[offset + i];
        if (b == 0)
            break;
        s.push_back(b >= 32 && b <= 126 ? (char) b : '?');
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return juce::String(s.c_str());
}

SampleHeader readSample(const File& f, uint64_t index)
{
    SampleHeader h;
    if (!f.chunks[shdr].present || index + 1 >= f.records(shdr))
        return h;
    const uint64_t at = f.chunks[shdr].offset + index * 46;
    h.name = readName(f, at);
    h.start = f.u32(at + 20);
    h.end = f.u32(at + 24);
    h.loopStart = f.u32(at + 28);
    h.loopEnd = f.u32(at + 32);
    h.sampleRate = f.u32(at + 36);
    h.rootKey = f.u8(at + 40);
    h.pitchCorrection = (int8_t) f.u8(at + 41);
    h.link = f.u16(at + 42);
    h.type = f.u16(at + 44);
    const uint64_t values = f.chunks[smpl].present ? f.chunks[smpl].size / 2 : 0;
    // Only mono, right, left and linked are PCM; anything else (an SF3's compressed flag) would play as noise.
    const int kind = h.type & 0x7FFF;
    const bool knownType = kind == 1 || kind == 2 || kind == 4 || kind == 8;
    h.valid = h.start < h.end && h.end - h.start <= (1u << 28) && h.type < 32768 && knownType && h.end <= values;
    return h;
}
} // namespace sf2

namespace sf2
{
std::vector<juce::String> presetLines(const File& f)
{
    std::vector<juce::String> lines;
    if (f.chunks[phdr].size < 76)
        return lines;
    const uint64_t n = f.records(phdr);
    for (uint64_t i = 0; i + 1 < n; ++i)
    {
        const uint64_t at = f.chunks[phdr].offset + i * 38;
        char head[32];
        std::snprintf(head, sizeof(head), "%03d:%03d ", (int) f.u16(at + 22), (int) f.u16(at + 20));
        lines.push_back(juce::String(head) + readName(f, at));
    }
    return lines;
}
} // namespace sf2

std::vector<juce::String> listSf2Presets(const unsigned char* data, size_t size)
{
    sf2::File f;
    f.data = data;
    f.size = size;
    if (!sf2::parseRiff(f))
        return {};
    return sf2::presetLines(f);
}

namespace
{
using namespace sf2;

constexpr uint64_t kWorkLimit = 2000001;
constexpr int kMaxRawZones = 2048;
constexpr uint64_t kMaxSampleValues = 400000000;
constexpr int kCompressedSample = 16;   // sample type flag of SF3 files

struct GenSet
{
    bool set[61] {};
    uint16_t amount[61] {};
    bool modulatesFilter = false;   // a modulator of the zone drives the filter's cutoff or resonance

    void overlay(const GenSet& o) noexcept
    {
        for (int i = 0; i < 61; ++i)
            if (o.set[i])
            {
                set[i] = true;
                amount[i] = o.amount[i];
            }
        modulatesFilter = modulatesFilter || o.modulatesFilter;
    }
    int value(int gen, int def) const noexcept { return set[gen] ? (int) (int16_t) amount[gen] : def; }
    int lo(int gen) const noexcept { return set[gen] ? (amount[gen] & 0xFF) : 0; }
    int hi(int gen) const noexcept { return set[gen] ? (amount[gen] >> 8) : 127; }
};

struct RawZone
{
    int sample = 0;
    Zone zone;
    bool rightHalf = false;
    int left = -1;
    int right = -1;
    float halfPan = 0.0f;   // the pan the file gives a half of a stereo pair
    EnvHint envelope;
    int filterFc = 13500, filterQ = 0;   // absolute cents, centibels
    bool filterModulated = false;
};

struct RegionKey
{
    uint32_t lStart = 0, lEnd = 0, lRate = 0, rStart = 0, rEnd = 0;
    bool stereo = false;
    bool operator<(const RegionKey& o) const noexcept
    {
        return std::tie(lStart, lEnd, lRate, rStart, rEnd, stereo) < std::tie(o.lStart, o.lEnd, o.lRate, o.rStart, o.rEnd, o.stereo);
    }
};

class Walk
{
public:
    Walk(const unsigned char* data, size_t size)
    {
        file.data = data;
        file.size = size;
    }

    // Over a file whose headers openFile() has read.
    explicit Walk(const File& opened) : file(opened), opened(true) {}

    // A sample value could not be read from the file on disk.
    std::atomic<bool> readFailed { false };

    ImportResult run(int preset)
    {
        if (!opened && !parseRiff(file))
        {
            result.error = file.error;
            return result;
        }
        if (preset < 0 || (uint64_t) preset + 1 >= file.records(phdr))
        {
            result.error = "The SF2 file has no preset with this number.";
            return result;
        }
        const uint64_t ph = file.chunks[phdr].offset + (uint64_t) preset * 38;
        result.name = readName(file, ph);
        const uint32_t first = file.u16(ph + 24), next = file.u16(ph + 38 + 24);
        if (first > next || !file.chunks[pbag].present || file.records(pbag) <= next)
        {
            result.error = "The preset of the SF2 file is damaged.";
            return result;
        }
        if (file.chunks[pmod].size >= 20 || file.chunks[imod].size >= 20)
            warn("modulators", "Modulators of the SF2 file are ignored.");

        walkPreset(first, next);
        return finish();
    }

private:
    File file;
    bool opened = false;
    ImportResult result;
    std::vector<RawZone> raw;
    int counted = 0;
    uint64_t work = 0;
    bool stoppedForWork = false;
    bool compressed = false;
    std::set<juce::String> warned;

    void warn(const char* key, const char* message)
    {
        if (warned.insert(key).second)
            result.warnings.add(message);
    }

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
            const uint16_t destination = file.u16(file.chunks[mod].offset + (uint64_t) m * 10 + 2);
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
        for (uint32_t z = iz0; z < iz1 && !limitsReached(); ++z)
        {
            if (work >= kWorkLimit)
            {
                stoppedForWork = true;
                return;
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
            addZone(p, i);
        }
    }

    void addZone(const GenSet& P, const GenSet& I)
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
        r.filterModulated = P.modulatesFilter || I.modulatesFilter || I.value(10, 0) + P.value(10, 0) != 0
                            || I.value(11, 0) + P.value(11, 0) != 0;

        const int type = S.type & 0x7FFF;
        if ((type == 4 || type == 2) && (uint64_t) S.link + 1 < file.records(shdr))
        {
            const SampleHeader L = readSample(file, (uint64_t) S.link);
            const int other = type == 4 ? 2 : 4;
            if (L.valid && (L.type & 0x7FFF) == other)
            {
                r.left = type == 4 ? (int) sampleIndex : S.link;
                r.right = type == 4 ? S.link : (int) sampleIndex;
                r.rightHalf = type == 2;
                r.halfPan = zn.pan;
                zn.pan = 0.0f;
            }
        }
        raw.push_back(std::move(r));
        if (!raw.back().rightHalf)
            ++counted;
    }

    // `swapped`: the right sample goes to the first channel
    RegionKey keyOf(const RawZone& r, bool swapped) const
    {
        RegionKey k;
        if (r.left >= 0)
        {
            auto L = readSample(file, (uint64_t) r.left), R = readSample(file, (uint64_t) r.right);
            if (swapped)
            {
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

    // One buffer still to be filled with the values of its region.
    struct Fill
    {
        SampleBuffer* buffer;
        RegionKey key;
        uint32_t frames;
    };

    void fill(const Fill& f, bool use24)
    {
        const uint32_t lLen = f.key.lEnd - f.key.lStart, rLen = f.key.stereo ? f.key.rEnd - f.key.rStart : 0;
        fillChannel(f.buffer->left, f.key.lStart, lLen, f.frames, use24);
        if (f.key.stereo)
            fillChannel(f.buffer->right, f.key.rStart, rLen, f.frames, use24);
    }

    // frames values: the count decoded from start, zeros after them. A large channel has its pages
    // made in one call before it is first written, which costs a fraction of a page fault for every
    // 4 KB; where the call is not known the pages come as the values are written. (Huge pages are
    // not asked for: making one can stall the load for as long as the system takes to compact its
    // memory.)
    void fillChannel(std::vector<float>& channel, uint64_t start, uint32_t count, uint32_t frames, bool use24)
    {
        channel.reserve(frames);
#if defined(MADV_POPULATE_WRITE)
        constexpr uintptr_t kPage = 4096;
        if ((uint64_t) frames * sizeof(float) >= (1u << 20))
        {
            const auto first = (reinterpret_cast<uintptr_t>(channel.data()) + kPage - 1) & ~(kPage - 1);
            const auto last = reinterpret_cast<uintptr_t>(channel.data() + frames) & ~(kPage - 1);
            if (last > first)
                madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        }
#endif
        if (file.samples != nullptr)
            appendFromSource(channel, start, count, use24);
        else
        {
            channel.assign(count, 0.0f);
            decode(start, count, use24, channel.data());
        }
        channel.resize(frames, 0.0f);
    }

    // The buffers of a large preset read from disk fill on a few threads (each region is its own
    // read and its own memory); everything else, and every file held in memory, in order here.
    // Every channel's memory is taken here before the threads start: taken while other threads
    // make their pages, it would make them wait for one another on the process's memory map.
    void fillBuffers(const std::vector<Fill>& fills, bool use24)
    {
        uint64_t values = 0;
        for (const auto& f : fills)
        {
            values += (uint64_t) f.frames * (f.key.stereo ? 2 : 1);
            f.buffer->left.reserve(f.frames);
            if (f.key.stereo)
                f.buffer->right.reserve(f.frames);
        }
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t workers = file.samples == nullptr || values < (1u << 22) ? 1 : std::min<size_t>({ fills.size(), cores, 6 });
        std::atomic<size_t> next { 0 };
        std::atomic<bool> outOfMemory { false };
        auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < fills.size();)
            {
                try
                {
                    fill(fills[i], use24);
                }
                catch (const std::bad_alloc&)
                {
                    outOfMemory = true;
                    next = fills.size();
                }
            }
        };
        std::vector<std::thread> threads;
        try
        {
            while (threads.size() + 1 < workers)
                threads.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            // fewer threads: the ones running and this one share the regions
        }
        work();
        for (auto& t : threads)
            t.join();
        if (outOfMemory)
            throw std::bad_alloc();
    }

    // Decodes values [start, start + count) into out; bytes past the file read as 0.
    void decode(uint64_t start, uint32_t count, bool use24, float* out)
    {
        const uint64_t base = file.chunks[smpl].offset + start * 2;
        const uint64_t inFile = base >= file.size ? 0 : std::min<uint64_t>(count, (file.size - base) / 2);
        const unsigned char* p = file.data + base;
        if (!use24)
            for (uint64_t i = 0; i < inFile; ++i)
                out[i] = (float) (int16_t) (p[2 * i] | (p[2 * i + 1] << 8)) / 32768.0f;
        else
            for (uint64_t i = 0; i < inFile; ++i)
                out[i] = valueAt(start + i, true);
        for (uint64_t i = inFile; i < count; ++i)
            out[i] = 0.0f;
    }

    // Reads 16-bit values as the floats they widen to: appending through it converts as the
    // channel is written, so the channel's memory is written once and nothing is copied twice.
    struct Widened16
    {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = float;
        using difference_type = std::ptrdiff_t;
        using pointer = const float*;
        using reference = float;
        const int16_t* p;
        float operator*() const noexcept { return (float) littleEndian(*p) / 32768.0f; }
        Widened16& operator++() noexcept { ++p; return *this; }
        Widened16 operator++(int) noexcept { return { p++ }; }
        Widened16& operator--() noexcept { --p; return *this; }
        Widened16& operator+=(difference_type n) noexcept { p += n; return *this; }
        Widened16 operator+(difference_type n) const noexcept { return { p + n }; }
        difference_type operator-(const Widened16& o) const noexcept { return p - o.p; }
        float operator[](difference_type n) const noexcept { return *(*this + n); }
        bool operator==(const Widened16& o) const noexcept { return p == o.p; }
        bool operator!=(const Widened16& o) const noexcept { return p != o.p; }
    };

    // The values read from disk a block at a time into a small buffer that stays in the cache,
    // then widened as they are appended to the channel (its memory reserved), so that the
    // channel's memory is written once. The range lies in smpl (readSample checked it), which the chunk walk found
    // whole in the file. A failed read leaves the channel short; the result is discarded then.
    void appendFromSource(std::vector<float>& channel, uint64_t start, uint32_t count, bool use24)
    {
        constexpr uint64_t kBlock = 32768;
        const size_t blockValues = (size_t) std::min<uint64_t>(count, kBlock);
        std::vector<int16_t> values(blockValues);
        std::vector<uint8_t> low(use24 ? blockValues : 0);
        std::vector<float> wide(use24 ? blockValues : 0);
        for (uint64_t begin = 0; begin < count;)
        {
            const uint64_t n = std::min<uint64_t>(count - begin, kBlock);
            bool ok = file.samples->readAt(file.chunks[smpl].offset + (start + begin) * 2, values.data(), n * 2);
            if (ok && use24)
                ok = file.samples->readAt(file.chunks[sm24].offset + start + begin, low.data(), n);
            if (!ok)
            {
                readFailed = true;
                return;
            }
            if (use24)
            {
                for (uint64_t i = 0; i < n; ++i)
                    wide[i] = (float) (((double) littleEndian(values[i]) * 256.0 + low[i]) / 8388608.0);
                channel.insert(channel.end(), wide.begin(), wide.begin() + (std::ptrdiff_t) n);
            }
            else
                channel.insert(channel.end(), Widened16 { values.data() }, Widened16 { values.data() + n });
            begin += n;
        }
    }

    static int16_t littleEndian(int16_t v) noexcept
    {
        if constexpr (juce::ByteOrder::isBigEndian())
            return (int16_t) juce::ByteOrder::swap((uint16_t) v);
        return v;
    }

    float valueAt(uint64_t index, bool use24) const noexcept
    {
        const int16_t v = (int16_t) file.u16(file.chunks[smpl].offset + index * 2);
        if (!use24)
            return (float) v / 32768.0f;
        const uint8_t low = file.u8(file.chunks[sm24].offset + index);
        return (float) (((double) v * 256.0 + low) / 8388608.0);
    }

    // The filter every kept zone sets alike, without modulation (the open one when none sets any);
    // none and a warning otherwise.
    FilterHint sharedFilter(const std::vector<const RawZone*>& kept)
    {
        if (kept.empty())
            return {};
        const RawZone& first = *kept.front();
        for (const auto* r : kept)
            if (r->filterModulated || r->filterFc != first.filterFc || r->filterQ != first.filterQ)
            {
                warn("filter", "Filters that differ between zones or are modulated are ignored.");
                return {};
            }
        FilterHint f;
        f.valid = true;
        f.cutoffHz = (float) (440.0 * std::pow(2.0, (first.filterFc - 6900) / 1200.0));
        f.resonanceDb = (float) first.filterQ / 10.0f;
        return f;
    }

    ImportResult finish()
    {
        if (compressed)
        {
            // their bytes are Ogg Vorbis, which would play as noise
            result.error = kCompressedSamples;
            return result;
        }
        const bool overflow = limitsReached();
        if (stoppedForWork && raw.empty())
        {
            result.error = "The SF2 preset is too complex to read.";
            return result;
        }
        if (stoppedForWork)
            warn("work", "The SF2 preset is too complex; only part of it was read.");

        using Pair = std::tuple<int, int, int, int, int, int>;
        auto pairOf = [](const RawZone& r) { return Pair { r.left, r.right, r.zone.loKey, r.zone.hiKey, r.zone.loVel, r.zone.hiVel }; };
        std::set<Pair> played;
        std::map<Pair, float> rightPans;
        for (const auto& r : raw)
            if (!r.rightHalf)
                played.insert(pairOf(r));
            else
                rightPans.try_emplace(pairOf(r), r.halfPan);
        std::vector<const RawZone*> kept;
        std::vector<bool> swapped;   // a pair whose halves the file pans the other way round
        for (const auto& r : raw)
            if (!r.rightHalf || played.count(pairOf(r)) == 0)
            {
                kept.push_back(&r);
                const auto partner = r.rightHalf ? rightPans.end() : rightPans.find(pairOf(r));
                swapped.push_back(partner != rightPans.end() && r.halfPan > partner->second);
            }

        const bool dropped = kept.size() > (size_t) kMaxZones;
        if (dropped)
            kept.resize(kMaxZones);
        if (dropped || (overflow && !stoppedForWork))
            warn("zones", "The preset has more zones than the sampler can hold; the rest was skipped.");

        bool use24 = false;
        if (file.chunks[sm24].present)
        {
            use24 = file.chunks[sm24].size >= file.chunks[smpl].size / 2;
            if (!use24)
                warn("sm24", "The 24-bit part of the SF2 file is damaged and was ignored.");
        }

        std::set<RegionKey> sized;
        uint64_t total = 0;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const RegionKey k = keyOf(*kept[i], swapped[i]);
            if (!sized.insert(k).second)
                continue;
            const uint64_t l = k.lEnd - k.lStart, rr = k.rEnd - k.rStart;
            total += k.stereo ? 2 * std::max(l, rr) : l;
        }
        if (total > kMaxSampleValues)
        {
            result.error = "The preset has more sample data than the sampler can hold (over 400 million values).";
            return result;
        }

        std::map<RegionKey, int> buffers;
        std::vector<Fill> fills;
        std::vector<ZoneEnvelope> envelopes;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const RawZone* r = kept[i];
            const RegionKey k = keyOf(*r, swapped[i]);
            auto found = buffers.find(k);
            if (found == buffers.end())
            {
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
            if (z.end > F)
                z.end = 0;
            if (z.loopMode != (int32_t) LoopMode::off && !(z.loopEnd <= F && z.loopStart >= z.start && z.loopEnd > z.loopStart))
                z.loopMode = (int32_t) LoopMode::off;
            if (z.loopMode == (int32_t) LoopMode::off)
                z.loopStart = z.loopEnd = 0;
            envelopes.push_back({ r->envelope, z.loKey, z.hiKey, z.loVel, z.hiVel });
            result.zones.push_back(std::move(spec));
        }

        fillBuffers(fills, use24);
        if (readFailed)
        {
            ImportResult fresh;
            fresh.error = "The sample data of the SF2 file could not be read.";
            return fresh;
        }
        if (!envelopes.empty())
            result.envelope = chooseEnvelope(envelopes);
        result.filter = sharedFilter(kept);
        if (result.zones.empty())
        {
            result.error = "The preset has no playable zones.";
            result.samples.clear();
            return result;
        }
        result.ok = true;
        return result;
    }
};
} // namespace

ImportResult parseSf2(const unsigned char* data, size_t size, int preset)
{
    try
    {
        return Walk(data, size).run(preset);
    }
    catch (...)
    {
        ImportResult fresh;
        fresh.error = "The SF2 file could not be read (out of memory).";
        return fresh;
    }
}

ImportResult parseSf2(sf2::SampleSource& source, uint64_t fileSize, int preset, bool& readFailed)
{
    readFailed = false;
    try
    {
        std::string image;
        sf2::File file;
        if (!sf2::openFile(source, fileSize, image, file, readFailed))
        {
            ImportResult failed;
            failed.error = readFailed ? juce::String("The SF2 file could not be read.") : file.error;
            return failed;
        }
        Walk walk(file);
        auto result = walk.run(preset);
        readFailed = walk.readFailed;
        return result;
    }
    catch (...)
    {
        ImportResult fresh;
        fresh.error = "The SF2 file could not be read (out of memory).";
        return fresh;
    }
}
} // namespace mvx::importer
