#include "ui/PluginEditor.h"
#include "library/Library.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
namespace ui
{
namespace
{
constexpr float kMinScale = 0.75f;
constexpr float kMaxScale = 1.5f;

juce::Font captionFont(float height, bool bold)
{
    return juce::Font("Avenir Next", height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace

// ---- Content ---------------------------------------------------------------------------------

Content::Content(juce::AudioProcessorValueTreeState& p, UiHost& h) : parameters(p), host(h)
{
    setSize(kContentWidth, kFrameHeight);
    setOpaque(true);
    presetName = host.getCurrentPresetName();
    presetCategory = host.getCurrentPresetCategory();
    presetDirty = host.isPresetDirty();
    startTimer(33);
}

Content::~Content()
{
    stopTimer();
}

void Content::refresh()
{
    const auto name = host.getCurrentPresetName();
    const auto category = host.getCurrentPresetCategory();
    const bool dirty = host.isPresetDirty();
    if (name != presetName || category != presetCategory || dirty != presetDirty)
    {
        presetName = name;
        presetCategory = category;
        presetDirty = dirty;
        repaint();
    }
    if (onRefreshed)
        onRefreshed();
}

void Content::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(col::background2, 0.0f, 0.0f, col::background, 0.0f, (float) kFrameHeight, false));
    g.fillAll();

    // the preset box of the header bar
    const juce::Rectangle<float> box(420.0f, 12.0f, 360.0f, 40.0f);
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(col::borderLight);
    g.drawRoundedRectangle(box.reduced(0.5f), 6.0f, 1.0f);

    g.setColour(col::label);
    g.setFont(captionFont(9.5f, true));
    g.drawText(presetCategory.toUpperCase(), box.withTrimmedTop(3.0f).withHeight(13.0f), juce::Justification::centred, false);
    g.setColour(col::text);
    g.setFont(captionFont(15.0f, true));
    g.drawText(presetName + (presetDirty ? " *" : ""), box.withTrimmedTop(15.0f).withHeight(22.0f),
               juce::Justification::centred, false);
}

// ---- Frame -----------------------------------------------------------------------------------

Frame::Frame(juce::AudioProcessorValueTreeState& parameters, UiHost& h) : host(h), content(parameters, h)
{
    setOpaque(true);
    content.setVisible(true);
    addAndMakeVisible(content);

    if (auto* library = host.getLibrary())
    {
        browserExists = true;   // the browser panel takes this place once it exists
        content.onToggleBrowser = [this] { setBrowserOpen(!browserOpen); };
        if (library->getBrowserOpen())
            setBrowserOpen(true);
    }

    content.onRefreshed = [this] {
        if (onTick)
            onTick();
        if (auto* library = host.getLibrary())
            if (browserExists && library->getBrowserOpen() != browserOpen)
                setBrowserOpen(library->getBrowserOpen());
    };

    setSize(frameWidth(), kFrameHeight);
}

Frame::~Frame()
{
    content.onRefreshed = nullptr;
    content.onToggleBrowser = nullptr;
}

void Frame::setBrowserOpen(bool open)
{
    if (!browserExists || browserOpen == open)
        return;
    browserOpen = open;
    if (auto* library = host.getLibrary())
        library->setBrowserOpen(open);
    resized();
    repaint();
    if (onBrowserToggled)
        onBrowserToggled();
}

void Frame::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(col::background2, 0.0f, 0.0f, col::background, 0.0f, (float) kFrameHeight, false));
    g.fillAll();
    if (browserExists && browserOpen)
    {
        g.setColour(col::panel);
        g.fillRect(0, 0, kBrowserWidth, kFrameHeight);
        g.setColour(col::border);
        g.drawVerticalLine(kBrowserWidth - 1, 0.0f, (float) kFrameHeight);
    }
}

void Frame::resized()
{
    content.setBounds(browserExists && browserOpen ? kBrowserWidth : 0, 0, kContentWidth, kFrameHeight);
}
} // namespace ui

// ---- Editor ----------------------------------------------------------------------------------

Editor::Editor(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, UiHost& h)
    : juce::AudioProcessorEditor(processor), host(h), closer { h }, frame(parameters, h)
{
    setLookAndFeel(&look);
    addAndMakeVisible(frame);
    setResizable(true, true);
    frame.onBrowserToggled = [this] { setScale(scale); };
    frame.onTick = [this] { pollScale(); };
    setScale(host.getUiScale());
    constructed = true;
}

Editor::~Editor()
{
    frame.onTick = nullptr;
    frame.onBrowserToggled = nullptr;
    setLookAndFeel(nullptr);
}

void Editor::setScale(float s)
{
    if (!std::isfinite(s))
        s = 1.0f;
    scale = std::clamp(s, ui::kMinScale, ui::kMaxScale);
    const int w = frame.frameWidth();
    if (auto* c = getConstrainer())
    {
        c->setFixedAspectRatio((double) w / ui::kFrameHeight);
        c->setSizeLimits((int) std::lround(0.75 * w), 585, (int) std::lround(1.5 * w), 1170);
    }
    setSize((int) std::lround(w * scale), (int) std::lround(ui::kFrameHeight * scale));
    if (constructed)
        host.setUiScale(scale);
}

void Editor::pollScale()
{
    float s = host.getUiScale();
    s = std::isfinite(s) ? std::clamp(s, ui::kMinScale, ui::kMaxScale) : 1.0f;
    if (std::abs(s - scale) > 0.0001f)
        setScale(s);
}

void Editor::paint(juce::Graphics& g)
{
    g.fillAll(ui::col::background);
}

void Editor::resized()
{
    const float w = (float) frame.frameWidth();
    const float width = (float) getWidth(), height = (float) getHeight();
    const float f = std::max(0.01f, std::min(width / w, height / (float) ui::kFrameHeight));
    frame.setBounds(0, 0, (int) w, ui::kFrameHeight);
    frame.setTransform(juce::AffineTransform::scale(f).translated(std::max(0.0f, (width - w * f) / 2.0f),
                                                                   std::max(0.0f, (height - ui::kFrameHeight * f) / 2.0f)));
    if (constructed)
    {
        scale = std::clamp(f, ui::kMinScale, ui::kMaxScale);
        host.setUiScale(scale);
    }
}
} // namespace mvx
