#pragma once
// Turns the parameter changes of one mouse gesture or one button press into one undo step: the first
// real change opens a compound edit, each parameter's change gesture begins at its own first change,
// and finish ends them all.
#include "processor/UiHost.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace mvx::ui
{
class MultiEdit
{
public:
    MultiEdit(juce::AudioProcessorValueTreeState& state, UiHost& host);
    ~MultiEdit();

    // Sets one parameter to a real value inside the edit; unknown ids and changes below 1e-7 of the
    // normalised range do nothing, so an edit that moves nothing leaves no undo step.
    void set(const char* paramID, float value);
    // Ends the gestures and the compound edit; also what the open-edit registry calls before undo.
    void finish();

    juce::AudioProcessorValueTreeState& state;
    UiHost& host;
    std::vector<juce::AudioProcessorParameter*> params;   // gestures begun, in the order of first change
    bool open = false;

    JUCE_DECLARE_NON_COPYABLE(MultiEdit)
};
} // namespace mvx::ui
