#pragma once
// Tells an SF2 reference ("/path/file.sf2#3" or "/path/file.sf2#3:17") from a plain path by its text.
#include <juce_core/juce_core.h>

namespace mvx::library
{
// Touches no file: a reference to a SoundFont that does not exist is still a reference. Any thread.
bool isSf2Reference(const juce::String& text);
} // namespace mvx::library
