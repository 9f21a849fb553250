// The first engine of a process, as the plug-in makes it: construction, prepare, the tables of
// its quality (prepareQuality, as prepareToPlay calls it), then the first block with a note
// playing. Each run is a newly started process (FreshChild.h), so nothing is built beforehand.
// Reported per quality, with the child on one core (the last one this benchmark may use) and on
// every core it may use: the wall time (worst and median) and the CPU time of all the child's
// threads (median), which is what the work costs a busy machine.
// Run: ./build/bench/mvx_bench --benchmark_filter=FirstEngine (pin it with taskset -c N to pick the core)
#include "BenchMaterial.h"
#include "FreshChild.h"
#include "engine/Engine.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <sstream>
#include <vector>

namespace
{
struct Timing
{
    double wall = -1.0, cpu = -1.0;
};

// arg: "<quality> <1: one core>"
Timing firstEngine(const std::string& arg)
{
    std::istringstream in(arg);
    int quality = 0, oneCore = 0;
    in >> quality >> oneCore;
    if (oneCore != 0 && !mvx::bench::pinToOneCore())
        return {};
    auto buffer = mvx::bench::silentStereo(48000);
    uint32_t x = 1;
    for (int i = 0; i < buffer->numFrames; ++i)
    {
        buffer->left[(size_t) i] = mvx::bench::nextNoise(x);
        buffer->right[(size_t) i] = mvx::bench::nextNoise(x);
    }
    mvx::Instrument inst;
    mvx::Zone z;
    z.id = 1;
    z.data = buffer;
    z.rootKey = 60;
    z.end = buffer->numFrames;
    inst.zones.push_back(z);
    mvx::Params p = mvx::bench::defaultParams();
    p[mvx::pid::quality] = (float) quality;
    const mvx::MidiEvent note { mvx::MidiEvent::noteOn, 67, 0.8f, 0 };
    std::vector<float> l(512), r(512);

    Timing t;
    const double cpuStart = mvx::bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    {
        auto engine = std::make_unique<mvx::Engine>();
        engine->setRealtime(true);
        engine->prepare(48000.0, 512);
        mvx::Engine::prepareQuality(quality);
        engine->takeInstrument(&inst);
        engine->process(l.data(), r.data(), 512, p, mvx::Transport {}, &note, 1);
        t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t.cpu = mvx::bench::processCpuSeconds() - cpuStart;
        engine->takeInstrument(nullptr);
    }
    return t;
}
const bool firstEngineEntry = mvx::bench::freshEntry<Timing>("first-engine", firstEngine);

void FirstEngineReady(benchmark::State& state)
{
    const std::string arg = std::to_string(state.range(0)) + " " + std::to_string(state.range(1));
    std::vector<double> walls, cpus;
    for (auto _ : state)
    {
        const Timing t = mvx::bench::inFreshProcess<Timing>("first-engine", arg);
        if (t.wall < 0.0)
        {
            state.SkipWithError("the child failed");
            return;
        }
        walls.push_back(t.wall);
        cpus.push_back(t.cpu);
        state.SetIterationTime(t.wall);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    state.counters["worst-ms"] = walls.back() * 1e3;
    state.counters["median-ms"] = walls[walls.size() / 2] * 1e3;
    state.counters["cpu-ms"] = cpus[cpus.size() / 2] * 1e3;
    state.counters["worst-cpu-ms"] = cpus.back() * 1e3;
}
// quality (0 Eco, 1 High, 2 Ultra) x one core (1) or every core (0)
BENCHMARK(FirstEngineReady)
    ->ArgNames({ "quality", "one-core" })
    ->ArgsProduct({ { 0, 1, 2 }, { 1, 0 } })
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
} // namespace
