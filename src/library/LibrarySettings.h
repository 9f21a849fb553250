#pragma once
// The library's user settings and "Library.xml", which several instances in one or more processes
// share. An instance never overwrites the file with its own view: it journals each change, and a
// flush re-reads the file under the folder lock, replays the journal onto it and writes the result.
#include "library/LibraryFolder.h"
#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

namespace mvx::library
{
struct Settings
{
    juce::StringArray locations;    // full paths, in the order added
    juce::StringArray favourites;   // full paths or SF2 references, in the order marked
    juce::StringArray recent;       // newest first
    float previewGainDb = -6.0f;
    bool autoPreview = true;
    bool previewSync = true;
    juce::String lastFolder;

    bool operator==(const Settings& o) const
    {
        return locations == o.locations && favourites == o.favourites && recent == o.recent
            && previewGainDb == o.previewGainDb && autoPreview == o.autoPreview && previewSync == o.previewSync
            && lastFolder == o.lastFolder;
    }
};

// The reader's limits; the journal keeps to them too, so that every written file reads back.
constexpr int kMaxLocations = 1000;
constexpr int kMaxFavourites = 100000;
constexpr int kMaxRecent = 50;
constexpr int64_t kMaxSettingsBytes = 8388608;
// A damaged file larger than this (or not a regular file) is not copied aside.
constexpr int64_t kMaxDamagedCopyBytes = 67108864;

class SettingsFile
{
public:
    enum OpKind
    {
        addLocation = 0,
        removeLocation,
        addFavourite,
        removeFavourite,
        addRecent,
        previewGain,
        autoPreview,
        previewSync,
        lastFolder
    };

    struct Op
    {
        int kind = addLocation;
        juce::String path;
        float value = 0.0f;
    };

    explicit SettingsFile(const juce::File& libraryFolder = {});

    static void apply(Settings& settings, const Op& op);

    // Applies to `settings` and journals; kinds 5 to 8 keep only their newest operation.
    void push(const Op& op);
    void setLastFolder(const juce::String& path);

    // The file as the lazy start reads it, with whatever was journaled before replayed over it.
    // damaged: the file was there but unreadable (the defaults are used).
    void load(bool& damaged);

    // One read-merge-write cycle under the folder lock, waited for as `wait` allows. Written: the
    // journal is cleared. Busy (the lock is held elsewhere) or failed: the journal is kept; a failure
    // logs its line with the reason.
    WriteResult flush(const LockWait& wait = {});

    // The same cycle in three steps, so that the write can run on another thread: take the journal
    // (changes pushed meanwhile start a new one), write it there, then finish with the outcome.
    struct Batch
    {
        Settings lastGood;   // the base of a rewrite when the file turns out damaged
        std::vector<Op> ops;
    };
    struct Written
    {
        WriteResult result;
        Settings settings;   // what the file holds now, when written
    };
    Batch takeJournal();
    bool writing() const noexcept { return inFlight.has_value(); }
    static Written write(const juce::File& libraryFolder, const Batch& batch, const LockWait& wait);
    // Written: the file's settings become this view, with the changes made since replayed over
    // them. Otherwise the batch goes back in front of the journal (behind newer values of kinds 5 to 8).
    void finishWrite(const Written& written);

    static void parse(const juce::File& file, Settings& settings, bool& damaged);
    // The same reader over bytes already in memory (fuzzing enters here).
    static void parse(const void* data, size_t size, Settings& settings, bool& damaged);

    // The document as written: UTF-8, CR LF, lines wrapped at 60; favourites and then locations
    // beyond what fits under the reader's 8 MiB are left out; `written` receives what was kept.
    static std::string toText(const Settings& settings, Settings* written = nullptr);

    juce::File getFile() const { return folder.getChildFile("Library.xml"); }

    juce::File folder;
    Settings settings;
    std::vector<Op> journal;

private:
    Settings lastGood;   // the file as last read or written, before the journal
    std::optional<std::vector<Op>> inFlight;   // the batch being written
    static juce::File damagedCopyFor(const juce::File& libraryFolder);
};
} // namespace mvx::library
