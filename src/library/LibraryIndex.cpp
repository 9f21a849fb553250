/*
 * Keeps the analysed facts about sample files in memory and in one binary file that several
 * processes can share. analyseFile fills a record, IndexStore holds it under a mutex, and save
 * merges the store with what is on disk before rewriting it. Wherever two sets are merged, the
 * record with the later indexedAt wins and capEntries trims the oldest. encodeIndex and
 * decodeIndex must agree byte for byte. Changes to the store also advance a serial and a bounded
 * log, from which changedSince tells a list builder which paths to refresh.
 */
#include "library/LibraryIndex.h"
#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/FileWrite.h"
#include "import/RegularFile.h"
#include "import/Sf2Loader.h"
#include "library/LibraryFolder.h"
#include "processor/Log.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mvx::library
{
namespace
{
// Three 8-byte numbers, one flag byte, eight 4-byte values before the bands and the 4-byte name
// count make 61; the remaining 32 are eight band floats. A field added to the record must change
// this too, since decodeRecord checks the length once and then reads unchecked.
constexpr size_t kFixedRecordBytes = 93;   // everything after the path but the preset names

void put32(std::string& out, uint32_t v)
{
    const char b[4] = { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
    out.append(b, 4);
}
void put64(std::string& out, uint64_t v)
{
    put32(out, (uint32_t) v);
    put32(out, (uint32_t) (v >> 32));
}
void putFloat(std::string& out, float f, float fallback)
{
    if (!std::isfinite(f))
        f = fallback;   // a non-finite value would make the whole file unreadable
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}
void putString(std::string& out, const juce::String& s)
{
    out.append(s.toRawUTF8(), s.getNumBytesAsUTF8());
    out.push_back('\0');
}

bool absolute(const juce::String& path) { return path.startsWithChar('/') || path.startsWithChar('~'); }

// A cursor over the caller's bytes, which must outlive it. The number readers do not check left,
// so a caller must make sure that enough remains.
struct Reader
{
    const unsigned char* p;
    size_t left;
    juce::String why;

    bool fail(const char* text)
    {
        why = text;
        return false;
    }
    uint32_t u32()
    {
        const uint32_t v = (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
        p += 4;
        left -= 4;
        return v;
    }
    int32_t i32() { return (int32_t) u32(); }
    int64_t i64()
    {
        const uint64_t lo = u32();
        const uint64_t hi = u32();
        return (int64_t) (lo | (hi << 32));
    }
    float f32()
    {
        const uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // runs to its zero byte or to the end of the data
    bool string(juce::String& s)
    {
        const auto* end = static_cast<const unsigned char*>(std::memchr(p, 0, left));
        const size_t n = end != nullptr ? (size_t) (end - p) : left;
        // strictly: JUCE keeps an overlong form's bytes but counts the character's, so the
        // writer would drop bytes and the path would change with every save
        if (!loader::isStrictUtf8(reinterpret_cast<const char*>(p), n))
            return fail("a string that is not UTF-8");
        s = juce::String::fromUTF8(reinterpret_cast<const char*>(p), (int) n);
        const size_t used = end != nullptr ? n + 1 : n;
        p += used;
        left -= used;
        return true;
    }
};

bool decodeRecord(Reader& in, juce::String& path, IndexRecord& r)
{
    if (in.left < 1)
        return in.fail("a record without its path");
    if (!in.string(path))
        return false;
    if (!absolute(path))
        return in.fail("a record whose path is not absolute");
    if (in.left < kFixedRecordBytes)
        return in.fail("a record shorter than 93 bytes");
    r.size = in.i64();
    r.modified = in.i64();
    r.indexedAt = in.i64();
    const unsigned char flags = *in.p++;
    --in.left;
    r.unreadable = (flags & 1) != 0;
    r.headerOnly = (flags & 2) != 0;
    r.lengthSeconds = in.f32();
    auto& fp = r.fingerprint;
    fp.kind = in.i32();
    fp.seconds = in.f32();
    fp.rootKey = in.i32();
    fp.bpm = in.f32();
    fp.loudness = in.f32();
    fp.attackMs = in.f32();
    fp.decayMs = in.f32();
    bool finite = std::isfinite(r.lengthSeconds) && std::isfinite(fp.seconds) && std::isfinite(fp.bpm)
               && std::isfinite(fp.loudness) && std::isfinite(fp.attackMs) && std::isfinite(fp.decayMs);
    for (auto& b : fp.bands)
    {
        b = in.f32();
        finite = finite && std::isfinite(b);
    }
    if (!finite)
        return in.fail("a value that is not finite");
    if (fp.kind < 0 || fp.kind > 3)
        return in.fail("a kind outside 0 to 3");
    if (fp.rootKey < -1 || fp.rootKey > 127)
        return in.fail("a root key outside -1 to 127");
    const int32_t n = in.i32();
    if (n < 0 || n > kMaxPresetNames)
        return in.fail("more than 1024 preset names");
    r.presetNames.ensureStorageAllocated(n);
    for (int i = 0; i < n; ++i)
    {
        if (in.left < 1)
            return in.fail("a preset name past the end");
        juce::String name;
        if (!in.string(name))
            return false;
        r.presetNames.add(name);
    }
    return true;
}

// Equal times count as not newer, so merging back a record that is already there changes nothing
// and logs no path.
bool newer(const IndexRecords& into, const juce::String& path, const IndexRecord& r)
{
    const auto it = into.find(path);
    return it == into.end() || it->second.indexedAt < r.indexedAt;
}
} // namespace

void capEntries(IndexRecords& records, std::vector<juce::String>* erased)
{
    if (records.size() <= kMaxIndexRecords)
        return;
    std::vector<std::pair<int64_t, const juce::String*>> order;
    order.reserve(records.size());
    for (const auto& [path, r] : records)
        order.emplace_back(r.indexedAt, &path);
    const size_t drop = records.size() - kMaxIndexRecords;
    // Only the split matters, so the oldest are gathered in front without a full sort. With three
    // records too many, the three smallest indexedAt go; equal times fall back to the path, so the
    // choice does not depend on the map's iteration order.
    std::nth_element(order.begin(), order.begin() + (std::ptrdiff_t) drop, order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->compare(*b.second) < 0;
    });
    // order points at keys inside the map, which erasing destroys, so the paths are copied first.
    std::vector<juce::String> gone;
    gone.reserve(drop);
    for (size_t i = 0; i < drop; ++i)
        gone.push_back(*order[i].second);
    for (const auto& path : gone)
        records.erase(path);
    if (erased != nullptr)
        erased->insert(erased->end(), gone.begin(), gone.end());
}

void mergeNewer(IndexRecords& into, const IndexRecords& from, std::vector<juce::String>* changed)
{
    for (const auto& [path, r] : from)
        if (newer(into, path, r))
        {
            into[path] = r;
            if (changed != nullptr)
                changed->push_back(path);
        }
}

std::string encodeIndex(const IndexRecords& records)
{
    std::string out;
    out.reserve(16 + records.size() * 180);
    out.append("MVXI", 4);
    put32(out, 1);
    // Skipped records leave the final count unknown until the loop ends, so a zero holds its place
    // and is patched afterwards.
    const size_t countAt = out.size();
    put32(out, 0);
    uint32_t count = 0;
    for (const auto& [path, r] : records)
    {
        if (!absolute(path) || count >= (uint32_t) kMaxIndexFileRecords)
            continue;   // the reader would refuse the whole file
        ++count;
        putString(out, path);
        put64(out, (uint64_t) r.size);
        put64(out, (uint64_t) r.modified);
        put64(out, (uint64_t) r.indexedAt);
        out.push_back((char) ((r.unreadable ? 1 : 0) | (r.headerOnly ? 2 : 0)));
        const auto& fp = r.fingerprint;
        putFloat(out, r.lengthSeconds, 0.0f);
        // Kept within the ranges decodeRecord accepts: one value outside them would make the
        // reader refuse every record in the file.
        put32(out, (uint32_t) juce::jlimit(0, 3, (int) fp.kind));
        putFloat(out, fp.seconds, 0.0f);
        put32(out, (uint32_t) juce::jlimit(-1, 127, (int) fp.rootKey));
        putFloat(out, fp.bpm, 0.0f);
        putFloat(out, fp.loudness, -120.0f);
        putFloat(out, fp.attackMs, 0.0f);
        putFloat(out, fp.decayMs, 0.0f);
        for (float b : fp.bands)
            putFloat(out, b, 0.0f);
        const int n = std::min(r.presetNames.size(), kMaxPresetNames);
        put32(out, (uint32_t) n);
        for (int i = 0; i < n; ++i)
            putString(out, r.presetNames[i]);
    }
    for (int i = 0; i < 4; ++i)
        out[countAt + (size_t) i] = (char) ((count >> (8 * i)) & 0xff);
    out.append("IEND", 4);
    return out;
}

// All or nothing: a fault empties records and puts the reason in why, so a caller never sees a
// partial index. Null data is treated as zero bytes and fails on the magic. Bytes after the end
// marker are not looked at.
bool decodeIndex(const void* data, size_t size, IndexRecords& records, juce::String* why)
{
    records.clear();
    Reader in { static_cast<const unsigned char*>(data), data != nullptr ? size : 0, {} };
    auto damaged = [&](const char* text) {
        records.clear();
        if (why != nullptr)
            *why = text != nullptr ? juce::String(text) : in.why;
        return false;
    };
    if (in.left < 4 || std::memcmp(in.p, "MVXI", 4) != 0)
        return damaged("no MVXI magic");
    in.p += 4;
    in.left -= 4;
    if (in.left < 8)
        return damaged("no version and count");
    if (in.i32() != 1)
        return damaged("a version other than 1");
    const int32_t count = in.i32();
    if (count < 0 || count > kMaxIndexFileRecords)
        return damaged("a record count outside 0 to 200000");
    records.reserve((size_t) std::min(count, (int32_t) kMaxIndexRecords));
    for (int32_t i = 0; i < count; ++i)
    {
        juce::String path;
        IndexRecord r;
        if (!decodeRecord(in, path, r))
            return damaged(nullptr);
        records[path] = std::move(r);   // a repeated path: the later record wins
    }
    // Catches a count that is too low: with six records and a count of 5, the sixth path stands
    // where the marker should be.
    if (in.left < 4 || std::memcmp(in.p, "IEND", 4) != 0)
        return damaged("no IEND end marker");
    capEntries(records);
    return true;
}

// A hit needs the same size and the same modification second: 1700000000250 matches 1700000000900
// but not 1700000001000. The record is copied out, since the map may change as soon as the mutex
// is released.
bool IndexStore::lookup(const juce::String& path, int64_t size, int64_t modified, IndexRecord& record) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = records.find(path);
    if (it == records.end() || it->second.size != size || it->second.modified / 1000 != modified / 1000)
        return false;
    record = it->second;
    return true;
}

namespace
{
// Enough for the records of several index saves; a list builder further behind joins afresh.
constexpr size_t kChangeLogLength = 8192;
} // namespace

// Call with the mutex held. Serial and log move together, so whenever the log has entries the last
// one belongs to the current serial and the others count back from it.
void IndexStore::logged(const juce::String& path)
{
    ++serial;
    changeLog.push_back(path);
    if (changeLog.size() > kChangeLogLength)
        changeLog.pop_front();
}

uint64_t IndexStore::changeSerial() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return serial;
}

// With serial 100 and 40 logged paths, since 97 yields the last three, since 60 all 40, and since
// 59 returns false because the log does not reach back that far. A path changed twice is listed
// twice. now is set even on false, so the caller can start over from it.
bool IndexStore::changedSince(uint64_t since, std::vector<juce::String>& paths, uint64_t& now) const
{
    paths.clear();
    const std::lock_guard<std::mutex> lock(mutex);
    now = serial;
    if (since > serial || serial - since > changeLog.size())
        return false;
    paths.assign(changeLog.end() - (std::ptrdiff_t) (serial - since), changeLog.end());
    return true;
}

// Replaces whatever is there without comparing indexedAt, unlike merge. The cap is not applied
// here, so the map can exceed it until the next merge.
void IndexStore::store(const juce::String& path, const IndexRecord& record)
{
    const std::lock_guard<std::mutex> lock(mutex);
    records[path] = record;
    logged(path);
    dirty = true;
    ++unsaved;
}

// Does not set dirty, because both callers here pass records just read from or written to the
// file. Paths dropped by the cap are logged as well, so a list builder also learns of removals.
void IndexStore::merge(const IndexRecords& from)
{
    std::vector<juce::String> changed;
    const std::lock_guard<std::mutex> lock(mutex);
    mergeNewer(records, from, &changed);
    capEntries(records, &changed);
    if (changed.size() > kChangeLogLength)
    {
        // more than the log holds: a builder asking about any time before this joins afresh
        serial += changed.size();
        changeLog.clear();
        return;
    }
    for (const auto& path : changed)
        logged(path);
}

size_t IndexStore::size() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return records.size();
}

