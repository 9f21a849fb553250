#pragma once
// Second-generation sustained tones on the periodic renderer: they loop seamlessly.
#include "factory/Out.h"
#include <juce_core/juce_core.h>

namespace mvx::factory
{
Out wave3(const juce::String& name, int root);      // "saw2", "saw2b", "square2"; mono
Out ensemble2(const juce::String& name, int root);  // "strings2", "choir2"; stereo at 32 kHz
Out sub2(int root);                                 // "sub2"; mono
} // namespace mvx::factory
