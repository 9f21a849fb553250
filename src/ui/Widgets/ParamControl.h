#pragma once
// The base of every widget bound to one plug-in parameter: the binding, the change gestures (one per
// drag or wheel turn, so the host and the undo history see one step), the wheel, the right-click menu
// and the typed value editor.
#include "processor/model/Parameters.h"
#include "ui/Widgets/Control.h"
#include <memory>

namespace mvx::ui
{
class ParamControl : public Control, public juce::Timer
{
public:
    // paramID must be one of the parameter table's ids.
    ParamControl(juce::AudioProcessorValueTreeState& state, HelpTarget& help, const juce::String& paramID, juce::Colour accent);
    ~ParamControl() override;

    // The one way a subclass changes the parameter while the mouse moves; opens the gesture on the
    // first move that changes the value.
    void dragToNormalised(float normalised);
    void showContextMenu();
    // The context menu's items, and what picking one does (result 0: dismissed).
    juce::PopupMenu contextMenu();
    void contextMenuResult(int result);

    // After a new value was reported: repaints.
    virtual void valueChanged();

    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    // Ends the wheel's gesture 400 ms after the last notch.
    void timerCallback() override;

    void openValueEditor();
    void closeValueEditor(bool commit);

    juce::RangedAudioParameter* param = nullptr;
    const ParamInfo* info = nullptr;
    juce::String paramID;
    float value = 0.0f;          // real, not normalised: as last reported
    float gestureValue = 0.0f;   // normalised: what the current drag or wheel turn works on
    bool gestureOpen = false;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    std::unique_ptr<juce::TextEditor> valueEditor;

protected:
    float normalised(float real) const;
    float normalisedValue() const { return normalised(value); }
    float defaultValue() const;
    // Unregisters and ends an open gesture: what mouse up, a double click, the wheel timer and the
    // registry's closer all do.
    void endGesture();
    // A reset or typed value: part of an open gesture, else one complete gesture when it changes anything.
    void setOutsideDrag(float real);

private:
    void sendNormalised(float n);
};
} // namespace mvx::ui
