#pragma once
// Where a render's WAV file goes, through the system's one replace of files: a regular file (or the
// one a link names) is replaced once the render is whole; a device or a FIFO gets the bytes as they
// are rendered. Nothing seeks back on those, so their header goes first, with the final sizes that
// the writer itself gives a render of that length.
#include "import/FileWrite.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>

namespace mvx::host
{
class WavOutput
{
public:
    // A writer for the stream it is given, which it owns; null when it cannot be made.
    using MakeWriter = std::function<juce::AudioFormatWriter*(juce::OutputStream*)>;

    // frames: how many frames the render writes, all of them.
    WavOutput(const juce::File& target, juce::int64 frames);
    ~WavOutput();

    // False, with a sentence in error, when the target cannot be written or no writer is made.
    bool open(const MakeWriter& makeWriter, juce::String& error);
    juce::AudioFormatWriter& writer() { return *wavWriter; }
    // The reason of a failed write, in a few words.
    juce::String writeError() const { return file.error(); }
    // Closes the writer and makes the file, or ends the stream; false with a sentence in error.
    bool finish(juce::String& error);

private:
    class SentHeader;

    juce::File target;
    juce::int64 frames;
    loader::ReplacingOutput file;
    juce::MemoryBlock header;    // a stream's header, sent before the first frame
    juce::MemoryBlock written;   // what the writer last wrote over it
    std::unique_ptr<juce::AudioFormatWriter> wavWriter;
};
} // namespace mvx::host
