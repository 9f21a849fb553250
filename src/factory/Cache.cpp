/*
 * Looks up and stores sample buffers by ID under one mutex. publish settles which buffer an ID
 * gets when find has come back empty, and both refresh the recent list, whose strong references
 * keep buffers alive. Expired weak entries stay in the map until publish fills them again.
 */
#include "factory/Cache.h"

namespace mvx::factory
{
int64_t bufferBytes(const SampleBuffer& b) noexcept
{
    // Widened before the frame and channel counts are multiplied, so a large buffer does not
    // overflow int.
    return 4 * (int64_t) b.numFrames * (int64_t) b.numChannels;
}

Cache& cache()
{
    static Cache instance;
    return instance;
}

SampleBufferPtr Cache::find(const juce::String& id)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = weakMap.find(id);
    if (it == weakMap.end())
        return {};
    SampleBufferPtr live = it->second.lock();
    if (live != nullptr)
        touch(id, live);
    return live;
}

SampleBufferPtr Cache::publish(const juce::String& id, SampleBufferPtr fresh)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = weakMap[id];
    if (SampleBufferPtr existing = slot.lock())
    {
        touch(id, existing);
        return existing;  // the caller drops its own copy outside the lock
    }
    slot = fresh;
    touch(id, fresh);
    return fresh;
}

void Cache::touch(const juce::String& id, const SampleBufferPtr& buffer)
{
    for (auto it = recent.begin(); it != recent.end(); ++it)
    {
        if (it->first == id)
        {
            recent.splice(recent.begin(), recent, it);
            return;
        }
    }
    recent.emplace_front(id, buffer);
    ++count;
    bytes += bufferBytes(*buffer);
    // Drops the oldest references until the total fits, but keeps the newest even when it alone
    // exceeds the limit: 30 MiB followed by 20 MiB leaves the 20. A dropped buffer held elsewhere
    // can still be found through the weak map.
    while (bytes > kByteLimit && count >= 2)
    {
        bytes -= bufferBytes(*recent.back().second);
        --count;
        recent.pop_back();
    }
}

int Cache::mapEntries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return (int) weakMap.size();
}

int Cache::recentCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

int64_t Cache::recentBytes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
}
} // namespace mvx::factory
