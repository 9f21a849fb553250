/*
 * Builds lists of factory sample IDs and renders them in parallel for the tests. The ID lists come
 * from the factory's own tables, and renderAll returns its results in the order of the list it was
 * given.
 */
#pragma once
// Shared helpers of the factory tests: ID enumeration and parallel rendering.
#include "factory/Dispatch.h"
#include "factory/SampleIds.h"
#include <atomic>
#include <thread>
#include <vector>

namespace factorytest
{
// IDs are grouped by root, so two roots with three layers give six IDs, the first root's three
// coming first. Without layers a root gives a single ID.
inline juce::StringArray familyIds(const mvx::factory::Family& fam)
{
    juce::StringArray ids;
    for (int root : fam.roots)
    {
        const juce::String base = juce::String(fam.name) + "-" + juce::String(root);
        if (fam.layers.empty())
            ids.add(base);
        else
            for (const char* layer : fam.layers)
                ids.add(base + "-" + layer);
    }
    return ids;
}

inline juce::StringArray allIds()
{
    juce::StringArray ids = mvx::factory::singleIds();
    for (const auto& fam : mvx::factory::families())
        ids.addArray(familyIds(fam));
    return ids;
}

inline const mvx::factory::Family& family(const char* name)
{
    for (const auto& f : mvx::factory::families())
        if (juce::String(f.name) == name)
            return f;
    // An unknown name yields the first family instead of an error, so a misspelt name in a test
    // goes on with the wrong one.
    return mvx::factory::families().front();
}

// Renders every ID on four threads, bypassing the cache.
inline std::vector<mvx::factory::Out> renderAll(const juce::StringArray& ids)
{
    // Sized before the threads start, so each one writes to its own elements and nothing is
    // reallocated under another.
    std::vector<mvx::factory::Out> outs((size_t) ids.size());
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The atomic increment hands every index to exactly one thread, and a thread that
            // finishes early simply takes the next.
            for (int i = next++; i < ids.size(); i = next++)
                outs[(size_t) i] = mvx::factory::renderId(ids[i]);
        });
    for (auto& t : threads)
        t.join();
    return outs;
}
} // namespace factorytest
