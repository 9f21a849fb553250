#pragma once
// The lock-free hand-over of an audition from the library to the audio callback. The message
// side publishes by atomic exchange, the audio thread takes by exchange and hands finished
// auditions back through a ring that the message thread drains: the audio thread never frees.
#include "import/SampleBuffer.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace mvx::library
{
// One decoded audition, owned by exactly one holder at a time.
struct PreviewData
{
    SampleBufferPtr audio;
    double tempo = 0.0;   // beats per minute of the file, 0 when none
    double start = 0.0;   // fraction 0..0.999 of the length
    juce::String path;
};

class PreviewPlayer
{
public:
    static constexpr int kRetireSlots = 32;   // a ring: at most 31 waiting
    static constexpr int kOverflowSlots = 16;

    PreviewPlayer() = default;
    ~PreviewPlayer();

    // Message or preview thread: publishes a decoded audition; one with no frames stops instead.
    // A pending audition it displaces is freed here on the message thread, else by collect().
    void start(std::unique_ptr<PreviewData> data, bool onMessageThread = true);

    // Message thread: frees the auditions waiting in the retire ring and those displaced elsewhere.
    void collect();

    // Audio thread: adds the audition into left and right; allocates and frees nothing.
    void render(float* left, float* right, int numSamples, double hostRate, double hostTempo, bool hostPlaying) noexcept;

    // shared with the message thread; no ordering is needed between them
    std::atomic<PreviewData*> pending { nullptr };
    std::atomic<bool> stopRequest { false };
    std::atomic<float> gain { 0.5011872f };   // linear, -6 dB
    std::atomic<bool> sync { true };
    std::atomic<bool> playing { false };
    std::atomic<float> position { 0.0f };     // 0..1
    std::atomic<int32_t> generation { 0 };    // counts auditions taken and ended
    std::atomic<int32_t> liveCount { 0 };     // auditions the player holds, any state

private:
    static int playableFrames(const SampleBuffer& audio) noexcept;
    bool retireHasRoom() const noexcept;
    void retire(PreviewData* item) noexcept;
    void destroy(PreviewData* item);
    void release(PreviewData* item, bool onMessageThread);

    // displaced on the preview thread, waiting for the message thread; never touched by the audio thread
    std::mutex reclaimMutex;
    std::vector<PreviewData*> reclaimed;

    // audio thread only
    PreviewData* current = nullptr;
    double readPos = 0.0;   // source frames
    float fade = 0.0f;
    float smoothedGain = -1.0f;   // below 0: not yet set
    bool fadingOut = false;

    std::atomic<int> retireRead { 0 };    // message thread
    std::atomic<int> retireWrite { 0 };   // audio thread
    PreviewData* retired[kRetireSlots] {};
    PreviewData* overflow[kOverflowSlots] {};   // audio thread only
    int overflowCount = 0;

    JUCE_DECLARE_NON_COPYABLE(PreviewPlayer)
};
} // namespace mvx::library
