/*
 * Implements UiHost on fields, so the editor runs against a state the test dictates. Overrides log
 * through CallLog::note, then reads return a field, while selectZone, setZone and setUiScale keep
 * what they were given and addZone and duplicateZone hand out ids. Other edits leave the fields
 * alone, so their effect shows after the test changes a field or calls publish. The commands
 * function filters the log by name prefix, which ties the names of the methods to its result. A
 * FakeLibraryHost attached through `library` keeps its own log, so the order of calls between the
 * two is not recorded.
 */
#pragma once
// A recording stand-in for the processor as the editor sees it. Every operation appends one
// line to `calls` ("name" or "name(args)"); what the editor reads comes from plain fields the
// test sets. Reads are recorded too, so a test can prove that an idle tick asks for nothing.
#include "processor/UiHost.h"
#include "support/CallLog.h"
#include <juce_core/juce_core.h>
#include <algorithm>
#include <vector>

namespace mvx::test
{
class FakeUiHost : public UiHost, public CallLog
{
public:
    // what the editor reads
    std::vector<PresetEntry> presets;
    // Matches no entry: getPreset(-1) gives a default PresetEntry. The name, category and dirty
    // flag below are separate fields and do not follow this index.
    int currentPreset = -1;
    juce::String presetName = "Init";
    juce::String presetCategory;
    bool presetDirty = false;
    // Returned by saveUserPreset whatever the name and the overwrite flag, so a test sets it
    // before the save it wants to steer.
    SaveResult saveResult = SaveResult::saved;
    bool exportOk = true;
    // Reaches the caller only while exportOk is false.
    juce::String exportError;
    juce::File userPresetFolder;
    bool undoable = false, redoable = false;
    int abSlot = 0;
    // Null until a test assigns it or calls publish, and getModel then returns null.
    ModelPtr model;
    // Must be raised by hand when a test assigns `model` without publish, if the version is to
    // show the change.
    int modelVersion = 1;
    uint32_t selected = 0;
    Zone lastZone;   // the last zone setZone was given
    // Shared by addZone and duplicateZone. Starting at 1000 keeps new ids clear of the 1..n that
    // modelOfZones gives, for n below 1000.
    uint32_t nextZoneId = 1000;
    juce::StringArray sf2Names;
    LoadState loadState;
    StatusMessage message;
    int missingSamples = 0;
    EngineStatus engineStatus;
    FxStatus fxStatus;
    double hostBpm = 120.0;
    bool hostPlaying = false;
    // Not owned, so the object must outlive its use here. Null stands for a host without a
    // library, which EditorRig(false) leaves in place.
    LibraryHost* library = nullptr;
    float uiScale = 1.0f;
    // Must hold a callable: isSupportedFile calls it unchecked, and an empty std::function throws
    // std::bad_function_call.
    std::function<bool(const juce::String&)> supported = [](const juce::String&) { return true; };


    // The calls other than reads: what the editor asked the processor to do.
    juce::StringArray commands() const
    {
        // Builds a new list and leaves `calls` untouched, keeping call order: "getModel",
        // "selectZone(3)", "isPresetDirty" gives just "selectZone(3)".
        juce::StringArray out;
        for (auto& c : calls)
            if (!isRead(c))
                out.add(c);
        return out;
    }

