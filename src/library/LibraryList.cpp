// Building the published browser list from what the worker found, the sample index and the
// selected zone's sample.
#include "import/Sf2Loader.h"
#include "library/Library.h"
#include "library/Sf2Reference.h"
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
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
    // Parses the sample path once. When it is no SF2 sample path, isSf2 stays false and the row
    // test comes down to plain string equality.
    explicit SamePlace(const juce::String& samplePath) : sample(samplePath)
    {
        juce::File file;
        int preset = -1, index = -1;
        if (samplePath.isNotEmpty() && loader::parseSf2SamplePath(samplePath, file, preset, index))
        {
            // Has the same shape as the preset row paths joinRows builds, full path plus "#" plus
            // preset number, so the two can be compared as strings. A sample of preset 3 in
            // /s/Keys.sf2 gives "/s/Keys.sf2#3".
            reference = file.getFullPathName() + "#" + juce::String(preset);
            // A SoundFont that has no record yet, or at most one preset name, is listed under its
            // bare path, so preset 0 has to match that row as well.
            if (preset == 0)
                plainFile = file.getFullPathName();
            isSf2 = true;
        }
    }

    bool operator()(const juce::String& entryPath) const
    {
        // Without this guard a row with an empty path would equal an empty sample path and be
        // marked as current when nothing is selected.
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


// Strips a prefix of three digits, a colon, three digits and a space: "000:012 Piano" becomes
// "Piano". At least nine characters are required, so something is left after the cut; a name of
// another shape comes back unchanged.
juce::String presetLabel(const juce::String& name)
{
    auto digit = [&name](int i) { return name[i] >= '0' && name[i] <= '9'; };
    if (name.length() >= 9 && name[3] == ':' && name[7] == ' ' && digit(0) && digit(1) && digit(2) && digit(4)
        && digit(5) && digit(6))
        return name.substring(8);
    return name;
}

// Maps NaN, infinity and negative values to 0, so the logarithms in similarity get a positive
// argument once their offset is added.
double orZero(float v) { return std::isfinite(v) && v > 0.0f ? (double) v : 0.0; }

// Weighs five partial scores, each between 0 and 1, into one value. Exactly 1 is reserved for
// fingerprints equal in every compared field; anything else is held to 0.9999 at the most, so an
// identical sample sorts ahead of near matches.
float similarity(const analysis::Fingerprint& r, const analysis::Fingerprint& c)
{
    if (r.kind == c.kind && r.seconds == c.seconds && r.rootKey == c.rootKey && r.bpm == c.bpm
        && r.loudness == c.loudness && r.attackMs == c.attackMs && r.decayMs == c.decayMs && r.bands == c.bands)
        return 1.0f;
    // A non-finite loudness counts as -120, so two such values differ by 0 instead of turning the
    // total into NaN.
    auto loud = [](float v) { return std::isfinite(v) ? (double) v : -120.0; };
    // Falls linearly with the difference: 12 apart gives 0.5, 24 or more gives 0.
    const double loudness = std::max(0.0, 1.0 - std::abs(loud(r.loudness) - loud(c.loudness)) / 24.0);
    // Compares lengths by ratio, not by difference: 1 s against 4 s scores about 0.5, and a ratio
    // of 16 or more scores 0. The added 0.01 keeps the logarithm finite for a length of 0.
    const double length = std::max(0.0, 1.0 - std::abs(std::log(orZero(r.seconds) + 0.01) - std::log(orZero(c.seconds) + 0.01))
                                               / std::log(16.0));
    // The same ratio idea for attack and decay, with 1 added so that 0 is allowed. 0 against 19 is
    // log(20) / log(20), which scores 0.
    auto env = [](float a, float b) {
        return std::max(0.0, 1.0 - std::abs(std::log(orZero(a) + 1.0) - std::log(orZero(b) + 1.0)) / std::log(20.0));
    };
    const double envelope = 0.5 * (env(r.attackMs, c.attackMs) + env(r.decayMs, c.decayMs));
    const double kind = r.kind == c.kind ? 1.0 : 0.0;
    // Bands below -60 and non-finite ones are raised to -60, so differences down there do not
    // count.
    auto band = [](float v) { return std::isfinite(v) ? std::max((double) v, -60.0) : -60.0; };
    double sum = 0.0;
    for (size_t i = 0; i < 8; ++i)
        sum += std::abs(band(r.bands[i]) - band(c.bands[i]));
    // The mean band difference decays exponentially: 0 gives 1, 10 gives about 0.37. Unlike the
    // linear scores it does not drop to 0 at a fixed distance.
    const double spectrum = std::exp(-(sum / 8.0) / 10.0);
    // The weights add up to 1. A different kind costs 0.3 at once, so such a pair cannot get above
    // 0.7.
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
    // Names compare naturally and without regard to case, so "Kick 2" precedes "Kick 10". The
    // result is 0 only when the paths are equal too, which rankNames and finishList rely on to
    // tell items apart.
    if (const int c = nameA.compareNatural(nameB, false); c != 0)
        return c;
    return pathA.compare(pathB);
}
} // namespace

