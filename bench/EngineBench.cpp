// Voice engine throughput. Run: ./build/bench/mvx_bench --benchmark_filter=Engine
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include "BenchMaterial.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <ctime>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int kFrames = 1 << 20;
constexpr int kRead = 4096;   // output samples per iteration

mvx::SampleBufferPtr stereoNoise() { return mvx::bench::stereoNoise(kFrames, -1.0f); }

// One interpolated stereo read per output sample through the play map, fast path (taps inside
// the buffer); reports ns per voice-sample.
void EngineInterpolatedRead(benchmark::State& state)
{
    static const auto buffer = stereoNoise();
    const int quality = (int) state.range(0);
    const double step = (double) state.range(1) / 10.0;
    const mvx::dsp::SrcRef src = mvx::dsp::makeSrcRef(*buffer);
    mvx::dsp::PlayMap map;
    map.end = map.length = kFrames;
    const mvx::dsp::Interp interp = mvx::dsp::chooseInterp(quality, step);
    std::vector<float> tl(600), tr(600);
    double pos = 600.25;
    for (auto _ : state)
    {
        float sumL = 0.0f, sumR = 0.0f;
        for (int i = 0; i < kRead; ++i)
        {
            float l, r;
            mvx::dsp::readVirtual(map, src, interp, pos, false, false, l, r, tl.data(), tr.data());
            sumL += l;
            sumR += r;
            pos += step;
            if (pos > kFrames - 1000)
                pos = 600.25;
        }
        benchmark::DoNotOptimize(sumL);
        benchmark::DoNotOptimize(sumR);
    }
    state.SetItemsProcessed(state.iterations() * kRead);
    state.counters["ns/voice-sample"] =
        benchmark::Counter((double) state.iterations() * kRead, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(quality == 0 ? "eco" : quality == 1 ? "high" : "ultra");
}
BENCHMARK(EngineInterpolatedRead)
    ->ArgsProduct({ { 0, 1, 2 }, { 10, 15, 40, 160 } })
    ->ArgNames({ "quality", "step10" });

// 64 voices held over a looped stereo sample, block 512 at 48 kHz. step10: 10 plays a few cents
// above the root (a step just over 1, so every read interpolates), 15 a step of about 1.5.
// loop: 0 a long loop, 1 a 300-frame loop (reads across the seam every few hundred samples).
// filter: 0 off, 2 LP 24. Reports the share of one core, the real-time factor and ns per
// voice-sample.
struct HeldVoices
{
    std::unique_ptr<mvx::Engine> engine = std::make_unique<mvx::Engine>();
    mvx::Instrument inst;
    mvx::Params p;
    mvx::Transport t;
    std::vector<mvx::MidiEvent> notes;

    HeldVoices(int quality, int step10, bool shortLoop, int filter)
    {
        static const auto buffer = stereoNoise();
        engine->prepare(48000.0, 512);
        const mvx::Zone z = mvx::bench::heldZone(buffer, step10, shortLoop);
        inst.zones.push_back(z);
        engine->takeInstrument(&inst);
        p = mvx::bench::defaultParams();
        p[mvx::pid::quality] = (float) quality;
        p[mvx::pid::filtType] = (float) filter;
        for (int k = 0; k < 64; ++k)
            notes.push_back({ mvx::MidiEvent::noteOn, (uint8_t) (30 + k), 0.8f, 0 });
    }
};

const char* qualityName(int q) { return q == 0 ? "eco" : q == 1 ? "high" : "ultra"; }

void EngineRender64Voices(benchmark::State& state)
{
    const int quality = (int) state.range(0);
    HeldVoices h(quality, (int) state.range(1), state.range(2) != 0, (int) state.range(3));
    std::vector<float> l(512), r(512);
    h.engine->process(l.data(), r.data(), 512, h.p, h.t, h.notes.data(), (int) h.notes.size());
    if (h.engine->getStatus().activeVoices != 64)
        state.SkipWithError("expected 64 voices");
    for (auto _ : state)
    {
        h.engine->process(l.data(), r.data(), 512, h.p, h.t, nullptr, 0);
        benchmark::DoNotOptimize(l.data());
    }
    const double samples = (double) state.iterations() * 512.0;
    state.counters["rt-factor"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
    state.counters["core%"] =
        benchmark::Counter(samples / 48000.0 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/voice-sample"] =
        benchmark::Counter(samples * 64.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(qualityName(quality));
}
BENCHMARK(EngineRender64Voices)
    ->ArgsProduct({ { 0, 1, 2 }, { 10, 15 }, { 0, 1 }, { 0, 2 } })
    ->ArgNames({ "quality", "step10", "shortloop", "filter" });

// The block in which 64 note-ons land (Ultra, step 1.5, LP 24): the voices' starts, their first
// control ticks and samples. Reports the block's time as a share of its duration (10.7 ms); the
// worst block in thread CPU time, so that a shared machine's pre-emptions do not count.
double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

void EngineNoteOnBlock(benchmark::State& state)
{
    std::vector<float> l(512), r(512);
    double worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        HeldVoices h(2, 15, false, 2);
        state.ResumeTiming();
        const double t0 = threadSeconds();
        h.engine->process(l.data(), r.data(), 512, h.p, h.t, h.notes.data(), (int) h.notes.size());
        const double s = threadSeconds() - t0;
        worst = std::max(worst, s);
        benchmark::DoNotOptimize(l.data());
        state.PauseTiming();
        h.engine.reset();
        state.ResumeTiming();
    }
    state.counters["worst-block%"] = 100.0 * worst / (512.0 / 48000.0);
    state.counters["mean-block%"] = benchmark::Counter((double) state.iterations() * 512.0 / 48000.0 / 100.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("ultra");
}
BENCHMARK(EngineNoteOnBlock)->Iterations(200);
} // namespace
