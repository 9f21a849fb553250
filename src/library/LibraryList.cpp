// Building the published browser list from what the worker found, the sample index and the
// selected zone's sample.
#include "import/Sf2Loader.h"
#include "library/Library.h"
#include "library/Sf2Reference.h"
#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace mvx
{
namespace
{
// Whether a row's path names the selected zone's sample: the path itself, or for a sample of an
// SF2 preset the preset's reference (and the plain file for preset 0). The sample path is parsed
// once per build, not once per row.
class SamePlace
{
public:
    explicit SamePlace(const juce::String& samplePath) : sample(samplePath)
    {
        juce::File file;
        int preset = -1, index = -1;
        if (samplePath.isNotEmpty() && loader::parseSf2SamplePath(samplePath, file, preset, index))
        {
            reference = file.getFullPathName() + "#" + juce::String(preset);
            if (preset == 0)
                plainFile = file.getFullPathName();
            isSf2 = true;
        }
    }

    bool operator()(const juce::String& entryPath) const
    {
        if (entryPath.isEmpty() || sample.isEmpty())
            return false;
        if (entryPath == sample)
            return true;
        return isSf2 && (entryPath == reference || (plainFile.isNotEmpty() && entryPath == plainFile));
    }

private:
    juce::String sample, reference, plainFile;
    bool isSf2 = false;
};

// The build's own sets hash the UTF-8 bytes at once; JUCE's hash decodes each character.
struct Utf8Hash
{
    size_t operator()(const juce::String& s) const noexcept
    {
        const char* text = s.toRawUTF8();
        return std::hash<std::string_view>()(std::string_view(text, std::strlen(text)));
    }
};
using PathSet = std::unordered_set<juce::String, Utf8Hash>;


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
    int item = -1;             // position in items
    bool plain = true;         // shows its item's own name and path
    bool audio = false;        // an audio row (else an instrument row)
    bool unreadable = false;   // its record says the file could not be decoded
};

// the order of rows that tie on the sort key
int compareNames(const juce::String& nameA, const juce::String& pathA, const juce::String& nameB, const juce::String& pathB)
{
    if (const int c = nameA.compareNatural(nameB, false); c != 0)
        return c;
    return pathA.compare(pathB);
}
} // namespace

// Every row that some filter shows, joined with the index, in the order of the items.
struct Library::Joined
{
    std::vector<Row> folders, files;
    int measured = 0, counted = 0;
    bool hasReference = false;
};

std::vector<uint32_t> Library::rankNames(const std::vector<Item>& items)
{
    std::vector<uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&items](uint32_t a, uint32_t b) {
        return compareNames(items[a].name, items[a].path, items[b].name, items[b].path) < 0;
    });
    std::vector<uint32_t> ranks(items.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (i > 0)
        {
            const auto& a = items[order[i - 1]];
            const auto& b = items[order[i]];
            rank += compareNames(a.name, a.path, b.name, b.path) < 0 ? 1 : 0;
        }
        ranks[order[i]] = rank;
    }
    return ranks;
}

Library::BuildOutput Library::buildList(const BuildInput& in, FingerprintCache& cache)
{
    const auto joined = joinRows(in, cache);
    return joined != nullptr ? finishList(in, *joined) : BuildOutput();
}

std::shared_ptr<const Library::Joined> Library::joinRows(const BuildInput& in, FingerprintCache& cache)
{
    auto joined = std::make_shared<Joined>();
    auto& out = *joined;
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

    const PathSet favourites(in.favourites->begin(), in.favourites->end());
    const SamePlace isCurrent(currentPath);
    out.hasReference = reference.has_value();
    auto& folders = out.folders;
    auto& files = out.files;
    folders.reserve(64);
    files.reserve(items.size());
    auto cancelled = [&in] { return in.cancel && in.cancel(); };
    for (size_t i = 0; i < items.size(); ++i)
    {
        if ((i & 4095) == 4095 && cancelled())
            return {};
        const auto& item = items[i];
        Row row;
        row.item = (int) i;
        auto& e = row.entry;
        e.name = item.name;
        e.path = item.path;
        e.isFavourite = !favourites.empty() && favourites.count(item.path) != 0;

        if (item.isFolder)
        {
            if (in.source == Source::folder)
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
                        preset.plain = false;
                        preset.entry.name = item.name + " - " + presetLabel(names[k]);
                        preset.entry.path = item.path + "#" + juce::String(k);
                        preset.entry.isFavourite = favourites.count(preset.entry.path) != 0;
                        preset.entry.isCurrent = isCurrent(preset.entry.path);
                        files.push_back(std::move(preset));
                    }
                    continue;
                }
                if (item.presetIndex >= 0 && item.presetIndex < names.size())
                {
                    e.name = item.name + " - " + presetLabel(names[item.presetIndex]);
                    row.plain = false;
                }
            }
            e.isCurrent = isCurrent(e.path);
            files.push_back(std::move(row));
            continue;
        }

        if (!item.isAudio)
            continue;
        row.audio = true;
        row.unreadable = found && record.unreadable;
        e.isCurrent = isCurrent(e.path);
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
        files.push_back(std::move(row));
    }
    return joined;
}

