/*
 * Turns an SFZ file into a Bundle of sample slots and zones. importSfz reads and parses the text,
 * keeps the usable zones, maps the parser's sample indices to one slot per file, reads those
 * files, and only then builds the zones, because loops and ends depend on the frames read. Two
 * index pairings hold it together: files, metas and bundle.samples share the slot index, and kept
 * and bundle.zones share the zone index. An unreadable text or a failed parse ends the import with
 * an error, while an unreadable sample is only counted and reported.
 */
#include "import/SfzImport.h"

#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/EnvelopeChoice.h"
#include "import/RegularFile.h"
#include "import/SfzReader.h"

#include <algorithm>
#include <map>

namespace mvx::loader
{
namespace
{
// The instrument's one amplitude envelope, weighed over what every zone plays once its sample is
// read: a zone without ampeg_* counts with the format's own. None when no region names one.
importer::EnvHint chooseSfzEnvelope(const std::vector<importer::ZoneSpec>& kept, const std::vector<int>& slotOf,
                                    const Bundle& bundle)
{
    if (std::none_of(kept.begin(), kept.end(), [](const importer::ZoneSpec& z) { return z.envelope.valid; }))
        return {};
    importer::ZoneEnvelopes zones;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        // The sample index is the parser's, not the bundle's, so it has to go through slotOf. Each
        // kept zone has a slot by now.
        const int s = slotOf[(size_t) kept[i].sample];
        const auto& data = bundle.samples[(size_t) s].data;
        // Takes the finished zone from the bundle, with its loop and end settled, so this must run
        // after importSfz has added every zone. A null pointer stands for a sample without usable
        // data.
        zones.add(bundle.zones[i].second, kept[i].envelope, s, data != nullptr && data->usable() ? data.get() : nullptr);
    }
    auto e = importer::chooseEnvelope(zones.zones()).envelope;
    e.valid = true;
    return e;
}
} // namespace