// Every row that some filter shows, joined with the index, in the order of the items.
struct Library::Joined
{
    // One item can give several rows in files (the presets of a SoundFont) or none, so a row
    // number is not an item number; audioRow and Row::item translate between the two.
    std::vector<Row> folders, files;
    // Both count items, not rows: a SoundFont shown as 40 presets adds 1 to each. They cover audio
    // and SoundFont items, whatever the filter.
    int measured = 0, counted = 0;
    bool hasReference = false;
    // what updateRows needs to join single rows again
    std::optional<analysis::Fingerprint> reference;
    juce::String currentPath;
    std::vector<int32_t> audioRow;   // per item: its row in `files` when it is an audio item, else -1
    uint64_t indexSerial = 0;        // the index's change serial before the join read it
};

namespace
{
// The index's side of an audio row, from the row's empty state.
void joinAudio(Row& row, bool found, const library::IndexRecord& record, const std::optional<analysis::Fingerprint>& reference)
{
    auto& e = row.entry;
    // updateRows passes rows that still hold values from an earlier record, so every field is
    // reset first. A record that has since been dropped then leaves nothing behind.
    e.measured = false;
    e.lengthSeconds = 0.0f;
    e.kind = 0;
    e.rootKey = -1;
    e.tempo = 0.0f;
    // A negative similarity means there is none, and the sort treats such a row as having no
    // value.
    e.similarity = -1.0f;
    row.unreadable = found && record.unreadable;
    if (!found)
        return;
    // An unreadable or header-only record counts as measured too, so finishList does not plan the
    // same file again.
    e.measured = true;
    e.lengthSeconds = record.lengthSeconds;
    // A header-only record carries no usable fingerprint, so the long file is filed as a texture
    // and gets no key, tempo or similarity.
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

// the path under which the index knows an item: a preset's SoundFont file, else the item itself
juce::String indexKey(const Library::Item& item)
{
    // Cuts at the last "#", since a folder name may hold one as well: "/a#b/Keys.sf2#12" gives
    // "/a#b/Keys.sf2".
    return item.isSf2 && item.presetIndex >= 0 ? item.path.upToLastOccurrenceOf("#", false, false) : item.path;
}

// Only narrows the search: different paths may share a hash, so whoever finds an entry by it must
// still compare the path itself.
uint64_t keyHash(const juce::String& s) { return (uint64_t) Utf8Hash()(s); }
} // namespace

// Pairs of path hash and item position, sorted so that updateRows can find the items of a changed
// path by binary search. The positions hold only for this very item list, so the keys must be
// rebuilt along with it.
Library::ItemKeys Library::indexKeys(const std::vector<Item>& items)
{
    ItemKeys keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].isAudio || items[i].isSf2)
            keys.emplace_back(keyHash(indexKey(items[i])), (uint32_t) i);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Brings an earlier join up to date without walking all items. False means that nothing in
