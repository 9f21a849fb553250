// The engine against FluidSynth on the same SoundFont preset, in one process, one thread.
// Run: taskset -c N build/bench/mvx_engine_vs_fluidsynth [rounds [case]]   (default 5 rounds, every
// case; a case name part such as "chord" or "ultra" runs only the cases that contain it).
// Both sides play the preset found by bank and program (TimGM6mb's piano, 0:0); the engine with
// the envelope its import sets, unless the case says "sustain". Every round runs each case on
// both sides, each from a fresh synth or engine, the side that goes first alternating by round;
// the table shows the median CPU time and its spread (least..most) over the rounds, and the
// median of the rounds' ratios.
// Cases: a 64-note chord held 10 s and released for 1 s; the same chord with a sustaining
// envelope on both sides; a 30-second phrase of overlapping notes; 64 voices held over a looped
// stereo noise at a step of about 1.5, Ultra, LP 24 (engine only, as a share of a core); and the
// block in which 64 note-ons land at Ultra, LP 24, for 64- and 512-frame blocks (engine only,
// the worst block of the first second in thread CPU time as a share of the block's duration).
// Under callgrind (valgrind --tool=callgrind --instr-atstart=no ... with one round) each side of
// each case is dumped on its own ("engine chord eco lp24", "fluidsynth chord eco lp24", ...), so
// the dumps' totals give instructions per case.
// With MVX_BENCH_DUMP set to a folder, each engine case of the first round also writes its output
// there as raw interleaved 32-bit floats ("engine chord eco lp24.f32", ...), so that two builds'
// renders compare.
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "import/Sf2Loader.h"
#include "processor/model/Parameters.h"
#include "../BenchMaterial.h"
#include <fluidsynth.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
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
constexpr int kBank = 0, kProgram = 0;
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFirstKey = 30, kKeys = 64, kVelocity = 100;

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Note
{
    int block;   // the block at whose start it lands
    bool on;
    int key, velocity;
};

// What both sides play: notes at block starts over a number of blocks.
struct Score
{
    std::vector<Note> notes;
    int blocks = 0;
};

// The chord: every key struck at once, held heldSeconds, then released for releaseSeconds.
Score chord(double heldSeconds, double releaseSeconds)
{
    Score s;
    const int off = (int) (heldSeconds * kRate / kBlock);
    s.blocks = off + (int) (releaseSeconds * kRate / kBlock);
    for (int k = 0; k < kKeys; ++k)
        s.notes.push_back({ 0, true, kFirstKey + k, kVelocity });
    for (int k = 0; k < kKeys; ++k)
        s.notes.push_back({ off, false, kFirstKey + k, 0 });
    return s;
}

// A 30-second phrase: a note every 1/8 s over keys 36..95 at varied velocities, each held 1.5 s,
// so that about twelve overlap besides the releasing ones.
Score phrase()
{
    Score s;
    const int every = (int) (0.125 * kRate / kBlock + 0.5), length = (int) (1.5 * kRate / kBlock);
    s.blocks = (int) (30.0 * kRate / kBlock);
    uint32_t x = 12345;
    for (int at = 0; at + length < s.blocks; at += every)
    {
        x = x * 1664525u + 1013904223u;
        const int key = 36 + (int) ((x >> 16) % 60u), velocity = 60 + (int) ((x >> 8) % 61u);
        s.notes.push_back({ at, true, key, velocity });
        s.notes.push_back({ at + length, false, key, 0 });
    }
    std::stable_sort(s.notes.begin(), s.notes.end(), [](const Note& a, const Note& b) { return a.block < b.block; });
    return s;
}

struct Result
{
    double seconds = 0.0;
    double voiceSamples = 0.0;   // sum over blocks of sounding voices x block length
    double worstBlock = 0.0;     // thread CPU seconds of the costliest block
};

void dumpStats(const std::string& name)
{
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    (void) name;
}

// The preset as the processor loads it: its zones, and the amplitude envelope its import sets
// (unless sustaining, which keeps the parameters' own sustaining envelope).
struct EnginePreset
{
    mvx::Instrument instrument;
    mvx::importer::EnvHint envelope;
};

