#pragma once
// Reading one audio file within the loader's limits, and the sampler metadata that WAV
// and AIFF files carry. Free functions without state; every caller owns its own format
// manager, metadata record, message string and budget counter.
#include "import/SampleBuffer.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cstdint>
#include <functional>
#include <memory>

namespace mvx::loader
{
// Decoded sample values (a stereo frame counts two) that one load job or one resolver
// may hold: 1.6 GB of floats.
constexpr uint64_t kSampleBudget = 400000000;

// What a file's own metadata says about itself.
struct FileMeta
{
    bool hasRoot = false;
    int32_t rootKey = 60;
    float tune = 0.0f;   // cents to apply at the root key
    bool hasLoop = false;
    int32_t loopMode = 1;   // mvx::LoopMode: 1 forward, 2 ping-pong
    int32_t loopStart = 0;
    int32_t loopEnd = 0;   // exclusive
    double bpm = 0.0;   // 0 none, else 20..999
};

// JUCE's WAV, AIFF, FLAC and Ogg readers plus the FFmpeg reader for the compressed
// formats. One manager per decoding thread; never shared.
std::unique_ptr<juce::AudioFormatManager> makeFormats();

// True when the extension, in any letter case, is one of the 14 accepted ones.
bool isAudioFile(const juce::File& file);

// The file's name between single quotes, as every loader message names a file.
juce::String quoted(const juce::File& file);

// Decodes `file` within the limits: empty pointer and one sentence in `error` on failure.
// maxSeconds > 0 reads only the start; `seconds` receives the full length; `cancel` is
// polled before each block; `budget` is charged what the buffer holds and gets the charge
// back when the read fails. `cutNote` (optional) receives a sentence when the end of a
// compressed file was dropped because its length is implausible for its size.
SampleBufferPtr readAudioLimited(const juce::File& file, juce::AudioFormatManager& formats, FileMeta& meta,
                                 juce::String& error, double maxSeconds = 0.0, double* seconds = nullptr,
                                 const std::function<bool()>& cancel = {}, uint64_t* budget = nullptr,
                                 juce::String* cutNote = nullptr);

// Root key, tune, sustain loop and tempo from the metadata that JUCE's WAV and AIFF
// readers publish. Never fails: absent or malformed keys keep the defaults.
FileMeta readFileMeta(const juce::StringPairArray& values, int64_t totalFrames, double sampleRate);
} // namespace mvx::loader
