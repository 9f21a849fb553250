#pragma once
#include <juce_core/juce_core.h>

namespace mvx::library
{
// True for "<absolute path>.sf2#<preset>" or "...#<preset>:<sample>" (1 to 6 digits each), by the
// text alone: whether the file exists is not looked at.
bool isSf2Reference(const juce::String& text);
} // namespace mvx::library
