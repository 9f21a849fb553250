// Rendering cost of built-in samples (milliseconds per sample, cache bypassed): the first
// preset load renders dozens of them on the message thread.
#include "factory/Dispatch.h"
#include "factory/SampleIds.h"
#include <benchmark/benchmark.h>

namespace
{
void renderOne(benchmark::State& state, juce::String id)
{
    size_t frames = 0;
    for (auto _ : state)
    {
        auto out = mvx::factory::renderId(id);
        frames = out.left.size();
        benchmark::DoNotOptimize(out.left.data());
    }
    state.counters["frames"] = (double) frames;
}

int registerAll()
{
    juce::StringArray ids = mvx::factory::singleIds();
    for (const auto& fam : mvx::factory::families())
    {
        // a middle root: the representative cost of the family
        const int root = fam.roots[fam.roots.size() / 2];
        juce::String id = juce::String(fam.name) + "-" + juce::String(root);
        if (! fam.layers.empty())
            id << "-" << fam.layers.back();
        ids.add(id);
    }
    for (const auto& id : ids)
        benchmark::RegisterBenchmark(("FactoryRender/" + id).toRawUTF8(), renderOne, id)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.1);
    return 0;
}
const int registered = registerAll();
} // namespace

