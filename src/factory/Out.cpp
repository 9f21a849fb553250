#include "factory/Out.h"
#include <algorithm>

namespace mvx::factory
{
SampleBufferPtr toSampleBuffer(const Out& out)
{
    auto buffer = std::make_shared<SampleBuffer>();
    const size_t frames = out.left.size();
    buffer->sampleRate = out.rate;
    buffer->numFrames = (int32_t) frames;
    buffer->numChannels = out.stereo ? 2 : 1;
    buffer->left.resize(frames);
    for (size_t i = 0; i < frames; ++i)
        buffer->left[i] = (float) out.left[i];
    if (out.stereo)
    {
        buffer->right.assign(frames, 0.0f);
        const size_t n = std::min(frames, out.right.size());
        for (size_t i = 0; i < n; ++i)
            buffer->right[i] = (float) out.right[i];
    }
    return buffer;
}
} // namespace mvx::factory
