#pragma once
// Compressed formats that JUCE does not read on Linux (mp3, AAC and ALAC in MP4 or CAF,
// raw ADTS), decoded with FFmpeg's libraries from any JUCE input stream.
//
// Each reader owns its own demuxer and decoder; readers share nothing. The reported
// length is exact: the whole stream is decoded once when the reader is made, after the
// demuxer has applied encoder delay, padding and edit lists. Only very long streams
// (a declared length above about 21 minutes) report the container's estimate instead.
// Output is float in -1..1; a decode or read error makes readSamples return false.
// FFmpeg's libraries are opened when the first reader is asked for; where they cannot be
// opened no reader is made, as for a file this format does not read.
#include <juce_audio_formats/juce_audio_formats.h>

namespace mvx::loader
{
class FfmpegFormat final : public juce::AudioFormat
{
public:
    FfmpegFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
} // namespace mvx::loader