// `joined` was touched and a full joinRows is needed; true means it now matches the index up to
// the serial it stores.
bool Library::updateRows(Joined& joined, const BuildInput& in, const ItemKeys& keys)
{
    std::vector<juce::String> changed;
    uint64_t now = 0;
    if (!in.index->changedSince(joined.indexSerial, changed, now))
        return false;
    const auto& items = *in.items;
    // A different item count shows that the join was made from another list, so its row numbers
    // would not fit.
    if (joined.audioRow.size() != items.size())
        return false;
    // The log may name one path several times; sorting and removing repeats joins each row once
    // per changed path.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // first make sure every change can be joined row by row; only then change anything
    std::vector<uint32_t> rows;
    for (const auto& path : changed)
    {
        // the selected sample's record gives the reference every similarity is measured against
        if (path == joined.currentPath)
            return false;
        const uint64_t h = keyHash(path);
        // Position 0 makes this the smallest possible pair for the hash, so the walk starts at its
        // first entry and meets every item that shares the path.
        for (auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(h, (uint32_t) 0));
             it != keys.end() && it->first == h; ++it)
        {
            const auto& item = items[it->second];
            // Another path with the same hash.
            if (indexKey(item) != path)
                continue;
            // a SoundFont's record decides how many rows it has
            if (!item.isAudio || item.isSf2 || joined.audioRow[it->second] < 0)
                return false;
            rows.push_back(it->second);
        }
    }
    // Nothing from here on can fail, so the join is never left half updated.
    for (const uint32_t i : rows)
    {
        const auto& item = items[i];
        auto& row = joined.files[(size_t) joined.audioRow[i]];
        library::IndexRecord record;
        const bool found = in.index->lookup(item.path, item.size, item.modified, record);
        // Adjusts the count by the difference: +1 when a record has appeared, -1 when one has
        // gone, 0 when it was merely replaced. This works because joinAudio sets `measured`
        // exactly when a record was found.
        joined.measured += (found ? 1 : 0) - (row.entry.measured ? 1 : 0);
        joinAudio(row, found, record, joined.reference);
    }
    // This serial was taken together with the list of changes, before the lookups. A record stored
    // in between is reported again next time instead of being missed.
    joined.indexSerial = now;
    return true;
}

// Gives each item its place in name order, so that later sorts compare integers instead of
// strings. Items equal in both name and path share a rank.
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
            // Goes up only where neighbours really differ: sorted items A, A, B with the two A
            // alike get the ranks 0, 0, 1. Ranks therefore stay below the item count, and
            // finishList may use them as positions in a vector.
            rank += compareNames(a.name, a.path, b.name, b.path) < 0 ? 1 : 0;
        }
        ranks[order[i]] = rank;
    }
    return ranks;
}

// A cancelled join gives a default output, the same as finishList returns when it is cancelled
// itself.
Library::BuildOutput Library::buildList(const BuildInput& in, FingerprintCache& cache)
{
    const auto joined = joinRows(in, cache);
    return joined != nullptr ? finishList(in, *joined) : BuildOutput();
}

