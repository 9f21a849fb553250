#pragma once
// What the editor may call on the processor. The editor holds only this interface; the order of
// the operations is fixed.
#include "engine/Engine.h"
#include "engine/FxRack.h"
#include "processor/model/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

namespace mvx
{
class LibraryHost;

class UiHost
{
public:
    // one preset as the preset menu receives it
    struct PresetEntry
    {
        juce::String name;
        juce::String category;
        juce::String description;
        bool isFactory = false;
    };

    enum class SaveResult : int32_t { saved = 0, exists = 1, writeFailed = 2, invalidName = 3 };

    // where loaded files go
    enum class LoadTarget : int32_t { replaceInstrument = 0, addZones = 1, replaceZoneSample = 2 };

    struct LoadState
    {
        bool busy = false;   // a job runs or finished results wait to be applied
        float progress = 0.0f;
        juce::String status;
    };

    // the last sentence for the user; a poller tells a new message by its serial
    struct StatusMessage
    {
        juce::String text;
        bool isError = false;
        int32_t serial = 0;
    };

    virtual ~UiHost() = default;

    // presets
    virtual int getNumPresets() const = 0;
    virtual PresetEntry getPreset(int index) const = 0;
    virtual int getCurrentPresetIndex() const = 0;
    virtual juce::String getCurrentPresetName() const = 0;
    virtual juce::String getCurrentPresetCategory() const = 0;
    virtual bool isPresetDirty() const = 0;
    virtual void loadPreset(int index) = 0;
    virtual void stepPreset(int direction) = 0;
    virtual void loadInit() = 0;
    virtual SaveResult saveUserPreset(const juce::String& name, bool overwrite) = 0;
    virtual bool exportPresetWithSamples(const juce::File& folder, const juce::String& name, juce::String& error) = 0;
    virtual void rescanUserPresets() = 0;
    virtual juce::File getUserPresetFolder() const = 0;

    // undo, compound edits, A/B
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual void beginCompoundEdit() = 0;
    virtual void endCompoundEdit() = 0;
    virtual void switchAB(int slot) = 0;
    virtual void copyAB() = 0;
    virtual int getABSlot() const = 0;
    // the editor calls it last when it closes
    virtual void editorClosing() = 0;

    // the model and its edits
    virtual ModelPtr getModel() const = 0;
    virtual int getModelVersion() const = 0;
    virtual uint32_t getSelectedZone() const = 0;
    virtual void selectZone(uint32_t zone) = 0;
    virtual void setMode(PlayMode mode) = 0;
    virtual void setSliceBaseKey(int key) = 0;
    virtual void setZone(const Zone& zone) = 0;
    virtual uint32_t addZone(uint32_t sample, int loKey, int hiKey, int rootKey) = 0;
    virtual uint32_t duplicateZone(uint32_t zone) = 0;
    virtual void removeZone(uint32_t zone) = 0;
    // these address sample slots by their ids
    virtual void setSlices(uint32_t sample, const std::vector<int>& positions) = 0;
    virtual void setSampleBpm(uint32_t sample, double bpm) = 0;
    virtual void setNormalise(uint32_t sample, bool on) = 0;
    virtual void detectRoot(uint32_t zone) = 0;
    virtual void findLoop(uint32_t zone) = 0;
    virtual void autoTrim(uint32_t zone) = 0;
    virtual void autoSlice(uint32_t sample, float sensitivity) = 0;
    virtual void gridSlice(uint32_t sample, int divisions) = 0;
    virtual void autoMapAll() = 0;

    // loading
    virtual void loadFiles(const juce::StringArray& paths, LoadTarget target, uint32_t zone, int key) = 0;
    virtual juce::StringArray getSf2PresetNames(const juce::File& file) const = 0;
    virtual LoadState getLoadState() const = 0;
    virtual bool isSupportedFile(const juce::String& path) const = 0;
    virtual int getNumMissingSamples() const = 0;
    virtual void locateMissing(const juce::File& folder) = 0;
    virtual StatusMessage getMessage() const = 0;

    // on-screen notes and status reads; lock-free
    virtual void uiNoteOn(int key, float velocity) = 0;
    virtual void uiNoteOff(int key) = 0;
    virtual EngineStatus getEngineStatus() const = 0;
    virtual FxStatus getFxStatus() const = 0;
    virtual double getHostBpm() const = 0;
    virtual bool isHostPlaying() const = 0;
    // none: no browser
    virtual LibraryHost* getLibrary() { return nullptr; }
    virtual float getUiScale() const = 0;
    virtual void setUiScale(float scale) = 0;
};
} // namespace mvx
