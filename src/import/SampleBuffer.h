#pragma once
// Decoded audio: made once, filled, then only shared as a pointer to const.
#include <cstdint>
#include <memory>
#include <vector>

namespace mvx
{
struct SampleBuffer
{
    double sampleRate = 48000.0;
    int32_t numFrames = 0;
    int32_t numChannels = 1;
    std::vector<float> left;    // channel 0
    std::vector<float> right;   // channel 1, empty for mono

    bool usable() const noexcept { return numFrames >= 1 && (int64_t) left.size() >= numFrames; }
    bool stereo() const noexcept { return usable() && numChannels == 2 && (int64_t) right.size() >= numFrames; }
};

using SampleBufferPtr = std::shared_ptr<const SampleBuffer>;
} // namespace mvx
