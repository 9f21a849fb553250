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
    // assigned from the doubles, each rounded as a cast rounds it, without zeros written first
    buffer->left.assign(out.left.begin(), out.left.end());
    if (out.stereo)
    {
        const size_t n = std::min(frames, out.right.size());
        buffer->right.reserve(frames);
        buffer->right.assign(out.right.begin(), out.right.begin() + (ptrdiff_t) n);
        buffer->right.resize(frames, 0.0f);
    }
    return buffer;
}
} // namespace mvx::factory
