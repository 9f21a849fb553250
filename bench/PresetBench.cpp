// Factory presets: the cost of building each record, and of loading it (samples resolved,
// instrument list built) up to its first 512-sample block through the engine and the rack,
// with the sample cache cold (every sample rendered) and warm (every sample already cached).
#include "../tests/factory/PresetTestSupport.h"
#include "factory/Dispatch.h"
#include <benchmark/benchmark.h>

namespace
{
// Measures each factory preset in two ways: building its record alone, and loading it far enough
// to produce sound. The loading benchmark is one function with two sample sources, one that
// renders on every request and one that goes through makeSample, handed to the same loader. A
// static initialiser registers a build, a cold and a warm benchmark for each preset index.
void buildOne(benchmark::State& state, int index)
{
    size_t zones = 0;
    for (auto _ : state)
    {
        auto p = mvx::factory::makePreset(index);
        zones = p.model.zones.size();
        benchmark::DoNotOptimize(p.model.zones.data());
    }
    state.counters["zones"] = (double) zones;
}

// Calls the renderer directly instead of makeSample, so a cold iteration cannot profit from the
// one before. An empty left channel gives null rather than an empty buffer.
mvx::SampleBufferPtr renderFresh(const juce::String& id)
{
    const auto out = mvx::factory::renderId(id);
    return out.left.empty() ? nullptr : mvx::factory::toSampleBuffer(out);
}

mvx::SampleBufferPtr fromCache(const juce::String& id) { return mvx::factory::makeSample(id); }

void loadAndFirstBlock(benchmark::State& state, int index, bool cold)
{
    constexpr int kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    if (! cold)
        presettest::load(index);   // prime the cache; the buffers stay among its recent ones

    int key = 60;
    size_t slots = 0;
    for (auto _ : state)
    {
        // A new engine and rack for each iteration keep voices and effect tails from carrying
        // over. Building and preparing them is not timed.
        state.PauseTiming();
        auto engine = std::make_unique<mvx::Engine>();
        auto rack = std::make_unique<mvx::FxRack>();
        engine->prepare(48000.0, kBlock);
        rack->prepare(48000.0, kBlock);
        state.ResumeTiming();

        auto loaded = cold ? presettest::loadWith(index, renderFresh) : presettest::loadWith(index, fromCache);
        // The engine gets a plain pointer, so loaded has to stay alive for as long as the engine
        // may use it.
        engine->takeInstrument(loaded.instrument.get());
        key = presettest::typicalKey(loaded);
        // The event is at offset 0, so the note has the whole block to sound in; the velocity is
        // about 0.79.
        const mvx::MidiEvent on { mvx::MidiEvent::noteOn, (uint8_t) key, 100.0f / 127.0f, 0 };
        engine->process(left.data(), right.data(), kBlock, loaded.params, {}, &on, 1);
        rack->process(left.data(), right.data(), kBlock, loaded.params, {});
        benchmark::DoNotOptimize(left.data());
        slots = loaded.model.samples.size();

        state.PauseTiming();
        // The engine goes before the instrument it points to, and the clock is stopped while both
        // are freed.
        engine.reset();
        rack.reset();
        loaded = {};
        state.ResumeTiming();
    }
    state.counters["slots"] = (double) slots;
    state.counters["key"] = key;
}

int registerAll()
{
    for (int i = 0; i < mvx::factory::kNumPresets; ++i)
    {
        const auto name = mvx::factory::makePreset(i).name.replaceCharacter(' ', '_');
        benchmark::RegisterBenchmark(("PresetBuild/" + name).toRawUTF8(), buildOne, i)
            ->Unit(benchmark::kMicrosecond);
        // Three fixed iterations limit the cold runs, which render their samples every time; the
        // warm ones repeat for at least 0.2 s.
        benchmark::RegisterBenchmark(("PresetFirstRender/cold/" + name).toRawUTF8(), loadAndFirstBlock, i, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("PresetFirstRender/warm/" + name).toRawUTF8(), loadAndFirstBlock, i, false)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
    return 0;
}
// Exists for its initialiser, which registers the benchmarks before main starts; the value itself
// is always 0.
const int registered = registerAll();
} // namespace
