#include "FloatWav.h"

namespace mvx::host
{
namespace
{
constexpr juce::uint32 kNoSize = 0xffffffff;   // RF64: the size is in the ds64 chunk
constexpr short kIeeeFloat = 3;

class FloatWavWriter final : public juce::AudioFormatWriter
{
public:
    FloatWavWriter(juce::OutputStream* out, double sampleRateHz, unsigned int channels, juce::int64 frames)
        : AudioFormatWriter(out, "WAV file", sampleRateHz, channels, 32), framesLeft(frames)
    {
        usesFloatingPointData = true;
    }

    // The chunks before the samples, for the declared frames.
    bool writeHeader()
    {
        const auto bytesPerFrame = (juce::uint32) numChannels * 4;
        const auto dataBytes = (juce::uint64) bytesPerFrame * (juce::uint64) framesLeft;
        const juce::uint64 afterForm = 4 + (8 + 18) + (8 + 4) + 8 + dataBytes;   // "WAVE", fmt, fact, data
        const bool rf64 = afterForm >= kNoSize;
        auto size32 = [rf64](juce::uint64 n) { return (int) (rf64 ? kNoSize : (juce::uint32) n); };

        juce::MemoryOutputStream h;
        h.write(rf64 ? "RF64" : "RIFF", 4);
        h.writeInt(size32(afterForm));
        h.write("WAVE", 4);
        if (rf64)
        {
            h.write("ds64", 4);
            h.writeInt(28);
            h.writeInt64((juce::int64) (afterForm + 8 + 28));
            h.writeInt64((juce::int64) dataBytes);
            h.writeInt64(framesLeft);   // the fact chunk's count
            h.writeInt(0);              // no table
        }
        h.write("fmt ", 4);
        h.writeInt(18);
        h.writeShort(kIeeeFloat);
        h.writeShort((short) numChannels);
        h.writeInt((int) (juce::uint32) sampleRate);
        h.writeInt((int) ((juce::uint32) sampleRate * bytesPerFrame));
        h.writeShort((short) bytesPerFrame);
        h.writeShort(32);
        h.writeShort(0);   // cbSize: no extension
        h.write("fact", 4);
        h.writeInt(4);
        h.writeInt(size32((juce::uint64) framesLeft));
        h.write("data", 4);
        h.writeInt(size32(dataBytes));
        return output->write(h.getData(), h.getDataSize());
    }

    // A writer that was never made leaves its stream to the caller.
    void releaseStream() { output = nullptr; }

    // The pointers are float ones (usesFloatingPointData), one a channel.
    bool write(const int** samples, int numSamples) override
    {
        if (numSamples < 0 || numSamples > framesLeft)
            return false;
        interleaved.resize((size_t) numSamples * numChannels);
        for (unsigned int ch = 0; ch < numChannels; ++ch)
        {
            const auto* in = reinterpret_cast<const float*>(samples[ch]);
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) i * numChannels + ch] = juce::ByteOrder::swapIfBigEndian(in[i]);
        }
        framesLeft -= numSamples;
        return output->write(interleaved.data(), interleaved.size() * sizeof(float));
    }

private:
    juce::int64 framesLeft;
    std::vector<float> interleaved;
};
} // namespace

std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter(juce::OutputStream* out, double sampleRateHz,
                                                              unsigned int channels, juce::int64 frames)
{
    // the rate and the byte rate are 32-bit fields, the frame's size a 16-bit one
    if (out == nullptr || frames < 0 || channels < 1 || channels * 4 > 0xffff || !(sampleRateHz >= 1.0)
        || (double) (juce::uint32) sampleRateHz * channels * 4 > (double) kNoSize)
        return nullptr;
    auto writer = std::make_unique<FloatWavWriter>(out, sampleRateHz, channels, frames);
    if (!writer->writeHeader())
    {
        writer->releaseStream();
        return nullptr;
    }
    return writer;
}
} // namespace mvx::host
