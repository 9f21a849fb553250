#pragma once
// From a built-in sample ID to its generator, without the cache.
#include "factory/Out.h"
#include <juce_core/juce_core.h>

namespace mvx::factory
{
// Renders id now; an empty output when id names no built-in sample.
Out renderId(const juce::String& id);
} // namespace mvx::factory
