#pragma once
// The editor window: a frame of fixed units (1200 x 780, 1480 x 780 with the browser open) drawn
// at the scale the processor keeps. The main view shows the background and the preset box so far.
#include "processor/UiHost.h"
#include "ui/Look.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

namespace mvx
{
namespace ui
{
constexpr int kContentWidth = 1200;
constexpr int kBrowserWidth = 280;
constexpr int kFrameHeight = 780;

// The 1200 x 780 main view; refreshes from the processor every 33 ms.
class Content : public juce::Component, private juce::Timer
{
public:
    Content(juce::AudioProcessorValueTreeState& parameters, UiHost& host);
    ~Content() override;

    std::function<void()> onToggleBrowser;
    std::function<void()> onRefreshed;

    void paint(juce::Graphics& g) override;
    void refresh();

private:
    void timerCallback() override { refresh(); }

    juce::AudioProcessorValueTreeState& parameters;
    UiHost& host;
    juce::String presetName;
    juce::String presetCategory;
    bool presetDirty = false;

    JUCE_DECLARE_NON_COPYABLE(Content)
};

// The main view and, when the processor has a library, the browser's place to its left.
class Frame : public juce::Component, public juce::DragAndDropContainer
{
public:
    Frame(juce::AudioProcessorValueTreeState& parameters, UiHost& host);
    ~Frame() override;

    std::function<void()> onBrowserToggled;
    std::function<void()> onTick;

    bool hasBrowser() const noexcept { return browserExists; }
    bool isBrowserOpen() const noexcept { return browserOpen; }
    void setBrowserOpen(bool open);
    int frameWidth() const noexcept { return browserExists && browserOpen ? kContentWidth + kBrowserWidth : kContentWidth; }

    Content& getContent() noexcept { return content; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    UiHost& host;
    Content content;
    bool browserExists = false;
    juce::TooltipWindow tooltips { this, 900 };
    bool browserOpen = false;

    JUCE_DECLARE_NON_COPYABLE(Frame)
};
} // namespace ui

class Editor : public juce::AudioProcessorEditor
{
public:
    Editor(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, UiHost& host);
    ~Editor() override;

    // Clamps to 0.75..1.5 (not finite: 1.0) and sizes the window; once built also stores it in the processor.
    void setScale(float scale);
    float getScale() const noexcept { return scale; }
    ui::Frame& getFrame() noexcept { return frame; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Tells the processor the editor has gone, after everything else of the editor.
    struct Closer
    {
        UiHost& host;
        ~Closer() { host.editorClosing(); }
    };

    void pollScale();

    UiHost& host;
    Closer closer;
    ui::Look look;
    ui::Frame frame;
    float scale = 1.0f;
    bool constructed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};
} // namespace mvx
