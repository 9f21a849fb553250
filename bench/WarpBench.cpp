// Time-stretch cost per engine block, with notes restarted as the blocks run.
// Run: ./build/bench/mvx_bench --benchmark_filter=Warp
// Reports the mean and the worst block (microseconds; a 512-sample block at 48 kHz lasts
// 10667 us): a spectral note-on computes three frames at once, so the worst block matters.
// The worst blocks are given in wall time and in the thread's CPU time (the same without the
// time other processes took the core).
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "BenchMaterial.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

namespace
{
constexpr int kFrames = 1 << 19;

// CPU time of this thread: unlike the wall clock it does not count the time another process
// had the core, so the worst block stays meaningful on a busy machine.
double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}
constexpr int kBlock = 512;

// voices held notes in warp mode; every restartEvery blocks, restart notes of them at offset 0
// (note off and on again). Each iteration is one block.
void runWarp(benchmark::State& state, int mode, int voices, int restartPerRound, float speed)
{
    const int kind = (int) state.range(0);
    static const mvx::SampleBufferPtr buffers[2] = { mvx::bench::warpMaterial(0, kFrames),
                                                     mvx::bench::warpMaterial(1, kFrames) };
    auto engine = std::make_unique<mvx::Engine>();
    engine->prepare(48000.0, kBlock);
    mvx::Instrument inst;
    mvx::Zone z;
    z.id = 1;
    z.data = buffers[kind];
    z.rootKey = 60;
    z.start = 0;
    z.end = kFrames;
    z.loopMode = (int32_t) mvx::LoopMode::forward;
    z.loopStart = 1000;
    z.loopEnd = kFrames - 1000;
    z.loopXfade = 256;
    z.keyTrack = false;
    z.tune = (float) state.range(1);
    inst.zones.push_back(z);
    engine->takeInstrument(&inst);

    mvx::Params p = mvx::bench::defaultParams();
    p[mvx::pid::filtType] = 0.0f;
    p[mvx::pid::aenvAttack] = 0.0f;
    p[mvx::pid::aenvSustain] = 1.0f;
    p[mvx::pid::aenvRelease] = 20.0f;
    p[mvx::pid::warpMode] = (float) mode;
    p[mvx::pid::warpSpeed] = speed;
    mvx::Transport t;
    std::vector<mvx::MidiEvent> events;
    // distinct keys; the zone ignores the key, so every voice reads at the zone's tune
    auto keyOf = [](int k) { return 30 + k; };
    auto velocityOf = [](int k) { return 0.3f + 0.6f * (float) (k % 64) / 64.0f; };
    for (int k = 0; k < voices; ++k)
        events.push_back({ mvx::MidiEvent::noteOn, (uint8_t) keyOf(k), velocityOf(k), 0 });
    std::vector<float> l(kBlock), r(kBlock);
    engine->process(l.data(), r.data(), kBlock, p, t, events.data(), (int) events.size());

    constexpr int kRestartEvery = 8;
    int block = 0, next = 0;
    double worst = 0.0, worstRestart = 0.0, total = 0.0, worstCpu = 0.0, worstRestartCpu = 0.0;
    double worstAfterCpu = 0.0;   // the blocks right after note-on blocks, where deferred work would land
    double restartCpu = 0.0;      // summed over the note-on blocks: steadier than their worst
    int restarts = 0;
    bool afterRestart = false;
    for (auto _ : state)
    {
        events.clear();
        if (++block % kRestartEvery == 0)
            for (int k = 0; k < restartPerRound; ++k)
            {
                const int key = next++ % voices;
                events.push_back({ mvx::MidiEvent::noteOff, (uint8_t) keyOf(key), 0.0f, 0 });
                events.push_back({ mvx::MidiEvent::noteOn, (uint8_t) keyOf(key), velocityOf(key), 0 });
            }
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        engine->process(l.data(), r.data(), kBlock, p, t, events.data(), (int) events.size());
        const double cpu = threadSeconds() - c0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        worstCpu = std::max(worstCpu, cpu);
        if (!events.empty())
        {
            worstRestartCpu = std::max(worstRestartCpu, cpu);
            restartCpu += cpu;
            ++restarts;
        }
        if (afterRestart)
            worstAfterCpu = std::max(worstAfterCpu, cpu);
        afterRestart = !events.empty();
        benchmark::DoNotOptimize(l.data());
        state.SetIterationTime(s);
        worst = std::max(worst, s);
        if (!events.empty())
            worstRestart = std::max(worstRestart, s);
        total += s;
    }
    const double iterations = (double) std::max<int64_t>(state.iterations(), 1);
    state.counters["mean-us"] = total / iterations * 1e6;
    state.counters["worst-us"] = worst * 1e6;
    state.counters["worst-restart-us"] = worstRestart * 1e6;   // blocks with note-ons
    state.counters["worst-cpu-us"] = worstCpu * 1e6;
    state.counters["worst-restart-cpu-us"] = worstRestartCpu * 1e6;
    state.counters["worst-after-restart-cpu-us"] = worstAfterCpu * 1e6;
    state.counters["mean-restart-cpu-us"] = restartCpu / std::max(restarts, 1) * 1e6;
    state.counters["voices"] = engine->getStatus().activeVoices;
    state.counters["rt-factor"] = iterations * kBlock / 48000.0 / std::max(total, 1e-12);
    state.SetLabel(std::string(kind == 0 ? "noise" : "tone+clicks") + (state.range(1) != 0 ? ", octave down" : ""));
}

// 64 grain voices at 75 % speed; 8 of them restarted every 8 blocks.
void WarpGrain64Voices(benchmark::State& state) { runWarp(state, 1, 64, 8, 75.0f); }
BENCHMARK(WarpGrain64Voices)
    ->ArgsProduct({ { 0, 1 }, { 0, -1200 } })
    ->ArgNames({ "material", "cents" })
    ->UseManualTime()
    ->Iterations(2000);

// 8 spectral voices at 75 % speed; all 8 restarted in one block every 8 blocks (each
// restart takes a slot, computes three frames, and fades the oldest voice).
void WarpSpectral8Voices(benchmark::State& state) { runWarp(state, 2, 8, 8, 75.0f); }
// An octave down, the analysis hop exceeds a quarter frame and every frame needs a second one.
BENCHMARK(WarpSpectral8Voices)
    ->ArgsProduct({ { 0, 1 }, { 0, -1200 } })
    ->ArgNames({ "material", "cents" })
    ->UseManualTime()
    ->Iterations(2000);
} // namespace

namespace
{
// One forward and one inverse transform at the 48 kHz frame size.
void WarpFftPair(benchmark::State& state)
{
    mvx::dsp::Fft fft;
    fft.build((int) state.range(0));
    std::vector<float> re((size_t) fft.size), im((size_t) fft.size);
    for (int i = 0; i < fft.size; ++i)
    {
        re[(size_t) i] = std::sin(0.1f * i);
        im[(size_t) i] = std::cos(0.37f * i);
    }
    for (auto _ : state)
    {
        fft.run(re.data(), im.data(), false);
        fft.run(re.data(), im.data(), true);
        for (int i = 0; i < fft.size; ++i)
        {
            re[(size_t) i] *= 1.0f / fft.size;
            im[(size_t) i] *= 1.0f / fft.size;
        }
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(WarpFftPair)->Arg(2048)->Arg(4096);
} // namespace
