#include "import/Resolver.h"
#include "import/RegularFile.h"
#include "factory/Factory.h"
#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"

namespace mvx::loader
{
std::map<juce::String, FactoryAnalysis>& factoryAnalyses()
{
    static std::map<juce::String, FactoryAnalysis> map;
    return map;
}

std::mutex& factoryLock()
{
    static std::mutex m;
    return m;
}

Resolver::Resolver(const juce::File& base) : baseFile(base), formats(makeFormats()), budget(kSampleBudget) {}

void Resolver::resolveFactory(const juce::String& id, const model::SampleRef& ref, SampleSlot& slot)
{
    const SampleBufferPtr buffer = factory::makeSample(id);
    const bool hasFrames = buffer != nullptr && buffer->numFrames >= 1;
    if (hasFrames)
    {
        std::lock_guard<std::mutex> lock(factoryLock());
        auto& map = factoryAnalyses();
        const auto found = map.find(id);
        if (found != map.end() && found->second.data.lock() == buffer)
        {
            slot.report = found->second.report;
            slot.overview = found->second.overview;
            slot.data = buffer;
            return;
        }
    }
    // Analysed outside the lock; two threads may both do it, the later record wins.
    attachData(slot, buffer, FileMeta {});
    if (hasFrames)
    {
        std::lock_guard<std::mutex> lock(factoryLock());
        auto& map = factoryAnalyses();
        for (auto it = map.begin(); it != map.end();)
            it = it->second.data.expired() ? map.erase(it) : std::next(it);
        map[id] = { buffer, slot.report, slot.overview };
    }
    if (slot.data == nullptr)
        problems.add("Unknown factory sample '" + ref.path + "'.");
}

bool Resolver::tryAudio(const juce::File& candidate, SampleSlot& slot)
{
    const auto path = candidate.getFullPathName();
    if (const auto found = loaded.find(path); found != loaded.end())
    {
        slot.data = found->second.data;
        slot.report = found->second.report;
        slot.overview = found->second.overview;
        slot.path = path;
        return true;
    }
    FileMeta meta;
    juce::String error, cutNote;
    auto buffer = readAudioLimited(candidate, *formats, meta, error, 0.0, nullptr, {}, &budget, &cutNote);
    if (buffer == nullptr)
    {
        problems.add(error);
        return false;
    }
    if (cutNote.isNotEmpty())
        problems.add(cutNote);
    attachData(slot, buffer, meta);
    slot.path = path;
    loaded[path] = { slot.data, slot.report, slot.overview };
    return true;
}

bool Resolver::trySf2(const juce::File& candidate, int preset, int n, SampleSlot& slot)
{
    if (preset < 0 || n < 0)
        return false;
    const auto key = candidate.getFullPathName() + "|" + juce::String(preset);
    auto found = sf2Results.find(key);
    if (found == sf2Results.end())
    {
        importer::ImportResult result;
        std::string bytes;
        if (candidate.getSize() <= kMaxSf2FileBytes && readSf2File(candidate, bytes))
            result = importer::parseSf2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), preset);
        uint64_t values = 0;
        for (const auto& s : result.samples)
            if (s.data != nullptr)
                values += s.data->left.size() + s.data->right.size();
        if (values > budget)
        {
            problems.add(quoted(candidate) + " was skipped: the samples of this load would use more than 1.6 GB.");
            result = {};
        }
        else
            budget -= values;
        found = sf2Results.emplace(key, std::move(result)).first;
    }
    const auto& result = found->second;
    if (!result.ok || n >= (int) result.samples.size() || result.samples[(size_t) n].data == nullptr)
        return false;
    attachData(slot, result.samples[(size_t) n].data, FileMeta {});
    if (slot.data == nullptr)
        return false;
    slot.path = sf2SamplePath(candidate, preset, n);
    return true;
}

void Resolver::resolve(const model::SampleRef& ref, SampleSlot& slot)
{
    slot.data.reset();
    slot.overview.reset();

    if (ref.path.startsWith("factory:"))
    {
        resolveFactory(ref.path.fromFirstOccurrenceOf("factory:", false, false), ref, slot);
        return;
    }

    juce::Array<juce::File> candidates;
    int preset = -1, n = -1;
    juce::File sf2File;
    const bool sampleRef = parseSf2SamplePath(ref.path, sf2File, preset, n);
    if (sampleRef)
        candidates.add(sf2File);
    else if (ref.path.startsWithChar('/') || ref.path.startsWithChar('~'))
        candidates.add(juce::File(ref.path));

    juce::String rel = ref.rel;
    const auto relSuffix = sf2Suffix(rel);
    if (relSuffix.isNotEmpty())
    {
        rel = rel.upToLastOccurrenceOf("#", false, false);
        if (!sampleRef)
        {
            preset = relSuffix.substring(1).upToFirstOccurrenceOf(":", false, false).getIntValue();
            n = relSuffix.fromFirstOccurrenceOf(":", false, false).getIntValue();
        }
    }
    const auto basePath = baseFile.getFullPathName();
    const auto folderPath = basePath.upToLastOccurrenceOf("/", false, false);
    if (basePath.isNotEmpty() && folderPath.isNotEmpty())
    {
        const juce::File folder(folderPath);
        if (rel.isNotEmpty())
            candidates.add(folder.getChildFile(rel));
        const auto name = !candidates.isEmpty() && candidates[0] != juce::File() ? candidates[0].getFileName()
                                                                                  : rel.fromLastOccurrenceOf("/", false, false);
        if (name.isNotEmpty())
            candidates.add(folder.getChildFile("Samples").getChildFile(name));
    }

    for (const auto& candidate : candidates)
    {
        // names that are not UTF-8 are found too; only regular files can be read
        if (regularFileSize(candidate) < 0)
            continue;
        const bool done = candidate.hasFileExtension(".sf2") ? trySf2(candidate, preset, n, slot) : tryAudio(candidate, slot);
        if (done)
            return;
    }
    problems.add("Sample missing: '" + slot.name + "'.");
}
} // namespace mvx::loader
