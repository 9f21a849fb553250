// Analysis costs per dropped file: pitch, onsets, tempo, loop search and the whole report on
// 1, 10 and 60 second samples at 48 kHz.
#include "compare/LoadMaterial.h"
#include "import/AnalysisDetail.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

namespace
{
using namespace mvx;
using namespace mvx::analysis;

// Times the analysis functions on synthetic mono signals, one benchmark per stage plus the full
// report. The harmonic tone feeds pitch detection and loop search, the noise hits feed onsets and
// tempo, and the full report runs on both. Each benchmark prepares its input before the timing
// loop, so only the analysis calls are measured. The two generators keep their buffers in static
// maps keyed by length, shared by the benchmarks that ask for the same signal.
constexpr double kRate = 48000.0;

// A sustained 220 Hz tone with a few harmonics and a faint noise floor.
const SampleBuffer& tone(int seconds)
{
    static std::map<int, SampleBuffer> cache;
    // The returned reference stays valid when other lengths are added later, because std::map does
    // not move its elements.
    auto& b = cache[seconds];
    // A zero frame count marks an entry that operator[] has just created, so each length is
    // synthesised once, even though the library may call a benchmark function several times to
    // settle its iteration count.
    if (b.numFrames == 0)
    {
        // The fixed seed gives the same noise in every run, which keeps timings comparable.
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        b.sampleRate = kRate;
        b.numFrames = (int32_t) (seconds * kRate);
        b.left.resize((size_t) b.numFrames);
        for (int32_t i = 0; i < b.numFrames; ++i)
        {
            const double t = i / kRate;
            b.left[(size_t) i] = (float) (0.5 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 440 * t + 0.3)
                                          + 0.1 * std::sin(2 * M_PI * 660 * t + 0.7)) + 0.001f * noise(rng);
        }
    }
    return b;
}

// Decaying noise hits on eighth notes at 120 bpm, accented on the beat.
const SampleBuffer& beats(int seconds)
{
    static std::map<int, SampleBuffer> cache;
    auto& b = cache[seconds];
    if (b.numFrames == 0)
    {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        b.sampleRate = kRate;
        b.numFrames = (int32_t) (seconds * kRate);
        b.left.assign((size_t) b.numFrames, 0.0f);
        // 0.25 s is 12000 frames, so a 1 s buffer has hits at 0, 12000, 24000 and 36000. Each
        // lasts at most 4800 frames, so hits never overlap and plain assignment is enough.
        const int32_t eighth = (int32_t) (0.25 * kRate);
        for (int32_t at = 0, n = 0; at < b.numFrames; at += eighth, ++n)
            for (int32_t i = 0; i < 4800 && at + i < b.numFrames; ++i)
                b.left[(size_t) (at + i)] = (n % 2 == 0 ? 0.9f : 0.4f) * noise(rng) * (float) std::exp(-i / 960.0);
    }
    return b;
}

void secondsArgs(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);
}

void BM_DetectPitch(benchmark::State& state)
{
    const auto& b = tone((int) state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(detectPitch(b, {}));
}
BENCHMARK(BM_DetectPitch)->Apply(secondsArgs);

void BM_Onsets(benchmark::State& state)
{
    const auto& b = beats((int) state.range(0));
    for (auto _ : state)
    {
        // The flux is computed inside the loop, so its cost counts towards the onset time.
        const auto flux = detail::computeFlux(b, {});
        std::vector<float> strengths;
        benchmark::DoNotOptimize(detail::pickOnsets(b, flux, 0.5f, &strengths));
    }
}
BENCHMARK(BM_Onsets)->Apply(secondsArgs);

void BM_EstimateTempo(benchmark::State& state)
{
    const auto& b = beats((int) state.range(0));
    // Flux and onsets are prepared once outside the loop, leaving only the tempo estimate in the
    // timing.
    const auto flux = detail::computeFlux(b, {});
    std::vector<float> strengths;
    const auto onsets = detail::pickOnsets(b, flux, 0.5f, &strengths);
    for (auto _ : state)
        benchmark::DoNotOptimize(detail::estimateTempo(flux, onsets, strengths));
}
BENCHMARK(BM_EstimateTempo)->Apply(secondsArgs);

void BM_FindLoop(benchmark::State& state)
{
    const auto& b = tone((int) state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(findLoop(b, {}));
}
BENCHMARK(BM_FindLoop)->Apply(secondsArgs);

void BM_AnalyseTone(benchmark::State& state)
{
    const auto& b = tone((int) state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(analyse(b));
}
BENCHMARK(BM_AnalyseTone)->Apply(secondsArgs);

void BM_AnalyseBeats(benchmark::State& state)
{
    const auto& b = beats((int) state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(analyse(b));
}
BENCHMARK(BM_AnalyseBeats)->Apply(secondsArgs);

// One file of the load benchmark's folder: a 2 s decaying tone at 44.1 kHz, 16-bit values, through
// what attaching it costs (the report and the overview), one key per run of the benchmark.
void BM_AttachFolderTone(benchmark::State& state)
{
    std::vector<int16_t> values;
    // The key also serves as the last argument, so each key gets its own repeatable material.
    bench::toneValues(values, 88200, (int) state.range(0), (uint32_t) state.range(0));
    SampleBuffer b;
    b.sampleRate = 44100.0;
    b.numFrames = (int32_t) values.size();
    // Dividing by 32768 maps the 16-bit range to -1 up to just below 1.
    for (int16_t v : values)
        b.left.push_back((float) v / 32768.0f);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(analyse(b));
        benchmark::DoNotOptimize(buildOverview(b));
    }
}
BENCHMARK(BM_AttachFolderTone)->Arg(36)->Arg(60)->Arg(83)->Unit(benchmark::kMillisecond);
} // namespace