mvx::Params engineParams(const EnginePreset& preset, int quality, bool filter, bool sustaining)
{
    mvx::Params p = mvx::bench::defaultParams();
    p[mvx::pid::quality] = (float) quality;
    p[mvx::pid::filtType] = filter ? 2.0f : 0.0f;   // LP 24 or off
    if (!sustaining && preset.envelope.valid)
    {
        const auto& e = preset.envelope;
        const std::pair<int, float> values[] = { { mvx::pid::aenvAttack, e.attackMs }, { mvx::pid::aenvHold, e.holdMs },
                                                 { mvx::pid::aenvDecay, e.decayMs }, { mvx::pid::aenvSustain, e.sustain },
                                                 { mvx::pid::aenvRelease, e.releaseMs } };
        for (const auto& [index, value] : values)
            p[index] = mvx::legalValue(index, value);
    }
    return p;
}

__attribute__((noinline)) Result renderEngine(const mvx::Instrument& inst, const mvx::Params& p, const Score& score,
                                              int block, const std::string& name, bool dump)
{
    auto engine = std::make_unique<mvx::Engine>();
    engine->prepare(kRate, block);
    engine->takeInstrument(&inst);
    mvx::Transport t;
    std::vector<float> l((size_t) block), r((size_t) block);
    // a running plug-in has rendered silence before the first note
    for (int b = 0; b < 8; ++b)
        engine->process(l.data(), r.data(), block, p, t, nullptr, 0);
    const char* dumpDir = dump ? std::getenv("MVX_BENCH_DUMP") : nullptr;
    std::vector<float> out;
    if (dumpDir != nullptr)
        out.reserve((size_t) score.blocks * (size_t) block * 2);
    std::vector<mvx::MidiEvent> events;
    events.reserve(score.notes.size());
    size_t next = 0;
    Result res;
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    const double t0 = threadSeconds();
    for (int b = 0; b < score.blocks; ++b)
    {
        events.clear();
        for (; next < score.notes.size() && score.notes[next].block <= b; ++next)
        {
            const Note& n = score.notes[next];
            events.push_back({ n.on ? mvx::MidiEvent::noteOn : mvx::MidiEvent::noteOff, (uint8_t) n.key,
                               (float) n.velocity / 127.0f, 0 });
        }
        const double b0 = threadSeconds();
        engine->process(l.data(), r.data(), block, p, t, events.data(), (int) events.size());
        res.worstBlock = std::max(res.worstBlock, threadSeconds() - b0);
        res.voiceSamples += (double) engine->getStatus().activeVoices * block;
        if (dumpDir != nullptr)
            for (int i = 0; i < block; ++i)
            {
                out.push_back(l[(size_t) i]);
                out.push_back(r[(size_t) i]);
            }
    }
    res.seconds = threadSeconds() - t0;
    dumpStats("engine " + name);
    if (dumpDir != nullptr)
        if (FILE* f = std::fopen((std::string(dumpDir) + "/engine " + name + ".f32").c_str(), "wb"))
        {
            std::fwrite(out.data(), sizeof(float), out.size(), f);
            std::fclose(f);
        }
    return res;
}

struct FluidSide
{
    int interpolation = FLUID_INTERP_4THORDER;
    bool sustaining = false;
};

__attribute__((noinline)) Result renderFluid(const FluidSide& side, const Score& score, const std::string& name)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    Result res;
    const int font = fluid_synth_sfload(synth, kSoundFont, 1);
    if (font != FLUID_FAILED && fluid_synth_program_select(synth, 0, font, kBank, kProgram) == FLUID_OK)
    {
        fluid_synth_set_interp_method(synth, -1, side.interpolation);
        if (side.sustaining)
            fluid_synth_set_gen(synth, 0, GEN_VOLENVSUSTAIN, -1440.0f);   // an offset: no attenuation at all
        std::vector<float> l(kBlock), r(kBlock);
        size_t next = 0;
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        const double t0 = threadSeconds();
        for (int b = 0; b < score.blocks; ++b)
        {
            for (; next < score.notes.size() && score.notes[next].block <= b; ++next)
            {
                const Note& n = score.notes[next];
                if (n.on)
                    fluid_synth_noteon(synth, 0, n.key, n.velocity);
                else
                    fluid_synth_noteoff(synth, 0, n.key);
            }
            fluid_synth_write_float(synth, kBlock, l.data(), 0, 1, r.data(), 0, 1);
            res.voiceSamples += (double) fluid_synth_get_active_voice_count(synth) * kBlock;
        }
        res.seconds = threadSeconds() - t0;
        dumpStats("fluidsynth " + name);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return res;
}

// FluidSynth's name of the preset it plays.
std::string fluidPresetName()
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    std::string name = "(not found)";
    const int font = fluid_synth_sfload(synth, kSoundFont, 0);
    if (fluid_sfont_t* sfont = font != FLUID_FAILED ? fluid_synth_get_sfont_by_id(synth, font) : nullptr)
        if (fluid_preset_t* preset = fluid_sfont_get_preset(sfont, kBank, kProgram))
            name = fluid_preset_get_name(preset);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return name;
}

