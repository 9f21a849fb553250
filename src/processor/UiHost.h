#pragma once
// What the editor may call on the processor. The editor holds only this interface.
#include "engine/Engine.h"
#include "engine/FxRack.h"
#include "processor/InstrumentModel.h"
#include <juce_core/juce_core.h>

namespace mvx
{
class LibraryHost;

class UiHost
{
public:
    // the last sentence for the user; a poller tells a new message by its serial
    struct StatusMessage
    {
        juce::String text;
        bool isError = false;
        int32_t serial = 0;
    };

    virtual ~UiHost() = default;

    virtual ModelPtr getModel() const = 0;
    virtual int getModelVersion() const = 0;
    virtual uint32_t getSelectedZone() const = 0;
    virtual StatusMessage getMessage() const = 0;
    virtual void uiNoteOn(int key, float velocity) = 0;
    virtual void uiNoteOff(int key) = 0;
    virtual EngineStatus getEngineStatus() const = 0;
    virtual FxStatus getFxStatus() const = 0;
    virtual double getHostBpm() const = 0;
    virtual bool isHostPlaying() const = 0;
    virtual LibraryHost* getLibrary() { return nullptr; }
    virtual float getUiScale() const = 0;
    virtual void setUiScale(float scale) = 0;
};
} // namespace mvx
