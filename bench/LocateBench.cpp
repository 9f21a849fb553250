// Locating missing samples in a generated tree of 200,000 files (200 folders of 1,000, two levels
// deep): the walk, scoring and reading of 8 found samples, through the processor's own job.
#include "processor/PluginProcessor.h"
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace
{
// Builds a tree of empty decoys and eight short WAV files once, then times how a processor
// recovers a model whose sample paths are stale. Each iteration publishes the same model again,
// starts the search from the tree's root and polls until the processor is no longer busy. The tree
// is made before the timed loop and deleted after it, so neither counts.
constexpr int kFolders = 200, kFilesPerFolder = 1000, kMissing = 8;

juce::File makeTree()
{
    const juce::File root = [] {
        auto r = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("mvx-locate-bench");
        r.deleteRecursively();
        for (int f = 0; f < kFolders; ++f)
        {
            // Integer division puts twenty folders in each group, group0 to group9. Folders 190 to
            // 197, which hold the wanted files, therefore fall in group9, the name written out
            // below.
            const auto folder = r.getChildFile("group" + juce::String(f / 20)).getChildFile("f" + juce::String(f));
            folder.createDirectory();
            for (int i = 0; i < kFilesPerFolder; ++i)
                ::close(::open(folder.getChildFile("n" + juce::String(i) + ".wav").getFullPathName().toRawUTF8(),
                               O_CREAT | O_WRONLY, 0644));
        }
        // the wanted files, one short WAV each, in the last folders
        juce::AudioBuffer<float> audio(1, 4800);
        audio.clear();
        for (int k = 0; k < kMissing; ++k)
        {
            const auto file = r.getChildFile("group9/f" + juce::String(190 + k)).getChildFile("hit" + juce::String(k) + ".wav");
            juce::WavAudioFormat wav;
            // The writer owns the stream, and its destructor at the end of each pass completes the
            // WAV header and closes the file.
            std::unique_ptr<juce::AudioFormatWriter> w(wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 16, {}, 0));
            w->writeFromAudioSampleBuffer(audio, 0, 4800);
        }
        return r;
    }();
    return root;
}

void locateTree(benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv("MVX_LOG_FILE", "off", 1);
    const auto root = makeTree();
    mvx::Processor p;
    auto missing = std::make_shared<mvx::InstrumentModel>();
    for (int k = 0; k < kMissing; ++k)
    {
        mvx::SampleSlot s;
        s.id = (uint32_t) k + 1;
        s.name = "hit" + juce::String(k);
        // Only the file name agrees with the tree; the folder does not.
        s.path = "/old/kit/hit" + juce::String(k) + ".wav";
        missing->samples.push_back(s);
        mvx::ZoneModel z;
        z.zone.id = (uint32_t) k + 1;
        z.sample = s.id;
        missing->zones.push_back(z);
    }
    mvx::model::sanitise(*missing);
    int located = 0;
    for (auto _ : state)
    {
        p.publishModel(missing);
        p.locateMissing(root);
        // The wait goes in steps of at least 200 microseconds, which bounds how finely the end is
        // seen. takeFinished runs on this thread between checks.
        while (p.getLoadState().busy)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            p.takeFinished();
        }
        located = kMissing - p.getNumMissingSamples();
    }
    state.counters["files"] = (double) kFolders * kFilesPerFolder;
    state.counters["located"] = (double) located;
    root.deleteRecursively();
}
} // namespace

// With a fixed count the library needs no trial runs to choose one, each of which would build the
// whole tree again.
BENCHMARK(locateTree)->Unit(benchmark::kMillisecond)->Iterations(5);
