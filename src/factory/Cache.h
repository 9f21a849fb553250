#pragma once
// The process-wide cache of rendered built-in samples, shared by every plug-in instance.
// A weak map finds every buffer still held anywhere; a recent list keeps up to 48 MiB of
// recently used buffers alive when nothing else holds them. Message and loader threads only.
#include "import/SampleBuffer.h"
#include <juce_core/juce_core.h>
#include <list>
#include <map>
#include <mutex>

namespace mvx::factory
{
class Cache
{
public:
    static constexpr int64_t kByteLimit = 50331648;  // 48 MiB

    // The live buffer for id, touched as most recently used; empty when none.
    SampleBufferPtr find(const juce::String& id);

    // Publishes a freshly rendered buffer, unless another thread published one for the same ID
    // first; returns the buffer every holder of id shares.
    SampleBufferPtr publish(const juce::String& id, SampleBufferPtr fresh);

    // Read-outs for tests and diagnostics.
    int mapEntries() const;
    int recentCount() const;
    int64_t recentBytes() const;

private:
    void touch(const juce::String& id, const SampleBufferPtr& buffer);  // mutex held

    mutable std::mutex mutex;
    std::map<juce::String, std::weak_ptr<const SampleBuffer>> weakMap;
    std::list<std::pair<juce::String, SampleBufferPtr>> recent;  // most recent first
    int count = 0;
    int64_t bytes = 0;
};

// The one instance, created on first use and destroyed at process exit.
Cache& cache();

int64_t bufferBytes(const SampleBuffer& b) noexcept;
} // namespace mvx::factory
