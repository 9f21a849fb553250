// A factory preset restored from its saved state into a new processor with the built-in sample
// cache cold, as a host does when it opens a song. Each restore runs in a child process of its
// own, so the process-wide caches start empty; the processor is built before the clock starts.
// PresetRestore/cold/all reports the worst and the median over the 32 presets.
#include "../tools/preset-state/PresetState.h"
#include "processor/PluginProcessor.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <juce_events/juce_events.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Seconds for one cold restore of preset index, measured in a fresh child; negative on failure.
double restoreInChild(int index)
{
    const juce::MemoryBlock blob = mvx::tools::presetState(index);
    int fds[2];
    if (pipe(fds) != 0)
        return -1.0;
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        double seconds = -1.0;
        {
            const juce::ScopedJuceInitialiser_GUI init;
            mvx::Processor processor;
            const auto start = std::chrono::steady_clock::now();
            processor.setStateInformation(blob.getData(), (int) blob.getSize());
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (processor.getNumMissingSamples() > 0)
                seconds = -1.0;
        }
        const ssize_t written = write(fds[1], &seconds, sizeof seconds);
        _exit(written == (ssize_t) sizeof seconds ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1.0;
    if (child < 0 || read(fds[0], &seconds, sizeof seconds) != (ssize_t) sizeof seconds)
        seconds = -1.0;
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return seconds;
}

std::map<int, double>& measured()
{
    static std::map<int, double> m;
    return m;
}

void restoreOne(benchmark::State& state, int index)
{
    for (auto _ : state)
    {
        const double s = restoreInChild(index);
        if (s < 0.0)
        {
            state.SkipWithError("the restore failed");
            return;
        }
        measured()[index] = s;
        state.SetIterationTime(s);
    }
}

// Uses what the per-preset runs measured, restoring the presets they did not cover.
void restoreAll(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<double> times;
        for (int i = 0; i < mvx::Processor::kNumFactoryPresets; ++i)
        {
            auto found = measured().find(i);
            const double s = found != measured().end() ? found->second : restoreInChild(i);
            if (s < 0.0)
            {
                state.SkipWithError("a restore failed");
                return;
            }
            times.push_back(s);
        }
        std::sort(times.begin(), times.end());
        const double median = 0.5 * (times[times.size() / 2 - 1] + times[times.size() / 2]);
        state.SetIterationTime(times.back());
        state.counters["worst_ms"] = times.back() * 1000.0;
        state.counters["median_ms"] = median * 1000.0;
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
