#pragma once
#include "support/TempFolder.h"
// Audio files made at test time: WAV through JUCE's writer, compressed copies through
// the ffmpeg command-line tool, and a pitch measure for the decoded result.
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

namespace mvx::test
{
// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir
{
public:
    TempDir()
        : dir(mvx::test::uniqueTempFolder("mvx-import-test"))
    {
        dir.createDirectory();
    }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    // Renames a file of this folder to a name given as raw bytes (which need not be UTF-8).
    bool renameToBytes(const juce::String& from, const std::string& bytes) const
    {
        return std::rename(file(from).getFullPathName().toRawUTF8(), (dir.getFullPathName().toStdString() + "/" + bytes).c_str()) == 0;
    }
    const juce::File dir;
};

using Generator = std::function<float(int channel, int64_t frame)>;

inline bool writeAudio(juce::AudioFormat& format, const juce::File& file, double rate, int channels, int bits,
                       int64_t frames, const Generator& gen, const juce::StringPairArray& meta = {})
{
    file.deleteFile();
    auto out = file.createOutputStream();
    if (out == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(out.get(), rate, (unsigned) channels, bits, meta, 0));
    if (writer == nullptr)
        return false;
    out.release();
    const int block = 8192;
    juce::AudioBuffer<float> buffer(channels, block);
    for (int64_t pos = 0; pos < frames; pos += block)
    {
        const int n = (int) std::min<int64_t>(block, frames - pos);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, gen(c, pos + i));
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n))
            return false;
    }
    return true;
}

inline bool writeWav(const juce::File& file, double rate, int channels, int bits, int64_t frames,
                     const Generator& gen, const juce::StringPairArray& meta = {})
{
    juce::WavAudioFormat wav;
    return writeAudio(wav, file, rate, channels, bits, frames, gen, meta);
}

inline Generator sine(double hz, double rate, float level = 0.5f)
{
    return [=](int, int64_t i) { return level * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate); };
}

// Runs a program with plain arguments (no shell); true when it exits with 0.
inline bool run(const juce::StringArray& args, int timeoutMs = 60000)
{
    juce::ChildProcess child;
    if (!child.start(args, juce::ChildProcess::wantStdOut))
        return false;
    child.readAllProcessOutput();
    if (!child.waitForProcessToFinish(timeoutMs))
    {
        child.kill();
        return false;
    }
    return child.getExitCode() == 0;
}

inline bool haveFfmpeg()
{
    static const bool present = run({ "ffmpeg", "-hide_banner", "-version" });
    return present;
}

// Frequency from the positive-going zero crossings of frames [from, to), interpolated
// between samples: accurate to well under a cent for a clean tone.
inline double measureHz(const std::vector<float>& x, double rate, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) (-x[i - 1]) / (double) (x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++cycles;
        }
    if (cycles < 1)
        return 0.0;
    return rate * cycles / (last - first);
}

inline double centsBetween(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }
} // namespace mvx::test
