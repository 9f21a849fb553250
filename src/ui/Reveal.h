#pragma once
// Shows a folder in the desktop's file manager. The path goes to the opener (xdg-open) as one
// argument of an argument vector, never through a shell, so no folder name can run code.
#include <juce_core/juce_core.h>

namespace mvx::ui
{
// False when the opener could not be started.
bool revealFolder(const juce::File& folder);

// What the status strip says when the file manager could not be started to show `shown`.
inline juce::String revealFailedText(const juce::File& shown)
{
    return "Could not open the file manager for " + shown.getFullPathName();
}
} // namespace mvx::ui
