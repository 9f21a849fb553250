#include "WavOutput.h"

namespace mvx::host
{
namespace
{
// Keeps what a writer writes below `keep` and takes everything else nowhere: the header a writer
// gives a render, without the render.
class HeaderProbe final : public juce::OutputStream
{
public:
    explicit HeaderProbe(juce::MemoryBlock& into) : bytes(into) {}
    void keepBelow(juce::int64 limit) { keep = limit; }
    void flush() override {}
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 p) override
    {
        position = p;
        return p >= 0;
    }
    bool write(const void* data, size_t n) override
    {
        const auto kept = std::min((juce::int64) n, keep - position);
        if (kept > 0)
        {
            if ((juce::int64) bytes.getSize() < position + kept)
                bytes.setSize((size_t) (position + kept), true);
            std::memcpy(static_cast<char*>(bytes.getData()) + position, data, (size_t) kept);
        }
        position += (juce::int64) n;
        return true;
    }

private:
    juce::MemoryBlock& bytes;
    juce::int64 keep = std::numeric_limits<juce::int64>::max();
    juce::int64 position = 0;
};
} // namespace

// The writer's view of a stream whose header went out first: what it writes over the header is
// only remembered (to be compared with what was sent), the rest passes on in order.
class WavOutput::SentHeader final : public juce::OutputStream
{
public:
    SentHeader(juce::OutputStream& out, const juce::MemoryBlock& sentHeader, juce::MemoryBlock& writtenHeader)
        : target(out), header(sentHeader), written(writtenHeader)
    {
        written.setSize(header.getSize(), true);
    }
    void flush() override {}
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 p) override
    {
        // back into the header, or to where the stream stands
        if (p < 0 || (p > (juce::int64) header.getSize() && p != sentEnd()))
            return false;
        position = p;
        return true;
    }
    bool write(const void* data, size_t n) override
    {
        const auto* p = static_cast<const char*>(data);
        const auto headerSize = (juce::int64) header.getSize();
        if (position < headerSize)
        {
            const auto over = std::min((juce::int64) n, headerSize - position);
            std::memcpy(static_cast<char*>(written.getData()) + position, p, (size_t) over);
            position += over;
            p += over;
            n -= (size_t) over;
        }
        if (n == 0)
            return true;
        if (position != sentEnd() || !target.write(p, n))
            return false;
        position += (juce::int64) n;
        passed += (juce::int64) n;
        return true;
    }

private:
    juce::int64 sentEnd() const { return (juce::int64) header.getSize() + passed; }

    juce::OutputStream& target;
    const juce::MemoryBlock& header;
    juce::MemoryBlock& written;
    juce::int64 position = 0;
    juce::int64 passed = 0;
};

WavOutput::WavOutput(const juce::File& t, juce::int64 f) : target(t), frames(f), file(t, loader::Special::writeThrough) {}

WavOutput::~WavOutput() = default;

bool WavOutput::open(const MakeWriter& makeWriter, juce::String& error)
{
    if (!file.openedOk())
    {
        error = "Cannot write \"" + target.getFullPathName() + "\" (" + file.error() + ").";
        return false;
    }
    const auto noWriter = "Cannot make a WAV writer for \"" + target.getFullPathName() + "\".";
    if (!file.isStream())
    {
        wavWriter.reset(makeWriter(new loader::BorrowedOutput(file)));
        if (wavWriter == nullptr)
            error = noWriter;
        return wavWriter != nullptr;
    }

    // the header as the writer leaves it after all the frames
    {
        auto* probe = new HeaderProbe(header);
        std::unique_ptr<juce::AudioFormatWriter> dry(makeWriter(probe));
        if (dry == nullptr)
        {
            error = noWriter;
            return false;
        }
        probe->keepBelow(probe->getPosition());
        juce::AudioBuffer<float> silence((int) dry->getNumChannels(), 65536);
        silence.clear();
        for (juce::int64 done = 0; done < frames;)
        {
            const int n = (int) std::min<juce::int64>(silence.getNumSamples(), frames - done);
            dry->writeFromAudioSampleBuffer(silence, 0, n);
            done += n;
        }
    }
    if (!file.write(header.getData(), header.getSize()))
    {
        error = "Cannot write \"" + target.getFullPathName() + "\" (" + file.error() + ").";
        return false;
    }
    wavWriter.reset(makeWriter(new SentHeader(file, header, written)));
    if (wavWriter == nullptr)
        error = noWriter;
    return wavWriter != nullptr;
}

bool WavOutput::finish(juce::String& error)
{
    wavWriter.reset();   // writes the header's final sizes
    if (file.isStream() && written != header)
    {
        error = "The WAV header sent ahead to \"" + target.getFullPathName() + "\" does not match the render.";
        return false;
    }
    if (!file.commit())
    {
        error = "Cannot write \"" + target.getFullPathName() + "\" (" + file.error() + ").";
        return false;
    }
    return true;
}
} // namespace mvx::host
