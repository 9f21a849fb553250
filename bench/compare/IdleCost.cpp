// What an instance costs while nothing sounds: every factory preset, one 0.5 s note, then silence,
// through the built VST3 in fresh processes, this build interleaved with another in every round.
//
// Run: taskset -c 6 build/bench/mvx_idle_cost BUILD [--base BUILD] [--rounds N] [--only TEXT]
//        [--warm S] [--measure S]
//   BUILD is a build folder holding tools/mvx-preset-state and the VST3; --base a second one (the
//   commit before a change). Each process loads the VST3 through JUCE's hosting at 48000 Hz, restores
//   the preset's state, plays the note, runs --warm seconds of silence (40 by default, past every
//   preset's tails), then times --measure seconds (20) of silent blocks on its audio thread: the
//   thread's CPU time per block, and that as a share of one core in real time. Blocks of 64 and 512
//   frames. --only TEXT keeps the presets whose name holds TEXT.
// Each figure is the median over the rounds, with the range.
#include "Spawn.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace
{
constexpr double kRate = 48000.0;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// The child: prints the CPU time of one silent block in microseconds.
int child(const juce::String& bundle, const juce::String& stateFile, int block, double warm, double measure)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* f : formats.getFormats())
        if (f->getName() == "VST3")
            f->findAllTypesForFile(types, bundle);
    if (types.isEmpty())
    {
        std::fprintf(stderr, "no VST3 plug-in in %s\n", bundle.toRawUTF8());
        return 1;
    }
    juce::String error;
    auto plugin = formats.createPluginInstance(*types[0], kRate, block, error);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    plugin->enableAllBuses();
    juce::MemoryBlock state;
    if (!juce::File(stateFile).loadFileAsData(state))
        return 1;
    // JUCE's VST3 host hands the component its state as base64 text under "IComponent"
    juce::XmlElement wrapper("VST3PluginState");
    wrapper.createNewChildElement("IComponent")->addTextElement(state.toBase64Encoding());
    juce::MemoryBlock hosted;
    juce::AudioProcessor::copyXmlToBinary(wrapper, hosted);
    plugin->setStateInformation(hosted.getData(), (int) hosted.getSize());
    plugin->setRateAndBufferSizeDetails(kRate, block);
    plugin->prepareToPlay(kRate, block);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int noteBlocks = (int) (0.5 * kRate / block);
    const int warmBlocks = (int) (warm * kRate / block), measureBlocks = (int) (measure * kRate / block);
    float peak = 0.0f;
    for (int b = 0; b < warmBlocks; ++b)
    {
        midi.clear();
        if (b == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        if (b == noteBlocks)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        plugin->processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, block));
    }
    if (peak <= 0.0f)   // a kit or a loop may have nothing on middle C; the silence after it counts all the same
        std::fprintf(stderr, "%s: the note was silent\n", stateFile.toRawUTF8());
    midi.clear();
    const double start = threadCpuSeconds();
    for (int b = 0; b < measureBlocks; ++b)
        plugin->processBlock(buffer, midi);
    const double spent = threadCpuSeconds() - start;
    std::printf("%.6f\n", 1.0e6 * spent / measureBlocks);
    plugin->releaseResources();
    return 0;
}

