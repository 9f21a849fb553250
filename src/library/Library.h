#pragma once
// The sample library. Constructed idle by the processor: no thread, timer or file access until
// its first use; shut down by the processor before it is deleted.
#include "library/PreviewPlayer.h"
#include "processor/InstrumentModel.h"
#include <juce_events/juce_events.h>
#include <atomic>

namespace mvx
{
// What the editor sees of the library.
class LibraryHost
{
public:
    virtual ~LibraryHost() = default;

    virtual bool getBrowserOpen() const = 0;
    virtual void setBrowserOpen(bool open) = 0;
    virtual bool getHotSwap() const = 0;
    virtual void setHotSwap(bool on) = 0;
};

class Library : public LibraryHost, private juce::Timer
{
public:
    // How the library calls back into the processor.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual ModelPtr libraryModel() const = 0;
        virtual uint32_t librarySelectedZone() const = 0;
        virtual int libraryModelVersion() const = 0;
        virtual void librarySwap(uint32_t zone, const juce::String& path) = 0;
        virtual juce::String librarySwapTarget(uint32_t zone) const = 0;
        virtual juce::File libraryUserPresetFolder() const = 0;
    };

    Library(Owner& owner, library::PreviewPlayer& player);
    ~Library() override;

    // Idempotent: stops the timer and threads, writes settings and index once started, frees
    // the preview player's retired buffers.
    void shutdown();

    bool getBrowserOpen() const override { return browserOpen.load(); }
    void setBrowserOpen(bool open) override { browserOpen.store(open); }
    bool getHotSwap() const override { return hotSwap.load(); }
    void setHotSwap(bool on) override { hotSwap.store(on); }

    const juce::File& getFolder() const noexcept { return folder; }


private:
    void timerCallback() override {}

    Owner& owner;
    library::PreviewPlayer& player;
    juce::File folder;
    bool started = false;
    bool shutDown = false;
    std::atomic<bool> browserOpen { false };
    std::atomic<bool> hotSwap { false };

    JUCE_DECLARE_NON_COPYABLE(Library)
};
} // namespace mvx
