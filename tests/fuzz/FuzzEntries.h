#pragma once
// One input through each reader of outside input, as the fuzz targets and the regression test that
// replays their findings both run it. Each entry returns an empty string when the reader kept its
// promises (a message for every failure, results that index only what exists), else what went wrong.
// Crashes, sanitizer reports, hangs and runaway memory are caught by the tools around it.
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include "import/Sf2Reader.h"
#include "import/SfzImport.h"
#include "import/SfzReader.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySettings.h"
#include "processor/model/ModelXml.h"
#include "processor/model/Parameters.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mvx::fuzz
{
using Entry = std::string (*)(const uint8_t* data, size_t size);

// A folder of this process's own for the inputs that are read through files, removed at exit.
inline juce::File scratchFolder()
{
    struct Folder
    {
        juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("mvx-fuzz-" + juce::String((int) ::getpid()));
        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }
    };
    static Folder folder;
    return folder.dir;
}

inline juce::File writeScratch(const juce::String& name, const uint8_t* data, size_t size)
{
    auto file = scratchFolder().getChildFile(name);
    file.replaceWithData(data, size);
    return file;
}

// Bytes as a host or a file hands them over: UTF-8 when valid, else one character per byte.
inline juce::String textOf(const uint8_t* data, size_t size)
{
    const auto* chars = reinterpret_cast<const char*>(data);
    if (juce::CharPointer_UTF8::isValidString(chars, (int) size))
        return juce::String::fromUTF8(chars, (int) size);
    juce::String s;
    s.preallocateBytes(size * 2);
    for (size_t i = 0; i < size; ++i)
        s += juce::String::charToString((juce::juce_wchar) data[i]);
    return s;
}

inline std::string checkBuffer(const SampleBuffer& b)
{
    if (b.numFrames < 0 || (b.numChannels != 1 && b.numChannels != 2))
        return "a sample buffer has an impossible shape";
    if (b.left.size() != (size_t) b.numFrames || (b.numChannels == 2 && b.right.size() != (size_t) b.numFrames))
        return "a sample buffer's channels do not hold numFrames values";
    return {};
}

inline std::string checkImport(const importer::ImportResult& r, const char* what)
{
    if (!r.ok)
        return r.error.trim().isEmpty() ? std::string(what) + " failed without a message" : std::string();
    for (const auto& z : r.zones)
        if (z.sample < 0 || (size_t) z.sample >= r.samples.size())
            return std::string(what) + ": a zone refers to a sample that does not exist";
    for (const auto& s : r.samples)
        if (s.data != nullptr)
            if (auto e = checkBuffer(*s.data); !e.empty())
                return std::string(what) + ": " + e;
    return {};
}

inline std::string checkBundle(const loader::Bundle& b, const char* what)
{
    if (!b.ok)
        return b.error.trim().isEmpty() && !b.cancelled ? std::string(what) + " failed without a message" : std::string();
    for (const auto& [sample, zone] : b.zones)
        if (sample < 0 || (size_t) sample >= b.samples.size())
            return std::string(what) + ": a zone refers to a sample that does not exist";
    for (const auto& slot : b.samples)
        if (slot.data != nullptr)
            if (auto e = checkBuffer(*slot.data); !e.empty())
                return std::string(what) + ": " + e;
    return {};
}

// SoundFont 2: the preset list, a few presets (and ones out of range), and the preset names that
// are read through a file.
inline std::string sf2(const uint8_t* data, size_t size)
{
    const auto lines = importer::listSf2Presets(data, size);
    const int count = (int) lines.size();
    for (int preset : { 0, 1, count - 1, count, -1 })
    {
        auto r = importer::parseSf2(data, size, preset);
        if (auto e = checkImport(r, "parseSf2"); !e.empty())
            return e;
        if (r.ok && (preset < 0 || preset >= count))
            return "parseSf2 accepted a preset that is not in the list";
    }
    const auto file = writeScratch("in.sf2", data, size);
    loader::sf2PresetNames(file);
    return checkBundle(loader::importSf2(file, 0, {}, {}), "importSf2");
}

