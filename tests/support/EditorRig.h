#pragma once
// An editor wired to recording fakes: the real processor lends only its parameter tree (and
// stands as the editor's juce::AudioProcessor); every UiHost and LibraryHost call goes to the
// fakes. The editor is made on demand so a test can set the fakes up first.
#include "processor/PluginProcessor.h"
#include "support/FakeLibraryHost.h"
#include "support/FakeUiHost.h"
#include "support/ScopedEnv.h"
#include "ui/PluginEditor.h"
#include <memory>

namespace mvx::test
{
// A zone over keys lo..hi playing sample `sample`.
inline ZoneModel zoneOf(uint32_t id, uint32_t sample, int lo = 0, int hi = 127)
{
    ZoneModel z;
    z.sample = sample;
    z.zone.id = id;
    z.zone.loKey = lo;
    z.zone.hiKey = hi;
    return z;
}

// A sample slot with silent audio of the given shape (no audio when frames is 0).
inline SampleSlot slotOf(uint32_t id, const juce::String& name, int frames = 0, double rate = 48000.0, int channels = 1)
{
    SampleSlot s;
    s.id = id;
    s.name = name;
    s.path = "/samples/" + name + ".wav";
    if (frames > 0)
    {
        auto b = std::make_shared<SampleBuffer>();
        b->sampleRate = rate;
        b->numFrames = frames;
        b->numChannels = channels;
        b->left.assign((size_t) frames, 0.0f);
        if (channels == 2)
            b->right.assign((size_t) frames, 0.0f);
        s.data = b;
    }
    return s;
}

// A model of n zones (ids 1..n) over one sample each, spread over the keys.
inline ModelPtr modelOfZones(int n, int frames = 48000)
{
    auto m = std::make_shared<InstrumentModel>();
    for (int i = 0; i < n; ++i)
    {
        m->samples.push_back(slotOf((uint32_t) (100 + i), "s" + juce::String(i + 1), frames));
        m->zones.push_back(zoneOf((uint32_t) (i + 1), (uint32_t) (100 + i), i * 10, i * 10 + 9));
    }
    return m;
}

// Stands in for the system's choosers: keeps each request and its answer callback.
struct RecordingChoosers : ui::FileChoosers
{
    struct Asked
    {
        ui::ChooserRequest request;
        std::function<void(const juce::StringArray&)> done;
    };
    std::vector<Asked>& asked;
    explicit RecordingChoosers(std::vector<Asked>& into) : asked(into) {}
    void open(const ui::ChooserRequest& request, std::function<void(const juce::StringArray&)> done) override
    {
        asked.push_back({ request, std::move(done) });
    }
};

// A popup menu the main view asked to show, with its answer callback.
struct ShownMenu
{
    juce::PopupMenu menu;
    std::function<void(int)> done;
};

struct EditorRig
{
    explicit EditorRig(bool withLibrary = true)
    {
        if (withLibrary)
            host.library = &library;
    }
    ~EditorRig() { editor.reset(); }

    Editor& open()
    {
        editor = std::make_unique<Editor>(processor, processor.getParameterTree(), host);
        auto& c = content();
        c.setFileChoosers(std::make_unique<RecordingChoosers>(choosers));
        c.presentMenu = [this](juce::PopupMenu m, juce::PopupMenu::Options, std::function<void(int)> done) {
            menus.push_back({ std::move(m), std::move(done) });
        };
        c.reveal = [this](const juce::File& folder) {
            revealed.add(folder.getFullPathName());
            return true;
        };
        return *editor;
    }
    ui::Frame& frame() { return editor->getFrame(); }
    ui::Content& content() { return editor->getFrame().getContent(); }

    IsolatedFolders isolated { "mvx-editor" };
    Processor processor;
    FakeLibraryHost library;
    FakeUiHost host;
    std::unique_ptr<Editor> editor;
    std::vector<RecordingChoosers::Asked> choosers;
    std::vector<ShownMenu> menus;
    juce::StringArray revealed;
};
} // namespace mvx::test
