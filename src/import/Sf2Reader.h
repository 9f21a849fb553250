#pragma once
// SoundFont 2 files held whole in memory: the chunk layer, the preset list and one preset's zones.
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

// A read-only view of one file; a field whose bytes would end past the file reads as 0.
struct File
{
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    Chunk chunks[numChunkIds];
    juce::String error;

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
juce::String readName(const File& file, uint64_t offset);
SampleHeader readSample(const File& file, uint64_t index);
} // namespace sf2

// One line per preset in file order: "%03d:%03d " (bank, preset) and the name.
std::vector<juce::String> listSf2Presets(const unsigned char* data, size_t size);

// The reader's error for a preset whose samples are compressed; also given for ".sf3" files.
constexpr const char* kCompressedSamples = "its samples are compressed (SF3), which is not supported.";

// One preset (its position in the preset list) into samples and zones; never throws.
ImportResult parseSf2(const unsigned char* data, size_t size, int preset);
} // namespace mvx::importer
