/*
 * Implements LibraryHost on plain fields, with calls logged through CallLog::note. Reads return a
 * field or look something up in one. The setters for gain, auto preview, sync, browser and hot
 * swap also store their value, so the next read agrees with them. Requests such as openFolder,
 * setSearch or addLocation are logged and change nothing, so new rows appear when the test calls
 * publish.
 */
#pragma once
// A recording stand-in for the sample library as the editor sees it: every operation appends
// one line to `calls`; what the editor reads comes from plain fields.
#include "library/LibraryHost.h"
#include "support/CallLog.h"
#include <juce_core/juce_core.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace mvx::test
{
// Both bases are public: the editor works through LibraryHost, while a test reads calls, count and
// clear from CallLog.
class FakeLibraryHost : public LibraryHost, public CallLog
{
public:
    // One location exists from the start, so index 0 is valid before a test sets anything.
    std::vector<Location> locations { { "User Presets", {}, true } };
    // Starts as an empty List, not null, so a reader can dereference it before the first publish.
    std::shared_ptr<const List> list = std::make_shared<List>();
    // Goes with `list`: a test that assigns `list` directly must raise this too if the version is
    // to show the change.
    int listVersion = 1;
    PreviewState previewState;
    float previewGainDb = 0.0f;
    bool autoPreview = false, previewSync = false;
    // zones whose sample can be stepped
    std::vector<unsigned> steppable;
    bool browserOpen = false;
    bool hotSwap = false;

    // a row as the library lists it: named after the file without its extension
    static Entry entry(const juce::String& path, bool isFolder = false, bool isInstrument = false)
    {
        Entry e;
        e.path = path;
        // Works on the path text alone: "/samples/kick.wav" gives "kick". A folder is cut at its
        // last dot as well, so "/samples/v1.2" gives "v1".
        e.name = juce::File(path).getFileNameWithoutExtension();
        e.isFolder = isFolder;
        e.isInstrument = isInstrument;
        return e;
    }
    // publishes a new list under a new version
    std::shared_ptr<List> publish(Source source, const juce::String& folder, std::vector<Entry> entries = {})
    {
        // A fresh object each time, so a reader still holding the previous list keeps its rows
        // unchanged.
        auto l = std::make_shared<List>();
        l->source = source;
        l->folder = folder;
        l->entries = std::move(entries);
        // The field sees the list as const, but the pointer returned below is to the same object
        // and can still change it; such later changes do not move the version.
        list = l;
        ++listVersion;
        return l;
    }

    int getNumLocations() const override { return note("getNumLocations"), (int) locations.size(); }
    Location getLocation(int index) const override
    {
        note("getLocation(" + juce::String(index) + ")");
        // An index outside the vector, negative included, gives a default Location; the call has
        // been logged by then.
        return index >= 0 && index < (int) locations.size() ? locations[(size_t) index] : Location {};
    }
    void addLocation(const juce::File& folder) override { note("addLocation(" + folder.getFullPathName() + ")"); }
    void removeLocation(int index) override { note("removeLocation(" + juce::String(index) + ")"); }
    std::shared_ptr<const List> getList() override { return note("getList"), list; }
    // count("getList") leaves these calls out, because it needs the exact name or the name
    // followed by "(".
    int getListVersion() const override { return note("getListVersion"), listVersion; }
    void openFolder(const juce::File& folder) override { note("openFolder(" + folder.getFullPathName() + ")"); }
    // Enums are logged as their integer value, so expected lines depend on the order of the
    // enumerators.
    void showSource(Source source) override { note("showSource(" + juce::String((int) source) + ")"); }
    void setSearch(const juce::String& text) override { note("setSearch(" + text + ")"); }
    void setFilter(Filter filter) override { note("setFilter(" + juce::String((int) filter) + ")"); }
    void setSort(Sort sort) override { note("setSort(" + juce::String((int) sort) + ")"); }
    void setFavourite(const juce::String& path, bool on) override
    {
        note("setFavourite(" + path + ", " + (on ? "true" : "false") + ")");
    }
    void preview(const juce::String& path, float startFraction) override
    {
        note("preview(" + path + ", " + juce::String(startFraction) + ")");
    }
    void stopPreview() override { note("stopPreview"); }
    PreviewState getPreviewState() const override { return note("getPreviewState"), previewState; }
    float getPreviewGainDb() const override { return note("getPreviewGainDb"), previewGainDb; }
    void setPreviewGainDb(float dB) override
    {
        note("setPreviewGainDb(" + juce::String(dB) + ")");
        previewGainDb = dB;
    }
    bool getAutoPreview() const override { return note("getAutoPreview"), autoPreview; }
    void setAutoPreview(bool on) override
    {
        // The juce::String wrapper is needed: a literal plus the char pointer from the conditional
        // would not compile.
        note(juce::String("setAutoPreview(") + (on ? "true" : "false") + ")");
        autoPreview = on;
    }
    bool getPreviewSync() const override { return note("getPreviewSync"), previewSync; }
    void setPreviewSync(bool on) override
    {
        note(juce::String("setPreviewSync(") + (on ? "true" : "false") + ")");
        previewSync = on;
    }
    void swapSample(unsigned zoneId, const juce::String& path) override
    {
        note("swapSample(" + juce::String(zoneId) + ", " + path + ")");
    }
    void stepSample(unsigned zoneId, int direction) override
    {
        note("stepSample(" + juce::String(zoneId) + ", " + juce::String(direction) + ")");
    }
    bool canStepSample(unsigned zoneId) const override
    {
        note("canStepSample(" + juce::String(zoneId) + ")");
        // An empty `steppable` makes the answer false for any zone.
        return std::find(steppable.begin(), steppable.end(), zoneId) != steppable.end();
    }
    bool getBrowserOpen() const override { return note("getBrowserOpen"), browserOpen; }
    void setBrowserOpen(bool open) override
    {
        note(juce::String("setBrowserOpen(") + (open ? "true" : "false") + ")");
        browserOpen = open;
    }
    bool getHotSwap() const override { return note("getHotSwap"), hotSwap; }
    void setHotSwap(bool on) override
    {
        note(juce::String("setHotSwap(") + (on ? "true" : "false") + ")");
        hotSwap = on;
    }
};
} // namespace mvx::test
