#include "factory/Factory.h"
#include "factory/Cache.h"
#include "factory/Dispatch.h"
#include "factory/Scratch.h"

namespace mvx::factory
{

SampleBufferPtr makeSample(const juce::String& id)
{
    if (SampleBufferPtr hit = cache().find(id))
        return hit;
    // Render outside the lock: other IDs stay available while this one renders.
    Out out = renderId(id);
    if (out.left.empty())
        return {};
    SampleBufferPtr buffer = toSampleBuffer(out);
    detail::giveBack(std::move(out.left));
    detail::giveBack(std::move(out.right));
    return cache().publish(id, std::move(buffer));
}
} // namespace mvx::factory
