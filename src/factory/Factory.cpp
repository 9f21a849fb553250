#include "factory/Factory.h"
#include "factory/Cache.h"
#include "factory/Dispatch.h"

namespace mvx::factory
{

SampleBufferPtr makeSample(const juce::String& id)
{
    if (SampleBufferPtr hit = cache().find(id))
        return hit;
    // Render outside the lock: other IDs stay available while this one renders.
    const Out out = renderId(id);
    if (out.left.empty())
        return {};
    return cache().publish(id, toSampleBuffer(out));
}
} // namespace mvx::factory
