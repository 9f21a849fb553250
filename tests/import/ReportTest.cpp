/*
 * These tests run the analysis on synthetic signals whose peak, loudness, pitch, tempo and kind
 * can be worked out by hand, and compare the report with those figures. Further tests call single
 * steps directly, such as the gain rule and the decay check, or feed in broken, tiny and oddly
 * sampled buffers and ask only for finite results within range. Stopping and concurrent use are
 * checked by comparing reports exactly, which works because the same input must give the same
 * report.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"
#include "import/ReportText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

using namespace mvx;
using namespace mvx::analysis;
using mvx::testing::monoBuffer;
using mvx::testing::sine;
using mvx::testing::stereoBuffer;

namespace
{
// Noise that falls by a factor e every tau seconds and jumps back to full level at each hit. The
// hits must be in ascending order, because the loop keeps the last one already passed.
std::vector<float> decayingNoise(double seconds, double tau, std::vector<double> hitSeconds, unsigned seed = 3)
{
    auto x = mvx::testing::noise(seconds, 48000.0, 1.0, seed);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = i / 48000.0;
        // The start counts as a hit of its own, so { 1.0, 2.0 } gives three onsets and an empty
        // list gives one.
        double since = t;
        for (double h : hitSeconds)
            if (t >= h)
                since = t - h;
        x[i] *= (float) (0.8 * std::exp(-since / tau));
    }
    return x;
}

// Decaying noise hits on eighths at `bpm`, accented on the beat.
std::vector<float> beatLoop(double bpm, double seconds)
{
    auto x = mvx::testing::noise(seconds, 48000.0, 1.0, 4);
    // An eighth is half a beat: at 120 bpm it lasts 30 / 120 = 0.25 s, so 4 s hold 16 hits and 8
    // beats.
    const double eighth = 30.0 / bpm;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = i / 48000.0;
        const int n = (int) (t / eighth);
        // Even eighths fall on the beat and are louder. The 20 ms decay leaves near silence before
        // the next hit, which keeps the onsets apart.
        x[i] *= (float) ((n % 2 == 0 ? 0.9 : 0.4) * std::exp(-(t - n * eighth) / 0.02));
    }
    return x;
}
} // namespace

TEST(Analyse, FullScaleSineIsANoteWithALoop)
{
    const Report r = analyse(monoBuffer(sine(1000.0, 2.0)));
    EXPECT_NEAR(r.peakDb, 0.0f, 0.001f);
    // A full-scale sine has a mean power of one half, and 10 * log10(0.5) is -3.0103 dB.
    EXPECT_NEAR(r.rmsDb, -3.0103f, 0.01f);
    EXPECT_EQ(r.kind, (int32_t) SampleKind::note);
    EXPECT_TRUE(r.pitch.found);
    EXPECT_EQ(r.pitch.rootKey, 83);   // 1 kHz is B5 + 13 cents
    EXPECT_TRUE(r.loop.found);
    // For a note the gain aims at -18 LUFS but may not lift the peak above -1 dBFS. The peak is 0
    // dB here, so the first bound is -1; the loudness of about -3 makes the second about -15,
    // which wins.
    EXPECT_NEAR(r.gainDb, std::min(-1.0f, -18.0f - r.loudness), 1e-5f);
    EXPECT_EQ(r.trim.start, 0);
    EXPECT_EQ(r.trim.end, 96000);
    ASSERT_FALSE(r.onsets.empty());
    EXPECT_EQ(r.onsets.front(), 0);
}

TEST(Analyse, AStopAtAnyCheckGivesNoReportAndNoStopTheSameReport)
{
    // long enough for several checks in the level pass, and a note, so the loop search runs too
    const auto buffer = monoBuffer(sine(220.0, 3.0, 48000.0, 0.5));
    const Report whole = analyse(buffer);
    ASSERT_TRUE(whole.loop.found);
    int checks = 0;
    // The callback never stops the run and only counts how often it is asked. That count then
    // gives the stopping points to try below.
    const auto unstopped = analyse(buffer, [&] { ++checks; return false; });
    ASSERT_TRUE(unstopped.has_value());
    EXPECT_EQ(mvx::testing::exactText(*unstopped), mvx::testing::exactText(whole));
    // With too few checks the loop below would prove little, so a minimum is required.
    EXPECT_GE(checks, 6);
    for (int at = 0; at < checks; ++at)
    {
        SCOPED_TRACE(at);
        int asked = 0;
        // Answers false for the first `at` questions and true from then on. With at = 0 the very
        // first check stops the run, and with at = checks - 1 the last one does.
        EXPECT_FALSE(analyse(buffer, [&] { return asked++ >= at; }).has_value());
    }
}

TEST(Analyse, KindFollowsTheDecisionTable)
{
    struct Case { const char* name; std::vector<float> x; SampleKind kind; };
    // A clear pitch with an 80 ms decay: the fast fall has to outweigh the pitch when the kind is
    // chosen.
    auto percussive = sine(440.0, 0.8, 48000.0, 0.9);
    for (size_t i = 0; i < percussive.size(); ++i)
        percussive[i] *= (float) std::exp(-(double) i / 48000.0 / 0.08);
    const Case cases[] = {
        { "0.2 s tone is a one-shot whatever its pitch", sine(440.0, 0.2, 48000.0, 0.5), SampleKind::oneShot },
        { "percussive pitched 0.8 s is a one-shot", percussive, SampleKind::oneShot },
        { "3 s noise, one onset, decaying 25 dB", decayingNoise(3.0, 0.65, {}), SampleKind::oneShot },
        { "3 s noise with three onsets is a texture", decayingNoise(3.0, 0.65, { 1.0, 2.0 }), SampleKind::texture },
        { "steady noise is a texture", mvx::testing::noise(3.0, 48000.0, 0.3), SampleKind::texture },
        { "a beat loop is a loop", beatLoop(120.0, 4.0), SampleKind::loop },
        { "a long steady tone is a note", sine(220.0, 3.0, 48000.0, 0.5), SampleKind::note },
        { "silence is a one-shot", std::vector<float>(96000, 0.0f), SampleKind::oneShot },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Report r = analyse(monoBuffer(c.x));
        EXPECT_EQ(r.kind, (int32_t) c.kind);
        // A loop is expected for notes and for no other kind, so the beat loop must report none.
        EXPECT_EQ(r.loop.found, c.kind == SampleKind::note);
    }
}

TEST(Analyse, BeatLoopHasItsTempo)
{
    const Report r = analyse(monoBuffer(beatLoop(120.0, 4.0)));
    ASSERT_TRUE(r.tempo.found);
    EXPECT_DOUBLE_EQ(r.tempo.bpm, 120.0);
    EXPECT_DOUBLE_EQ(r.tempo.beats, 8.0);
    EXPECT_EQ(r.onsets.size(), 16u);
    // A loop aims at -14 LUFS where a note aims at -18, under the same -1 dBFS peak ceiling.
    EXPECT_NEAR(r.gainDb, std::min(-1.0f - r.peakDb, -14.0f - r.loudness), 1e-5f);
}

TEST(Analyse, SuggestedGainTable)
{
    struct Case { const char* name; SampleKind kind; float peakDb, loudness, gain; };
    // One-shots go by peak alone, to -6 dBFS: -6 + 20 = 14. The loop takes the lower of -1 + 0.1 =
    // -0.9 and -14 + 8 = -6. The note would get the lower of 29 and 32, which the limit cuts to
    // 24. The texture is held by its peak, -1 + 3 = 2.
    const Case cases[] = {
        { "one-shot at -20 dBFS", SampleKind::oneShot, -20.0f, -30.0f, 14.0f },
        { "one-shot at -0.5 dBFS", SampleKind::oneShot, -0.5f, -10.0f, -5.5f },
        { "loop at -8 LUFS peaking at -0.1", SampleKind::loop, -0.1f, -8.0f, -6.0f },
        { "note at -50 LUFS peaking at -30, clamped", SampleKind::note, -30.0f, -50.0f, 24.0f },
        { "texture held below -1 dBFS", SampleKind::texture, -3.0f, -30.0f, 2.0f },
        { "not finite", SampleKind::note, NAN, -30.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(detail::suggestedGain(c.kind, c.peakDb, c.loudness), c.gain);
    }
    // End to end: a one-shot peaking at -20 dBFS, and silence getting no gain.
    EXPECT_NEAR(analyse(monoBuffer(sine(440.0, 0.2, 48000.0, 0.1))).gainDb, 14.0f, 0.01f);
    // Raising silence towards a target would end at the upper limit, so it must get exactly zero.
    EXPECT_EQ(analyse(monoBuffer(std::vector<float>(4800, 0.0f))).gainDb, 0.0f);
}

TEST(Analyse, LoudnessOfShortAndLongBuffersTakesBothPaths)
{
    // At most 400 ms: the whole buffer's mean; longer: the loudest 400 ms window or the final ring.
    const float steady = analyse(monoBuffer(sine(1000.0, 2.0, 48000.0, 0.5))).loudness;
    // Half scale is -6.02 dB and a sine's mean power another -3.01 dB, which makes -9.03.
    EXPECT_NEAR(steady, -9.02f, 0.05f);
    // 0.4 s is 19200 frames, the longest buffer on the short path. The third length is a single
    // frame more and so the shortest on the long path.
    for (double seconds : { 0.3, 0.4, 0.4 + 1.0 / 48000.0, 0.45 })
    {
        SCOPED_TRACE(seconds);
        EXPECT_NEAR(analyse(monoBuffer(sine(1000.0, seconds, 48000.0, 0.5))).loudness, steady, 0.05f);
    }
    // Half a 400 ms buffer silent halves the mean power; a 401 ms buffer whose sound sits only in its
    // last 300 ms is measured by the ring over its last 400 ms, so it reads the same.
    auto half = sine(1000.0, 0.2, 48000.0, 0.5);
    // 9600 sounding frames followed by 9600 silent ones.
    half.resize(19200, 0.0f);
    EXPECT_NEAR(analyse(monoBuffer(half)).loudness, steady - 3.01f, 0.05f);
    // One frame over 400 ms. The 9600 frames of tone end on the last frame, so the final 19200 are
    // half sound and half silence, as in the buffer above.
    std::vector<float> late(19201, 0.0f);
    const auto tail = sine(1000.0, 0.2, 48000.0, 0.5);
    std::copy(tail.begin(), tail.end(), late.end() - (std::ptrdiff_t) tail.size());
    EXPECT_NEAR(analyse(monoBuffer(late)).loudness, steady - 3.01f, 0.05f);
}

TEST(Analyse, RatesStereoAndBrokenBuffers)
{
    const auto x = sine(1000.0, 1.0, 48000.0, 0.5);
    const Report at48 = analyse(monoBuffer(x));
    // Zero, not a number and too high: each rate is replaced by 48 kHz, as the equal loudness and
    // root key show.
    for (double rate : { 0.0, std::nan(""), 2.0e6 })
    {
        SCOPED_TRACE(rate);
        const Report r = analyse(monoBuffer(x, rate));
        EXPECT_FLOAT_EQ(r.loudness, at48.loudness);
        EXPECT_EQ(r.pitch.rootKey, at48.pitch.rootKey);
    }
    // Both channels count with weight 1: +3 dB for the same sine in both.
    EXPECT_NEAR(analyse(stereoBuffer(x, x)).loudness, at48.loudness + 3.01f, 0.01f);
    // Loudness adds the power of the channels, while RMS averages it and so stays the same.
    EXPECT_NEAR(analyse(stereoBuffer(x, x)).rmsDb, at48.rmsDb, 0.001f);
    // A right channel shorter than the buffer: measured as mono.
    const Report shortRight = analyse(stereoBuffer(x, std::vector<float>(100, 1.0f)));
    EXPECT_FLOAT_EQ(shortRight.loudness, at48.loudness);

    SampleBuffer broken = monoBuffer(x);
    // The count claims more frames than the 48000 stored. Analysis must refuse the buffer and
    // return the default report, without reading past the end.
    broken.numFrames = 100000;
    const Report none = analyse(broken);
    EXPECT_EQ(none.peakDb, -120.0f);
    EXPECT_EQ(none.trim.end, 0);
    EXPECT_TRUE(none.onsets.empty());

    // One huge value among NaNs. 1e6 is 20 * 6 = 120 dB, and neither kind of bad sample may spread
    // into loudness or gain.
    std::vector<float> wild(48000, NAN);
    wild[100] = 3.0e9f;
    const Report clamped = analyse(monoBuffer(wild));
    EXPECT_NEAR(clamped.peakDb, 120.0f, 0.01f);   // clamped to 1e6
    EXPECT_TRUE(std::isfinite(clamped.loudness));
    EXPECT_TRUE(std::isfinite(clamped.gainDb));
}

TEST(Analyse, DecaysComparesTheSecondHalfWithTheFirstTenth)
{
    EXPECT_TRUE(detail::decays({}));
    EXPECT_TRUE(detail::decays({ 0.0, 0.0, 0.0 }));
    // Of twenty values the first tenth is two, both -10, and the second half is ten. At -31 that
    // half lies 21 below the start.
    std::vector<double> steady(20, -10.0), falling(20, -10.0);
    for (size_t i = 10; i < 20; ++i)
        falling[i] = -31.0;
    EXPECT_FALSE(detail::decays(steady));
    EXPECT_TRUE(detail::decays(falling));
}

TEST(Analyse, ConcurrentCallsOnOneSharedBufferAgree)
{
    // The loader pool and the library worker analyse the same shared buffer at once.
    auto x = sine(330.0, 1.5, 48000.0, 0.6);
    const auto hits = beatLoop(120.0, 1.5);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += 0.3f * hits[i];
    const auto buffer = std::make_shared<const SampleBuffer>(monoBuffer(x));
    const Report expected = analyse(*buffer);
    // The fingerprint takes the report as input, so each thread makes its own report first.
    const Fingerprint expectedPrint = fingerprint(*buffer, expected);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            const Report r = analyse(*buffer);
            const Fingerprint fp = fingerprint(*buffer, r);
            // Compared without tolerance: even a last-bit difference would mean that the calls
            // share changing state.
            if (r.onsets != expected.onsets || r.loudness != expected.loudness || r.pitch.frequency != expected.pitch.frequency
                || r.loop.start != expected.loop.start || fp.bands != expectedPrint.bands)
                ++mismatches;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Analyse, OddBuffersKeepEveryResultInRange)
{
    // Lengths around the block, hop and frame boundaries, at the extreme accepted rates.
    std::mt19937 rng(5);
    // The fixed seed makes a failing combination repeatable.
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (double rate : { 1000.0, 22050.0, 1.0e6 })
        for (int frames : { 1, 2, 3, 63, 64, 65, 257, 513, 1023, 2400, 2401, 9000 })
            for (int content = 0; content < 4; ++content)
            {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << frames << " frames, content " << content);
                std::vector<float> left((size_t) frames), right((size_t) frames);
                for (int i = 0; i < frames; ++i)
                {
                    // Content 0 is silence, 1 noise, 2 a constant offset and 3 a sine.
                    const float v = content == 0 ? 0.0f : content == 1 ? dist(rng) : content == 2 ? 0.5f : (float) std::sin(i * 0.3);
                    // In the sine case every seventh left sample is NaN, starting with the first.
                    // The right channel stays finite and inverted, so a sum of both cancels
                    // elsewhere.
                    left[(size_t) i] = (content == 3 && i % 7 == 0) ? NAN : v;
                    right[(size_t) i] = -v;
                }
                // Even lengths are tested in stereo and odd ones in mono.
                const SampleBuffer b = (frames % 2 == 0) ? stereoBuffer(left, right, rate) : monoBuffer(left, rate);
                const Report r = analyse(b);
                EXPECT_GE(r.trim.start, 0);
                EXPECT_LE(r.trim.end, frames);
                // Equal ends are allowed, since silence may leave nothing after trimming.
                EXPECT_LE(r.trim.start, r.trim.end);
                EXPECT_TRUE(std::is_sorted(r.onsets.begin(), r.onsets.end()));
                for (int32_t o : r.onsets)
                {
                    EXPECT_GE(o, 0);
                    EXPECT_LT(o, frames);
                }
                if (r.loop.found)
                {
                    EXPECT_GE(r.loop.start, 0);
                    EXPECT_LE(r.loop.end, frames);
                    // Ends are exclusive and may equal the frame count, but a loop that was found
                    // may not be empty.
                    EXPECT_LT(r.loop.start, r.loop.end);
                }
                EXPECT_TRUE(std::isfinite(r.loudness));
                EXPECT_GE(r.gainDb, -24.0f);
                EXPECT_LE(r.gainDb, 24.0f);
                EXPECT_GE(r.kind, 0);
                EXPECT_LE(r.kind, 3);
                const Fingerprint fp = fingerprint(b, r);
                for (float band : fp.bands)
                    EXPECT_TRUE(std::isfinite(band) && band <= 0.0f && band >= -60.0f) << band;
                const auto ov = buildOverview(b);
                // One entry per 256 frames, rounded up: 257 frames give 2 and 9000 give 36.
                EXPECT_EQ(ov->min0.size(), (size_t) ((frames + 255) / 256));
                // The search distance of 4000 exceeds most of these lengths, so it has to stop at
                // both ends of the buffer.
                const int snapped = snapToZeroCrossing(b, frames / 2, 4000);
                EXPECT_GE(snapped, 0);
                EXPECT_LE(snapped, frames);
            }
}

TEST(Analyse, LowRatesMeasureLoudnessWithoutTheUnstableShelf)
{
    // Under about 3.4 kHz the K-weighting shelf would be unstable and the loudness infinite.
    // Without it a low tone reads close to its 48 kHz value (the high pass warps near Nyquist),
    // and nothing jumps where the shelf drops out.
    auto loudnessAt = [](double rate) { return analyse(monoBuffer(sine(200.0, 2.0, rate, 0.5), rate)).loudness; };
    const float reference = loudnessAt(48000.0);
    for (double rate : { 1000.0, 2000.0, 3000.0, 8000.0 })
    {
        SCOPED_TRACE(rate);
        const float l = loudnessAt(rate);
        ASSERT_TRUE(std::isfinite(l));
        // 3000 Hz itself falls under the tighter bound; only 1000 and 2000 Hz get the wide one.
        EXPECT_NEAR(l, reference, rate < 3000.0 ? 2.5f : 0.7f);
    }
    // The two rates lie on either side of the point where the shelf is dropped.
    EXPECT_NEAR(loudnessAt(3300.0), loudnessAt(3400.0), 0.2f);
}
