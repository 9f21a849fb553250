// The chunk layer of SoundFont 2 files: the RIFF walk, the record tables, names, sample headers and
// the preset list.
#include "import/Sf2Reader.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mvx::importer
{
namespace sf2
{
namespace
{
// Indexed by ChunkId, as are the two tables below, so the order must follow that enumeration. The
// names are also what chunkIdOf compares and what error messages print.
constexpr const char* kChunkNames[numChunkIds] = { "smpl", "sm24", "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" };
// Bytes per record. records() divides by these, and validateChunks refuses a required table whose
// size is not a multiple.
constexpr uint64_t kRecordSize[numChunkIds] = { 2, 1, 38, 4, 10, 4, 22, 4, 10, 4, 46 };
// The closing record counts too: phdr, inst and shdr need two, since a single one would be the
// terminator with nothing before it.
constexpr uint64_t kLeastRecords[numChunkIds] = { 0, 0, 2, 1, 0, 1, 2, 1, 0, 1, 2 };
} // namespace

// Reads outside the data give 0 here and in the wider reads below, so damaged offsets yield zeros
// and callers need no bounds checks of their own.
uint8_t File::u8(uint64_t at) const noexcept { return at < size ? data[at] : 0; }
uint16_t File::u16(uint64_t at) const noexcept
{
    // The second comparison catches an offset so large that adding 2 wraps around to a small
    // number, which would pass the first one.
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
    // Counts the terminator as well, so loops over real entries stop one short. An absent chunk
    // has 0 records, and a partial record at the end is dropped by the division.
    return chunks[id].present ? chunks[id].size / kRecordSize[id] : 0;
}

namespace
{
bool memoryRead(void* context, uint64_t at, void* dest, uint64_t bytes)
{
    const auto& f = *static_cast<const File*>(context);
    // Subtracting only after `at` is known to lie inside keeps the test free of overflow, which at
    // + bytes would not be.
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
    // The first test ensured at + 8 <= end, so the subtraction cannot wrap.
    return le32(head + 4) <= end - (at + 8);
}

// Where the chunk after one of `size` data bytes at `at` starts: one pad byte follows an odd size,
// unless the writer left it out (SF3 writers do) and the next header begins at once.
uint64_t nextChunk(ReadBytes read, void* context, uint64_t at, uint64_t size, uint64_t end) noexcept
{
    // For 5 data bytes at 100 the data ends at 113 and the padded successor starts at 114. 113 is
    // taken only if a header fits there and none fits at 114; when both or neither fit, the pad
    // byte is assumed.
    const uint64_t next = at + 8 + size;
    if ((size & 1) == 0 || (headerAt(read, context, next, end) && !headerAt(read, context, next + 1, end)))
        return next;
    return next + 1;
}
} // namespace

// Records where each known chunk's data lies, counted from the start of the file. It reports
// nothing itself: a failed read or an impossible size just ends the walk with what was found so
// far, and validateChunks then decides whether that is enough.
void walkChunks(ReadBytes read, void* context, uint64_t fileSize, Chunk (&chunks)[numChunkIds])
{
    for (auto& c : chunks)
        c = {};
    unsigned char head[8];
    if (fileSize < 12 || !read(context, 4, head, 4))
        return;
    // The RIFF size leaves out its own 8 header bytes. The smaller value wins, so a size field of
    // 992 in a file cut off at 900 bytes walks to 900, not 1000.
    const uint64_t walkEnd = std::min<uint64_t>((uint64_t) le32(head) + 8, fileSize);

    for (uint64_t pos = 12; pos + 8 <= walkEnd;)
    {
        if (!read(context, pos, head, 8))
            break;
        const uint64_t size = le32(head + 4);
        // A chunk that claims more than is left ends the walk, since no later position could be
        // trusted.
        if (size > walkEnd - (pos + 8))
            break;
        // The four bytes after the list's header are its type, which is skipped unread: known
        // chunks are found in whichever LIST holds them.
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
                // If an id occurs twice, the later chunk replaces the earlier one.
                if (id >= 0)
                    chunks[id] = { sub + 8, subSize, true };
                sub = nextChunk(read, context, sub, subSize, listEnd);
            }
        }
        // Steps by the saved `size`, because the inner loop has overwritten `head`.
        pos = nextChunk(read, context, pos, size, walkEnd);
    }
}

// Sets f.error for the first required table that is absent or malformed. smpl, sm24, pmod and imod
// are not demanded here, so code using them must check `present` or rely on zero sizes.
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

// walkChunks cannot tell its caller why it stopped. This flag stays set after a failed disk read,
// so that openFile can tell it from a file that simply ends early.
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

// Parses an image wholly in memory. The caller sets f.data and f.size first and keeps the bytes
// alive as long as f is used, because nothing is copied.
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
    // Sized once before anything is copied, so f.data can point into it afterwards without a
    // reallocation moving it.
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
        // From here the offset counts within `image`, not the file: after a first table of 114
        // bytes the next starts at 114. smpl and sm24 keep their file offsets, since they are read
        // through f.samples.
        c.offset = at;
        at += c.size;
    }
    f.data = reinterpret_cast<const unsigned char*>(image.data());
    f.size = image.size();
    f.samples = &source;
    return validateChunks(f);
}

// Takes at most 20 bytes and stops at a zero, so a name that fills its field needs no terminator.
// Bytes outside printable ASCII become '?', and trailing spaces go.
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

// The last record is the terminator, so its index gives a default header just as one past the
// table does. Callers must look at `valid` before using the range.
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
    // The length limit of 2^28 lets a frame count fit an int32_t. Type 0x8001 passes as kind 1 but
    // is refused by type < 32768: the high bit marks samples held in ROM, whose values are not in
    // the file.
    h.valid = h.start < h.end && h.end - h.start <= (1u << 28) && h.type < 32768 && knownType && h.end <= values;
    return h;
}

std::vector<juce::String> presetLines(const File& f)
{
    std::vector<juce::String> lines;
    // 76 bytes are two 38-byte records: one preset and the terminator.
    if (f.chunks[phdr].size < 76)
        return lines;
    const uint64_t n = f.records(phdr);
    for (uint64_t i = 0; i + 1 < n; ++i)
    {
        const uint64_t at = f.chunks[phdr].offset + i * 38;
        char head[32];
        // The bank, at byte 22, comes before the preset number at byte 20, giving "000:005 Name".
        // Even two 65535s fit the 32 characters.
        std::snprintf(head, sizeof(head), "%03d:%03d ", (int) f.u16(at + 22), (int) f.u16(at + 20));
        lines.push_back(juce::String(head) + readName(f, at));
    }
    return lines;
}
} // namespace sf2

// Any failure gives an empty list; the reason in f.error is not passed on.
std::vector<juce::String> listSf2Presets(const unsigned char* data, size_t size)
{
    sf2::File f;
    f.data = data;
    f.size = size;
    if (!sf2::parseRiff(f))
        return {};
    return sf2::presetLines(f);
}
} // namespace mvx::importer
