/*
 * Translates between SF2 files on disk and the loader's bundles, and between samples in them and
 * text paths of the form file#preset:sample. splitHash is the common base of the path functions,
 * while the reading functions open the file as a stream and hand it to the SF2 reader through
 * StreamSource. importSf2 reads one preset, makes a slot for each sample and a clamped zone for
 * each usable zone spec, then turns the chosen envelope and filter into parameters. Sample indices
 * link these steps, so the slots must keep the order of the reader's samples.
 */
#include "import/Sf2Loader.h"
#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/FilterResonance.h"
#include "import/RegularFile.h"
#include "import/Sf2Reader.h"
#include "processor/model/InstrumentModel.h"
#include "processor/model/Parameters.h"
#include <cmath>

namespace mvx::loader
{
namespace
{
bool startsAbsolute(const juce::String& t) { return t.startsWithChar('/') || t.startsWithChar('~'); }


// "a" or "a:b" with 1 to 6 digits each side.
bool sampleSuffix(const juce::String& suffix, int& a, int& b)
{
    const int colon = suffix.indexOfChar(':');
    // Both numbers must be there: "3:12" gives 3 and 12, while "3" is refused. a and b are written
    // only on success.
    if (colon < 0)
        return false;
    const auto left = suffix.substring(0, colon), right = suffix.substring(colon + 1);
    // Six digits at most keep getIntValue well within an int.
    auto digits = [](const juce::String& s) { return s.length() >= 1 && s.length() <= 6 && s.containsOnly("0123456789"); };
    if (!digits(left) || !digits(right))
        return false;
    a = left.getIntValue();
    b = right.getIntValue();
    return true;
}

} // namespace

// Callers must go by the return value, since on false `file` and `suffix` may already hold the two
// parts. The suffix comes back without its leading character.
bool splitHash(const juce::String& text, juce::String& file, juce::String& suffix)
{
    if (!model::splitSf2Suffix(text, file, suffix))
        return false;
    suffix = suffix.substring(1);
    if (startsAbsolute(text))
    {
        // Only an absolute path can be looked up on disk; relative text is split by its form
        // alone.
        const juce::File whole(text);
        if (whole.exists() && !whole.isDirectory())
            return false;   // a file whose own name holds "#"
    }
    return true;
}

// Gives preset -1 when the text names none, and an empty File when the path is not absolute. Of a
// suffix such as "3:12" only the 3 is used.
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

// The counterpart of parseSf2SamplePath. Negative numbers become 0, since a minus sign would not
// parse back.
juce::String sf2SamplePath(const juce::File& file, int preset, int n)
{
    return file.getFullPathName() + "#" + juce::String(juce::jmax(preset, 0)) + ":" + juce::String(juce::jmax(n, 0));
}

// Stricter than splitSf2Path: the path must be absolute and both numbers present. On failure both
// are -1 and `file` is left as it was.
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
    // Built from the parsed numbers, so different spellings compare equal: "#003:07" becomes
    // "#3:7". The path before it may be relative.
    return "#" + juce::String(a) + ":" + juce::String(b);
}


namespace
{
// Positioned reads of the open file for the SF2 reader.
class StreamSource final : public importer::sf2::SampleSource
{
public:
    explicit StreamSource(RegularFileStream& s) : stream(s) {}

    bool readAt(uint64_t offset, void* dest, uint64_t bytes) override
    {
        // The stream takes a signed offset, so larger values are refused before the cast could
        // make them negative.
        return offset <= (uint64_t) INT64_MAX && stream.readAt((int64_t) offset, dest, bytes);
    }

private:
    RegularFileStream& stream;
};
} // namespace

// An empty list covers an unreadable, oversized or damaged file alike. openFile fetches only the
// tables, so listing a large font does not load its sample values.
juce::StringArray sf2PresetNames(const juce::File& file)
{
    juce::StringArray names;
    auto stream = openRegularFile(file);
    if (stream == nullptr || stream->getTotalLength() > kMaxSf2FileBytes)
        return names;
    StreamSource source(*stream);
    std::string image;
    importer::sf2::File f;
    bool readFailed = false;
    if (importer::sf2::openFile(source, (uint64_t) stream->getTotalLength(), image, f, readFailed))
        for (const auto& line : importer::sf2::presetLines(f))
            names.add(line);
    return names;
}

importer::ImportResult readSf2Preset(const juce::File& file, int preset, bool& unreadable)
{
    // Starts true so that the early return reports a read failure. After parsing it follows
    // readFailed alone: a result that is not ok with `unreadable` false means the file was read
    // but refused, and result.error says why.
    unreadable = true;
    auto stream = openRegularFile(file);
    if (stream == nullptr || stream->getTotalLength() > kMaxSf2FileBytes)
        return {};
    StreamSource source(*stream);
    bool readFailed = false;
    auto result = importer::parseSf2(source, (uint64_t) stream->getTotalLength(), preset, readFailed);
    unreadable = readFailed;
    return result;
}

