#pragma once
// A labelled numeric field that is not bound to a parameter: the owner shows its state with setValue and
// hears about the user's changes through callbacks. Dragged (vertically, or along x when horizontal),
// reset by a double click, typed into after a right click.
#include "ui/Widgets/Control.h"
#include <functional>
#include <memory>

namespace mvx::ui
{
class ValueField : public Control
{
public:
    struct Spec
    {
        double minimum = 0.0;
        double maximum = 1.0;
        double defaultValue = 0.0;
        double dragPerPixel = 0.01;   // a tenth of it with Shift
        double step = 0.0;            // above 0: values snap to minimum + k * step
        std::function<juce::String(double)> format;           // empty: two decimals
        std::function<double(const juce::String&)> parse;     // empty: the text's leading number
    };

    // The title is the label's first character followed by the rest in lower case.
    ValueField(HelpTarget& help, const juce::String& label, const juce::String& tooltip, Spec spec, juce::Colour accent);
    ~ValueField() override;

    // The owner's state: stored as given, never reported through onChange.
    void setValue(double v);
    void setBlank(bool on);
    // Clamped to the range, then onto the step grid (halves away from zero), then clamped again.
    double snap(double v) const;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    void openEditor();
    void commitEditor();
    void cancelEditor();

    std::function<void()> onDragStart;   // the first move along the axis after a press
    std::function<void()> onDragEnd;     // mouse up after a drag, or destruction during one
    std::function<void(double)> onChange;
    juce::String label;
    Spec spec;
    double value = 0.0;
    double dragValue = 0.0;   // unsnapped, so a slow drag on a stepped field still reaches the next step
    float lastDragPos = 0.0f;
    bool dragging = false;
    bool horizontal = false;
    bool blank = false;
    std::unique_ptr<juce::TextEditor> valueEditor;

private:
    juce::String text(double v) const;
    void change(double v);
};
} // namespace mvx::ui
