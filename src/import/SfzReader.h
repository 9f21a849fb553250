#pragma once
// The SFZ reader: runs the preprocessor, walks the headers and opcodes of the expanded
// text, gathers every region's merged opcodes and hands them to the region conversion.
// It reads no audio; sample files stay paths relative to the SFZ file's folder.
#include "import/ImportTypes.h"
#include "import/SfzPreprocessor.h"
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mvx::importer
{
using OpcodeMap = std::map<std::string, std::string>;

// What a <control> header gives the regions after it.
struct SfzControl
{
    std::string defaultPath;   // empty, or ending in '/'
    int keyOffset = 0;   // -127..127
};

// One region's merged opcodes and the <control> header in force for it (an index).
struct SfzRegion
{
    OpcodeMap opcodes;
    size_t control = 0;
};

// Parses the bytes of an SFZ file. Bad input never throws; running out of memory can,
// and the caller turns that into a message.
ImportResult parseSfzImpl(const std::string& text, const IncludeReader& includeReader);

// The opcode names the reader stores.
const std::set<std::string>& knownOpcodes();

// One header or opcode found on a line.
struct Mark
{
    size_t start = 0;   // '<', or the opcode name's first character
    size_t end = 0;   // after '>' or after '='
    bool isHeader = false;
    size_t nameStart = 0;
    size_t nameLength = 0;
};

// Finds the next header or opcode at or after position and moves position past it.
bool nextMark(const std::string& line, size_t& position, Mark& mark);

// Every byte lowercased as the C locale does.
std::string lower(const std::string& text);

// A real value read with strtod; false (value untouched) for none, infinity or NaN.
bool toDouble(const std::string& text, double& value);

// A whole value: a real value of magnitude at most 4e12, rounded half away from zero.
bool toWhole(const std::string& text, long long& value);

// The real value of an opcode of a merged region; false when it is absent or gives none.
bool realOpcode(const OpcodeMap& opcodes, const char* name, double& value);

// The part after the last '/', without its extension.
std::string baseName(const std::string& path);

// Bytes as a JUCE string: UTF-8 when valid, else one character per byte.
juce::String fromBytes(const std::string& bytes);
} // namespace mvx::importer