bool readText(const juce::File& file, std::string& text)
{
    // Reading into a local leaves the caller's text untouched when the read fails or memory runs
    // out.
    std::string bytes;
    try
    {
        if (!readRegularFile(file, kMaxSfzTextBytes, bytes))
            return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    text = std::move(bytes);
    return true;
}

importer::IncludeReader sfzIncludeReader(const juce::File& folder)
{
    // The folder is captured by value, so the reader does not depend on the caller's File staying
    // alive.
    return [folder](const std::string& name, std::string& text) {
        return readText(folder.getChildFile(importer::fromBytes(name)), text);
    };
}

bool applyFileLoop(Zone& zone, const FileMeta& meta, int frames)
{
    // a region's end stops the sound before a loop that lies beyond it
    const int end = zone.end > 0 ? zone.end : frames;
    // With 1000 frames, a file loop of 100 to 900 and a zone starting at 200 with no end of its
    // own, the loop is taken and the start moves back to 100. If the zone ended at 800, the loop
    // would be refused because 900 lies beyond it.
    if (meta.hasLoop && meta.loopStart >= 0 && meta.loopEnd > meta.loopStart && meta.loopEnd > zone.start
        && meta.loopEnd <= end)
    {
        // Overwrites the zone's own mode, even off. Any stored mode other than ping-pong becomes
        // forward.
        zone.loopMode = meta.loopMode == (int32_t) LoopMode::pingPong ? meta.loopMode : (int32_t) LoopMode::forward;
        zone.loopStart = meta.loopStart;
        zone.loopEnd = meta.loopEnd;
        zone.start = std::min(zone.start, zone.loopStart);
        return true;
    }
    if (zone.loopMode != (int32_t) LoopMode::off)
    {
        zone.loopStart = zone.start;
        zone.loopEnd = end;
    }
    return false;
}

Bundle importSfz(const juce::File& file, juce::AudioFormatManager& formats, const std::function<bool()>& cancel,
                 const std::function<void(float, const juce::String&)>& progress)
{
    Bundle bundle;
    bundle.name = file.getFileNameWithoutExtension();
    const auto name = quoted(file);

    importer::ImportResult result;
    const auto folder = file.getParentDirectory();
    {
        std::string text;
        if (!readText(file, text))
        {
            bundle.error = "Could not read " + name + ".";
            return bundle;
        }
        try
        {
            result = importer::parseSfzImpl(text, sfzIncludeReader(folder));
        }
        catch (...)
        {
            // only running out of memory gets here
            result = {};
            result.error = "The SFZ file could not be read (out of memory).";
        }
    }
    if (!result.ok)
    {
        bundle.error = "Could not load " + name + ": " + result.error;
        return bundle;
    }
    if (result.name.isNotEmpty())
        bundle.name = result.name;

    // Zones whose sample index is out of range are dropped here, as are those past kMaxZones in
    // file order. The code below indexes result.samples and slotOf without checking again.
    std::vector<importer::ZoneSpec> kept;
    for (const auto& spec : result.zones)
        if (spec.sample >= 0 && spec.sample < (int) result.samples.size() && kept.size() < (size_t) kMaxZones)
            kept.push_back(spec);

    // one slot per distinct file: "a.wav" and "sub/../a.wav" name the same one
    std::vector<int> slotOf(result.samples.size(), -1);
    std::map<juce::String, int> slotByPath;
    std::vector<std::pair<juce::File, int>> files;   // file, first sample that named it
    // Walking the kept zones rather than all samples means a file used only by dropped zones is
    // not read; its slotOf entry stays -1.
    for (const auto& spec : kept)
    {
        auto& slot = slotOf[(size_t) spec.sample];
        if (slot >= 0)
            continue;
        const auto resolved = folder.getChildFile(result.samples[(size_t) spec.sample].path);
        // files.size() is the index the file gets if it is new. Samples "a.wav", "b.wav" and
        // "sub/../a.wav", used in that order, give slotOf 0, 1, 0 and two files.
        auto [it, isNew] = slotByPath.try_emplace(resolved.getFullPathName(), (int) files.size());
        if (isNew)
            files.emplace_back(resolved, spec.sample);
        slot = it->second;
    }

    // Lives outside the loop because every read gets a pointer to this same variable.
    uint64_t budget = kSampleBudget;
    const int n = (int) files.size();
    std::vector<FileMeta> metas;
    for (int i = 0; i < n; ++i)
    {
        if (cancel && cancel())
        {
            bundle.cancelled = true;
            return bundle;
        }
        if (progress)
            progress((float) i / (float) n, "Loading " + juce::String(i + 1) + " of " + juce::String(n));
        const auto& [sampleFile, first] = files[(size_t) i];
        SampleSlot slot;
        slot.name = result.samples[(size_t) first].name.isNotEmpty() ? result.samples[(size_t) first].name
                                                                     : sampleFile.getFileNameWithoutExtension();
        slot.path = sampleFile.getFullPathName();
        FileMeta meta;
        juce::String error, cutNote;
        auto buffer = readAudioLimited(sampleFile, formats, meta, error, 0.0, nullptr, cancel, &budget, &cutNote);
        if (buffer == nullptr)
        {
            // A null buffer can also come from a cancelled read, so this is checked before the
            // file is counted as missing.
            if (cancel && cancel())
            {
                bundle.cancelled = true;
                return bundle;
            }
            bundle.problems.add(error);
            ++bundle.missing;
        }
        else if (cutNote.isNotEmpty())
            bundle.problems.add(cutNote);
        // A failed read still gets its slot and its meta; skipping them would shift the later
        // indices away from slotOf.
        attachData(slot, std::move(buffer), meta);
        bundle.samples.push_back(std::move(slot));
        metas.push_back(meta);
    }

    auto warnings = result.warnings;
    for (const auto& spec : kept)
    {
        const int s = slotOf[(size_t) spec.sample];
        const auto& data = bundle.samples[(size_t) s].data;
        const int frames = data != nullptr && data->usable() ? data->numFrames : 0;
        Zone zone = spec.zone;
        // Read before applyFileLoop, which may replace the mode.
        const bool loopAsked = zone.loopMode != (int32_t) LoopMode::off;
        // The condition also does the work: applyFileLoop changes the zone. It has to stand before
        // loopAsked, or zones with loop mode off would never get the file's loop. The warning is
        // only for zones that asked for a loop.
        if (spec.fileLoop && frames > 0 && applyFileLoop(zone, metas[(size_t) s], frames) && loopAsked
            && warnings.size() < (int) importer::Warnings::kMaxMessages)
            warnings.addIfNotAlreadyThere("Loops without loop_start/loop_end use the loop points of the file.");
        // No end means the end of the sample; without frames the largest 32-bit int stands in for
        // it.
        if (zone.end <= 0)
            zone.end = frames > 0 ? frames : 2147483647;
        model::clampZone(zone, frames);
        bundle.zones.emplace_back(s, zone);
    }

    bundle.envelope = chooseSfzEnvelope(kept, slotOf, bundle);
    bundle.params = result.params;
    bundle.mapKind = (int32_t) importer::MapKind::multisample;
    bundle.message = "Loaded " + name + ": " + juce::String((int) bundle.zones.size()) + " zones from "
                     + juce::String((int) bundle.samples.size()) + " samples.";
    if (bundle.missing > 0)
        bundle.message << " " << bundle.missing << (bundle.missing == 1 ? " sample is" : " samples are") << " missing.";
    if (!warnings.isEmpty())
        bundle.message << " " << warnings.size() << " unsupported settings were ignored.";
    bundle.problems.addArray(warnings);
    // Missing samples do not make the import fail; they show up in the message and in problems.
    bundle.ok = true;
    return bundle;
}
} // namespace mvx::loader