struct Case
{
    std::string name;
    std::function<Result(bool dump)> engine;
    std::function<Result()> fluid;   // empty: engine only
    double audioSeconds = 0.0;
    bool noteOnBlock = false;        // report the worst block against blockSeconds
    double blockSeconds = 0.0;
    std::vector<Result> engineRounds, fluidRounds;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

template <typename Fn>
std::vector<double> each(const std::vector<Result>& rounds, Fn fn)
{
    std::vector<double> out;
    for (const auto& r : rounds)
        out.push_back(fn(r));
    return out;
}

std::string number(double v, const char* format)
{
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string spread(const std::vector<double>& v, const char* format)
{
    if (v.empty())
        return "-";
    char text[96];
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::snprintf(text, sizeof text, format, median(v), *lo, *hi);
    return text;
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
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    const std::string only = argc > 2 ? argv[2] : "";

    // One core for the whole run, so that CPU times compare (taskset chooses which).
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(0, sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);

    // The engine's import numbers presets in file order: find the one with this bank and program.
    const juce::File file(kSoundFont);
    const juce::StringArray presets = mvx::loader::sf2PresetNames(file);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%03d:%03d ", kBank, kProgram);
    int entry = -1;
    for (int i = 0; i < presets.size() && entry < 0; ++i)
        if (presets[i].startsWith(wanted))
            entry = i;
    const auto bundle = entry >= 0 ? mvx::loader::importSf2(file, entry, {}, {}) : mvx::loader::Bundle {};
    if (!bundle.ok)
    {
        std::fprintf(stderr, "could not import bank %d program %d of %s\n", kBank, kProgram, kSoundFont);
        return 1;
    }
    EnginePreset piano { mvx::bench::instrumentFrom(bundle), bundle.envelope };
    const auto& e = piano.envelope;
    std::printf("engine plays entry %d \"%s\" (%d zones), imported envelope %s: attack %.1f ms, hold %.1f ms, "
                "decay %.1f ms, sustain %.3f, release %.1f ms\n",
                entry, presets[entry].toRawUTF8(), (int) piano.instrument.zones.size(), e.valid ? "set" : "absent",
                e.attackMs, e.holdMs, e.decayMs, e.sustain, e.releaseMs);
    std::printf("fluidsynth plays bank %d program %d \"%s\" (its own generators; reverb and chorus off)\n", kBank,
                kProgram, fluidPresetName().c_str());
    std::printf("engine: 64 voices, block %d at %.0f Hz; \"sustain\" cases: the engine's default envelope "
                "(sustain 1), FluidSynth's volume-envelope sustain at no attenuation\n",
                kBlock, kRate);

    const Score chordScore = chord(10.0, 1.0), phraseScore = phrase();
    const char* qualities[] = { "eco", "high", "ultra" };
    const int fluidInterp[] = { FLUID_INTERP_4THORDER, FLUID_INTERP_7THORDER, FLUID_INTERP_7THORDER };
    const char* fluidInterpName[] = { "4-point", "7-point", "7-point" };
    std::vector<Case> cases;
    auto add = [&](const std::string& name, const Score& score, int q, bool filter, bool sustaining) {
        Case c;
        c.name = name;
        c.audioSeconds = score.blocks * kBlock / kRate;
        const mvx::Params p = engineParams(piano, q, filter, sustaining);
        c.engine = [&piano, p, &score, name](bool dump) {
            return renderEngine(piano.instrument, p, score, kBlock, name, dump);
        };
        const FluidSide side { fluidInterp[q], sustaining };
        c.fluid = [side, &score, name] { return renderFluid(side, score, name); };
        cases.push_back(std::move(c));
    };
    for (int q = 0; q < 3; ++q)
        for (bool filter : { true, false })
            add(std::string("chord ") + qualities[q] + (filter ? " lp24" : " off"), chordScore, q, filter, false);
    for (int q = 0; q < 3; ++q)
        add(std::string("sustain chord ") + qualities[q] + " lp24", chordScore, q, true, true);
    for (int q = 0; q < 3; ++q)
        add(std::string("phrase ") + qualities[q] + " lp24", phraseScore, q, true, false);

    mvx::Instrument held;
    held.zones.push_back(mvx::bench::heldZone(mvx::bench::stereoNoise(1 << 20, -1.0f), 15, false));
    const Score heldScore = chord(10.0, 0.0);
    {
        Case c;
        c.name = "held ultra 64 lp24";
        c.audioSeconds = heldScore.blocks * kBlock / kRate;
        const mvx::Params p = engineParams(piano, 2, true, true);
        c.engine = [&held, p, &heldScore](bool dump) {
            return renderEngine(held, p, heldScore, kBlock, "held ultra 64 lp24", dump);
        };
        cases.push_back(std::move(c));
    }
    for (int block : { 64, 512 })
    {
        Case c;
        c.name = "note-ons ultra lp24 block " + std::to_string(block);
        c.noteOnBlock = true;
        c.blockSeconds = block / kRate;
        const int blocks = getenv("NB") ? atoi(getenv("NB")) : (int) (kRate / block);
        c.audioSeconds = blocks * c.blockSeconds;
        const mvx::Params p = engineParams(piano, 2, true, false);
        const std::string name = c.name;
        c.engine = [&piano, p, block, blocks, name](bool dump) {
            Score s;
            s.blocks = blocks;
            for (int k = 0; k < kKeys; ++k)
                s.notes.push_back({ 0, true, kFirstKey + k, kVelocity });
            return renderEngine(piano.instrument, p, s, block, name, dump);
        };
        cases.push_back(std::move(c));
    }
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&](const Case& c) { return c.name.find(only) == std::string::npos; }),
                cases.end());

    // The shared sinc tables are built before anything is timed.
    {
        Score one;
        one.blocks = 2;
        one.notes.push_back({ 0, true, 60, kVelocity });
        for (int q = 0; q < 3; ++q)
            renderEngine(piano.instrument, engineParams(piano, q, true, false), one, kBlock, "warm-up", false);
    }

    for (int round = 0; round < rounds; ++round)
        for (auto& c : cases)
        {
            const bool fluidFirst = round % 2 == 0;
            if (c.fluid && fluidFirst)
                c.fluidRounds.push_back(c.fluid());
            c.engineRounds.push_back(c.engine(round == 0));
            if (c.fluid && !fluidFirst)
                c.fluidRounds.push_back(c.fluid());
        }

    double load[3] = {};
    if (getloadavg(load, 3) < 1)
        load[0] = -1.0;
    std::printf("%d rounds, one thread on core %d, load average %.1f; median [least..most]\n", rounds,
                sched_getcpu(), load[0]);
    std::printf("%-36s %-24s %-24s %-22s %-10s %s\n", "case", "engine CPU s", "fluidsynth CPU s", "x fluid",
                "% of core", "ns/voice-sample");
    for (const auto& c : cases)
    {
        const auto engineSeconds = each(c.engineRounds, [](const Result& r) { return r.seconds; });
        if (c.noteOnBlock)
        {
            const auto worst = each(c.engineRounds, [&](const Result& r) { return 100.0 * r.worstBlock / c.blockSeconds; });
            std::string everyRound;
            for (double w : worst)
                everyRound += number(w, " %.0f%%");
            std::printf("%-36s worst block %s of its duration; by round:%s\n", c.name.c_str(),
                        spread(worst, "%.1f%% [%.1f..%.1f]").c_str(), everyRound.c_str());
            continue;
        }
        std::vector<double> ratios;
        for (size_t k = 0; k < c.fluidRounds.size() && k < c.engineRounds.size(); ++k)
            if (c.fluidRounds[k].seconds > 0.0)
                ratios.push_back(c.engineRounds[k].seconds / c.fluidRounds[k].seconds);
        const auto core = each(c.engineRounds, [&](const Result& r) { return 100.0 * r.seconds / c.audioSeconds; });
        const auto perVoice = each(c.engineRounds,
                                   [](const Result& r) { return r.voiceSamples > 0.0 ? 1e9 * r.seconds / r.voiceSamples : 0.0; });
        const std::string fluidName = c.fluid ? std::string(" (") + fluidInterpName[c.name.find("eco") != std::string::npos ? 0 : 1] + ")" : "";
        std::printf("%-36s %-24s %-24s %-22s %-10s %.2f\n", (c.name + fluidName).c_str(),
                    spread(engineSeconds, "%.3f [%.3f..%.3f]").c_str(),
                    c.fluid ? spread(each(c.fluidRounds, [](const Result& r) { return r.seconds; }), "%.3f [%.3f..%.3f]").c_str() : "-",
                    c.fluid ? spread(ratios, "%.2f [%.2f..%.2f]").c_str() : "-",
                    number(median(core), "%.1f%%").c_str(),
                    median(perVoice));
    }
    return 0;
}
