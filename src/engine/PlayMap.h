#pragma once
// A voice's view of its sample: the channels it reads and the play region, loop and fades
// in its own direction of play. Positions are virtual: counted from the first frame played.
#include "import/SampleBuffer.h"
#include <cstdint>

namespace mvx::dsp
{
struct SrcRef
{
    const float* left = nullptr;
    const float* right = nullptr;   // same as left for mono
    int32_t frames = 0;
    bool stereo = false;
};

struct PlayMap
{
    int32_t start = 0;
    int32_t end = 0;   // one past the last frame
    int32_t length = 0;
    bool reverse = false;
    int32_t loopMode = 0;   // 0 none, 1 forward, 2 ping-pong
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t loopLength = 0;
    int32_t crossfade = 0;   // frames before loopEnd, forward loops only
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
    int32_t endRamp = 1;
    float correlation = 0.0f;
    bool looping = false;

    // Buffer frame of virtual index v (may lie outside the buffer).
    long frameOf(long v) const noexcept { return reverse ? (long) end - 1 - v : (long) start + v; }

    // Chooses crossfade and correlation of a forward loop from the audio (zone crossfade 0).
    void autoXfade(const SrcRef& src) noexcept;

    bool operator==(const PlayMap& o) const noexcept;
    bool operator!=(const PlayMap& o) const noexcept { return !(*this == o); }
};

SrcRef makeSrcRef(const SampleBuffer& buffer) noexcept;
} // namespace mvx::dsp
