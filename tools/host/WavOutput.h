#pragma once
// Where a render's WAV file goes, through the system's one replace of files: a regular file (or the
// one a link names) is replaced once the render is whole; a device or a FIFO gets the bytes as they
// are rendered. The float WAV writer puts its final header first and never seeks, so both take the
// same bytes in the same order.
#include "import/FileWrite.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace mvx::host
{
class WavOutput
{
public:
    // frames: how many frames the render writes, all of them.
    WavOutput(const juce::File& target, juce::int64 frames);
    ~WavOutput();

    // False, with a sentence in error, when the target cannot be written or no writer is made.
    bool open(double sampleRateHz, unsigned int channels, juce::String& error);
    juce::AudioFormatWriter& writer() { return *wavWriter; }
    // The reason of a failed write, in a few words.
    juce::String writeError() const { return file.error(); }
    // Closes the writer and makes the file, or ends the stream; false with a sentence in error.
    bool finish(juce::String& error);

private:
    juce::File target;
    juce::int64 frames;
    loader::ReplacingOutput file;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter;
};
} // namespace mvx::host
