#pragma once
// The built-in sound factory's public face: "factory:" sample paths name built-in samples that
// are rendered in code on demand and shared through one process-wide cache.
// Never call any of this on the audio thread: a cache miss renders for up to a few hundred ms.
#include "factory/SampleIds.h"
#include "factory/SampleInfo.h"
#include "factory/Scratch.h"
#include "import/SampleBuffer.h"
#include <juce_core/juce_core.h>

namespace mvx::factory
{
// The audio of a built-in sample (the ID without the "factory:" prefix), from the cache or
// rendered now; empty when id names no built-in sample. Any thread but the audio thread.
SampleBufferPtr makeSample(const juce::String& id);
} // namespace mvx::factory
