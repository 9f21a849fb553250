#pragma once
// The bar across the top of the main view: wordmark, preset box between its arrows, save and
// export, undo and redo, A/B, the browser toggle (only with a library), voices, output meter,
// volume and the main menu. Two fixed layouts, chosen once by whether there is a library.
#include "processor/UiHost.h"
#include "ui/Widgets.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/Meters.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

namespace mvx::ui
{
// The current preset: name, category with its colour dot, the changed dot and a chevron.
class PresetBox : public Control
{
public:
    PresetBox(HelpTarget& help);

    std::function<void()> onClick;
    juce::String name, category, description;
    bool modified = false;

    // Stores and repaints only when one of the four differs.
    void setPreset(const juce::String& newName, const juce::String& newCategory, const juce::String& newDescription,
                   bool newModified);
    static juce::Colour categoryColour(const juce::String& category);

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
};

class HeaderBar : public juce::Component
{
public:
    HeaderBar(juce::AudioProcessorValueTreeState& state, UiHost& host, HelpTarget& help);
    ~HeaderBar() override;

    std::function<void()> onPresetMenu, onSave, onExport, onMenu, onBrowser;

    void setVoices(int active, int maximum);
    int getVoices() const noexcept { return voices; }
    int getMaxVoices() const noexcept { return maxVoices; }
    juce::Rectangle<int> getVoicesArea() const noexcept { return voicesArea; }
    bool hasBrowserButton() const noexcept { return hasLibrary; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    // "MORVESSA" ends this far before the "PRO" badge at every scale
    static constexpr float kWordmarkGap = 4.0f;
    // The wordmark's font, narrowed when needed so its letters take at most width.
    static juce::Font wordmarkFont(float width);

private:
    // every open gesture and compound edit of the editor ends before the processor acts
    void closeAllEdits();

    UiHost& host;
    juce::AudioProcessorValueTreeState& state;

public:
    PresetBox presetBox;
    PlainButton previousButton, nextButton, saveButton, exportButton, undoButton, redoButton, aButton, bButton,
        copyButton, menuButton, browserButton;
    OutputMeter outputMeter;
    Knob volumeKnob;

private:
    bool hasLibrary = false;
    int voices = -1;
    int maxVoices = -1;
    juce::Rectangle<int> voicesArea;

    JUCE_DECLARE_NON_COPYABLE(HeaderBar)
};
} // namespace mvx::ui
