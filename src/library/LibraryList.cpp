// Building the published browser list from what the worker found, the sample index and the
// selected zone's sample.
#include "import/Sf2Loader.h"
#include "library/Library.h"
#include "library/Sf2Reference.h"
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace mvx
{
namespace
{
bool samePlace(const juce::String& entryPath, const juce::String& samplePath)
{
    if (entryPath.isEmpty() || samplePath.isEmpty())
        return false;
    if (entryPath == samplePath)
        return true;
    juce::File file;
    int preset = -1, sample = -1;
    if (!loader::parseSf2SamplePath(samplePath, file, preset, sample))
        return false;
    if (entryPath == file.getFullPathName() + "#" + juce::String(preset))
        return true;
    return preset == 0 && entryPath == file.getFullPathName();
}

juce::String presetLabel(const juce::String& name)
{
    auto digit = [&name](int i) { return name[i] >= '0' && name[i] <= '9'; };
    if (name.length() >= 9 && name[3] == ':' && name[7] == ' ' && digit(0) && digit(1) && digit(2) && digit(4)
        && digit(5) && digit(6))
        return name.substring(8);
    return name;
}

double orZero(float v) { return std::isfinite(v) && v > 0.0f ? (double) v : 0.0; }

float similarity(const analysis::Fingerprint& r, const analysis::Fingerprint& c)
{
    if (r.kind == c.kind && r.seconds == c.seconds && r.rootKey == c.rootKey && r.bpm == c.bpm
        && r.loudness == c.loudness && r.attackMs == c.attackMs && r.decayMs == c.decayMs && r.bands == c.bands)
        return 1.0f;
    auto loud = [](float v) { return std::isfinite(v) ? (double) v : -120.0; };
    const double loudness = std::max(0.0, 1.0 - std::abs(loud(r.loudness) - loud(c.loudness)) / 24.0);
    const double length = std::max(0.0, 1.0 - std::abs(std::log(orZero(r.seconds) + 0.01) - std::log(orZero(c.seconds) + 0.01))
                                               / std::log(16.0));
    auto env = [](float a, float b) {
        return std::max(0.0, 1.0 - std::abs(std::log(orZero(a) + 1.0) - std::log(orZero(b) + 1.0)) / std::log(20.0));
    };
    const double envelope = 0.5 * (env(r.attackMs, c.attackMs) + env(r.decayMs, c.decayMs));
    const double kind = r.kind == c.kind ? 1.0 : 0.0;
    auto band = [](float v) { return std::isfinite(v) ? std::max((double) v, -60.0) : -60.0; };
    double sum = 0.0;
    for (size_t i = 0; i < 8; ++i)
        sum += std::abs(band(r.bands[i]) - band(c.bands[i]));
    const double spectrum = std::exp(-(sum / 8.0) / 10.0);
    double total = 0.05 * loudness + 0.15 * length + 0.15 * envelope + 0.3 * kind + 0.35 * spectrum;
    if (!std::isfinite(total))
        total = 0.0;
    return juce::jlimit(0.0f, 0.9999f, (float) total);
}

struct Row
{
    LibraryHost::Entry entry;
    int item = -1;   // position in items
};
} // namespace

Library::BuildOutput Library::buildList(const BuildInput& in, FingerprintCache& cache)
{
    BuildOutput out;
    auto list = std::make_shared<List>();
    list->source = in.source;
    list->folder = in.currentFolder;
    list->search = in.source == Source::search ? in.searchText : juce::String();
    list->filter = in.filter;
    list->sort = in.sort;
    list->truncated = in.source == Source::search && in.truncated;

    const auto& items = *in.items;
    const auto& index = *in.index;

    // the reference: the selected zone's sample
    juce::String currentPath;
    std::optional<analysis::Fingerprint> reference;
    if (in.model != nullptr)
    {
        const auto& m = *in.model;
        const ZoneModel* zone = nullptr;
        if (m.mode == (int32_t) PlayMode::slice)
            zone = m.zones.empty() ? nullptr : &m.zones.front();
        else
            for (const auto& z : m.zones)
                if (z.zone.id == in.selectedZone)
                {
                    zone = &z;
                    break;
                }
        const SampleSlot* slot = nullptr;
        if (zone != nullptr)
            for (const auto& s : m.samples)
                if (s.id == zone->sample)
                {
                    slot = &s;
                    break;
                }
        if (slot != nullptr)
        {
            currentPath = slot->path;
            if (slot->data != nullptr)
            {
                if (!library::isSf2Reference(currentPath))
                    for (const auto& item : items)
                        if (item.isAudio && item.path == currentPath)
                        {
                            library::IndexRecord r;
                            if (index.lookup(item.path, item.size, item.modified, r) && !r.unreadable && !r.headerOnly)
                                reference = r.fingerprint;
                            break;
                        }
                if (!reference)
                {
                    const std::weak_ptr<const SampleBuffer> key = slot->data;
                    if (auto it = cache.find(key); it != cache.end())
                        reference = it->second;
                    else
                    {
                        if (cache.size() > 64)
                            cache.clear();
                        reference = cache[key] = analysis::fingerprint(*slot->data, slot->report);
                    }
                }
            }
        }
    }

    const std::unordered_set<juce::String> favourites(in.favourites->begin(), in.favourites->end());
    std::vector<Row> folders, files;
    folders.reserve(64);
    files.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        Row row;
        row.item = (int) i;
        auto& e = row.entry;
        e.name = item.name;
        e.path = item.path;
        e.isFavourite = favourites.count(item.path) != 0;

        if (item.isFolder)
        {
            if (in.source == Source::folder && in.filter == Filter::all)
            {
                e.isFolder = e.measured = true;
                folders.push_back(std::move(row));
            }
            continue;
        }

        library::IndexRecord record;
        bool found = false;
        if (item.isAudio || item.isSf2)
        {
            const auto key = item.isSf2 && item.presetIndex >= 0 ? item.path.upToLastOccurrenceOf("#", false, false) : item.path;
            found = index.lookup(key, item.size, item.modified, record);
            ++out.counted;
            out.measured += found ? 1 : 0;
        }

        if (item.isInstrument)
        {
            if (in.filter != Filter::all && in.filter != Filter::instruments)
                continue;
            e.isInstrument = true;
            e.measured = !(item.isSf2 && !found);
            if (item.isSf2 && found)
            {
                const auto& names = record.presetNames;
                if (item.presetIndex < 0 && names.size() > 1)
                {
                    for (int k = 0; k < names.size(); ++k)
                    {
                        Row preset = row;
                        preset.entry.name = item.name + " - " + presetLabel(names[k]);
                        preset.entry.path = item.path + "#" + juce::String(k);
                        preset.entry.isFavourite = favourites.count(preset.entry.path) != 0;
                        preset.entry.isCurrent = samePlace(preset.entry.path, currentPath);
                        files.push_back(std::move(preset));
                    }
                    continue;
                }
                if (item.presetIndex >= 0 && item.presetIndex < names.size())
                    e.name = item.name + " - " + presetLabel(names[item.presetIndex]);
            }
            e.isCurrent = samePlace(e.path, currentPath);
            files.push_back(std::move(row));
            continue;
        }

        if (!item.isAudio)
            continue;
        e.isCurrent = samePlace(e.path, currentPath);
        if (found)
        {
            e.measured = true;
            e.lengthSeconds = record.lengthSeconds;
            if (record.headerOnly)
                e.kind = (int) analysis::SampleKind::texture;
            else if (!record.unreadable)
            {
                e.rootKey = record.fingerprint.rootKey;
                e.tempo = record.fingerprint.bpm;
                e.kind = record.fingerprint.kind;
                if (reference)
                    e.similarity = similarity(*reference, record.fingerprint);
            }
        }
        bool keep;
        switch (in.filter)
        {
            case Filter::all: keep = true; break;
            case Filter::instruments: keep = false; break;
            default: keep = !e.measured || (!record.unreadable && e.kind == (int) in.filter - 1); break;
        }
        if (keep)
            files.push_back(std::move(row));
    }

    std::sort(folders.begin(), folders.end(), [](const Row& a, const Row& b) {
        return a.entry.name.compareNatural(b.entry.name, false) < 0;
    });

    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    const Sort effective = in.sort == Sort::similar && !reference ? Sort::name : in.sort;
    if (!(in.source == Source::recent && in.sort == Sort::name))
    {
        // a row with a value on the key comes first; ties fall through to name, then path
        auto value = [effective](const LibraryHost::Entry& e, double& v) {
            switch (effective)
            {
                case Sort::length: v = e.lengthSeconds; return e.measured && e.lengthSeconds > 0.0f;
                case Sort::key: v = e.rootKey; return e.rootKey >= 0;
                case Sort::tempo: v = e.tempo; return e.tempo > 0.0f;
                case Sort::similar: v = -e.similarity; return e.similarity >= 0.0f;
                case Sort::name: default: v = 0.0; return false;
            }
        };
        std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
            const auto& a = files[ia].entry;
            const auto& b = files[ib].entry;
            double va = 0.0, vb = 0.0;
            const bool ha = value(a, va), hb = value(b, vb);
            if (ha != hb)
                return ha;
            if (ha && va != vb)
                return va < vb;
            if (const int c = a.name.compareNatural(b.name, false); c != 0)
                return c < 0;
            return a.path.compare(b.path) < 0;
        });
    }

    list->entries.reserve(folders.size() + files.size());
    for (auto& r : folders)
        list->entries.push_back(std::move(r.entry));
    std::unordered_set<juce::String> planned;
    for (size_t i : order)
    {
        const auto& row = files[i];
        const auto& item = items[(size_t) row.item];
        if ((item.isAudio || item.isSf2) && !row.entry.measured && planned.insert(item.path).second)
        {
            IndexJob job;
            int preset = -1;
            job.file = item.isSf2 ? loader::splitSf2Path(item.path, preset) : juce::File(item.path);
            job.isSf2 = item.isSf2;
            out.jobs.push_back(std::move(job));
        }
        list->entries.push_back(std::move(files[i].entry));
    }
    list->measuredFraction = out.counted > 0 ? (float) out.measured / (float) out.counted : 1.0f;
    out.list = std::move(list);
    return out;
}
} // namespace mvx
