#include "import/AudioReader.h"

#include "import/FfmpegFormat.h"
#include "import/RegularFile.h"
#include "processor/model/ModelXml.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>

namespace mvx::loader
{
namespace
{
constexpr int kBlockFrames = 65536;
constexpr double kMaxSeconds = 1200.0;
constexpr int64_t kMaxFrames = int64_t(1) << 30;
constexpr double kMinRate = 1000.0;
constexpr double kMaxRate = 768000.0;
constexpr float kDamagedLevel = 16.0f;   // about +24 dBFS

const std::array<juce::String, 14>& extensions()
{
    static const std::array<juce::String, 14> list { ".wav", ".wave", ".bwf", ".aif", ".aiff", ".aifc", ".flac",
                                                     ".ogg", ".mp3", ".m4a", ".aac", ".caf", ".alac", ".mp4" };
    return list;
}

juce::String duration(double seconds)
{
    if (seconds < 1.0)
        return juce::String(juce::roundToInt(seconds * 1000.0)) + " ms";
    return juce::String(seconds, 2) + " s";
}

// The reader for a file by its extension; ".wave" and ".aifc" are WAV and AIFF, so
// their sampler chunks are read.
juce::AudioFormat* formatFor(const juce::File& file, juce::AudioFormatManager& formats)
{
    auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wave")
        ext = ".wav";
    else if (ext == ".aifc")
        ext = ".aiff";
    return formats.findFormatForFileExtension(ext);
}

// Bytes of memory the system could still hand out without swapping, or -1 when unknown.
// A buffer larger than that would be killed by the kernel long before new fails.
int64_t availableMemoryBytes()
{
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr)
        return -1;
    char line[256];
    int64_t result = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
    {
        long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1)
        {
            result = (int64_t) kb * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}

// Chunks that JUCE's WAV and AIFF readers must not see, given as the positions of their ids.
struct ChunkPlan
{
    int64_t length = 0;   // of the part of the file handed to the reader
    std::vector<int64_t> hidden;
};

// JUCE parses a WAV file's axml and iXML chunks as XML, and its XML parser reads past the end of
// text that is not UTF-8; the project's guard decides first (we use nothing from them).
bool xmlChunkIsSafe(juce::InputStream& in, uint32_t length)
{
    if (length > (1u << 20))
        return false;
    juce::MemoryBlock text;
    if (in.readIntoMemoryBlock(text, (ssize_t) length) != (size_t) length)
        return false;
    // JUCE reads the text up to its first zero byte
    const auto* bytes = static_cast<const char*>(text.getData());
    const auto used = (size_t) (std::find(bytes, bytes + length, '\0') - bytes);
    return used == 0 || model::parseXml(bytes, used) != nullptr;
}

// JUCE's WAV and AIFF readers allocate what a metadata chunk's header says and walk that many
// bytes of records, so a small file claiming a chunk of gigabytes stalls the loader and takes the
// memory. The plan's length is that of the file up to the first chunk, other than the audio data,
// that would run past its end or claims more records than it holds: nothing after that chunk's
// header can be found anyway. The whole length when the header is not RIFF or FORM, or when the
// chunks fit. Chunks that JUCE would read outside its buffers are hidden: axml and iXML (WAV)
// that fail the XML guard, and cate (AIFF), whose tags JUCE reads without looking at its length.
ChunkPlan planChunks(juce::InputStream& in)
{
    const int64_t size = in.getTotalLength();
    ChunkPlan plan { size, {} };
    unsigned char head[12];
    if (size < 12 || !in.setPosition(0) || in.read(head, 12) != 12)
        return plan;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0;
    const bool bigEndian = std::memcmp(head, "RIFX", 4) == 0 || std::memcmp(head, "FORM", 4) == 0;
    if (!riff && !bigEndian)
        return plan;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0;
    int64_t pos = 12;
    for (int n = 0; n < (1 << 20) && pos + 8 <= size; ++n)
    {
        if (!in.setPosition(pos) || in.read(head, 8) != 8)
            break;
        const uint32_t length = bigEndian ? ((uint32_t) head[4] << 24 | (uint32_t) head[5] << 16 | (uint32_t) head[6] << 8 | head[7])
                                          : ((uint32_t) head[7] << 24 | (uint32_t) head[6] << 16 | (uint32_t) head[5] << 8 | head[4]);
        // where each reader goes next: WAV pads by the length, AIFF to an even position
        const int64_t end = pos + 8 + (int64_t) length;
        const bool audio = std::memcmp(head, aiff ? "SSND" : "data", 4) == 0;
        if (end > size)
        {
            plan.length = audio ? size : pos;   // a cut-off recording keeps its audio
            return plan;
        }
        // JUCE reads as many AIFF markers and comments as the count says, whatever the chunk
        // holds: each takes at least 8 bytes
        if (aiff && (std::memcmp(head, "MARK", 4) == 0 || std::memcmp(head, "COMT", 4) == 0))
        {
            unsigned char count[2] = { 0, 0 };
            if (length < 2 || in.read(count, 2) != 2 || 2 + 8 * (int64_t) ((count[0] << 8) | count[1]) > (int64_t) length)
            {
                plan.length = pos;
                return plan;
            }
        }
        if (aiff ? std::memcmp(head, "cate", 4) == 0 || std::memcmp(head, "CATE", 4) == 0
                 : (std::memcmp(head, "axml", 4) == 0 || std::memcmp(head, "iXML", 4) == 0) && !xmlChunkIsSafe(in, length))
            plan.hidden.push_back(pos);
        pos = end + (aiff ? (end & 1) : (int64_t) (length & 1));
    }
    return plan;
}

// A stream that shows the chunks of a plan as "JUNK", which every reader skips.
class HidingStream final : public juce::InputStream
{
public:
    HidingStream(juce::InputStream* sourceToOwn, std::vector<int64_t> idPositions)
        : source(sourceToOwn), ids(std::move(idPositions))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 p) override { return source->setPosition(p); }