Library::BuildOutput Library::finishList(const BuildInput& in, const Joined& joined)
{
    BuildOutput out;
    out.measured = joined.measured;
    out.counted = joined.counted;
    auto list = std::make_shared<List>();
    list->source = in.source;
    list->folder = in.currentFolder;
    list->search = in.source == Source::search ? in.searchText : juce::String();
    list->filter = in.filter;
    list->sort = in.sort;
    list->truncated = in.source == Source::search && in.truncated;
    const auto& items = *in.items;
    auto cancelled = [&in] { return in.cancel && in.cancel(); };

    // the filter: folders only unfiltered, instruments unless a kind is asked for, audio rows by
    // kind (unmeasured ones always, unreadable ones only unfiltered)
    std::vector<Row> folders;
    if (in.filter == Filter::all)
        folders = joined.folders;
    std::vector<const Row*> files;
    files.reserve(joined.files.size());
    for (const auto& row : joined.files)
    {
        bool keep;
        if (!row.audio)
            keep = in.filter == Filter::all || in.filter == Filter::instruments;
        else if (in.filter == Filter::all)
            keep = true;
        else if (in.filter == Filter::instruments)
            keep = false;
        else
            keep = !row.entry.measured || (!row.unreadable && row.entry.kind == (int) in.filter - 1);
        if (keep)
            files.push_back(&row);
    }


    std::sort(folders.begin(), folders.end(), [](const Row& a, const Row& b) {
        return a.entry.name.compareNatural(b.entry.name, false) < 0;
    });

    if (cancelled())
        return {};
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    const auto* ranks = in.nameRanks != nullptr && in.nameRanks->size() == items.size() ? in.nameRanks : nullptr;
    const Sort effective = in.sort == Sort::similar && !joined.hasReference ? Sort::name : in.sort;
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
            const auto& ra = *files[ia];
            const auto& rb = *files[ib];
            const auto& a = ra.entry;
            const auto& b = rb.entry;
            double va = 0.0, vb = 0.0;
            const bool ha = value(a, va), hb = value(b, vb);
            if (ha != hb)
                return ha;
            if (ha && va != vb)
                return va < vb;
            if (ranks != nullptr && ra.plain && rb.plain)
                return (*ranks)[(size_t) ra.item] < (*ranks)[(size_t) rb.item];
            return compareNames(a.name, a.path, b.name, b.path) < 0;
        });
    }

    list->entries.reserve(folders.size() + files.size());
    for (auto& r : folders)
        list->entries.push_back(std::move(r.entry));
    // Each file once: items with one path share one name rank, so the ranks (where given) stand
    // for the paths and save hashing them.
    std::vector<bool> plannedRanks(in.planJobs && ranks != nullptr ? items.size() : 0, false);
    PathSet plannedPaths;
    auto firstTime = [&](const Row& row, const Item& item) {
        if (ranks == nullptr)
            return plannedPaths.insert(item.path).second;
        const auto rank = (*ranks)[(size_t) row.item];
        if (plannedRanks[rank])
            return false;
        plannedRanks[rank] = true;
        return true;
    };
    for (size_t i : order)
    {
        const auto& row = *files[i];
        const auto& item = items[(size_t) row.item];
        if (in.planJobs && (item.isAudio || item.isSf2) && !row.entry.measured && firstTime(row, item))
        {
            IndexJob job;
            int preset = -1;
            // an item's path is a full path already: no need to parse it again
            job.file = item.isSf2 ? loader::splitSf2Path(item.path, preset) : juce::File::createFileWithoutCheckingPath(item.path);
            job.isSf2 = item.isSf2;
            out.jobs.push_back(std::move(job));
        }
        list->entries.push_back(row.entry);
    }
    list->measuredFraction = out.counted > 0 ? (float) out.measured / (float) out.counted : 1.0f;
    out.list = std::move(list);
    return out;
}
} // namespace mvx
