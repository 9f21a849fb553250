#pragma once
// The 32-bit float WAV files that mvx-host writes.
#include <juce_audio_formats/juce_audio_formats.h>

namespace mvx::host
{
// A writer of IEEE float WAV data as the format asks for it: an 18-byte format chunk
// (WAVE_FORMAT_IEEE_FLOAT, no extension) and a fact chunk with the frame count, so that other
// readers take the file without a warning. The frame count is known before the first sample, so
// the header is written at once and the stream never seeks; past 4 GiB of data the file is RF64
// with its ds64 chunk. write() takes no more frames than were declared.
// Null when the rate or the channel count does not fit a WAV header or the header cannot be
// written; the stream then stays the caller's, else the writer owns it.
std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter(juce::OutputStream* out, double sampleRateHz,
                                                              unsigned int channels, juce::int64 frames);
} // namespace mvx::host
