#pragma once
// The generators of the sample service itself: the test waveforms, the sub tone, the riser,
// the air texture and the first-generation saw, square, organ, strings and choir tables.
#include "factory/Out.h"
#include <juce_core/juce_core.h>

namespace mvx::factory
{
Out testWave(const juce::String& shape);             // "sine", "saw", "square", "triangle"
Out subTone();                                       // "sub"
Out periodicWave(const juce::String& name, int root);  // "saw", "square"
Out drawbarOrgan(int root);                          // "organ"
Out ensemble(const juce::String& name, int root);    // "strings", "choir"
Out airTexture();                                    // "air"
Out riser();                                         // "riser"
} // namespace mvx::factory