// Failures and cancellation return early with bundle.error or bundle.cancelled set; bundle.ok is
// set only at the very end.
Bundle importSf2(const juce::File& file, int preset, const CancelFn& cancel, const ProgressFn& progress)
{
    Bundle bundle;
    bundle.name = file.getFileNameWithoutExtension();
    const juce::String unreadable = "Could not read " + quoted(file) + ".";
    const auto size = regularFileSize(file);
    if (size < 0 || size > kMaxSf2FileBytes)
    {
        bundle.error = unreadable;
        return bundle;
    }
    // SF3 is the compressed form of the format
    if (file.hasFileExtension(".sf3"))
    {
        bundle.error = "Could not load " + quoted(file) + ": " + importer::kCompressedSamples;
        return bundle;
    }
    if (progress)
        progress(0.1f, "Reading " + file.getFileName());
    if (cancel && cancel())
    {
        bundle.cancelled = true;
        return bundle;
    }
    // Clamped before use, so that the preset read and the one written into the slots' paths are
    // the same.
    preset = juce::jmax(preset, 0);
    bool failedToRead = false;
    auto result = readSf2Preset(file, preset, failedToRead);
    if (failedToRead)
    {
        bundle.error = unreadable;
        return bundle;
    }
    if (!result.ok)
    {
        bundle.error = "Could not load " + quoted(file) + ": " + result.error;
        return bundle;
    }
    if (result.name.isNotEmpty())
        bundle.name = result.name;

    const int count = (int) result.samples.size();
    for (int i = 0; i < count; ++i)
    {
        // Asked before each sample, so a cancel takes effect between samples and not inside one.
        if (cancel && cancel())
        {
            bundle.cancelled = true;
            return bundle;
        }
        // Samples take the range from 0.2 up to 0.9: the third of four reports 0.2 + 0.7 * 2 / 4 =
        // 0.55.
        if (progress)
            progress(0.2f + 0.7f * (float) i / (float) juce::jmax(count, 1), "Analysing samples");
        auto& sample = result.samples[(size_t) i];
        SampleSlot slot;
        slot.name = sample.name.isNotEmpty() ? sample.name : "Sample " + juce::String(i + 1);
        // The index is the sample's place in this preset's result, so a stored path finds the same
        // sample only while the reader keeps producing them in this order.
        slot.path = sf2SamplePath(file, preset, i);
        // the analysis follows once the instrument plays (the processor finishes it)
        attachAudio(slot, std::move(sample.data), FileMeta {});
        // A slot without data is counted but still added; skipping it would shift the indices that
        // the zones refer to.
        if (slot.data == nullptr)
            ++bundle.missing;
        bundle.samples.push_back(std::move(slot));
    }

    for (const auto& spec : result.zones)
    {
        if (spec.sample < 0 || spec.sample >= (int) bundle.samples.size())
            continue;
        Zone zone = spec.zone;
        const auto& data = bundle.samples[(size_t) spec.sample].data;
        const int frames = data != nullptr && data->usable() ? data->numFrames : 0;
        // The open end becomes a real frame number before clampZone sees it. Without data the
        // length is unknown, so the largest int32_t stands in.
        if (zone.end <= 0)
            zone.end = frames > 0 ? frames : 2147483647;
        model::clampZone(zone, frames);
        bundle.zones.emplace_back(spec.sample, zone);
        if ((int) bundle.zones.size() == kMaxZones)
            break;
    }
    bundle.envelope = result.envelope;
    bundle.params = result.params;
    if (result.filter.valid)
    {
        const auto& f = result.filter;
        bundle.params.push_back({ "filtType", (float) FilterType::lp12 });
        // The unset cutoff of 13500 cents is 440 * 2^5.5, about 19912 Hz, and so passes the upper
        // limit unchanged.
        bundle.params.push_back({ "filtCutoff", juce::jlimit(20.0f, 20000.0f, f.cutoffHz) });
        // players take the file's peak less 3 dB: q = 10^(dB / 20) / √2, so that 0 is the flat stage
        float resonance = 0.0f;
        // A peak of 6 dB gives 1.995 / 1.414, a q of about 1.41; 0 dB gives 0.707.
        importer::resonanceForQ(std::pow(10.0, f.resonanceDb / 20.0) / std::sqrt(2.0), false, resonance);
        bundle.params.push_back({ "filtReso", resonance });
        // the format's cutoff follows neither the key nor the velocity
        bundle.params.push_back({ "filtKeyTrack", 0.0f });
        bundle.params.push_back({ "filtVelAmt", 0.0f });
        // "Filter Env" sweeps 8 octaves at its full amount
        bundle.params.push_back({ "filtEnvAmt", juce::jlimit(-1.0f, 1.0f, f.envOctaves / 8.0f) });
        // The filter choice fills in the envelope only for a sweep other than zero, so without one
        // there are no times to pass on.
        if (f.envOctaves != 0.0f)
        {
            bundle.params.push_back({ "fenvAttack", f.envelope.attackMs });
            bundle.params.push_back({ "fenvDecay", f.envelope.decayMs });
            bundle.params.push_back({ "fenvSustain", f.envelope.sustain });
            bundle.params.push_back({ "fenvRelease", f.envelope.releaseMs });
        }
    }
    bundle.mapKind = (int32_t) importer::MapKind::multisample;
    // Built after the zone loop and the renaming, so it shows the preset's name if it has one and
    // the number of zones actually kept.
    bundle.message = "Loaded '" + bundle.name + "' from " + file.getFileName() + ": " + juce::String((int) bundle.zones.size()) + " zones.";
    if (!result.warnings.isEmpty())
        bundle.message << " " << result.warnings.size() << " unsupported settings were ignored.";
    bundle.ok = true;
    return bundle;
}
} // namespace mvx::loader
