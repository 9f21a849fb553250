#pragma once
// The voice engine: runs inside the audio callback, no allocation, no locks.
#include "processor/Events.h"
#include "processor/model/InstrumentModel.h"
#include "processor/model/Parameters.h"
#include <memory>

namespace mvx
{
struct EngineStatus
{
    struct VoiceEntry
    {
        uint32_t zoneId = 0;
        float position = 0.0f;   // frame index into the zone's sample
        float level = 0.0f;
    };
    int32_t activeVoices = 0;
    int32_t numEntries = 0;
    VoiceEntry voices[16] {};
    uint64_t notesLow = 0;    // keys 0..63
    uint64_t notesHigh = 0;   // keys 64..127
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
};

class Engine
{
public:
    Engine();
    ~Engine();

    // A rate below 1000 Hz or not finite runs the engine at 48000 Hz (the processor's rule).
    void prepare(double sampleRate, int blockSize);
    // In real time (the plug-in's audio callback) a block never waits for the tables of its
    // quality: until they are built (prepareQuality, prepareQualityInBackground) voices read with
    // the best quality that is built and change over at their next control tick. Otherwise (the
    // default: offline renders, tests) a block builds what its quality reads before it renders.
    void setRealtime(bool realtime) noexcept;
    // The process-wide tables that quality (0 Eco, 1 High, 2 Ultra) reads: built now (waiting
    // for them), or started on a thread of their own. Never on the audio thread.
    static void prepareQuality(int quality);
    static void prepareQualityInBackground(int quality);
    static bool qualityReady(int quality) noexcept;
    void reset();
    // Renders n samples into left/right (cleared first). Events ascend by offset within the sub-block.
    void process(float* left, float* right, int n, const Params& params, const Transport& transport,
                 const MidiEvent* events, int numEvents);
    EngineStatus getStatus() const;

    // Instrument hand-over, audio thread (or under the processor's audio lock), allocation-free.
    // Voices whose zone id and sample buffer survive in next move to it and keep their place;
    // the others fade out over 5 ms while still playing from the outgoing list, which the
    // engine keeps among its retained lists. Passing the current list again does nothing.
    // The engine never owns or frees a list.
    void takeInstrument(const Instrument* next) noexcept;
    // Takes the oldest retained list that no active voice plays out of the retained set and
    // returns it (null when there is none). Call until null; the caller hands each back to
    // the message thread for freeing.
    const Instrument* popUnplayedRetained() noexcept;
    const Instrument* currentInstrument() const noexcept;

    struct Impl;
    Impl* impl() noexcept { return pimpl; }

private:
    Impl* pimpl = nullptr;
};
} // namespace mvx
