// Loading and restoring at the size of real libraries, through the real binaries in fresh processes,
// beside FluidSynth loading the whole font (Debian's libfluidsynth-dev).
//
// Run: build/bench/mvx_load_vs_fluidsynth BUILD [--base BUILD] [--rounds N] [--core N] [--keep DIR]
//        [--only TEXT]
//   BUILD is a build folder holding tools/mvx-preset-state, tools/mvx-host and the VST3; --base a second
//   one (the commit before a change), run interleaved with the first in every round. --core pins every
//   process to one core (taskset). The material (a 211 MB SoundFont of 128 presets, the same one-zone
//   preset alone in a small font, a folder of 200 WAVs of 2 s) is written into a temporary folder and
//   removed at the end (kept in DIR with --keep, and reused when it is already there).
//
// Each figure is the median (and the range) over the rounds of one fresh process, wall time, CPU time
// (user and system) and peak memory from /usr/bin/time -v. --only TEXT runs the cases whose name
// holds TEXT (such as "folder"), for more rounds of those in the same time. "empty" rows are the same binary doing the least it can (restoring no
// state, loading the one-zone preset from the small font), the baseline the targets are measured above.
#include "LoadMaterial.h"
#include "Spawn.h"
#include "import/Sf2Loader.h"
#include <algorithm>
#include <fluidsynth.h>
#include <juce_core/juce_core.h>
#include <map>

namespace
{
struct Run
{
    double seconds = -1.0;
    double cpuSeconds = 0.0;   // user and system: what a loaded machine does not inflate as it does the wall time
    double peakMb = 0.0;
    double innerMs = -1.0;   // what the tool itself timed: the load ("loaded") or the restore call ("restored")
    juce::String out;
};

// argv under /usr/bin/time -v (and taskset when pinned); stdout captured, stderr parsed.
Run timed(const juce::StringArray& argv, int core, const juce::File& work)
{
    juce::StringArray all { "/usr/bin/time", "-v" };
    if (core >= 0)
        all.addArray(juce::StringArray { "taskset", "-c", juce::String(core) });
    all.addArray(argv);
    const auto outFile = work.getChildFile("run.out"), errFile = work.getChildFile("run.err");
    Run r;
    const int exit = mvx::bench::spawnAndWait(all, outFile, &errFile);
    r.out = exit >= 0 ? outFile.loadFileAsString() : juce::String();
    for (auto& line : juce::StringArray::fromLines(r.out))
        if (line.startsWith("loaded\t") || line.startsWith("restored\t"))
            r.innerMs = line.fromFirstOccurrenceOf("\t", false, false).getDoubleValue();
    const auto err = exit >= 0 ? errFile.loadFileAsString() : juce::String("it did not start or did not end by itself");
    if (exit != 0)
    {
        std::fprintf(stderr, "failed: %s\n%s%s\n", all.joinIntoString(" ").toRawUTF8(), r.out.toRawUTF8(), err.toRawUTF8());
        return r;
    }
    for (auto line : juce::StringArray::fromLines(err))
    {
        line = line.trim();
        if (line.startsWith("Elapsed (wall clock)"))
        {
            const auto t = line.fromLastOccurrenceOf(": ", false, false).trim();
            auto parts = juce::StringArray::fromTokens(t, ":", "");
            double s = 0.0;
            for (auto& p : parts)
                s = s * 60.0 + p.getDoubleValue();
            r.seconds = s;
        }
        else if (line.startsWith("User time") || line.startsWith("System time"))
            r.cpuSeconds += line.fromLastOccurrenceOf(": ", false, false).getDoubleValue();
        else if (line.startsWith("Maximum resident set size"))
            r.peakMb = line.fromLastOccurrenceOf(": ", false, false).getDoubleValue() / 1024.0;
    }
    return r;
}

// What FluidSynth does when it opens a font: every preset, every sample loaded.
int fluidLoad(const char* path)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int id = fluid_synth_sfload(synth, path, 0);
    int presets = 0;
    juce::String first;
    if (id >= 0)
        if (fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth, id))
        {
            fluid_sfont_iteration_start(font);
            while (fluid_preset_t* p = fluid_sfont_iteration_next(font))
                ++presets;
            if (fluid_preset_t* p = fluid_sfont_get_preset(font, 0, 0))
                first = fluid_preset_get_name(p);
        }
    std::printf("message\tFluidSynth loaded %d presets; bank 0 program 0 is '%s'\n", presets, first.toRawUTF8());
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return id >= 0 ? 0 : 1;
}

