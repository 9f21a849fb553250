#include "WavOutput.h"
#include "FloatWav.h"

namespace mvx::host
{
WavOutput::WavOutput(const juce::File& t, juce::int64 f) : target(t), frames(f), file(t, loader::Special::writeThrough) {}

WavOutput::~WavOutput() = default;

bool WavOutput::open(double sampleRateHz, unsigned int channels, juce::String& error)
{
    if (!file.openedOk())
    {
        error = "Cannot write \"" + target.getFullPathName() + "\" (" + file.error() + ").";
        return false;
    }
    auto borrowed = std::make_unique<loader::BorrowedOutput>(file);
    wavWriter = createFloatWavWriter(borrowed.get(), sampleRateHz, channels, frames);
    if (wavWriter == nullptr)
    {
        error = file.error().isNotEmpty()
                    ? "Cannot write \"" + target.getFullPathName() + "\" (" + file.error() + ")."
                    : "Cannot make a WAV writer for " + juce::String(sampleRateHz) + " Hz.";
        return false;
    }
    borrowed.release();   // the writer owns it now
    return true;
}

bool WavOutput::finish(juce::String& error)
{
    wavWriter.reset();
    if (!file.commit())
    {
        error = "Cannot write \"" + target.getFullPathName() + "\" (" + file.error() + ").";
        return false;
    }
    return true;
}
} // namespace mvx::host
