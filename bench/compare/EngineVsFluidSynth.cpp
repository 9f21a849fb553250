// The engine against FluidSynth on the same SoundFont chord, in one process, one thread.
// Run: build/bench/mvx_engine_vs_fluidsynth [seconds [case]]   (default 10 s, every case; a case
// name part such as "eco" or "ultra off" runs only the engine cases that contain it). The last
// case, "held ultra 64 lp24", holds the chord's keys over a looped stereo noise (the
// EngineRender64Voices setup) and reads as the share of a core.
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no ...) each case is dumped on
// its own ("engine eco lp24", ...), so the dumps' totals give instructions per case.
// With MVX_BENCH_DUMP set to a folder, each engine case also writes its output there as raw
// interleaved 32-bit floats ("engine eco lp24.f32", ...), so that two builds' renders compare.
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "import/Sf2Loader.h"
#include "../BenchMaterial.h"
#include <fluidsynth.h>
#include <sched.h>
#include <chrono>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(x)
#endif

namespace
{
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFirstKey = 30, kKeys = 64, kVelocity = 100;

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Result
{
    double seconds = 0.0;
    double voiceSamples = 0.0;   // sum over blocks of sounding voices x block length
    double nsPerVoiceSample() const { return voiceSamples > 0.0 ? 1e9 * seconds / voiceSamples : 0.0; }
};

__attribute__((noinline)) Result renderEngine(const mvx::Instrument& inst, int quality, bool filter, int blocks,
                                              const char* name)
{
    auto engine = std::make_unique<mvx::Engine>();
    engine->prepare(kRate, kBlock);
    engine->takeInstrument(&inst);
    mvx::Params p = mvx::bench::defaultParams();
    p[mvx::pid::quality] = (float) quality;
    p[mvx::pid::filtType] = filter ? 2.0f : 0.0f;   // LP 24 or off
    mvx::Transport t;
    std::vector<mvx::MidiEvent> notes;
    for (int k = 0; k < kKeys; ++k)
        notes.push_back({ mvx::MidiEvent::noteOn, (uint8_t) (kFirstKey + k), kVelocity / 127.0f, 0 });
    std::vector<float> l(kBlock), r(kBlock);
    const char* dumpDir = std::getenv("MVX_BENCH_DUMP");
    std::vector<float> dump;
    if (dumpDir != nullptr)
        dump.reserve((size_t) blocks * kBlock * 2);
    Result out;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    const double t0 = threadSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        engine->process(l.data(), r.data(), kBlock, p, t, b == 0 ? notes.data() : nullptr, b == 0 ? kKeys : 0);
        out.voiceSamples += (double) engine->getStatus().activeVoices * kBlock;
        if (dumpDir != nullptr)
            for (int i = 0; i < kBlock; ++i)
            {
                dump.push_back(l[(size_t) i]);
                dump.push_back(r[(size_t) i]);
            }
    }
    out.seconds = threadSeconds() - t0;
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(name);
    if (dumpDir != nullptr)
        if (FILE* f = std::fopen((std::string(dumpDir) + "/" + name + ".f32").c_str(), "wb"))
        {
            std::fwrite(dump.data(), sizeof(float), dump.size(), f);
            std::fclose(f);
        }
    return out;
}

__attribute__((noinline)) Result renderFluid(int blocks, const char* name)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    Result out;
    const int font = fluid_synth_sfload(synth, kSoundFont, 1);
    if (font != FLUID_FAILED)
    {
        fluid_synth_program_select(synth, 0, font, 0, 0);
        fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_4THORDER);
        std::vector<float> l(kBlock), r(kBlock);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        const double t0 = threadSeconds();
        for (int k = 0; k < kKeys; ++k)
            fluid_synth_noteon(synth, 0, kFirstKey + k, kVelocity);
        for (int b = 0; b < blocks; ++b)
        {
            fluid_synth_write_float(synth, kBlock, l.data(), 0, 1, r.data(), 0, 1);
            out.voiceSamples += (double) fluid_synth_get_active_voice_count(synth) * kBlock;
        }
        out.seconds = threadSeconds() - t0;
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT(name);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    // FluidSynth's OpenMP pool would otherwise spin on the one core the run is pinned to
    // (under valgrind, set OMP_WAIT_POLICY=passive yourself).
    if (std::getenv("OMP_WAIT_POLICY") == nullptr && !RUNNING_ON_VALGRIND)
    {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string only = argc > 2 ? argv[2] : "";
    const int blocks = std::max(1, (int) (seconds * kRate / kBlock));

    {
        // The first engine of the process builds the shared sinc tables.
        const auto t0 = std::chrono::steady_clock::now();
        auto first = std::make_unique<mvx::Engine>();
        first->prepare(kRate, kBlock);
        const auto t1 = std::chrono::steady_clock::now();
        auto second = std::make_unique<mvx::Engine>();
        second->prepare(kRate, kBlock);
        const auto t2 = std::chrono::steady_clock::now();
        std::printf("first engine ready in %.1f ms, the next in %.1f ms (wall)\n",
                    std::chrono::duration<double, std::milli>(t1 - t0).count(),
                    std::chrono::duration<double, std::milli>(t2 - t1).count());
    }

    // One core for the whole run, so that CPU times compare.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(0, sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);

    const auto bundle = mvx::loader::importSf2(juce::File(kSoundFont), 0, {}, {});
    if (!bundle.ok)
    {
        std::fprintf(stderr, "could not import %s\n", kSoundFont);
        return 1;
    }
    const mvx::Instrument piano = mvx::bench::instrumentFrom(bundle);

    const Result fluid = renderFluid(blocks, "fluidsynth 4-point");
    std::printf("%d-note chord, keys %d-%d velocity %d, %.1f s at %.0f Hz, block %d, one thread\n", kKeys, kFirstKey,
                kFirstKey + kKeys - 1, kVelocity, seconds, kRate, kBlock);
    std::printf("%-22s %9s %12s %16s %10s %14s\n", "case", "CPU s", "% of core", "ns/voice-sample", "x fluid",
                "voice-samples");
    auto row = [&](const char* name, const Result& r) {
        std::printf("%-22s %9.3f %11.1f%% %16.2f %10.2f %14.0f\n", name, r.seconds, 100.0 * r.seconds / seconds,
                    r.nsPerVoiceSample(), fluid.seconds > 0.0 ? r.seconds / fluid.seconds : 0.0, r.voiceSamples);
    };
    row("fluidsynth 4-point", fluid);
    const char* qualities[] = { "eco", "high", "ultra" };
    for (int q = 0; q < 3; ++q)
        for (bool filter : { true, false })
        {
            const std::string name = std::string("engine ") + qualities[q] + (filter ? " lp24" : " off");
            if (name.find(only) == std::string::npos)
                continue;
            row(name.c_str(), renderEngine(piano, q, filter, blocks, name.c_str()));
        }
    // 64 voices held over a long looped stereo noise at a step of about 1.5, Ultra, LP 24
    if (std::string("held ultra 64 lp24").find(only) != std::string::npos)
    {
        mvx::Instrument held;
        held.zones.push_back(mvx::bench::heldZone(mvx::bench::stereoNoise(1 << 20, -1.0f), 15, false));
        row("held ultra 64 lp24", renderEngine(held, 2, true, blocks, "held ultra 64 lp24"));
    }
    return 0;
}