// The position of the preset with this bank and program in the file's preset list, -1 if none.
int presetPosition(const juce::File& font, int bank, int program)
{
    const auto lines = mvx::loader::sf2PresetNames(font);
    juce::String head;
    head << juce::String(bank).paddedLeft('0', 3) << ":" << juce::String(program).paddedLeft('0', 3) << " ";
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(head))
            return i;
    return -1;
}

struct Stats
{
    std::vector<double> seconds, cpuSeconds, peakMb, innerMs;
    juce::String said;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

juce::String summary(const std::vector<double>& v, double scale, int decimals)
{
    if (v.empty())
        return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return juce::String(median(v) * scale, decimals) + " (" + juce::String(*lo * scale, decimals) + ".."
           + juce::String(*hi * scale, decimals) + ")";
}

juce::String messageOf(const juce::String& out)
{
    for (auto& line : juce::StringArray::fromLines(out))
        if (line.startsWith("message\t") || line.startsWith("error\t"))
            return line.fromFirstOccurrenceOf("\t", false, false);
    return {};
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && juce::String(argv[1]) == "--fluid-load")
        return fluidLoad(argv[2]);

    juce::StringArray builds;
    juce::String keep, only;
    int rounds = 5, core = -1;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a = argv[i];
        if (a == "--base" && i + 1 < argc)
            builds.insert(0, juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]).getFullPathName());
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, juce::String(argv[++i]).getIntValue());
        else if (a == "--core" && i + 1 < argc)
            core = juce::String(argv[++i]).getIntValue();
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (!a.startsWith("--"))
            builds.add(juce::File::getCurrentWorkingDirectory().getChildFile(a).getFullPathName());
        else
        {
            std::fprintf(stderr, "usage: %s BUILD [--base BUILD] [--rounds N] [--core N] [--keep DIR] [--only TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (builds.isEmpty())
    {
        std::fprintf(stderr, "usage: %s BUILD [--base BUILD] [--rounds N] [--core N] [--keep DIR] [--only TEXT]\n", argv[0]);
        return 2;
    }
    const juce::File self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);

    const bool temporary = keep.isEmpty();
    const juce::File work = temporary ? juce::File::createTempFile("mvx-load-bench") : juce::File::getCurrentWorkingDirectory().getChildFile(keep);
    work.createDirectory();
    const auto font = work.getChildFile("font.sf2"), tiny = work.getChildFile("tiny.sf2"), wavs = work.getChildFile("wavs");
    if (!font.existsAsFile())
    {
        std::printf("writing %s\n", font.getFullPathName().toRawUTF8());
        if (!mvx::bench::writeFont(font.getFullPathName().toStdString(), mvx::bench::benchFontPresets()))
            return 1;
        mvx::bench::FontPreset alone;
        alone.program = 64;
        alone.name = "Small 64";
        if (!mvx::bench::writeFont(tiny.getFullPathName().toStdString(), { alone }))
            return 1;
        wavs.createDirectory();
        for (int i = 0; i < 200; ++i)
        {
            const auto name = "Tone " + juce::String(i + 1).paddedLeft('0', 3) + ".wav";
            if (!mvx::bench::writeToneWav(wavs.getChildFile(name).getFullPathName().toStdString(), 36 + i % 48, 2.0, (uint32_t) i + 7))
                return 1;
        }
    }
    const int bigAt = presetPosition(font, 0, 0), smallAt = presetPosition(font, 0, 64);
    if (bigAt < 0 || smallAt < 0)
    {
        std::fprintf(stderr, "the generated font does not list its presets\n");
        return 1;
    }
    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1.0;
    std::printf("font %.1f MB, 128 presets; Big Piano (bank 0 program 0) at position %d, Small 64 at %d; load average %.2f\n",
                (double) font.getSize() / 1.0e6, bigAt, smallAt, load[0]);

    std::map<juce::String, Stats> stats;   // "build|case"
    const juce::String fluidKey = "fluidsynth|whole font";
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<int> order;
        for (int b = 0; b < builds.size(); ++b)
            order.push_back(b);
        if (round % 2)
            std::reverse(order.begin(), order.end());
        // key: "build|case"; the run only happens for the cases asked for
        auto record = [&](const juce::String& key, const juce::StringArray& argv) {
            if (only.isNotEmpty() && !key.fromFirstOccurrenceOf("|", false, false).contains(only))
                return;
            const Run r = timed(argv, core, work);
            if (r.seconds < 0.0)
                return;
            auto& s = stats[key];
            s.seconds.push_back(r.seconds);
            s.cpuSeconds.push_back(r.cpuSeconds);
            s.peakMb.push_back(r.peakMb);
            if (r.innerMs >= 0.0)
                s.innerMs.push_back(r.innerMs);
            if (auto m = messageOf(r.out); m.isNotEmpty())
                s.said = m;
        };
        record(fluidKey, { self.getFullPathName(), "--fluid-load", font.getFullPathName() });
        for (int b : order)
        {
            const juce::File dir(builds[b]);
            const auto tag = juce::String(b) + "|";
            const auto state = dir.getChildFile("tools/mvx-preset-state").getFullPathName();
            const auto host = dir.getChildFile("tools/mvx-host").getFullPathName();
            const auto vst3 = dir.getChildFile("MorvessaPro_artefacts/Release/VST3/Morvessa Pro.vst3").getFullPathName();
            const auto out = [&](const char* n) { return work.getChildFile(juce::String(n) + "." + juce::String(b)).getFullPathName(); };
            struct Load
            {
                const char* name;
                juce::String source;
                const char* state;
            };
            const Load loads[] = { { "load: empty (one zone, small font)", tiny.getFullPathName() + "#0", "tiny" },
                                   { "load: one zone of the 211 MB font", font.getFullPathName() + "#" + juce::String(smallAt), "small" },
                                   { "load: 200 MB preset", font.getFullPathName() + "#" + juce::String(bigAt), "big" },
                                   { "load: folder of 200 WAVs", wavs.getFullPathName(), "wavs" } };
            for (const auto& l : loads)
                record(tag + l.name, { state, "--load", l.source, "--out", out(l.state) });
            record(tag + "restore: empty (no state)", { host, "info", vst3 });
            for (const auto& l : loads)
                record(tag + juce::String(l.name).replace("load:", "restore:"), { host, "info", vst3, "--state-in", out(l.state) });
            const auto wav = work.getChildFile("note.wav").getFullPathName();
            record(tag + "first note: empty (no state)", { host, "render", vst3, "--out", wav, "--seconds", "0.05" });
            record(tag + "first note: folder of 200 WAVs",
                   { host, "render", vst3, "--out", wav, "--seconds", "0.05", "--notes", "0:60:100:0.05", "--state-in", out("wavs") });
        }
    }

    std::printf("\n%d rounds%s; median (min..max) of fresh processes\n", rounds, core >= 0 ? (", pinned to core " + juce::String(core)).toRawUTF8() : ", all cores");
    std::printf("%-44s %-24s %-24s %-24s %-26s %s\n", "case", "process wall s", "process CPU s", "peak MiB",
                "load or restore call ms", "what it loaded");
    for (const auto& [key, s] : stats)
    {
        const auto b = key.upToFirstOccurrenceOf("|", false, false);
        const auto label = (b == "fluidsynth" ? b : juce::File(builds[b.getIntValue()]).getFileName() + "/" + juce::String(b.getIntValue() == 0 && builds.size() > 1 ? "base" : "new"))
                           + ": " + key.fromFirstOccurrenceOf("|", false, false);
        std::printf("%-44s %-24s %-24s %-24s %-26s %s\n", label.toRawUTF8(), summary(s.seconds, 1.0, 3).toRawUTF8(),
                    summary(s.cpuSeconds, 1.0, 3).toRawUTF8(), summary(s.peakMb, 1.0, 1).toRawUTF8(),
                    summary(s.innerMs, 1.0, 0).toRawUTF8(), s.said.toRawUTF8());
    }
    if (temporary)
        work.deleteRecursively();
    return 0;
}
