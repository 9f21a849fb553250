// The waveform view's peak paths for a 10-minute stereo sample at the editor's full width, from
// the stored overview (the normal case) and from the raw samples (no overview yet).
#include "BenchMaterial.h"
#include "import/Analysis.h"
#include "processor/PluginProcessor.h"
#include "ui/WaveformView.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
mvx::ModelPtr tenMinutes(bool withOverview)
{
    const int frames = 48000 * 600;
    auto b = mvx::bench::silentStereo(frames);
    for (int i = 0; i < frames; ++i)
    {
        b->left[(size_t) i] = 0.5f * std::sin(0.01f * (float) (i % 100000));
        b->right[(size_t) i] = -b->left[(size_t) i];
    }
    mvx::SampleSlot slot;
    slot.id = 1;
    slot.name = "long";
    slot.data = b;
    if (withOverview)
        slot.overview = mvx::analysis::buildOverview(*b);
    auto m = std::make_shared<mvx::InstrumentModel>();
    m->samples.push_back(slot);
    mvx::ZoneModel z;
    z.sample = 1;
    z.zone.id = 1;
    z.zone.end = frames;
    m->zones.push_back(z);
    return m;
}

struct QuietHelp : mvx::ui::HelpTarget
{
    void showHelp(const juce::String&) override {}
};

void rebuildTenMinutes(benchmark::State& state, bool withOverview)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto model = tenMinutes(withOverview);
    QuietHelp help;
    mvx::Processor host;   // the view only reads while it rebuilds
    mvx::ui::WaveformView view(host, help);
    view.setBounds(0, 0, 1160, 152);
    view.setModel(model, 1);
    for (auto _ : state)
    {
        view.rebuild();
        benchmark::DoNotOptimize(view.fillPaths.data());
    }
}
} // namespace

BENCHMARK_CAPTURE(rebuildTenMinutes, overview, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rebuildTenMinutes, rawSamples, false)->Unit(benchmark::kMillisecond);
