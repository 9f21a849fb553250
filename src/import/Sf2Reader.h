#pragma once
// SoundFont 2 files: the chunk layer, the preset list and one preset's zones, read from bytes held
// in memory or from the file on disk (its headers, then only the sample values a preset plays).
#include "import/ImportTypes.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvx::importer
{
namespace sf2
{
struct Chunk
{
    uint64_t offset = 0;   // data, just after the 8-byte header
    uint64_t size = 0;
    bool present = false;
};

enum ChunkId { smpl, sm24, phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr, numChunkIds };

// Positioned reads of the file on disk, for the smpl and sm24 values of a file whose headers alone
// are held in memory. False when fewer bytes than asked for could be read. Called from several
// threads at once for a large preset.
class SampleSource
{
public:
    virtual ~SampleSource() = default;
    virtual bool readAt(uint64_t offset, void* dest, uint64_t bytes) = 0;
};

// A read-only view of one file; a field whose bytes would end past the file reads as 0.
// With `samples` set, data holds the header chunks only (their offsets point into data) while
// smpl and sm24 keep their offsets in the file, read through `samples`.
struct File
{
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    Chunk chunks[numChunkIds];
    juce::String error;
    SampleSource* samples = nullptr;

    uint64_t records(ChunkId id) const noexcept;
    uint32_t u32(uint64_t at) const noexcept;
    uint16_t u16(uint64_t at) const noexcept;
    uint8_t u8(uint64_t at) const noexcept;
};

struct SampleHeader
{
    bool valid = false;
    juce::String name;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    uint32_t sampleRate = 0;
    int rootKey = 60;
    int pitchCorrection = 0;
    int link = 0;
    int type = 1;
};

bool parseRiff(File& file);

// The chunk walk over a file of fileSize bytes whose bytes come from read(offset, dest, n) (false
// when they cannot be read): fills the chunk table; validation is left to the caller.
using ReadBytes = bool (*)(void* context, uint64_t offset, void* dest, uint64_t bytes);
void walkChunks(ReadBytes read, void* context, uint64_t fileSize, Chunk (&chunks)[numChunkIds]);
bool validateChunks(File& file);

// The file's header chunks read into image (every known chunk but smpl and sm24), file set up
// over them with source for the sample values. False with file.error set when the walk or
// validation fails, or with readFailed set when the file could not be read.
bool openFile(SampleSource& source, uint64_t fileSize, std::string& image, File& file, bool& readFailed);
juce::String readName(const File& file, uint64_t offset);
SampleHeader readSample(const File& file, uint64_t index);
// One line per preset of a parsed file, as listSf2Presets gives them.
std::vector<juce::String> presetLines(const File& file);
} // namespace sf2

// One line per preset in file order: "%03d:%03d " (bank, preset) and the name.
std::vector<juce::String> listSf2Presets(const unsigned char* data, size_t size);

// The reader's error for a preset whose samples are compressed; also given for ".sf3" files.
constexpr const char* kCompressedSamples = "its samples are compressed (SF3), which is not supported.";

// One preset (its position in the preset list) into samples and zones; never throws.
ImportResult parseSf2(const unsigned char* data, size_t size, int preset);

// The same from the file on disk: its headers and only the sample values the preset plays, read
// straight into their buffers. readFailed is set (and the result not ok) when the file could not be read.
ImportResult parseSf2(sf2::SampleSource& source, uint64_t fileSize, int preset, bool& readFailed);
} // namespace mvx::importer
