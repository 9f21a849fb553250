#pragma once
// Renders a hosted plug-in offline into a 32-bit float stereo WAV file.
#include "NoteSource.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace mvx::host
{
struct RenderSettings
{
    double sampleRateHz = 48000.0;
    int blockSize = 512;
    double seconds = 4.0;
    double bpm = 120.0;
    bool playing = false;
};

struct RenderResult
{
    bool ok = false;
    juce::String error;
    juce::int64 frames = 0;
    float peak = 0.0f;
    int nonFiniteSamples = 0;
};

// The tempo and transport the plug-in reads; a stopped transport stays at the start.
class StandInPlayHead : public juce::AudioPlayHead
{
public:
    StandInPlayHead(double sampleRateHz, double bpm, bool playing);
    juce::Optional<PositionInfo> getPosition() const override;
    void advance(int frames) noexcept;

private:
    double rateHz, bpm;
    bool playing;
    juce::int64 position = 0;
};

// Runs a few silent blocks and releases again. LV2 plug-ins receive parameter changes and
// report restored values only inside their run call, so this comes before reading or saving.
void settle(juce::AudioPluginInstance& instance, double sampleRateHz, int blockSize);

// The instance must not be prepared yet; it is prepared, rendered and released here.
// The file is written next to the file its destination names and moved into place only when
// complete; a device or a FIFO is written straight through (WavOutput).
RenderResult renderToWav(juce::AudioPluginInstance& instance, const RenderSettings& settings,
                         const std::vector<TimedMessage>& events, const juce::File& out);
} // namespace mvx::host
