#pragma once
// SF2 reference paths ("file.sf2#preset" and "file.sf2#preset:sample"), preset listing and loading.
#include "import/Bundle.h"
#include "import/ImportTypes.h"
#include <functional>
#include <juce_core/juce_core.h>

namespace mvx::loader
{
using CancelFn = std::function<bool()>;
using ProgressFn = std::function<void(float, const juce::String&)>;

// Largest SF2 file that is read whole.
constexpr int64_t kMaxSf2FileBytes = 2146435072;

bool splitHash(const juce::String& text, juce::String& file, juce::String& suffix);
juce::File splitSf2Path(const juce::String& text, int& preset);
juce::String sf2SamplePath(const juce::File& file, int preset, int n);
bool parseSf2SamplePath(const juce::String& text, juce::File& file, int& preset, int& n);
juce::String sf2Suffix(const juce::String& text);
juce::StringArray sf2PresetNames(const juce::File& file);

// Loads one preset (its position in the preset list; -1 reads as 0) into a bundle; never throws.
Bundle importSf2(const juce::File& file, int preset, const CancelFn& cancel, const ProgressFn& progress);

// One preset of an SF2 file on disk: its headers and the sample values it plays, nothing else.
// unreadable is set when the file is not a regular file, is too large or could not be read.
importer::ImportResult readSf2Preset(const juce::File& file, int preset, bool& unreadable);
} // namespace mvx::loader
