// Voice engine throughput. Run: ./build/bench/mvx_bench --benchmark_filter=Engine
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int kFrames = 1 << 20;
constexpr int kRead = 4096;   // output samples per iteration

mvx::SampleBufferPtr stereoNoise()
{
    auto b = std::make_shared<mvx::SampleBuffer>();
    b->numFrames = kFrames;
    b->numChannels = 2;
    b->left.resize(kFrames);
    b->right.resize(kFrames);
    uint32_t x = 1;
    for (int i = 0; i < kFrames; ++i)
    {
        x = x * 1664525u + 1013904223u;
        b->left[(size_t) i] = (float) (x >> 9) * (1.0f / 8388608.0f) - 0.5f;
        b->right[(size_t) i] = -b->left[(size_t) i];
    }
    return b;
}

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

// 64 voices held over a looped stereo sample, block 512 at 48 kHz, filter off; reports the
// real-time factor (seconds of audio per CPU second) and ns per voice-sample.
void EngineRender64Voices(benchmark::State& state)
{
    static const auto buffer = stereoNoise();
    const int quality = (int) state.range(0);
    const bool stepOne = state.range(1) == 10;
    auto engine = std::make_unique<mvx::Engine>();
    engine->prepare(48000.0, 512);
    mvx::Instrument inst;
    mvx::Zone z;
    z.id = 1;
    z.data = buffer;
    z.rootKey = stepOne ? 60 : 53;   // key 60 then sounds 7 semitones up: a step of about 1.5
    z.start = 0;
    z.end = kFrames;
    z.loopMode = (int32_t) mvx::LoopMode::forward;
    z.loopStart = 1000;
    z.loopEnd = kFrames - 1000;
    z.loopXfade = 256;
    z.keyTrack = false;
    if (!stepOne)
        z.tune = 700.0f;
    inst.zones.push_back(z);
    engine->takeInstrument(&inst);

    mvx::Params p;
    for (int i = 0; i < mvx::kNumParams; ++i)
        p[i] = mvx::kParamInfo[i].def;
    p[mvx::pid::voices] = 64.0f;
    p[mvx::pid::quality] = (float) quality;
    p[mvx::pid::filtType] = 0.0f;
    mvx::Transport t;
    std::vector<mvx::MidiEvent> notes;
    for (int k = 0; k < 64; ++k)
        notes.push_back({ mvx::MidiEvent::noteOn, (uint8_t) (30 + k), 0.8f, 0 });
    std::vector<float> l(512), r(512);
    engine->process(l.data(), r.data(), 512, p, t, notes.data(), (int) notes.size());
    if (engine->getStatus().activeVoices != 64)
        state.SkipWithError("expected 64 voices");
    for (auto _ : state)
    {
        engine->process(l.data(), r.data(), 512, p, t, nullptr, 0);
        benchmark::DoNotOptimize(l.data());
    }
    const double samples = (double) state.iterations() * 512.0;
    state.counters["rt-factor"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
    state.counters["ns/voice-sample"] =
        benchmark::Counter(samples * 64.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(quality == 0 ? "eco" : quality == 1 ? "high" : "ultra");
}
BENCHMARK(EngineRender64Voices)->ArgsProduct({ { 0, 1, 2 }, { 10, 15 } })->ArgNames({ "quality", "step10" });
} // namespace