    int read(void* dest, int numBytes) override
    {
        const auto from = source->getPosition();
        const int got = source->read(dest, numBytes);
        for (const auto id : ids)
            for (int64_t k = 0; k < 4; ++k)
                if (id + k >= from && id + k < from + got)
                    static_cast<char*>(dest)[id + k - from] = "JUNK"[k];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<int64_t> ids;
};

long long cInteger(const juce::String& text)
{
    return std::strtoll(text.toRawUTF8(), nullptr, 10);
}

double cDecimal(const juce::String& text)
{
    return std::strtod(text.toRawUTF8(), nullptr);
}
} // namespace

std::unique_ptr<juce::AudioFormatManager> makeFormats()
{
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    formats->registerFormat(new FfmpegFormat(), false);
    return formats;
}

bool isAudioFile(const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    for (const auto& e : extensions())
        if (ext == e)
            return true;
    return false;
}

// What a path that exists but is neither a regular file nor a folder names; null for anything else.
static const char* specialKind(const juce::File& file)
{
    struct stat st {};
    if (file == juce::File() || ::stat(nativePath(file.getFullPathName()).c_str(), &st) != 0)
        return nullptr;
    if (S_ISFIFO(st.st_mode))
        return "a pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return nullptr;
}

juce::String quoted(const juce::File& file)
{
    return "'" + file.getFileName() + "'";
}

SampleBufferPtr readAudioLimited(const juce::File& file, juce::AudioFormatManager& formats, FileMeta& meta,
                                 juce::String& error, double maxSeconds, double* seconds,
                                 const std::function<bool()>& cancel, uint64_t* budget, juce::String* cutNote)
{
    if (seconds != nullptr)
        *seconds = 0.0;
    meta = FileMeta {};
    const auto name = quoted(file);
    uint64_t charged = 0;
    auto failWith = [&](const juce::String& message) {
        // a failed read holds nothing, so later files may still use its share
        if (budget != nullptr)
            *budget += charged;
        charged = 0;
        error = message;
        return SampleBufferPtr {};
    };

    try
    {
        int openError = 0;
        auto opened = openRegularFile(file, &openError);
        if (opened == nullptr)
        {
            if (openError == EACCES || openError == EPERM)
                return failWith("Could not read " + name + ": permission denied.");
            if (openError != 0 && openError != ENOENT && openError != ENOTDIR)
                return failWith("Could not read " + name + ".");
            if (const char* kind = specialKind(file))
                return failWith("Could not read " + name + ": it is " + kind + ", not an audio file.");
            return failWith("File not found: " + name + ".");
        }
        // a file that yields less than its size said is reported as such, whatever its format
        const auto endedEarly = opened->endedEarly();
        const auto cutShort = [&] { return failWith("Could not read the audio data of " + name + "."); };
        const auto sizeBytes = opened->getTotalLength();
        std::unique_ptr<juce::InputStream> stream = std::move(opened);

        auto* format = formatFor(file, formats);
        if (format != nullptr && (format->getFormatName().containsIgnoreCase("WAV") || format->getFormatName().containsIgnoreCase("AIFF")))
        {
            auto plan = planChunks(*stream);
            if (!stream->setPosition(0))
                return failWith("Could not read " + name + " (unsupported or damaged).");
            if (plan.length < sizeBytes)
                stream = std::make_unique<juce::SubregionStream>(stream.release(), 0, plan.length, true);
            if (!plan.hidden.empty())
                stream = std::make_unique<HidingStream>(stream.release(), std::move(plan.hidden));
        }
        std::unique_ptr<juce::AudioFormatReader> reader(format != nullptr ? format->createReaderFor(stream.release(), true)
                                                                          : nullptr);
        if (reader == nullptr && *endedEarly)
            return cutShort();
        if (reader == nullptr)
            return failWith("Could not read " + name + " (unsupported or damaged).");
        // JUCE's WAV and AIFF readers divide by the frame's size in bytes and copy through a
        // 5760-byte buffer: a frame of no bytes or of more than that stops them for good, and
        // they convert only these sample sizes
        const bool pcmFile = reader->getFormatName().containsIgnoreCase("WAV") || reader->getFormatName().containsIgnoreCase("AIFF");
        const auto bits = reader->bitsPerSample;
        if (pcmFile && (!(bits == 8 || bits == 16 || bits == 24 || bits == 32)
                        || (int64_t) reader->numChannels * (bits / 8) > 5760))
            return failWith("Could not read " + name + " (unsupported or damaged).");

        const double rate = reader->sampleRate;
        const int64_t length = reader->lengthInSamples;
        if (length < 1 || reader->numChannels == 0 || !(rate >= kMinRate && rate <= kMaxRate))
            return failWith(name + " contains no audio.");
        if (seconds != nullptr)
            *seconds = (double) length / rate;

        // an uncompressed file holds no more frames than its bytes make: a header that claims more
        // belongs to a cut recording, which is read as far as it goes, however large the claim
        const bool uncompressed = reader->getFormatName().containsIgnoreCase("WAV")
                                  || reader->getFormatName().containsIgnoreCase("AIFF");
        const bool sized = uncompressed && reader->bitsPerSample >= 8 && reader->numChannels > 0;
        const int64_t held = !sized ? length
                           : std::min<int64_t>(length, std::max<int64_t>(0, sizeBytes) / ((int64_t) reader->numChannels * (reader->bitsPerSample / 8)));

        int64_t frames = length;
        if (maxSeconds > 0.0)
            frames = std::min<int64_t>(length, (int64_t) std::ceil(std::min(maxSeconds * rate, 9.0e18)));
        else if ((double) held / rate > kMaxSeconds || held >= kMaxFrames)
            return failWith(name + " is longer than 20 minutes.");
        // a buffer counts its frames in 32 bits
        frames = std::min<int64_t>(frames, kMaxFrames - 1);

        // what the bytes on disk could plausibly hold
        int64_t cap = 0;
        if (sizeBytes < 1)
            cap = 0;
        else if (sized)
            cap = held;
        else
        {
            const int64_t byTime = std::max<int64_t>(1, (int64_t) std::ceil(rate * 1201.0));
            const int64_t bySize = sizeBytes > (INT64_MAX >> 8) ? length : std::max<int64_t>(1, sizeBytes * 256);
            cap = std::min({ length, byTime, bySize });
        }
        if (!uncompressed && cap < frames && cap > 0 && cutNote != nullptr)
            *cutNote = name + " was cut to " + duration((double) cap / rate)
                       + ": the rest is implausibly long for the size of the file.";
        frames = std::min(frames, cap);
        if (frames <= 0)
            return failWith(name + " contains no audio.");

        const int channels = reader->numChannels >= 2 ? 2 : 1;
        const uint64_t need = (uint64_t) frames * (uint64_t) channels;
        if (budget != nullptr)
        {
            if (*budget < need)
                return failWith(name + " was skipped: the samples of this load would use more than 1.6 GB.");
            *budget -= need;
            charged = need;
        }

        const auto outOfMemory = name + " could not be loaded: there is not enough memory for its audio.";
        const auto available = availableMemoryBytes();
        if (available >= 0 && (int64_t) (need * sizeof(float)) > available)
            return failWith(outOfMemory);

        std::shared_ptr<SampleBuffer> buffer;
        try
        {
            buffer = std::make_shared<SampleBuffer>();
            buffer->sampleRate = rate;
            buffer->numFrames = (int32_t) frames;
            buffer->numChannels = channels;
            buffer->left.assign((size_t) frames, 0.0f);
            if (channels == 2)
                buffer->right.assign((size_t) frames, 0.0f);
        }
        catch (const std::bad_alloc&)
        {
            return failWith(outOfMemory);
        }

        for (int64_t offset = 0; offset < frames; offset += kBlockFrames)
        {
            if (cancel && cancel())
                return failWith("Cancelled.");
            const int n = (int) std::min<int64_t>(kBlockFrames, frames - offset);
            float* dest[2] = { buffer->left.data() + offset, channels == 2 ? buffer->right.data() + offset : nullptr };
            if (!reader->read(dest, channels, offset, n) || *endedEarly)
                return cutShort();
        }

        for (auto* channel : { &buffer->left, &buffer->right })
            for (auto& v : *channel)
            {
                if (!std::isfinite(v))
                    v = 0.0f;
                else if (std::abs(v) > kDamagedLevel)
                    return failWith(name + " is damaged (values above +24 dBFS).");
            }

        meta = readFileMeta(reader->metadataValues, length, rate);
        return buffer;
    }
    catch (const std::bad_alloc&)
    {
        return failWith(name + " could not be loaded: there is not enough memory for its audio.");
    }
}

FileMeta readFileMeta(const juce::StringPairArray& values, int64_t totalFrames, double sampleRate)
{
    FileMeta m;
    auto has = [&](const char* key) { return values.containsKey(key); };
    auto integer = [&](const juce::String& key, const char* fallback = "0") {
        return cInteger(values.getValue(key, fallback));
    };

    const bool aiff = values.getValue("MetaDataSource", {}) == "AIFF";

    if (has("MidiUnityNote"))
    {
        const auto note = integer("MidiUnityNote");
        if (note >= 0 && note <= 127)
        {
            m.hasRoot = true;
            m.rootKey = (int32_t) note;
        }
    }
    if (has("MidiPitchFraction"))
    {
        const auto fraction = (uint32_t) ((uint64_t) integer("MidiPitchFraction") & 0xffffffffu);
        m.tune = (float) (-((double) fraction / 4294967296.0) * 100.0);
    }
    if (has("Detune"))
    {
        const auto detune = integer("Detune");
        if (detune != 0 && detune >= -50 && detune <= 50)
            m.tune = (float) detune;
    }
    if (!m.hasRoot && integer("acid root set") != 0)
    {
        const auto note = integer("acid root note", "60");
        if (note >= 0 && note <= 127)
        {
            m.hasRoot = true;
            m.rootKey = (int32_t) note;
        }
    }

    if (integer("NumSampleLoops") > 0)
    {
        bool accepted = false;
        const auto type = integer("Loop0Type");
        if (!aiff)
        {
            const auto start = integer("Loop0Start");
            const auto end = integer("Loop0End");
            if (start >= 0 && end > start)
            {
                accepted = true;
                m.loopMode = type == 1 ? 2 : 1;
                m.loopStart = (int32_t) std::min<long long>(start, 2147483646);
                m.loopEnd = (int32_t) (std::min<long long>(end, 2147483646) + 1);
            }
        }
        else if (type == 1 || type == 2)
        {
            const auto startId = values.getValue("Loop0StartIdentifier", "0");
            const auto endId = values.getValue("Loop0EndIdentifier", "0");
            long long startPos = -1, endPos = -1;
            const auto cues = integer("NumCuePoints");
            // StringPairArray finds a key by a linear search, and a file may hold 65535 cue
            // points of four keys each: look them up in a map made once
            std::unordered_map<juce::String, juce::String> byKey;
            if (cues > 0)
                for (int k = 0; k < values.size(); ++k)
                    byKey.emplace(values.getAllKeys()[k].toLowerCase(), values.getAllValues()[k]);
            auto cueValue = [&](const juce::String& key, const char* fallback) {
                const auto it = byKey.find(key.toLowerCase());
                return it != byKey.end() ? it->second : juce::String(fallback);
            };
            for (long long i = 0; i < cues && i < 65536; ++i)
            {
                const auto prefix = "Cue" + juce::String(i);
                const auto id = cueValue(prefix + "Identifier", "-1");
                const auto offset = cInteger(cueValue(prefix + "Offset", "-1"));
                if (cInteger(id) == cInteger(endId))
                    endPos = offset;
                if (cInteger(id) == cInteger(startId))
                    startPos = offset;
            }
            if (startPos >= 0 && endPos > startPos)
            {
                accepted = true;
                m.loopMode = type == 2 ? 2 : 1;
                m.loopStart = (int32_t) std::min<long long>(startPos, 2147483646);
                m.loopEnd = (int32_t) std::min<long long>(endPos, 2147483647);
            }
        }
        if (accepted)
        {
            m.hasLoop = true;
            m.loopEnd = (int32_t) std::min<int64_t>(m.loopEnd, totalFrames);
            if (m.loopStart >= m.loopEnd - 1)
                m.hasLoop = false;
        }
    }

    const double acidTempo = cDecimal(values.getValue("acid tempo", "0"));
    if (std::isfinite(acidTempo) && acidTempo >= 20.0 && acidTempo <= 999.0)
    {
        m.bpm = acidTempo;
        return m;
    }
    if (aiff && sampleRate > 0.0)
    {
        const double beats = cDecimal(values.getValue("apple beats", "0"));
        const double d = (double) totalFrames / sampleRate;
        if (beats > 0.0 && d > 0.0)
        {
            const double bpm = beats * 60.0 / d;
            if (bpm >= 20.0 && bpm <= 999.0)
                m.bpm = bpm;
        }
    }
    return m;
}
} // namespace mvx::loader
