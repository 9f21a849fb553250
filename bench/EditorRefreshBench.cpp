// One 33 ms refresh of the editor on the message thread with a 512-zone instrument, and the browser's
// share of it over a library folder of 100,000 files that republishes its list every tick (a scan in
// progress, the worst case), with and without a new instrument model every tick. Reports the mean
// per tick and the worst tick seen.
// Then the paint of the views that repaint while notes sound: the waveform of a sample cut into 512
// slices with playheads and sounding slices that move every frame, and the keyboard of a 512-zone
// instrument with sounding keys that change every frame: "frame" paints what the refresh marks dirty
// (the strips and keys that changed), "whole" the whole view, the most a frame can ask of it. The
// map of the same instrument repaints only for a new model or selection: its whole paint.
#include "processor/PluginProcessor.h"
#include "ui/BrowserPanel.h"
#include "ui/KeyboardView.h"
#include "ui/Look.h"
#include "ui/MapView.h"
#include "ui/PluginEditor.h"
#include "ui/WaveformView.h"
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

// One sample of 10 s cut into n slices, in slice mode.
mvx::ModelPtr slicedSample(int n)
{
    constexpr int frames = 480000;
    auto m = std::make_shared<mvx::InstrumentModel>();
    m->mode = (int32_t) mvx::PlayMode::slice;
    m->sliceBaseKey = 36;
    mvx::SampleSlot s;
    s.id = 1000;
    s.name = "break";
    auto b = std::make_shared<mvx::SampleBuffer>();
    b->sampleRate = 48000.0;
    b->numFrames = frames;
    b->numChannels = 1;
    b->left.resize(frames);
    for (int i = 0; i < frames; ++i)
        b->left[(size_t) i] = 0.5f * std::sin(0.01f * (float) i) * (float) ((i % 9600) < 4800);
    s.data = b;
    for (int i = 0; i < n; ++i)
        s.slices.push_back(i * (frames / n));
    m->samples.push_back(s);
    mvx::ZoneModel z;
    z.sample = s.id;
    z.zone.id = 1;
    z.zone.end = frames;
    m->zones.push_back(z);
    return m;
}

// 512 zones as a multisampled instrument has them: every key, four velocity layers.
mvx::ModelPtr layeredZones()
{
    auto m = std::make_shared<mvx::InstrumentModel>(*zones(512));
    for (int i = 0; i < 512; ++i)
    {
        auto& z = m->zones[(size_t) i].zone;
        z.loKey = z.hiKey = z.rootKey = i / 4;
        z.loVel = 1 + 32 * (i % 4);
        z.hiVel = std::min(32 * (i % 4 + 1), 127);
    }
    return m;
}

// Paints c into image, only inside dirty when it is given (as the window paints a frame).
double paintMs(juce::Component& c, juce::Image& image, const juce::RectangleList<int>* dirty = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    {
        juce::Graphics g(image);
        if (dirty != nullptr)
            g.reduceClipRegion(*dirty);
        c.paintEntireComponent(g, true);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// range(0) slices; four voices sound, their playheads and slices move on every frame
void waveformFrame(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    mvx::Processor processor;
    QuietHelp help;
    mvx::ui::WaveformView view(processor, help);
    view.setBounds(0, 0, 1162, 152);   // as on the sample page
    view.setModel(slicedSample((int) state.range(0)), 1);
    juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    paintMs(view, image);

    double frameTotal = 0.0, wholeTotal = 0.0, worst = 0.0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        std::vector<float> x, level;
        std::vector<int> sounding;
        for (int v = 0; v < 4; ++v)
        {
            x.push_back(1.0f + (float) ((frames * 7 + v * 290) % 1160));
            level.push_back(0.5f + 0.1f * (float) v);
            sounding.push_back((int) ((frames / 4 + v * 17) % 92));
        }
        std::sort(sounding.begin(), sounding.end());
        // what the refresh marks dirty: a strip around each old and new playhead, the columns of
        // the slices that start or stop sounding
        juce::RectangleList<int> dirty;
        for (const auto* list : { &view.playheadX, &x })
            for (float px : *list)
                dirty.add(juce::Rectangle<int>((int) px - 6, 0, 13, view.getHeight()));
        for (const auto* list : { &view.activeSlices, &sounding })
            for (int k : *list)
                if (std::find(view.activeSlices.begin(), view.activeSlices.end(), k) == view.activeSlices.end()
                    || std::find(sounding.begin(), sounding.end(), k) == sounding.end())
                {
                    const auto& starts = view.sliceStarts;
                    const float from = view.flagRect(mvx::ui::WaveformView::slice, k).getX();
                    const float to = (size_t) k + 1 < starts.size()
                                         ? view.flagRect(mvx::ui::WaveformView::slice, k + 1).getX()
                                         : (float) view.getWidth();
                    dirty.add(juce::Rectangle<int>((int) from - 2, 0, (int) (to - from) + 5, view.getHeight()));
                }
        view.setPlayheads(x, level);
        view.setActiveSlices(sounding);
        const double ms = paintMs(view, image, &dirty);
        frameTotal += ms;
        worst = std::max(worst, ms);
        wholeTotal += paintMs(view, image);
        ++frames;
    }
    const double n = (double) std::max<int64_t>(1, frames);
    state.counters["frame_ms"] = frameTotal / n;
    state.counters["worst_frame_ms"] = worst;
    state.counters["whole_ms"] = wholeTotal / n;
}

// 512 zones over 128 keys, one selected; six keys sound, changing on every frame
void keyboardAndMapFrame(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    mvx::Processor processor;
    QuietHelp help;
    const int n = 512;
    const auto model = layeredZones();
    mvx::ui::KeyboardView keyboard(processor, help);
    keyboard.setBounds(0, 0, 1176, 64);
    keyboard.setModel(model, (uint32_t) (n / 2 + 1));
    mvx::ui::MapView map(processor, help);
    map.setBounds(0, 0, 852, 222);
    map.setModel(model, (uint32_t) (n / 2 + 1));
    juce::Image keys(juce::Image::ARGB, keyboard.getWidth(), keyboard.getHeight(), true);
    juce::Image grid(juce::Image::ARGB, map.getWidth(), map.getHeight(), true);
    paintMs(keyboard, keys);
    paintMs(map, grid);

    double frameTotal = 0.0, wholeTotal = 0.0, mapTotal = 0.0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        mvx::ui::KeySet sounding;
        for (int v = 0; v < 6; ++v)
        {
            const int k = (int) (24 + (frames / 3 + v * 13) % 85);
            (k < 64 ? sounding.low : sounding.high) |= uint64_t { 1 } << (k & 63);
        }
        // what setSoundingKeys repaints: each key whose state changed, grown by a pixel
        juce::RectangleList<int> dirty;
        for (int k = 0; k < 128; ++k)
            if (sounding.has(k) != keyboard.soundingKeys.has(k) && !keyboard.keyRect(k).isEmpty())
                dirty.add(keyboard.keyRect(k).expanded(1.0f).getSmallestIntegerContainer());
        keyboard.setSoundingKeys(sounding);
        frameTotal += paintMs(keyboard, keys, &dirty);
        wholeTotal += paintMs(keyboard, keys);
        mapTotal += paintMs(map, grid);
        ++frames;
    }
    const double f = (double) std::max<int64_t>(1, frames);
    state.counters["keyboard_frame_ms"] = frameTotal / f;
    state.counters["keyboard_whole_ms"] = wholeTotal / f;
    state.counters["map_whole_ms"] = mapTotal / f;
}
} // namespace

BENCHMARK(refreshTick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(waveformFrame)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(keyboardAndMapFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
