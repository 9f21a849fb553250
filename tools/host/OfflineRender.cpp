/*
 * Drives a plug-in block by block without an audio device and writes the first two output channels
 * to a WAV file. renderToWav opens the output, prepares the instance, feeds each block its MIDI
 * events and advances the play head; settle runs the same cycle briefly and discards the sound.
 * The play head is a local object the instance merely points to, so it is detached before either
 * function returns.
 */
#include "OfflineRender.h"
#include "WavOutput.h"
#include <cmath>

namespace mvx::host
{
StandInPlayHead::StandInPlayHead(double sampleRateHz, double bpmIn, bool playingIn)
    : rateHz(sampleRateHz), bpm(bpmIn), playing(playingIn)
{
}

juce::Optional<juce::AudioPlayHead::PositionInfo> StandInPlayHead::getPosition() const
{
    PositionInfo info;
    // At 48000 Hz and 120 bpm, position 120000 is 2.5 s or 5 quarter notes; in 4/4 the last bar
    // began at 4 and the bar count is 1.
    const double seconds = (double) position / rateHz;
    const double ppq = seconds * bpm / 60.0;
    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature { 4, 4 });
    info.setTimeInSamples(position);
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(ppq);
    info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
    info.setBarCount((juce::int64) std::floor(ppq / 4.0));
    info.setIsPlaying(playing);
    return info;
}

void StandInPlayHead::advance(int frames) noexcept
{
    if (playing)
        position += frames;
}

void settle(juce::AudioPluginInstance& instance, double sampleRateHz, int blockSize)
{
    StandInPlayHead playHead(sampleRateHz, 120.0, false);
    instance.setPlayHead(&playHead);
    instance.setRateAndBufferSizeDetails(sampleRateHz, blockSize);
    instance.prepareToPlay(sampleRateHz, blockSize);
    // Input and output share one buffer in JUCE, so it needs the larger of the two channel counts.
    juce::AudioBuffer<float> buffer(juce::jmax(2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2; ++i)
    {
        buffer.clear();
        midi.clear();
        instance.processBlock(buffer, midi);
    }
    instance.releaseResources();
    instance.setPlayHead(nullptr);
}

RenderResult renderToWav(juce::AudioPluginInstance& instance, const RenderSettings& settings,
                         const std::vector<TimedMessage>& events, const juce::File& out)
{
    RenderResult r;
    const auto outputChannels = instance.getTotalNumOutputChannels();
    if (outputChannels < 1)
    {
        r.error = "The plug-in has no audio output.";
        return r;
    }

    const auto totalFrames = (juce::int64) std::llround(settings.seconds * settings.sampleRateHz);
    if (!out.getParentDirectory().createDirectory())
    {
        r.error = "Cannot create the folder \"" + out.getParentDirectory().getFullPathName() + "\".";
        return r;
    }
    // Opened before the instance is prepared, so a failure up to here can return without releasing
    // anything.
    WavOutput output(out, totalFrames);
    if (!output.open(settings.sampleRateHz, 2, r.error))
        return r;
    auto* writer = &output.writer();

    StandInPlayHead playHead(settings.sampleRateHz, settings.bpm, settings.playing);
    instance.setPlayHead(&playHead);
    instance.setNonRealtime(true);
    instance.setRateAndBufferSizeDetails(settings.sampleRateHz, settings.blockSize);
    instance.prepareToPlay(settings.sampleRateHz, settings.blockSize);

    const int bufferChannels = juce::jmax(instance.getTotalNumInputChannels(), outputChannels, 2);
    juce::AudioBuffer<float> buffer(bufferChannels, settings.blockSize);
    juce::AudioBuffer<float> stereo(2, settings.blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;

    for (juce::int64 start = 0; start < totalFrames; start += settings.blockSize)
    {
        // The last block may be shorter: 48000 frames in blocks of 512 make 93 full blocks and one
        // of 384. Blocks never exceed the size announced to prepareToPlay.
        const int frames = (int) juce::jmin((juce::int64) settings.blockSize, totalFrames - start);
        buffer.setSize(bufferChannels, frames, false, false, true);
        buffer.clear();
        midi.clear();
        while (next < events.size())
        {
            const auto frame = (juce::int64) std::llround(events[next].seconds * settings.sampleRateHz);
            // Events are sorted, so the first one past this block ends the search and waits for a
            // later block. Those beyond the render's end are not sent.
            if (frame >= start + frames)
                break;
            // MIDI positions count from the block's start: 0.5 s at 48000 Hz is frame 24000, which
            // in the block starting at 23552 becomes 448.
            midi.addEvent(events[next].message, (int) juce::jlimit((juce::int64) 0, (juce::int64) frames - 1, frame - start));
            ++next;
        }

        instance.processBlock(buffer, midi);
        // Advanced after processing, so during a block the plug-in reads the position of its first
        // frame.
        playHead.advance(frames);

        // A mono output is written to both sides; further outputs beyond the first two are not.
        stereo.setSize(2, frames, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            const int src = juce::jmin(ch, outputChannels - 1);
            const float* in = buffer.getReadPointer(src);
            float* dst = stereo.getWritePointer(ch);
            for (int i = 0; i < frames; ++i)
            {
                // Non-finite samples are written unchanged and counted, but kept out of the peak.
                // With a mono output each one counts twice, once per side.
                const float s = in[i];
                if (!std::isfinite(s))
                    ++r.nonFiniteSamples;
                else
                    r.peak = juce::jmax(r.peak, std::abs(s));
                dst[i] = s;
            }
        }
        if (!writer->writeFromAudioSampleBuffer(stereo, 0, frames))
        {
            instance.releaseResources();
            instance.setPlayHead(nullptr);
            r.error = "Writing the WAV file failed (" + output.writeError() + ").";
            return r;
        }
        r.frames += frames;
    }

    instance.releaseResources();
    instance.setPlayHead(nullptr);
    // ok is set only after finish succeeds, since the file is not complete before that.
    if (!output.finish(r.error))
        return r;
    r.ok = true;
    return r;
}
} // namespace mvx::host
