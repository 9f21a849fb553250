// The first engine of a process: its construction and prepare build the sinc tables (on a few
// threads while the caller waits). Each run is a fresh child process, so the tables start unbuilt.
// Reports the wall time (worst and median) and the CPU time of all the child's threads (mean),
// the work that needs free cores.
// Run: ./build/bench/mvx_bench --benchmark_filter=FirstEngine
#include "engine/Engine.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct Timing
{
    double wall = -1.0, cpu = -1.0;
};

Timing firstEngineInChild()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        Timing t;
        timespec c0 {}, c1 {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        const auto start = std::chrono::steady_clock::now();
        {
            auto engine = std::make_unique<mvx::Engine>();
            engine->prepare(48000.0, 512);
            t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        t.cpu = (double) (c1.tv_sec - c0.tv_sec) + 1e-9 * (double) (c1.tv_nsec - c0.tv_nsec);
        const ssize_t written = write(fds[1], &t, sizeof t);
        _exit(written == (ssize_t) sizeof t ? 0 : 1);
    }
    close(fds[1]);
    Timing t;
    if (child < 0 || read(fds[0], &t, sizeof t) != (ssize_t) sizeof t)
        t = {};
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return t;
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