// The "Model" element of a preset file or a host state, read from stored bytes; what it gives must
// come back unchanged when written and read again.
inline std::string modelXml(const uint8_t* data, size_t size)
{
    auto xml = model::parseXml(data, size);
    if (xml == nullptr)
        return {};
    InstrumentModel model;
    std::vector<model::SampleRef> refs;
    model::fromXml(*xml, model, refs);
    if (refs.size() != model.samples.size())
        return "fromXml: the sample references do not match the slots";

    auto once = model::toXml(model, {});
    InstrumentModel again;
    std::vector<model::SampleRef> refs2;
    model::fromXml(*once, again, refs2);
    auto twice = model::toXml(again, {});
    // a negative zero (from an underflow) is written "-0" and reads back as 0: the same sound
    auto text = [](const juce::XmlElement& e) { return e.toString().replace("=\"-0\"", "=\"0\""); };
    if (text(*once) != text(*twice))
        return "fromXml: a model read back from its own XML differs:\n" + once->toString().toStdString() + "\n"
               + twice->toString().toStdString();
    return {};
}

// Typed parameter text, tried on every row: the result is always a legal value of that row.
inline std::string paramText(const uint8_t* data, size_t size)
{
    const auto text = textOf(data, size);
    for (int i = 0; i < kNumParams; ++i)
    {
        const float v = param::textToValue(i, text);
        if (!std::isfinite(v) || v < kParamInfo[i].min || v > kParamInfo[i].max || legalValue(i, v) != v)
            return std::string("textToValue gave ") + std::to_string(v) + " for row " + kParamInfo[i].id;
    }
    return {};
}

inline std::string checkMeta(const loader::FileMeta& m, const char* what)
{
    if (m.rootKey < 0 || m.rootKey > 127 || !std::isfinite(m.tune) || std::abs(m.tune) > 100.0f)
        return std::string(what) + ": root key or tune out of range";
    if (m.hasLoop && (m.loopStart < 0 || m.loopEnd <= m.loopStart || (m.loopMode != 1 && m.loopMode != 2)))
        return std::string(what) + ": an impossible loop";
    if (m.bpm != 0.0 && !(m.bpm >= 20.0 && m.bpm <= 999.0))
        return std::string(what) + ": a tempo out of range";
    return {};
}

// The extension a user's file of these bytes would have: WAV unless they start like another form.
inline const char* audioExtension(const uint8_t* data, size_t size)
{
    auto starts = [&](const char* magic, size_t at = 0) {
        const auto n = std::strlen(magic);
        return size >= at + n && std::memcmp(data + at, magic, n) == 0;
    };
    if (starts("FORM"))
        return ".aiff";
    if (starts("fLaC"))
        return ".flac";
    if (starts("OggS"))
        return ".ogg";
    if (starts("ftyp", 4))
        return ".m4a";
    if (starts("ID3") || (size >= 2 && data[0] == 0xff && (data[1] & 0xe0) == 0xe0))
        return ".mp3";
    return ".wav";
}

// Every audio form the loader reads: its whole read, metadata included, through a file named by
// the bytes' form (as a user's file name would name it): the loader reads only regular files.
inline std::string audio(const uint8_t* data, size_t size)
{
    static auto formats = loader::makeFormats();
    const auto file = writeScratch(juce::String("in") + audioExtension(data, size), data, size);

    // the whole file, or (odd sizes) only its start, as a preview reads it; every third size
    // has the file cut to half while it is read
    const double maxSeconds = (size & 1) != 0 ? 0.01 : 0.0;
    std::function<bool()> cutWhileReading;
    if (size % 3 == 2)
        cutWhileReading = [&file, size] {
            ::truncate(file.getFullPathName().toRawUTF8(), (off_t) (size / 2));
            return false;
        };
    {
        loader::FileMeta meta;
        juce::String error, cut;
        double seconds = -1.0;
        uint64_t budget = loader::kSampleBudget;
        auto buffer = loader::readAudioLimited(file, *formats, meta, error, maxSeconds, &seconds, cutWhileReading, &budget, &cut);
        if (buffer == nullptr)
        {
            if (error.trim().isEmpty())
                return "readAudioLimited failed without a message";
            if (budget != loader::kSampleBudget)
                return "readAudioLimited kept its charge after failing";
        }
        else
        {
            if (auto e = checkBuffer(*buffer); !e.empty())
                return "readAudioLimited: " + e;
            if (buffer->numFrames < 1
                || budget + (uint64_t) buffer->numFrames * (uint64_t) buffer->numChannels != loader::kSampleBudget)
                return "readAudioLimited charged the budget wrongly";
            if (!(buffer->sampleRate >= 1000.0 && buffer->sampleRate <= 768000.0) || !(seconds > 0.0))
                return "readAudioLimited: an impossible rate or length";
            for (const auto* channel : { &buffer->left, &buffer->right })
                for (float v : *channel)
                    if (!std::isfinite(v) || std::abs(v) > 16.0f)
                        return "readAudioLimited passed a damaged value";
            // its metadata went through readFileMeta already
            return checkMeta(meta, "readAudioLimited");
        }
    }

    return {};
}

