// The first engine of a process: its construction and prepare build the sinc tables (on a few
// threads while the caller waits). Each run is a fresh child process, so the tables start unbuilt.
// Reports the wall time (worst and median) and the CPU time of all the child's threads (mean),
// the work that needs free cores.
// Run: ./build/bench/mvx_bench --benchmark_filter=FirstEngine
#include "FreshChild.h"
#include "engine/Engine.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
struct Timing
{
    double wall = -1.0, cpu = -1.0;
};

Timing firstEngineInChild()
{
    return mvx::bench::inFreshChild<Timing>([] {
        Timing t;
        const double cpuStart = mvx::bench::processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        {
            auto engine = std::make_unique<mvx::Engine>();
            engine->prepare(48000.0, 512);
            t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        t.cpu = mvx::bench::processCpuSeconds() - cpuStart;
        return t;
    });
}

void FirstEngineReady(benchmark::State& state)
{
    std::vector<double> walls;
    double cpu = 0.0;
    for (auto _ : state)
    {
        const Timing t = firstEngineInChild();
        if (t.wall < 0.0)
        {
            state.SkipWithError("the child failed");
            return;
        }
        walls.push_back(t.wall);
        cpu += t.cpu;
        state.SetIterationTime(t.wall);
    }
    std::sort(walls.begin(), walls.end());
    state.counters["worst-ms"] = walls.back() * 1e3;
    state.counters["median-ms"] = walls[walls.size() / 2] * 1e3;
    state.counters["cpu-ms"] = cpu / (double) walls.size() * 1e3;
}
BENCHMARK(FirstEngineReady)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);
} // namespace