// A missing file, or a folder in its place, gives an empty set that is not damaged. A file that
// exists but cannot be read counts as damaged, like one that does not decode.
void IndexStore::read(const juce::File& file, IndexRecords& records, bool& damaged)
{
    records.clear();
    damaged = false;
    if (!file.exists() || file.isDirectory())
        return;
    std::string bytes;
    if (!loader::readRegularFile(file, (uint64_t) kMaxIndexFileBytes, bytes))
    {
        damaged = true;
        return;
    }
    damaged = !decodeIndex(bytes.data(), bytes.size(), records);
}

WriteResult IndexStore::save(const juce::File& file, const LockWait& wait)
{
    WriteResult result;
    IndexRecords snapshot;
    size_t taken = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!dirty)
        {
            result.ok = true;
            return result;
        }
        snapshot = records;
        // Cleared together with taking the snapshot: a store that arrives during the write sets
        // dirty again and is picked up by the next save.
        dirty = false;
        taken = unsaved.exchange(0);
    }
    // Adds the taken count back rather than assigning it: with 40 taken and 3 stored meanwhile,
    // unsaved becomes 43. The records need no restoring, as the snapshot was a copy.
    auto retryLater = [this, taken, &result](const juce::String& why) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            dirty = true;
        }
        unsaved += taken;
        result.why = why;
        return result;
    };
    const auto folder = file.getParentDirectory();
    if (!folder.createDirectory())
        return retryLater("the folder could not be created");

    IndexRecords disk;
    {
        const FolderLock lock(folder, wait);
        if (!lock.held())
        {
            result.busy = true;
            return retryLater("the library folder is locked by another instance");
        }
        bool damaged = false;
        // Read again under the lock, because another process may have saved since this store last
        // loaded; writing the snapshot alone would lose its records. A damaged file reads as
        // empty, so the snapshot alone replaces it.
        read(file, disk, damaged);
        if (damaged)
            log::write("Library: damaged " + file.getFileName() + " replaced.");
        mergeNewer(disk, snapshot);
        capEntries(disk);
        const auto bytes = encodeIndex(disk);
        juce::String why;
        if (!loader::replaceFile(file, bytes.data(), bytes.size(), &why))
            return retryLater(why);
    }
    merge(disk);
    result.ok = true;
    return result;
}