juce::String capture(const juce::StringArray& argv)
{
    const auto out = juce::File::createTempFile("mvx-idle.out");
    const auto text = mvx::bench::spawnAndWait(argv, out) == 0 ? out.loadFileAsString() : juce::String();
    out.deleteFile();
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc == 7 && juce::String(argv[1]) == "--child")
        return child(argv[2], argv[3], juce::String(argv[4]).getIntValue(), juce::String(argv[5]).getDoubleValue(),
                     juce::String(argv[6]).getDoubleValue());

    juce::StringArray builds;
    juce::String only;
    int rounds = 3;
    double warm = 40.0, measure = 20.0;
    const char* usage = "usage: %s BUILD [--base BUILD] [--rounds N] [--only TEXT] [--warm S] [--measure S]\n";
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a = argv[i];
        auto next = [&] { return juce::String(i + 1 < argc ? argv[++i] : ""); };
        if (a == "--base")
            builds.insert(0, juce::File::getCurrentWorkingDirectory().getChildFile(next()).getFullPathName());
        else if (a == "--rounds")
            rounds = std::max(1, next().getIntValue());
        else if (a == "--only")
            only = next();
        else if (a == "--warm")
            warm = next().getDoubleValue();
        else if (a == "--measure")
            measure = std::max(1.0, next().getDoubleValue());
        else if (!a.startsWith("--"))
            builds.add(juce::File::getCurrentWorkingDirectory().getChildFile(a).getFullPathName());
        else
        {
            std::fprintf(stderr, usage, argv[0]);
            return 2;
        }
    }
    if (builds.isEmpty())
    {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const juce::String tool = builds[builds.size() - 1] + "/tools/mvx-preset-state";

    // The presets' states, written once by the newest build's tool; both builds restore the same.
    const auto work = juce::File::createTempFile("mvx-idle");
    work.createDirectory();
    juce::StringArray names;
    names.addLines(capture({ tool, "--list" }));
    names.removeEmptyStrings();
    std::vector<std::pair<juce::String, juce::String>> presets;   // name, state file
    for (const auto& line : names)
    {
        const auto name = line.fromFirstOccurrenceOf("\t", false, false).upToFirstOccurrenceOf("\t", false, false).trim();
        const auto shown = name.isNotEmpty() ? name : line.trim();
        if (only.isNotEmpty() && !shown.containsIgnoreCase(only))
            continue;
        const auto file = work.getChildFile(juce::String((int) presets.size()) + ".state").getFullPathName();
        capture({ tool, shown, file });
        if (juce::File(file).existsAsFile())
            presets.emplace_back(shown, file);
    }
    if (presets.empty())
    {
        std::fprintf(stderr, "no preset states from %s\n", tool.toRawUTF8());
        return 1;
    }

    // results[preset][block][build]: microseconds per block, one per round
    std::map<juce::String, std::map<int, std::map<int, std::vector<double>>>> results;
    for (int round = 0; round < rounds; ++round)
        for (const auto& [name, file] : presets)
            for (int block : { 64, 512 })
                for (int k = 0; k < builds.size(); ++k)
                {
                    const int b = (k + round) % builds.size();   // the order alternates between rounds
                    const auto bundle = builds[b] + "/MorvessaPro_artefacts/Release/VST3/Morvessa Pro.vst3";
                    const auto out = capture({ self, "--child", bundle, file, juce::String(block), juce::String(warm),
                                               juce::String(measure) });
                    if (out.trim().isNotEmpty())
                        results[name][block][b].push_back(out.getDoubleValue());
                }

    std::printf("idle cost after %.0f s of silence, median of %d rounds (range), 48000 Hz; %% of one core in real time\n",
                warm, rounds);
    for (int b = 0; b < builds.size(); ++b)
        std::printf("  build %d: %s\n", b + 1, builds[b].toRawUTF8());
    std::printf("%-26s %6s", "preset", "block");
    for (int b = 0; b < builds.size(); ++b)
        std::printf("   build %d us/block (range)      %%core", b + 1);
    std::printf("\n");
    std::map<int, std::map<int, double>> worst;
    for (const auto& [name, file] : presets)
        for (int block : { 64, 512 })
        {
            std::printf("%-26s %6d", name.substring(0, 26).toRawUTF8(), block);
            for (int b = 0; b < builds.size(); ++b)
            {
                auto v = results[name][block][b];
                const double m = median(v);
                const double lo = v.empty() ? -1 : *std::min_element(v.begin(), v.end());
                const double hi = v.empty() ? -1 : *std::max_element(v.begin(), v.end());
                const double core = 100.0 * m * 1.0e-6 / (block / kRate);
                worst[block][b] = std::max(worst[block][b], core);
                std::printf("   %9.2f (%8.2f .. %8.2f) %7.3f", m, lo, hi, core);
            }
            std::printf("\n");
        }
    for (int block : { 64, 512 })
        for (int b = 0; b < builds.size(); ++b)
            std::printf("largest at %d frames, build %d: %.3f %% of a core\n", block, b + 1, worst[block][b]);
    work.deleteRecursively();
    return 0;
}
