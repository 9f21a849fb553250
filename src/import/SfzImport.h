#pragma once
// Loading one SFZ instrument with its sample files into a bundle.
#include "import/AudioReader.h"
#include "import/Bundle.h"
#include "import/SfzPreprocessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <string>

namespace mvx::loader
{
constexpr uint64_t kMaxSfzTextBytes = 16777216;   // 16 MiB

// The bytes of a regular file of at most 16 MiB, unchanged; false for an empty path, a
// missing file, a folder, a FIFO or device, a larger file or a read error.
bool readText(const juce::File& file, std::string& text);

// Include names resolved against the main SFZ file's folder (absolute names and ".."
// steps as juce::File::getChildFile has them), read with readText.
importer::IncludeReader sfzIncludeReader(const juce::File& folder);

// Gives a zone that the SFZ reader marked with ZoneSpec::fileLoop the loop stored in its sample
// file of `frames` frames, where that loop ends after the zone's start and within its end (a start
// after the loop's start moves back to it). Otherwise a zone with a loop mode loops from its start
// to its end, and one without plays to its end. True when the file's loop was taken.
bool applyFileLoop(Zone& zone, const FileMeta& meta, int frames);

// Parses the SFZ file, reads each distinct sample file once within one sample budget and
// builds the bundle's zones. cancel and progress may be empty.
Bundle importSfz(const juce::File& file, juce::AudioFormatManager& formats, const std::function<bool()>& cancel,
                 const std::function<void(float, const juce::String&)>& progress);
} // namespace mvx::loader
