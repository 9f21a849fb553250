#pragma once
// What the browser and the editor's sample-step buttons see of the sample library. Every
// operation runs on the message thread; the slot order is fixed.
#include "import/Analysis.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace mvx
{
class LibraryHost
{
public:
    enum class Source : int { folder = 0, search = 1, favourites = 2, recent = 3 };
    // oneShot .. texture select audio rows whose kind is the value minus 1
    enum class Filter : int { all = 0, oneShot = 1, note = 2, loop = 3, texture = 4, instruments = 5 };
    enum class Sort : int { name = 0, length = 1, key = 2, tempo = 3, similar = 4 };

    struct Location
    {
        juce::String name;   // "User Presets" for index 0, else the folder's name
        juce::File folder;
        bool isUserPresets = false;
    };

    // one row of the browser list
    struct Entry
    {
        juce::String name;
        juce::String path;   // a full path, or an SF2 reference for one preset of a SoundFont
        bool isFolder = false;
        bool isInstrument = false;
        bool isFavourite = false;
        bool isCurrent = false;   // the selected zone's sample
        bool measured = false;    // the index knows the file
        float lengthSeconds = 0.0f;
        int rootKey = -1;
        float tempo = 0.0f;
        int kind = 0;               // analysis::SampleKind
        float similarity = -1.0f;   // -1 none, 0 .. 0.9999, exactly 1 for an identical fingerprint
    };

    // published once and never changed; readers keep their own reference
    struct List
    {
        Source source = Source::folder;
        juce::String folder;
        juce::String search;
        Filter filter = Filter::all;
        Sort sort = Sort::name;
        std::vector<Entry> entries;   // folders first, then files
        bool scanning = false;
        float measuredFraction = 1.0f;
        bool truncated = false;
    };

    struct PreviewState
    {
        bool playing = false;
        juce::String path;
        float position = 0.0f;   // 0..1
        float lengthSeconds = 0.0f;
        std::shared_ptr<const analysis::Overview> overview;
    };

    virtual ~LibraryHost() = default;

    virtual int getNumLocations() const = 0;
    virtual Location getLocation(int index) const = 0;
    virtual void addLocation(const juce::File& folder) = 0;
    virtual void removeLocation(int index) = 0;
    virtual std::shared_ptr<const List> getList() = 0;
    virtual int getListVersion() const = 0;
    virtual void openFolder(const juce::File& folder) = 0;
    virtual void showSource(Source source) = 0;
    virtual void setSearch(const juce::String& text) = 0;
    virtual void setFilter(Filter filter) = 0;
    virtual void setSort(Sort sort) = 0;
    virtual void setFavourite(const juce::String& path, bool on) = 0;
    virtual void preview(const juce::String& path, float startFraction) = 0;
    virtual void stopPreview() = 0;
    virtual PreviewState getPreviewState() const = 0;
    virtual float getPreviewGainDb() const = 0;
    virtual void setPreviewGainDb(float dB) = 0;
    virtual bool getAutoPreview() const = 0;
    virtual void setAutoPreview(bool on) = 0;
    virtual bool getPreviewSync() const = 0;
    virtual void setPreviewSync(bool on) = 0;
    virtual void swapSample(unsigned zoneId, const juce::String& path) = 0;
    virtual void stepSample(unsigned zoneId, int direction) = 0;
    virtual bool canStepSample(unsigned zoneId) const = 0;
    virtual bool getBrowserOpen() const = 0;
    virtual void setBrowserOpen(bool open) = 0;
    virtual bool getHotSwap() const = 0;
    virtual void setHotSwap(bool on) = 0;
};
} // namespace mvx