// Returns true for a damaged file, not for success.
bool loadIndexFile(const juce::File& file, IndexStore& store)
{
    IndexRecords read;
    bool damaged = false;
    IndexStore::read(file, read, damaged);
    if (damaged)
        log::write("Library: " + file.getFullPathName() + " is damaged; the sample index starts empty.");
    store.merge(read);
    return damaged;
}

// False means there is nothing to keep: not a regular file, or cancelled. Audio that cannot be
// decoded still returns true, marked unreadable with its size and time, so a stored failure can be
// looked up like any other record. cancel matters only for audio that is read in, not for SF2
// files or header-only records.
bool analyseFile(const juce::File& file, bool isSf2, juce::AudioFormatManager& formats,
                 const std::function<bool()>& cancel, IndexRecord& record)
{
    record = {};
    if (!fileTimes(file, record.size, record.modified))
        return false;
    record.indexedAt = juce::Time::currentTimeMillis();

    if (isSf2)
    {
        if (record.size > kHeaderOnlyAbove)
            record.headerOnly = true;
        else
            record.presetNames = loader::sf2PresetNames(file);
        return true;
    }

    if (record.size > kHeaderOnlyAbove)
    {
        record.headerOnly = true;
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        // Length from the header alone: 480000 samples at 48000 Hz give 10 seconds. The rate check
        // above prevents a division by zero.
        if (reader != nullptr && reader->sampleRate > 0.0)
            record.lengthSeconds = (float) ((double) reader->lengthInSamples / reader->sampleRate);
        else
            record.unreadable = true;
        return true;
    }

    loader::FileMeta meta;
    juce::String error;
    double seconds = 0.0;
    const auto audio = loader::readAudioLimited(file, formats, meta, error, 30.0, &seconds, cancel);
    // Asked before the audio is judged, or a read that stopped early might be recorded as an
    // unreadable file.
    if (cancel && cancel())
        return false;
    if (audio == nullptr || !audio->usable())
    {
        record.unreadable = true;
        return true;
    }
    auto report = analysis::analyse(*audio);
    loader::applyMeta(report, *audio, meta);
    record.fingerprint = analysis::fingerprint(*audio, report);
    // A tempo found in the file's metadata takes precedence over the one in the fingerprint.
    if (meta.bpm > 0.0)
        record.fingerprint.bpm = (float) meta.bpm;
    record.lengthSeconds = std::isfinite(seconds) ? (float) seconds : 0.0f;
    return true;
}
} // namespace mvx::library
