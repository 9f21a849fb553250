#pragma once
// The sample index: what analysing each shown audio or SoundFont file found, keyed by full path and
// valid while the file's size and modification second are unchanged; kept in "Index.bin", which
// several instances and processes share and merge by the newer analysis.
#include "import/Analysis.h"
#include "library/LibraryFolder.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mvx::library
{
struct IndexRecord
{
    IndexRecord() { fingerprint.bands.fill(0.0f); }

    int64_t size = 0;
    int64_t modified = 0;    // ms since 1970
    int64_t indexedAt = 0;   // ms since 1970; the newer stamp wins every merge
    bool unreadable = false;
    bool headerOnly = false;   // over 200 MiB: only the length (audio) or nothing (SoundFont)
    float lengthSeconds = 0.0f;
    analysis::Fingerprint fingerprint;
    juce::StringArray presetNames;
};

using IndexRecords = std::unordered_map<juce::String, IndexRecord>;

constexpr size_t kMaxIndexRecords = 50000;
constexpr int kMaxIndexFileRecords = 200000;
constexpr int kMaxPresetNames = 1024;
constexpr int64_t kMaxIndexFileBytes = 536870912;   // 512 MiB
constexpr int64_t kHeaderOnlyAbove = 209715200;     // 200 MiB

// Keeps the kMaxIndexRecords newest analyses (ties: the larger path in character order stays).
// `gone` (optional) receives the paths erased.
void capEntries(IndexRecords& records, std::vector<juce::String>* gone = nullptr);

// Puts each record of `from` into `into` when `into` has none for its path or an older one.
// `changed` (optional) receives the paths put in.
void mergeNewer(IndexRecords& into, const IndexRecords& from, std::vector<juce::String>* changed = nullptr);

// The file layout, little-endian. decode fills nothing on the first broken rule and says which one.
std::string encodeIndex(const IndexRecords& records);
bool decodeIndex(const void* data, size_t size, IndexRecords& records, juce::String* why = nullptr);

class IndexStore
{
public:
    // A record for the path whose size matches and whose modification time lies in the same second.
    bool lookup(const juce::String& path, int64_t size, int64_t modified, IndexRecord& record) const;

    // Stores (replacing) and marks the store dirty.
    void store(const juce::String& path, const IndexRecord& record);

    // Merges records read elsewhere by the newer analysis, then caps; does not mark dirty.
    void merge(const IndexRecords& from);

    // Every change of a record (stored, merged in or capped away) advances the change serial.
    // changedSince gives the paths changed after `since` and the serial now; false when the log
    // no longer reaches back that far (then any record may have changed).
    uint64_t changeSerial() const;
    bool changedSince(uint64_t since, std::vector<juce::String>& paths, uint64_t& now) const;

    // Read without the mutex: the pump asks while a save may hold it for a long copy.
    bool isDirty() const { return dirty.load(); }
    // Records stored since the last save that reached the disk.
    size_t unsavedCount() const { return unsaved.load(); }
    size_t size() const;

    // Missing or a folder: empty, not damaged. Over 512 MiB, unreadable or breaking the layout:
    // empty and damaged. A complete file is capped.
    static void read(const juce::File& file, IndexRecords& records, bool& damaged);

    // Under the folder lock (waited for as `wait` allows): reads the file, merges this store's
    // records into it by the newer analysis, writes it and merges the result back. Does nothing
    // (ok) while clean; a busy lock or a failed write leaves the file alone and the store dirty for
    // the next try.
    WriteResult save(const juce::File& file, const LockWait& wait = {});

private:
    void logged(const juce::String& path);   // under mutex

    mutable std::mutex mutex;
    IndexRecords records;
    uint64_t serial = 0;
    std::deque<juce::String> changeLog;   // the paths of the last changes, the newest last
    std::atomic<bool> dirty { false };      // changed under mutex
    std::atomic<size_t> unsaved { 0 };
};

// The worker's start-up read: a damaged file is logged and left out. True when it was damaged.
bool loadIndexFile(const juce::File& file, IndexStore& store);

// Analyses one file into a record (size, time and indexedAt set). False when the file is not there
// or `cancel` said stop, and then there is no record. Audio reads at most 30 seconds; files over
// 200 MiB are never decoded.
bool analyseFile(const juce::File& file, bool isSf2, juce::AudioFormatManager& formats,
                 const std::function<bool()>& cancel, IndexRecord& record);
} // namespace mvx::library
