// Voice filter and effects rack throughput. Run: ./build/bench/mvx_bench --benchmark_filter=Rack
#include "engine/FxRack.h"
#include "engine/VoiceFilter.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace
{
// Two shared routines do the work here, one running a bank of voice filters and one the stereo
// effects rack, and thin wrappers choose their settings. Both keep their processors across
// iterations, so the figures describe running state rather than start-up. Each divides the
// measured time by the samples handled, which makes results comparable whatever the iteration
// count. A last benchmark times the rack's reset alone.
constexpr int kVoices = 64;
constexpr int kBlock = 512;

mvx::Params defaults()
{
    mvx::Params p;
    for (int i = 0; i < mvx::kNumParams; ++i)
        p[i] = mvx::param::defaultValue(i);
    return p;
}

// 64 voices, each with its own filter, in 8-sample control ticks; reports ns per voice sample.
void voiceFilters(benchmark::State& state, float type, float driveDb)
{
    std::vector<mvx::dsp::VoiceFilter> filters((size_t) kVoices);
    mvx::dsp::VoiceFilter::ControlInput in;
    in.filtType = type;
    // The cut-off goes in as a base-2 logarithm, here about 10.23.
    in.logCutoff = std::log2(1200.0f);
    in.resonance = 0.6f;
    in.driveDb = driveDb;
    for (auto& f : filters)
        f.noteStart();
    std::vector<float> signal(kBlock);
    for (int i = 0; i < kBlock; ++i)
        signal[(size_t) i] = 0.5f * std::sin(0.05f * (float) i);
    std::vector<float> work(kBlock);
    int tick = 0;
    for (auto _ : state)
    {
        for (size_t v = 0; v < filters.size(); ++v)
        {
            // The filter overwrites its buffer, so each voice needs a new copy; otherwise it would
            // filter the previous voice's output. The copy is part of the measured time.
            work = signal;
            for (int i = 0; i < kBlock; i += 8, ++tick)
            {
                // A block has 512 / 8 = 64 ticks per voice. As 64 is a multiple of 4, every voice
                // starts its block with this flag true and gets it 16 times, although tick runs on
                // across voices.
                filters[v].control(in, 8, tick % 4 == 0, false, 48000.0);
                filters[v].process(work.data() + i, nullptr, 8, false, false);
            }
            benchmark::DoNotOptimize(work.data());
        }
    }
    // An inverted rate is seconds per item. For example, 1000 iterations are 32,768,000 voice
    // samples, so 0.1 s of CPU time shows as about 3.05n.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        (double) state.iterations() * kVoices * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

void RackVoicesLp24(benchmark::State& s) { voiceFilters(s, 2.0f, 0.0f); }
void RackVoicesLadder(benchmark::State& s) { voiceFilters(s, 7.0f, 0.0f); }
// Same filter type as RackVoicesLp24, so the difference between the two is the cost of the drive
// setting.
void RackVoicesLp24Drive12dB(benchmark::State& s) { voiceFilters(s, 2.0f, 12.0f); }

void rack(benchmark::State& state, double rate, bool allStages)
{
    mvx::FxRack fx;
    fx.prepare(rate);
    auto p = defaults();
    if (allStages)
        for (const char* id : { "drvOn", "eqOn", "cmpOn", "mfxOn", "dlyOn", "revOn" })
            p[mvx::paramIndex(id)] = 1.0f;
    // Sets the gains explicitly, so that the equaliser's load does not depend on the default
    // gains.
    if (allStages)
        for (const char* id : { "eqLowGain", "eqMidGain", "eqHighGain" })
            p[mvx::paramIndex(id)] = 3.0f;
    std::vector<float> l(kBlock), r(kBlock);
    const mvx::Transport t;
    // Runs on from block to block, so the tones have no jump at the block edges.
    int phase = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i, ++phase)
        {
            // Peaks of 1.2 and 1.1 lie above full scale, which gives a limiter something to act
            // on. The input is rewritten for every block because the rack works in place, and
            // these 1024 sines are timed along with it.
            l[(size_t) i] = 1.2f * std::sin(0.031f * (float) phase);
            r[(size_t) i] = 1.1f * std::sin(0.029f * (float) phase);
        }
        fx.process(l.data(), r.data(), kBlock, p, t);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["ns_per_stereo_sample"] = benchmark::Counter(
        (double) state.iterations() * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

void RackLimiterOnly48k(benchmark::State& s) { rack(s, 48000.0, false); }
void RackFull48k(benchmark::State& s) { rack(s, 48000.0, true); }
void RackFull96k(benchmark::State& s) { rack(s, 96000.0, true); }

// A host reset on the audio thread: the seconds of delay and reverb memory are forgotten, not zeroed.
void RackReset96k(benchmark::State& state)
{
    mvx::FxRack fx;
    fx.prepare(96000.0);
    // Nothing is processed between the calls, so from the second one on a rack that has just been
    // reset is reset again.
    for (auto _ : state)
        fx.reset();
}
} // namespace

BENCHMARK(RackVoicesLp24)->Unit(benchmark::kMicrosecond);
BENCHMARK(RackVoicesLadder)->Unit(benchmark::kMicrosecond);
BENCHMARK(RackVoicesLp24Drive12dB)->Unit(benchmark::kMicrosecond);
BENCHMARK(RackLimiterOnly48k)->Unit(benchmark::kMicrosecond);
BENCHMARK(RackFull48k)->Unit(benchmark::kMicrosecond);
BENCHMARK(RackFull96k)->Unit(benchmark::kMicrosecond);
// No unit is set, so this one is reported in the library's default, nanoseconds.
BENCHMARK(RackReset96k);
