#pragma once
// Plain audio files into one load bundle: read within the budget, analysed, mapped automatically.
#include "import/Bundle.h"
#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>

namespace mvx::loader
{
Bundle importAudio(const juce::StringArray& paths, juce::AudioFormatManager& formats, const std::function<bool()>& cancel,
                   const std::function<void(float, const juce::String&)>& progress);
} // namespace mvx::loader