// Separates the files of one SFZ input: the main text first, then the included files in order.
inline const char* const kSfzFileMark = "\n//==file\n";
inline const char* const kSfzIncludeNames[] = { "a.sfz", "b.sfz", "sub/c.sfz", "../d.sfz" };

// SFZ: the loader's import of a file in a scratch folder, with a small include tree made of the rest
// of the input and one short sample, "s.wav", beside it.
inline std::string sfz(const uint8_t* data, size_t size)
{
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    const size_t markLength = std::strlen(kSfzFileMark);
    for (size_t from = 0;;)
    {
        const auto at = all.find(kSfzFileMark, from);
        if (at == std::string::npos || parts.size() == std::size(kSfzIncludeNames))
        {
            parts.push_back(all.substr(from));
            break;
        }
        parts.push_back(all.substr(from, at - from));
        from = at + markLength;
    }

    static const juce::File folder = [] {
        auto dir = scratchFolder().getChildFile("sfz/in");
        dir.getChildFile("sub").createDirectory();
        juce::MemoryBlock wav;
        {
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(new juce::MemoryOutputStream(wav, false), 44100.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> buffer(1, 64);
            for (int i = 0; i < 64; ++i)
                buffer.setSample(0, i, 0.5f * (float) std::sin(0.4 * i));
            writer->writeFromAudioSampleBuffer(buffer, 0, 64);
        }
        dir.getChildFile("s.wav").replaceWithData(wav.getData(), wav.getSize());
        return dir;
    }();
    static auto formats = loader::makeFormats();
    for (size_t i = 0; i < std::size(kSfzIncludeNames); ++i)
    {
        const auto file = folder.getChildFile(kSfzIncludeNames[i]);
        if (i + 1 < parts.size())
            file.replaceWithData(parts[i + 1].data(), parts[i + 1].size());
        else
            file.deleteFile();
    }
    const auto main = folder.getChildFile("main.sfz");
    main.replaceWithData(parts[0].data(), parts[0].size());
    return checkBundle(loader::importSfz(main, *formats, {}, {}), "importSfz");
}

// Settings and presets of the fuzzed processor stay in the scratch folder, and the log is off.
inline void useScratchSettings()
{
    const auto settings = scratchFolder().getChildFile("settings");
    settings.createDirectory();
    setenv("MVX_SETTINGS_DIR", settings.getFullPathName().toRawUTF8(), 1);
    setenv("MVX_PRESET_DIR", settings.getChildFile("presets").getFullPathName().toRawUTF8(), 1);
    setenv("MVX_LOG_FILE", "off", 1);
}

// The processor the host-state entry feeds: the caller's when set, else one made on first use
// and kept for the process's life (one per input would be far too slow).
inline Processor*& hostProcessor()
{
    static Processor* processor = nullptr;
    return processor;
}

// The host-state blob: what the processor saves after taking any state must restore to itself.
// Bytes without the binary XML header are also tried as the XML text inside one.
inline std::string hostState(const uint8_t* data, size_t size)
{
    if (hostProcessor() == nullptr)
    {
        useScratchSettings();
        hostProcessor() = new Processor();
    }
    Processor* processor = hostProcessor();

    auto roundTrip = [processor](const void* blob, size_t n) -> std::string {
        processor->setStateInformation(blob, (int) n);
        juce::MemoryBlock saved, again;
        processor->getStateInformation(saved);
        processor->setStateInformation(saved.getData(), (int) saved.getSize());
        processor->getStateInformation(again);
        if (saved != again)
            return "the saved state does not restore to itself";
        return {};
    };
    if (auto e = roundTrip(data, size); !e.empty())
        return e;
    const bool hasHeader = size >= 4 && data[0] == 'V' && data[1] == 'C' && data[2] == '2' && data[3] == '!';
    if (!hasHeader && size < 0x7fffffff - 8)
    {
        std::vector<uint8_t> wrapped(size + 9, 0);
        std::memcpy(wrapped.data(), "VC2!", 4);
        for (int i = 0; i < 4; ++i)
            wrapped[4 + (size_t) i] = (uint8_t) (size >> (8 * i));   // the text's length, as JUCE writes it
        std::memcpy(wrapped.data() + 8, data, size);
        return roundTrip(wrapped.data(), wrapped.size());
    }
    return {};
}

// A preset file: the reader declines it or gives whole contents (a legal value per parameter,
// one reference per slot), and what it gives writes and reads back unchanged.
inline std::string presetFile(const uint8_t* data, size_t size)
{
    const auto file = writeScratch("in.mvxpreset", data, size);
    presets::Contents contents;
    if (!presets::readFile(file, contents))
        return {};
    if (contents.params.size() != (size_t) kNumParams)
        return "readFile: not one value per parameter";
    for (int i = 0; i < kNumParams; ++i)
    {
        const float v = contents.params[(size_t) i];
        if (!std::isfinite(v) || legalValue(i, v) != v)
            return std::string("readFile gave an illegal value for row ") + kParamInfo[i].id;
    }
    if (contents.unresolved.size() != contents.model.samples.size())
        return "readFile: the sample references do not match the slots";
    for (const auto& zm : contents.model.zones)
        if (std::none_of(contents.model.samples.begin(), contents.model.samples.end(),
                         [&](const SampleSlot& s) { return s.id == zm.sample; }))
            return "readFile: a zone plays a slot that does not exist";

    auto write = [&](const presets::Contents& c, const juce::File& to) {
        const auto xml = presets::toXml(c.name, c.category, c.params, c.model, to);
        return xml->toString().replace("=\"-0\"", "=\"0\"");
    };
    const auto again = scratchFolder().getChildFile("again.mvxpreset");
    const auto once = write(contents, again);
    again.replaceWithText(once);
    presets::Contents reread;
    if (!presets::readFile(again, reread))
        return "readFile declined a preset written from what it read";
    if (write(reread, again) != once)
        return "a preset read back from its own file differs:\n" + once.toStdString();
    return {};
}

// Library.xml: within the reader's limits, the defaults when damaged, and what it gives writes and
// reads back unchanged (less what the writer leaves out to stay under the size limit).
inline std::string libraryXml(const uint8_t* data, size_t size)
{
    library::Settings settings;
    bool damaged = false;
    library::SettingsFile::parse(data, size, settings, damaged);
    if (damaged && !(settings == library::Settings {}))
        return "a damaged Library.xml did not give the defaults";
    if (settings.locations.size() > library::kMaxLocations || settings.favourites.size() > library::kMaxFavourites
        || settings.recent.size() > library::kMaxRecent)
        return "Library.xml gave more entries than its limits";
    if (!std::isfinite(settings.previewGainDb))
        return "Library.xml gave a preview gain that is not a number";
    library::Settings written, again;
    const auto text = library::SettingsFile::toText(settings, &written);
    bool damagedAgain = false;
    library::SettingsFile::parse(text.data(), text.size(), again, damagedAgain);
    if (damagedAgain)
        return "Library.xml written from what was read is damaged:\n" + text;
    // the gain is written in hundredths of a dB, so a finer one comes back rounded (-0.125 as -0.12:
    // a float difference just over 0.005, so compare the hundredths written, not a distance)
    if (juce::String(again.previewGainDb, 2) == juce::String(written.previewGainDb, 2))
        again.previewGainDb = written.previewGainDb;
    if (!(again == written))
        return "Library.xml read back from its own text differs:\n" + text;
    return {};
}

// Index.bin: a refused file gives no records and a reason; records read write and read back the same.
inline std::string indexBin(const uint8_t* data, size_t size)
{
    library::IndexRecords records;
    juce::String why;
    if (!library::decodeIndex(data, size, records, &why))
        return records.empty() && why.isNotEmpty() ? std::string() : "decodeIndex refused a file without saying why, or kept records";
    if (records.size() > (size_t) library::kMaxIndexFileRecords)
        return "decodeIndex gave more records than its limit";
    const auto text = library::encodeIndex(records);
    library::IndexRecords again;
    if (!library::decodeIndex(text.data(), text.size(), again, &why))
        return "Index.bin written from what was read is refused: " + why.toStdString();
    if (again.size() != records.size())
        return "Index.bin read back from its own bytes has another number of records";
    // the maps iterate in no fixed order: compare record by record
    for (const auto& [path, record] : records)
    {
        const auto it = again.find(path);
        if (it == again.end() || library::encodeIndex({ { path, record } }) != library::encodeIndex({ { path, it->second } }))
            return "Index.bin read back from its own bytes differs for " + path.toStdString();
    }
    return {};
}

struct Target
{
    const char* name;
    Entry run;
};

// Every target by the name of its folder under tests/fuzz/ (seeds/, regressions/, dict/).
inline const Target kTargets[] = {
    { "sf2", sf2 },       { "model_xml", modelXml }, { "param_text", paramText },
    { "audio", audio },   { "sfz", sfz },            { "host_state", hostState },
    { "preset_file", presetFile }, { "library_xml", libraryXml }, { "index_bin", indexBin },
};
} // namespace mvx::fuzz
