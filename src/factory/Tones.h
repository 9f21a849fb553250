#pragma once
// Second-generation sustained tones on the periodic renderer: they loop seamlessly.
#include "factory/Out.h"
#include <juce_core/juce_core.h>

namespace mvx::factory
{
Out wave3(const juce::String& name, int root);      // "saw2", "saw2b", "square2"; mono
Out ensemble2(const juce::String& name, int root);  // "strings2", "choir2"; stereo at 32 kHz
Out sub2(int root);                                 // "sub2"; mono

namespace detail
{
// The choir's breath shape at bins kLo .. kHi - 1 of an n-bin spectrum at rate r for the
// fundamental f0, four bins a step when wide and the processor has AVX2: the same values.
void choirBreathValues(double f0, int n, double r, int kLo, int kHi, double* values, bool wide);
} // namespace detail
} // namespace mvx::factory
