// A factory preset restored from its saved state into a new processor with the built-in sample
// cache cold, as a host does when it opens a song. Each restore runs in a newly started process
// of its own (FreshChild.h), so the process-wide caches start empty; the processor is built
// before the clock starts. PresetRestore/cold/all reports the worst and the median over the 32
// presets and the restore of the Init state beside them; cpu_ms counters give the CPU time of all
// the restoring process's threads, which other load on the machine disturbs less.
// Run on one core: taskset -c N ./build/bench/mvx_bench --benchmark_filter=PresetRestore/cold/all
#include "../tools/preset-state/PresetState.h"
#include "FreshChild.h"
#include "engine/fx/Drive.h"
#include "processor/PluginProcessor.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <juce_events/juce_events.h>
#include <map>

namespace
{
struct Cost
{
    double seconds = -1.0;   // wall time; negative on failure
    double cpuSeconds = 0.0; // CPU time of the whole process, every thread
};

// One cold restore of the factory preset arg (-1: the Init state a new processor saves), in a
// newly started process.
Cost restore(const std::string& arg)
{
    const int index = std::atoi(arg.c_str());
    Cost cost;
    const juce::ScopedJuceInitialiser_GUI init;
    juce::MemoryBlock blob;
    if (index >= 0)
        blob = mvx::tools::presetState(index);
    else
        mvx::Processor().getStateInformation(blob);
    mvx::Processor processor;
    // the processor's construction starts the drive's shared tables on a thread of their own; they
    // are made once per process whatever it restores, so, like the construction, not in the figure
    mvx::fx::Drive::compTable();
    mvx::fx::Drive::tableFor(1);
    mvx::fx::Drive::tableFor(3);
    const double cpuStart = mvx::bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    processor.setStateInformation(blob.getData(), (int) blob.getSize());
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpuSeconds = mvx::bench::processCpuSeconds() - cpuStart;
    if (processor.getNumMissingSamples() > 0)
        cost.seconds = -1.0;
    return cost;
}
const bool restoreEntry = mvx::bench::freshEntry<Cost>("restore", restore);

Cost restoreInChild(int index) { return mvx::bench::inFreshProcess<Cost>("restore", std::to_string(index)); }

std::map<int, Cost>& measured()
{
    static std::map<int, Cost> m;
    return m;
}

void restoreOne(benchmark::State& state, int index)
{
    for (auto _ : state)
    {
        const Cost c = restoreInChild(index);
        if (c.seconds < 0.0)
        {
            state.SkipWithError("the restore failed");
            return;
        }
        measured()[index] = c;
        state.SetIterationTime(c.seconds);
        state.counters["cpu_ms"] = c.cpuSeconds * 1000.0;
    }
}

// Uses what the per-preset runs measured, restoring the presets they did not cover.
void restoreAll(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<double> times, cpu;
        for (int i = 0; i < mvx::Processor::kNumFactoryPresets; ++i)
        {
            auto found = measured().find(i);
            const Cost c = found != measured().end() ? found->second : restoreInChild(i);
            if (c.seconds < 0.0)
            {
                state.SkipWithError("a restore failed");
                return;
            }
            times.push_back(c.seconds);
            cpu.push_back(c.cpuSeconds);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
        };
        const double worst = *std::max_element(times.begin(), times.end());
        state.SetIterationTime(worst);
        state.counters["worst_ms"] = worst * 1000.0;
        state.counters["median_ms"] = median(times) * 1000.0;
        state.counters["worst_cpu_ms"] = *std::max_element(cpu.begin(), cpu.end()) * 1000.0;
        state.counters["median_cpu_ms"] = median(cpu) * 1000.0;
        state.counters["init_cpu_ms"] = restoreInChild(-1).cpuSeconds * 1000.0;
    }
}

int registerAll()
{
    for (int i = 0; i < mvx::Processor::kNumFactoryPresets; ++i)
    {
        mvx::Processor::PresetItem item;
        if (! mvx::Processor::factoryPresetInfo(i, item))
            continue;
        benchmark::RegisterBenchmark(("PresetRestore/cold/" + item.name.replaceCharacter(' ', '_')).toRawUTF8(),
                                     restoreOne, i)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("PresetRestore/cold/all", restoreAll)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return 0;
}
const int registered = registerAll();
} // namespace