    // presets
    int getNumPresets() const override { return note("getNumPresets"), (int) presets.size(); }
    PresetEntry getPreset(int index) const override
    {
        note("getPreset(" + juce::String(index) + ")");
        // Out-of-range indexes, -1 included, give a default entry instead of reading past the
        // vector.
        return index >= 0 && index < (int) presets.size() ? presets[(size_t) index] : PresetEntry {};
    }
    int getCurrentPresetIndex() const override { return note("getCurrentPresetIndex"), currentPreset; }
    juce::String getCurrentPresetName() const override { return note("getCurrentPresetName"), presetName; }
    juce::String getCurrentPresetCategory() const override { return note("getCurrentPresetCategory"), presetCategory; }
    bool isPresetDirty() const override { return note("isPresetDirty"), presetDirty; }
    // Does not move currentPreset or the preset name; a test that needs the load to show sets
    // those fields itself.
    void loadPreset(int index) override { note("loadPreset(" + juce::String(index) + ")"); }
    void stepPreset(int direction) override { note("stepPreset(" + juce::String(direction) + ")"); }
    void loadInit() override { note("loadInit"); }
    SaveResult saveUserPreset(const juce::String& name, bool overwrite) override
    {
        note("saveUserPreset(" + name + ", " + (overwrite ? "true" : "false") + ")");
        return saveResult;
    }
    bool exportPresetWithSamples(const juce::File& folder, const juce::String& name, juce::String& error) override
    {
        note("exportPresetWithSamples(" + folder.getFullPathName() + ", " + name + ")");
        // Written on success as well, so text left in the caller's variable from an earlier
        // failure is cleared.
        error = exportOk ? juce::String() : exportError;
        return exportOk;
    }
    void rescanUserPresets() override { note("rescanUserPresets"); }
    juce::File getUserPresetFolder() const override { return note("getUserPresetFolder"), userPresetFolder; }

    // undo, compound edits, A/B
    void undo() override { note("undo"); }
    void redo() override { note("redo"); }
    bool canUndo() const override { return note("canUndo"), undoable; }
    bool canRedo() const override { return note("canRedo"), redoable; }
    // Begin and end are logged as separate lines with the edits between them, so a test can check
    // both the pairing and what was grouped.
    void beginCompoundEdit() override { note("beginCompoundEdit"); }
    void endCompoundEdit() override { note("endCompoundEdit"); }
    // Leaves abSlot alone, so getABSlot keeps its old answer until the test changes the field.
    void switchAB(int slot) override { note("switchAB(" + juce::String(slot) + ")"); }
    void copyAB() override { note("copyAB"); }
    int getABSlot() const override { return note("getABSlot"), abSlot; }
    void editorClosing() override { note("editorClosing"); }

    // the model and its edits
    ModelPtr getModel() const override { return note("getModel"), model; }
    int getModelVersion() const override { return note("getModelVersion"), modelVersion; }
    uint32_t getSelectedZone() const override { return note("getSelectedZone"), selected; }
    void selectZone(uint32_t zone) override
    {
        note("selectZone(" + juce::String(zone) + ")");
        // Stored without checking that the model has such a zone, and without a new model version.
        selected = zone;
    }
    void setMode(PlayMode mode) override { note("setMode(" + juce::String((int) mode) + ")"); }
    void setSliceBaseKey(int key) override { note("setSliceBaseKey(" + juce::String(key) + ")"); }
    void setZone(const Zone& zone) override
    {
        // The log line holds just the id. The other values are in lastZone, which the next setZone
        // overwrites, so check them before then.
        note("setZone(" + juce::String(zone.id) + ")");
        // The model is not edited: getModel still returns the zone as it was.
        lastZone = zone;
    }
    uint32_t addZone(uint32_t sample, int loKey, int hiKey, int rootKey) override
    {
        note("addZone(" + juce::String(sample) + ", " + juce::String(loKey) + ", " + juce::String(hiKey) + ", "
             + juce::String(rootKey) + ")");
        // Returns the id before raising the counter: the first call gives 1000, the next 1001. No
        // zone is added to the model, so a test that needs one there publishes it.
        return nextZoneId++;
    }
    uint32_t duplicateZone(uint32_t zone) override
    {
        note("duplicateZone(" + juce::String(zone) + ")");
        return nextZoneId++;
    }
    void removeZone(uint32_t zone) override { note("removeZone(" + juce::String(zone) + ")"); }
    void setSlices(uint32_t zone, const std::vector<int>& positions) override
    {
        // Positions are joined by spaces to stay apart from the comma between arguments: zone 1
        // with 0 and 24000 logs "setSlices(1, [0 24000])", and an empty vector logs "setSlices(1,
        // [])".
        juce::StringArray p;
        for (int v : positions)
            p.add(juce::String(v));
        note("setSlices(" + juce::String(zone) + ", [" + p.joinIntoString(" ") + "])");
    }
    void setSampleBpm(uint32_t zone, double bpm) override
    {
        note("setSampleBpm(" + juce::String(zone) + ", " + juce::String(bpm) + ")");
    }
    void setNormalise(uint32_t zone, bool on) override
    {
        note("setNormalise(" + juce::String(zone) + ", " + (on ? "true" : "false") + ")");
    }
    void detectRoot(uint32_t zone) override { note("detectRoot(" + juce::String(zone) + ")"); }
    void findLoop(uint32_t zone) override { note("findLoop(" + juce::String(zone) + ")"); }
    void autoTrim(uint32_t zone) override { note("autoTrim(" + juce::String(zone) + ")"); }
    void autoSlice(uint32_t zone, float sensitivity) override
    {
        note("autoSlice(" + juce::String(zone) + ", " + juce::String(sensitivity) + ")");
    }
    void gridSlice(uint32_t zone, int count) override
    {
        note("gridSlice(" + juce::String(zone) + ", " + juce::String(count) + ")");
    }
    void autoMapAll() override { note("autoMapAll"); }

