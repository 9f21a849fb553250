// Loudness against ffmpeg's ebur128 filter (its largest momentary value) on tones and noise.
#include "import/Analysis.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace mvx;
using namespace mvx::testing;

namespace
{
// The largest momentary loudness ffmpeg reports for a file, or NaN when it reports none.
double ffmpegMomentaryMax(const juce::File& ffmpeg, const juce::File& wav)
{
    // ebur128 attaches its readings to the audio frames as metadata, ametadata prints the
    // momentary one to standard output, and the null format throws the audio away.
    const ToolResult r = runTool(ffmpeg, { "-hide_banner", "-nostats", "-i", wav.getFullPathName(), "-af",
                                           "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.M:file=-",
                                           "-f", "null", "-" });
    if (! r.ok)
        return std::nan("");
    double largest = std::nan("");
    juce::StringArray lines;
    lines.addLines(r.output);
    for (const auto& line : lines)
        if (line.startsWith("lavfi.r128.M="))
        {
            const double v = line.fromFirstOccurrenceOf("=", false, false).getDoubleValue();
            // The first reading has to replace the NaN outright: std::max(NaN, v) returns its
            // first argument, so the result would stay NaN.
            largest = std::isnan(largest) ? v : std::max(largest, v);
        }
    return largest;
}

SampleBuffer tone(double rate, double seconds, bool stereo)
{
    // A 1 kHz tone with a 3 kHz partial and a 100 Hz partial, so the K-weighting matters.
    std::vector<float> x((size_t) std::lround(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        x[i] = (float) (0.3 * std::sin(2 * M_PI * 1000 * t) + 0.2 * std::sin(2 * M_PI * 3000 * t)
                        + 0.3 * std::sin(2 * M_PI * 100 * t));
    }
    if (! stereo)
        return monoBuffer(x, rate);
    auto right = x;
    // Half the amplitude is a quarter of the power, so adding the channels' powers gives 1.25
    // times the mono value, about 1 dB more. A meter that averaged the channels would stand out.
    for (auto& v : right)
        v *= 0.5f;
    return stereoBuffer(x, right, rate);
}

SampleBuffer pinkishNoise(double rate, double seconds, bool stereo)
{
    auto x = noise(seconds, rate, 0.5, 21);
    // The filter's gain is 0.3 / (1 - 0.7) = 1 at the lowest frequencies and 0.3 / 1.7, about -15
    // dB, at the highest.
    float lp = 0.0f;
    for (auto& v : x)   // a gentle low pass: more weight below the shelf
        v = lp = 0.7f * lp + 0.3f * v;
    if (! stereo)
        return monoBuffer(x, rate);
    // Another seed makes the right channel independent of the left, and it skips the low pass, so
    // the two also differ in spectrum.
    return stereoBuffer(x, noise(seconds, rate, 0.2, 22), rate);
}
} // namespace

TEST(LoudnessCrossCheck, AgreesWithFfmpegEbur128)
{
    const juce::File ffmpeg = findTool("ffmpeg");
    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "needs ffmpeg";
    ScratchFolder dir;
    struct Case { juce::String name; SampleBuffer buffer; };
    std::vector<Case> cases;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const juce::String r(rate / 1000.0, 1);
        cases.push_back({ "tone mono " + r + " kHz", tone(rate, 3.0, false) });
        cases.push_back({ "tone stereo " + r + " kHz", tone(rate, 3.0, true) });
        cases.push_back({ "noise mono " + r + " kHz", pinkishNoise(rate, 3.0, false) });
        cases.push_back({ "noise stereo " + r + " kHz", pinkishNoise(rate, 3.0, true) });
    }
    // A momentary reading covers 400 ms, so this tone fills exactly one window of 19200 frames and
    // the next runs 48 frames past it.
    cases.push_back({ "tone 400 ms", tone(48000.0, 0.4, false) });
    cases.push_back({ "tone 401 ms", tone(48000.0, 0.401, false) });

    double worst = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        const juce::File wav = dir.file("loudness.wav");
        // Every case writes over the same file. The 32-bit samples keep rounding far below the 0.2
        // dB allowed.
        ASSERT_TRUE(writeWav(wav, c.buffer, 32));
        const double theirs = ffmpegMomentaryMax(ffmpeg, wav);
        // Stops here because a NaN would drop out of the worst difference unseen: std::max(worst,
        // NaN) keeps worst.
        ASSERT_FALSE(std::isnan(theirs));
        const double ours = analysis::analyse(c.buffer).loudness;
        worst = std::max(worst, std::abs(ours - theirs));
        std::cout << "[ agreement ] " << c.name << ": ours " << juce::String(ours, 3) << " LUFS, ffmpeg "
                  << juce::String(theirs, 3) << ", difference " << juce::String(ours - theirs, 3) << " dB\n";
        EXPECT_NEAR(ours, theirs, 0.2);
    }
    std::cout << "[ agreement ] loudness: worst difference " << juce::String(worst, 3) << " dB over " << cases.size() << " files\n";
}
