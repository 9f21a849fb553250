#include "import/Sf2Loader.h"
#include "import/RegularFile.h"
#include "import/Sf2Reader.h"
#include "processor/InstrumentModel.h"

namespace mvx::loader
{
namespace
{
bool startsAbsolute(const juce::String& t) { return t.startsWithChar('/') || t.startsWithChar('~'); }

// "a" or "a:b" with 1 to 6 digits each side.
bool sampleSuffix(const juce::String& suffix, int& a, int& b)
{
    const int colon = suffix.indexOfChar(':');
    if (colon < 0)
        return false;
    const auto left = suffix.substring(0, colon), right = suffix.substring(colon + 1);
    auto digits = [](const juce::String& s) { return s.length() >= 1 && s.length() <= 6 && s.containsOnly("0123456789"); };
    if (!digits(left) || !digits(right))
        return false;
    a = left.getIntValue();
    b = right.getIntValue();
    return true;
}

} // namespace

bool splitHash(const juce::String& text, juce::String& file, juce::String& suffix)
{
    if (!model::splitSf2Suffix(text, file, suffix))
        return false;
    suffix = suffix.substring(1);
    if (startsAbsolute(text))
    {
        const juce::File whole(text);
        if (whole.exists() && !whole.isDirectory())
            return false;   // a file whose own name holds "#"
    }
    return true;
}

juce::File splitSf2Path(const juce::String& text, int& preset)
{
    preset = -1;
    juce::String file, suffix;
    if (splitHash(text, file, suffix))
    {
        preset = suffix.upToFirstOccurrenceOf(":", false, false).getIntValue();
        return startsAbsolute(file) ? juce::File(file) : juce::File();
    }
    return startsAbsolute(text) ? juce::File(text) : juce::File();
}

juce::String sf2SamplePath(const juce::File& file, int preset, int n)
{
    return file.getFullPathName() + "#" + juce::String(juce::jmax(preset, 0)) + ":" + juce::String(juce::jmax(n, 0));
}

bool parseSf2SamplePath(const juce::String& text, juce::File& file, int& preset, int& n)
{
    preset = n = -1;
    juce::String path, suffix;
    int a = 0, b = 0;
    if (!splitHash(text, path, suffix) || !startsAbsolute(path) || !sampleSuffix(suffix, a, b))
        return false;
    file = juce::File(path);
    preset = a;
    n = b;
    return true;
}

juce::String sf2Suffix(const juce::String& text)
{
    juce::String path, suffix;
    int a = 0, b = 0;
    if (!splitHash(text, path, suffix) || !sampleSuffix(suffix, a, b))
        return {};
    return "#" + juce::String(a) + ":" + juce::String(b);
}

juce::StringArray sf2PresetNames(const juce::File& file)
{
    juce::StringArray names;
    auto stream = openRegularFile(file);
    if (stream == nullptr)
        return names;
    auto& in = *stream;
    const int64_t size = in.getTotalLength();
    if (size < 12 || size > kMaxSf2FileBytes)
        return names;
    char header[12];
    if (in.read(header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "sfbk", 4) != 0)
        return names;

    juce::MemoryBlock list;
    int64_t pos = 12;
    for (int seen = 0; seen < 4095 && pos + 8 <= size; ++seen)
    {
        unsigned char head[12];
        if (!in.setPosition(pos) || in.read(head, 8) != 8)
            break;
        const uint32_t chunkSize = (uint32_t) head[4] | ((uint32_t) head[5] << 8) | ((uint32_t) head[6] << 16) | ((uint32_t) head[7] << 24);
        if (std::memcmp(head, "LIST", 4) == 0 && chunkSize > 3)
        {
            if (in.read(head + 8, 4) != 4)
                break;
            if (std::memcmp(head + 8, "pdta", 4) == 0)
            {
                if (chunkSize <= 67108864u && pos + 8 + (int64_t) chunkSize <= size)
                {
                    list.setSize(8 + (size_t) chunkSize);
                    if (!in.setPosition(pos) || in.read(list.getData(), (int) list.getSize()) != (int) list.getSize())
                        list.reset();
                }
                break;
            }
        }
        pos += 8 + (int64_t) chunkSize + (chunkSize & 1);
    }
    if (list.getSize() == 0)
        return names;

    juce::MemoryBlock riff(header, 12);
    riff.append(list.getData(), list.getSize());
    const uint32_t riffSize = (uint32_t) riff.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        static_cast<unsigned char*>(riff.getData())[4 + i] = (unsigned char) (riffSize >> (8 * i));
    for (const auto& line : importer::listSf2Presets(static_cast<const unsigned char*>(riff.getData()), riff.getSize()))
        names.add(line);
    return names;
}
} // namespace mvx::loader
