// One 33 ms refresh of the editor on the message thread with a 512-zone instrument, and the browser's
// share of it over a library folder of 100,000 files that republishes its list every tick (a scan in
// progress, the worst case), with and without a new instrument model every tick. Reports the mean
// per tick and the worst tick seen.
#include "processor/PluginProcessor.h"
#include "ui/BrowserPanel.h"
#include "ui/PluginEditor.h"
#include <benchmark/benchmark.h>
#include <chrono>

namespace
{
struct QuietHelp : mvx::ui::HelpTarget
{
    void showHelp(const juce::String&) override {}
};

// A library that only shows one big folder; every list read is the same published list.
class BigFolder : public mvx::LibraryHost
{
public:
    explicit BigFolder(int files)
    {
        auto l = std::make_shared<List>();
        l->folder = "/lib/Big";
        for (int i = 0; i < files; ++i)
        {
            Entry e;
            e.name = "sample " + juce::String(i);
            e.path = "/lib/Big/" + e.name + ".wav";
            e.measured = true;
            e.kind = i % 4;
            e.lengthSeconds = 0.5f + (float) (i % 7);
            l->entries.push_back(std::move(e));
        }
        list = l;
    }
    int getNumLocations() const override { return 1; }
    Location getLocation(int) const override { return { "Big", juce::File("/lib/Big"), false }; }
    void addLocation(const juce::File&) override {}
    void removeLocation(int) override {}
    std::shared_ptr<const List> getList() override { return list; }
    int getListVersion() const override { return version; }
    void openFolder(const juce::File&) override {}
    void showSource(Source) override {}
    void setSearch(const juce::String&) override {}
    void setFilter(Filter) override {}
    void setSort(Sort) override {}
    void setFavourite(const juce::String&, bool) override {}
    void preview(const juce::String&, float) override {}
    void stopPreview() override {}
    PreviewState getPreviewState() const override { return {}; }
    float getPreviewGainDb() const override { return -6.0f; }
    void setPreviewGainDb(float) override {}
    bool getAutoPreview() const override { return false; }
    void setAutoPreview(bool) override {}
    bool getPreviewSync() const override { return false; }
    void setPreviewSync(bool) override {}
    void swapSample(unsigned, const juce::String&) override {}
    void stepSample(unsigned, int) override {}
    bool canStepSample(unsigned) const override { return false; }
    bool getBrowserOpen() const override { return true; }
    void setBrowserOpen(bool) override {}
    bool getHotSwap() const override { return false; }
    void setHotSwap(bool) override {}

    std::shared_ptr<const List> list;
    int version = 1;
};

mvx::ModelPtr zones(int n)
{
    auto m = std::make_shared<mvx::InstrumentModel>();
    for (int i = 0; i < n; ++i)
    {
        mvx::SampleSlot s;
        s.id = (uint32_t) (1000 + i);
        s.name = "s" + juce::String(i);
        auto b = std::make_shared<mvx::SampleBuffer>();
        b->numFrames = 4800;
        b->numChannels = 1;
        b->left.assign(4800, 0.0f);
        s.data = b;
        m->samples.push_back(s);
        mvx::ZoneModel z;
        z.sample = s.id;
        z.zone.id = (uint32_t) (i + 1);
        z.zone.loKey = i % 128;
        z.zone.hiKey = i % 128;
        z.zone.end = 4800;
        m->zones.push_back(z);
    }
    return m;
}

// range(0): 1 republishes the instrument before every tick (an edit in every frame), 0 leaves it alone
void refreshTick(benchmark::State& state)
{
    const bool editEveryTick = state.range(0) != 0;
    juce::ScopedJuceInitialiser_GUI gui;
    mvx::Processor processor;
    const mvx::ModelPtr models[] = { zones(512), zones(512) };
    processor.publishModel(models[0]);
    mvx::Editor editor(processor, processor.getParameterTree(), processor);
    auto& content = editor.getFrame().getContent();
    QuietHelp help;
    BigFolder library(100000);
    mvx::ui::BrowserPanel browser(processor, library, help);
    browser.setOpen(true);
    content.refreshNow();

    double worst = 0.0, total = 0.0;
    int64_t ticks = 0;
    for (auto _ : state)
    {
        if (editEveryTick)
            processor.publishModel(models[(ticks + 1) % 2]);
        const auto start = std::chrono::steady_clock::now();
        ++library.version;
        content.refreshNow();
        browser.tick();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        total += ms;
        ++ticks;
    }
    state.counters["mean_ms"] = total / (double) std::max<int64_t>(1, ticks);
    state.counters["worst_ms"] = worst;
}
} // namespace

BENCHMARK(refreshTick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);