    // loading
    void loadFiles(const juce::StringArray& paths, LoadTarget target, uint32_t zone, int key) override
    {
        // Two paths with target value 1, zone 2 and key 60 log as "loadFiles([/a.wav | /b.wav], 1,
        // 2, 60)". The load state and the model stay as they are.
        note("loadFiles([" + paths.joinIntoString(" | ") + "], " + juce::String((int) target) + ", "
             + juce::String(zone) + ", " + juce::String(key) + ")");
    }
    juce::StringArray getSf2PresetNames(const juce::File& file) const override
    {
        // The comma operator logs first and then yields the names, which are the same for any
        // file.
        return note("getSf2PresetNames(" + file.getFullPathName() + ")"), sf2Names;
    }
    LoadState getLoadState() const override { return note("getLoadState"), loadState; }
    bool isSupportedFile(const juce::String& path) const override
    {
        // Logged before the predicate runs, so the question is on record whatever the answer.
        return note("isSupportedFile(" + path + ")"), supported(path);
    }
    int getNumMissingSamples() const override { return note("getNumMissingSamples"), missingSamples; }
    void locateMissing(const juce::File& folder) override { note("locateMissing(" + folder.getFullPathName() + ")"); }
    StatusMessage getMessage() const override { return note("getMessage"), message; }

    // on-screen notes and status reads
    void uiNoteOn(int key, float velocity) override
    {
        note("uiNoteOn(" + juce::String(key) + ", " + juce::String(velocity) + ")");
    }
    void uiNoteOff(int key) override { note("uiNoteOff(" + juce::String(key) + ")"); }
    EngineStatus getEngineStatus() const override { return note("getEngineStatus"), engineStatus; }
    FxStatus getFxStatus() const override { return note("getFxStatus"), fxStatus; }
    double getHostBpm() const override { return note("getHostBpm"), hostBpm; }
    bool isHostPlaying() const override { return note("isHostPlaying"), hostPlaying; }
    LibraryHost* getLibrary() override { return note("getLibrary"), library; }
    float getUiScale() const override { return note("getUiScale"), uiScale; }
    void setUiScale(float scale) override
    {
        // Four fixed decimals make the text predictable: 1.25 logs "setUiScale(1.2500)". The field
        // below keeps the unrounded value.
        note("setUiScale(" + juce::String(scale, 4) + ")");
        uiScale = scale;
    }

    // Publishes a model as the processor would: a new version; the selection is left alone.
    void publish(ModelPtr m)
    {
        // `selected` may therefore name a zone the new model lacks; a test that wants them to
        // agree sets it as well.
        model = std::move(m);
        ++modelVersion;
    }

private:
    static bool isRead(const juce::String& c)
    {
        // Plain case-sensitive prefixes, with no check for the end of a word. A new command whose
        // name begins with one of these would vanish from commands(), and a read named otherwise
        // would show up there.
        static const char* const prefixes[] = { "get", "is", "can" };
        return std::any_of(std::begin(prefixes), std::end(prefixes),
                           [&](const char* p) { return c.startsWith(p); });
    }
};
} // namespace mvx::test
