// Onsets against aubio's aubioonset on material we did not write: a drum loop rendered by
// FluidSynth from a General MIDI SoundFont, and speech from espeak-ng.
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace mvx;
using namespace mvx::testing;

namespace
{
// Returns times in seconds. A failed run gives an empty list, which the minimum-size assertion in
// each test then reports as a failure.
std::vector<double> aubioOnsets(const juce::File& aubio, const juce::File& wav)
{
    const ToolResult r = runTool(aubio, { "-i", wav.getFullPathName() });
    return r.ok ? numbersIn(r.output) : std::vector<double> {};
}

// detectOnsets returns frame positions; dividing by the rate puts them on the same scale as
// aubio's times, so frame 24000 at 48 kHz becomes 0.5 s.
std::vector<double> ourOnsets(const SampleBuffer& buffer)
{
    std::vector<double> times;
    for (int32_t o : analysis::detectOnsets(buffer, {}, 0.5f))
        times.push_back(o / buffer.sampleRate);
    return times;
}

void report(const char* material, const std::vector<double>& aubio, const std::vector<double>& ours)
{
    // The measure is one-sided, so it is taken both ways: surplus onsets of ours leave the first
    // figure high and only lower the second. The tests assert the first alone; the second is
    // printed for reading.
    const double matched = agreement(aubio, ours, 0.020);
    const double ourMatched = agreement(ours, aubio, 0.020);
    std::cout << "[ agreement ] " << material << ": " << aubio.size() << " aubio onsets, " << ours.size()
              << " ours; " << juce::String(matched * 100.0, 1) << " % of aubio's within 20 ms, "
              << juce::String(ourMatched * 100.0, 1) << " % of ours within 20 ms of aubio's; "
              << juce::String(agreement(aubio, ours, 0.050) * 100.0, 1) << " % of aubio's within 50 ms\n";
    ::testing::Test::RecordProperty(std::string(material) + "_aubio_matched_percent", juce::String(matched * 100.0, 1).toStdString());
}

// Each hit is a beat position, a General MIDI key and a velocity. The 29 hits fall on 18 distinct
// times, since kicks, snares and the tom at 7.5 coincide with hats. The list is grouped by
// instrument within a bar, not sorted by time.
std::vector<DrumHit> drumPattern()
{
    // Two bars of a rock-ish groove: kick, snare, closed hats on eighths, an open hat and toms.
    std::vector<DrumHit> hits;
    for (int bar = 0; bar < 2; ++bar)
    {
        const double b = bar * 4.0;
        for (double k : { 0.0, 1.5, 2.0 })
            hits.push_back({ b + k, 36, 110 });
        for (double s : { 1.0, 3.0 })
            hits.push_back({ b + s, 38, 105 });
        for (int e = 0; e < 8; ++e)
            hits.push_back({ b + e * 0.5, e == 7 ? 46 : 42, 70 });
    }
    hits.push_back({ 7.25, 45, 100 });
    hits.push_back({ 7.5, 43, 100 });
    hits.push_back({ 7.75, 41, 100 });
    return hits;
}
} // namespace

// At 100 bpm a beat lasts 0.6 s, so the eight beats make 4.8 s and the eighths lie 0.3 s apart,
// far wider than the 20 ms match window.
TEST(OnsetsCrossCheck, DrumLoopAgreesWithAubio)
{
    const juce::File fluidsynth = findTool("fluidsynth"), aubio = findTool("aubioonset");
    // A missing tool or SoundFont skips the test, so a machine without them does not report a
    // failure.
    if (! fluidsynth.existsAsFile() || ! aubio.existsAsFile() || ! timGm6mb().existsAsFile())
        GTEST_SKIP() << "needs fluidsynth, aubioonset and the TimGM6mb SoundFont";
    ScratchFolder dir;
    ASSERT_TRUE(writeDrumMidi(dir.file("drums.mid"), drumPattern(), 100.0, 8.0));
    ASSERT_TRUE(renderMidi(fluidsynth, timGm6mb(), dir.file("drums.mid"), dir.file("drums.wav"), 48000));
    SampleBuffer buffer;
    ASSERT_TRUE(readWav(dir.file("drums.wav"), buffer));

    const auto aubioTimes = aubioOnsets(aubio, dir.file("drums.wav"));
    const auto ours = ourOnsets(buffer);
    report("drum loop", aubioTimes, ours);
    // Without this floor a nearly empty reference could agree by luck. With 18 aubio onsets, the
    // 0.6 below takes at least 11 matches.
    ASSERT_GE(aubioTimes.size(), 8u);
    EXPECT_GE(agreement(aubioTimes, ours, 0.020), 0.6);
}

TEST(OnsetsCrossCheck, RecordedDrumHitsAgreeWithAubio)
{
    const juce::File aubio = findTool("aubioonset");
    // An empty buffer stands for a drum kit that is not installed, so the loop is built before the
    // skip condition is evaluated.
    const SampleBuffer buffer = recordedDrumLoop(drumPattern(), 100.0, 8.0);
    if (! aubio.existsAsFile() || buffer.numFrames == 0)
        GTEST_SKIP() << "needs aubioonset and Hydrogen's ColomboAcousticDrumkit";
    ScratchFolder dir;
    // aubio reads this written file while our detector works on the buffer in memory, unlike the
    // rendered loop, where both start from the same WAV.
    ASSERT_TRUE(writeWav(dir.file("recorded.wav"), buffer));
    const auto aubioTimes = aubioOnsets(aubio, dir.file("recorded.wav"));
    const auto ours = ourOnsets(buffer);
    report("recorded drum hits", aubioTimes, ours);
    ASSERT_GE(aubioTimes.size(), 8u);
    EXPECT_GE(agreement(aubioTimes, ours, 0.020), 0.6);
}

// Speech has to reach 0.3 where drums have to reach 0.6: of ten aubio onsets, three need one of
// ours within 20 ms.
TEST(OnsetsCrossCheck, SpeechAgreesWithAubio)
{
    const juce::File espeak = findTool("espeak-ng"), aubio = findTool("aubioonset");
    if (! espeak.existsAsFile() || ! aubio.existsAsFile())
        GTEST_SKIP() << "needs espeak-ng and aubioonset";
    ScratchFolder dir;
    const auto wav = dir.file("speech.wav");
    ASSERT_TRUE(runTool(espeak, { "-w", wav.getFullPathName(),
                                  "Peter picked a peck of pickled peppers. Tick, tock, the big clock struck ten." }).ok);
    SampleBuffer buffer;
    ASSERT_TRUE(readWav(wav, buffer));

    const auto aubioTimes = aubioOnsets(aubio, wav);
    const auto ours = ourOnsets(buffer);
    report("speech", aubioTimes, ours);
    ASSERT_GE(aubioTimes.size(), 5u);
    // The limit applies to aubio's onsets only; additional onsets of ours do not fail the test.
    EXPECT_GE(agreement(aubioTimes, ours, 0.020), 0.3);
}