// Does the part that depends neither on the filter nor on the sort order, so one result can serve
// several finishList calls. Returns null when cancelled.
std::shared_ptr<Library::Joined> Library::joinRows(const BuildInput& in, FingerprintCache& cache)
{
    auto joined = std::make_shared<Joined>();
    auto& out = *joined;
    const auto& items = *in.items;
    const auto& index = *in.index;
    // records stored while the join runs are joined again by the next update
    out.indexSerial = index.changeSerial();

    // the reference: the selected zone's sample
    juce::String currentPath;
    std::optional<analysis::Fingerprint> reference;
    if (in.model != nullptr)
    {
        const auto& m = *in.model;
        const ZoneModel* zone = nullptr;
        // In slice mode the first zone is used, whatever zone is selected.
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
            // Without loaded data the path still marks the current row, but there is no reference,
            // and sorting by similarity falls back to names.
            if (slot->data != nullptr)
            {
                // A sample inside a SoundFont has no audio item of its own, so the search through
                // the items is skipped and its fingerprint comes from the buffer.
                if (!library::isSf2Reference(currentPath))
                    for (const auto& item : items)
                        if (item.isAudio && item.path == currentPath)
                        {
                            library::IndexRecord r;
                            // Unreadable and header-only records hold no real fingerprint to
                            // compare with. A usable one is preferred over computing it again, and
                            // it gives the sample's own row a similarity of exactly 1.
                            if (index.lookup(item.path, item.size, item.modified, r) && !r.unreadable && !r.headerOnly)
                                reference = r.fingerprint;
                            break;
                        }
                if (!reference)
                {
                    // The weak pointer identifies the buffer without keeping it alive through the
                    // cache.
                    const std::weak_ptr<const SampleBuffer> key = slot->data;
                    if (auto it = cache.find(key); it != cache.end())
                        reference = it->second;
                    else
                    {
                        // A simple bound: the cache is emptied as a whole once it holds more than
                        // 64 fingerprints, at the cost of computing the ones still in use again.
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
    out.reference = reference;
    out.currentPath = currentPath;
    out.audioRow.assign(items.size(), -1);
    auto& folders = out.folders;
    auto& files = out.files;
    folders.reserve(64);
    files.reserve(items.size());
    auto cancelled = [&in] { return in.cancel && in.cancel(); };
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Asks for cancellation once every 4096 items, first at item 4095, which keeps the cost of
        // the callback low.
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
            // For a preset item, size and time are those of the SoundFont file, as runList fills
            // them in, so they fit the record found under the file's key.
            found = index.lookup(indexKey(item), item.size, item.modified, record);
            ++out.counted;
            out.measured += found ? 1 : 0;
        }

        if (item.isInstrument)
        {
            e.isInstrument = true;
            // Only a SoundFont waits for a record, because its preset names come from there; other
            // instruments count as measured and get no job.
            e.measured = !(item.isSf2 && !found);
            if (item.isSf2 && found)
            {
                const auto& names = record.presetNames;
                // A negative preset index stands for the whole file, which is split into one row
                // per preset when there is more than one. "Keys" with the names "000:000 Piano"
                // and "000:001 Organ" becomes "Keys - Piano" ending in "#0" and "Keys - Organ"
                // ending in "#1".
                if (item.presetIndex < 0 && names.size() > 1)
                {
                    for (int k = 0; k < names.size(); ++k)
                    {
                        Row preset = row;
                        // The row no longer bears its item's name, so the item's name rank must
                        // not be used to sort it.
                        preset.plain = false;
                        preset.entry.name = item.name + " - " + presetLabel(names[k]);
                        preset.entry.path = item.path + "#" + juce::String(k);
                        preset.entry.isFavourite = favourites.count(preset.entry.path) != 0;
                        preset.entry.isCurrent = isCurrent(preset.entry.path);
                        files.push_back(std::move(preset));
                    }
                    continue;
                }
                // An index past the end of the names keeps the item's own name.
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
        e.isCurrent = isCurrent(e.path);
        joinAudio(row, found, record, reference);
        // Must be taken before the push, while the size is still the position the row is about to
        // get.
        out.audioRow[i] = (int32_t) files.size();
        files.push_back(std::move(row));
    }
    return joined;
}

// Filters, sorts and publishes a join without changing it. It works on pointers into joined.files,
// so the join must outlive the call.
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
    // A copy, because the entries are moved out of these rows further down.
    if (in.filter == Filter::all)
        folders = joined.folders;
    std::vector<const Row*> files;
    files.reserve(joined.files.size());
    for (const auto& row : joined.files)
    {
        // The filter numbers for kinds lie one above the kind numbers, so a row of kind 2 passes
        // filter 3.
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


    // Folders stay in name order under every sort and are placed ahead of all files.
    std::sort(folders.begin(), folders.end(), [](const Row& a, const Row& b) {
        return a.entry.name.compareNatural(b.entry.name, false) < 0;
    });

    if (cancelled())
        return {};
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    // Ranks of another length belong to a different item list and are ignored; names are then
    // compared as strings.
    const auto* ranks = in.nameRanks != nullptr && in.nameRanks->size() == items.size() ? in.nameRanks : nullptr;
    const Sort effective = in.sort == Sort::similar && !joined.hasReference ? Sort::name : in.sort;
    // Recent items sorted by name keep the order they were given in, which `order` already holds.
    if (!(in.source == Source::recent && in.sort == Sort::name))
    {
        // a row with a value on the key comes first; ties fall through to name, then path
        auto value = [effective](const LibraryHost::Entry& e, double& v) {
            switch (effective)
            {
                case Sort::length: v = e.lengthSeconds; return e.measured && e.lengthSeconds > 0.0f;
                case Sort::key: v = e.rootKey; return e.rootKey >= 0;
                case Sort::tempo: v = e.tempo; return e.tempo > 0.0f;
                // Negated because the sort is ascending: 0.9 becomes -0.9 and comes before -0.4,
                // so the closest match is first.
                case Sort::similar: v = -e.similarity; return e.similarity >= 0.0f;
                case Sort::name: default: v = 0.0; return false;
            }
        };
        // The keys side by side: the sort then reads one small record per row, not the row itself.
        struct Key
        {
            double value;
            uint32_t rank;   // the name rank, when `ranked`
            uint32_t pos;
            bool has, ranked;
        };
        std::vector<Key> keys(files.size());
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& row = *files[i];
            auto& k = keys[i];
            k.has = value(row.entry, k.value);
            // Preset rows have names of their own that the ranks do not know, so they are compared
            // as strings.
            k.ranked = ranks != nullptr && row.plain;
            k.rank = k.ranked ? (*ranks)[(size_t) row.item] : 0;
            k.pos = (uint32_t) i;
        }
        // Ranks and strings may be mixed in one sort because the ranks come from the same
        // compareNames. Rows that tie on everything keep the order of the items.
        std::stable_sort(keys.begin(), keys.end(), [&files](const Key& a, const Key& b) {
            if (a.has != b.has)
                return a.has;
            if (a.has && a.value != b.value)
                return a.value < b.value;
            if (a.ranked && b.ranked)
                return a.rank < b.rank;
            const auto& ea = files[a.pos]->entry;
            const auto& eb = files[b.pos]->entry;
            return compareNames(ea.name, ea.path, eb.name, eb.path) < 0;
        });
        for (size_t i = 0; i < keys.size(); ++i)
            order[i] = keys[i].pos;
        if (cancelled())
            return {};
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
    // Walks the rows in their final order, so the jobs come out in the order the user sees, and
    // rows hidden by the filter get none.
    for (size_t n = 0; n < order.size(); ++n)
    {
        if ((n & 8191) == 8191 && cancelled())
            return {};
        const auto& row = *files[order[n]];
        const auto& item = items[(size_t) row.item];
        // firstTime has to stay last: it marks the path as planned, so it may run only for a row
        // that really needs a job.
        if (in.planJobs && (item.isAudio || item.isSf2) && !row.entry.measured && firstTime(row, item))
        {
            IndexJob job;
            // The preset number is split off and not used, since one analysis covers the whole
            // SoundFont.
            int preset = -1;
            // an item's path is a full path already: no need to parse it again
            job.file = item.isSf2 ? loader::splitSf2Path(item.path, preset) : juce::File::createFileWithoutCheckingPath(item.path);
            job.isSf2 = item.isSf2;
            out.jobs.push_back(std::move(job));
        }
        list->entries.push_back(row.entry);
    }
    // With nothing to measure the list counts as complete. 30 of 120 items give 0.25, whatever the
    // filter hides.
    list->measuredFraction = out.counted > 0 ? (float) out.measured / (float) out.counted : 1.0f;
    out.list = std::move(list);
    return out;
}
} // namespace mvx
