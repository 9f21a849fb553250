/*
 * Checks the analysis helpers that prepare a sample, each called on its own with small buffers
 * built in memory. They clamp rates and ranges, mix to mono, find the trim, reduce the signal to
 * minimum and maximum points and move a frame to a zero crossing. Two rules recur: non-finite
 * values read as zero and large ones are limited to 1e6, and a buffer that claims more frames than
 * it holds yields a neutral result instead of being read.
 */
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

using namespace mvx;
using namespace mvx::analysis;
using mvx::testing::monoBuffer;
using mvx::testing::stereoBuffer;

TEST(AnalysisRecords, FreshReportHoldsTheDocumentedDefaults)
{
    const Report r;
    // The levels start at a very low value because 0 dB would read as a loud sample.
    EXPECT_FLOAT_EQ(r.peakDb, -120.0f);
    EXPECT_FLOAT_EQ(r.rmsDb, -120.0f);
    EXPECT_FLOAT_EQ(r.loudness, -120.0f);
    EXPECT_EQ(r.kind, (int32_t) SampleKind::oneShot);
    EXPECT_FLOAT_EQ(r.gainDb, 0.0f);
    EXPECT_TRUE(r.onsets.empty());
    EXPECT_FALSE(r.pitch.found);
    EXPECT_EQ(r.pitch.rootKey, 60);
    EXPECT_FALSE(r.tempo.found);
    EXPECT_FALSE(r.loop.found);
    EXPECT_EQ(r.trim.start, 0);
    EXPECT_EQ(r.trim.end, 0);
}

TEST(AnalysisRecords, AnalysisRateFallsBackTo48kOutsideItsRange)
{
    // Both limits belong to the range: 1000 Hz and 1 MHz pass through. NaN needs care, since it
    // compares false with either limit and a plain test for "too low or too high" would let it
    // through.
    struct Case { const char* name; double rate; double expected; };
    const Case cases[] = {
        { "zero", 0.0, 48000.0 },        { "nan", std::nan(""), 48000.0 },   { "infinite", INFINITY, 48000.0 },
        { "two MHz", 2.0e6, 48000.0 },   { "999 Hz", 999.0, 48000.0 },     { "1 kHz", 1000.0, 1000.0 },
        { "1 MHz", 1.0e6, 1.0e6 },       { "44.1k", 44100.0, 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::analysisRate(c.rate), c.expected);
    }
}

TEST(AnalysisRecords, RangesClampToTheBuffer)
{
    const SampleBuffer b = monoBuffer(std::vector<float>(1000, 0.1f));
    struct Case { const char* name; Range in; int32_t start, end; };
    // An end of zero or less means the end of the buffer, whatever the start is. A positive end
    // below the start gives an empty range at the start instead: 600..500 becomes 600..600.
    const Case cases[] = {
        { "0..0 is the whole buffer", { 0, 0 }, 0, 1000 },
        { "end past the buffer", { 100, 5000 }, 100, 1000 },
        { "negative end", { 100, -3 }, 100, 1000 },
        { "end below start is empty", { 600, 500 }, 600, 600 },
        { "start clamped", { -50, 200 }, 0, 200 },
        { "start past the end", { 2000, 0 }, 1000, 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto s = detail::clampRange(b, c.in);
        EXPECT_EQ(s.start, c.start);
        EXPECT_EQ(s.end, c.end);
        // The flux must clamp in the same way, or its start and end would not match the frames
        // that the range stands for.
        const auto flux = detail::computeFlux(b, c.in);
        EXPECT_EQ(flux.start, c.start);
        EXPECT_EQ(flux.end, c.end);
    }
}

TEST(AnalysisRecords, MonoCopyMixesStereoAndPadsOutsideTheBuffer)
{
    const SampleBuffer stereo = stereoBuffer({ 1.0f, 0.5f, NAN }, { 0.0f, 0.5f, 1.0f });
    // The arguments are a start and a count, so this reads frames -1 to 3. Frame 2 mixes NaN, read
    // as 0, with 1 and gives 0.5; the frames outside the buffer are 0.
    EXPECT_EQ(detail::monoCopy(stereo, -1, 5), (std::vector<float> { 0.0f, 0.5f, 0.5f, 0.5f, 0.0f }));

    SampleBuffer shortRight = stereoBuffer({ 1.0f, 2.0f, 3.0f }, { 9.0f });
    // A right channel shorter than the left is left out of the mix altogether, even for the frame
    // it does have.
    EXPECT_EQ(detail::monoCopy(shortRight, 0, 3), (std::vector<float> { 1.0f, 2.0f, 3.0f }));

    SampleBuffer notUsable = monoBuffer({ 1.0f, 2.0f });
    notUsable.numFrames = 5;
    // The copy keeps the requested length and is filled with zeros, so the caller still gets two
    // values.
    EXPECT_EQ(detail::monoCopy(notUsable, 0, 2), (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_TRUE(detail::monoCopy(stereo, 0, 0).empty());

    const SampleBuffer huge = monoBuffer({ 5.0e7f, -INFINITY });
    // Only finite values are limited to 1e6; an infinity becomes 0.
    EXPECT_EQ(detail::monoCopy(huge, 0, 2), (std::vector<float> { 1.0e6f, 0.0f }));
}

TEST(FindTrim, ImpulseTrimsOneMillisecondEarlierAndJustAfterIt)
{
    std::vector<float> x(48000, 0.0f);
    x[1000] = 1.0f;
    const Range r = findTrim(monoBuffer(x));
    EXPECT_EQ(r.start, 952);
    // Frame 1000 is the last loud one, and the zero at 1001 is kept with it, which puts the
    // exclusive end at 1002. The start is 1000 less 48 frames, one millisecond at 48 kHz.
    EXPECT_EQ(r.end, 1002);
}

TEST(FindTrim, SilenceAndUnusableBuffers)
{
    const Range silent = findTrim(monoBuffer(std::vector<float>(777, 0.0f)));
    EXPECT_EQ(silent.start, 0);
    // Silence keeps its full length rather than trimming to nothing; the empty 0..0 is left for
    // the unusable buffer below.
    EXPECT_EQ(silent.end, 777);

    SampleBuffer broken = monoBuffer(std::vector<float>(10, 0.5f));
    broken.numFrames = 20;
    const Range none = findTrim(broken);
    EXPECT_EQ(none.start, 0);
    EXPECT_EQ(none.end, 0);

    const Range nan = findTrim(monoBuffer(std::vector<float>(50, NAN)));
    EXPECT_EQ(nan.end, 50);   // non-finite reads as silence
}

TEST(FindTrim, SignalThatNeverTouchesZeroKeepsStartOneMillisecondEarly)
{
    // A positive offset below -60 dB before the sound and a positive sound: no pair touches zero.
    std::vector<float> x(20000, 0.0002f);
    // 0.5 plus or minus 0.4 stays between 0.1 and 0.9, while the offset of 0.0002 around it is
    // about -74 dB. With no zero to take in, the end is right after the last loud frame, 14999.
    for (int i = 5000; i < 15000; ++i)
        x[(size_t) i] = 0.5f + 0.4f * (float) std::sin(i * 0.01);
    const Range r = findTrim(monoBuffer(x));
    EXPECT_EQ(r.start, 5000 - 48);
    EXPECT_EQ(r.end, 15000);
}

TEST(FindTrim, RightChannelCountsForTheLevel)
{
    std::vector<float> left(10000, 0.0f), right(10000, 0.0f);
    right[3000] = 1.0f;
    left[7000] = 0.5f;
    // The start comes from the right channel and the end from the left, so a search in either one
    // alone would miss a side.
    const Range r = findTrim(stereoBuffer(left, right));
    EXPECT_EQ(r.start, 3000 - 48);
    EXPECT_EQ(r.end, 7002);
}

TEST(FindTrim, OneMillisecondFollowsTheRate)
{
    std::vector<float> x(96000, 0.0f);
    x[5000] = -1.0f;
    const Range r = findTrim(monoBuffer(x, 96000.0));
    // One millisecond is 96 frames at this rate, while the end stays two frames after the impulse.
    // The impulse is negative, so the level has to go by magnitude.
    EXPECT_EQ(r.start, 5000 - 96);
    EXPECT_EQ(r.end, 5002);
}

TEST(BuildOverview, PointsCoverBlocksOf256Frames)
{
    std::vector<float> x(300);
    // The first block runs through -0.3 to 0.3. The peak of 0.9 sits on the very last frame, so
    // dropping the short tail would show.
    for (int i = 0; i < 300; ++i)
        x[(size_t) i] = (i < 256) ? (float) (i % 7) * 0.1f - 0.3f : (i == 299 ? 0.9f : -0.05f);
    const auto ov = buildOverview(monoBuffer(x));
    ASSERT_NE(ov, nullptr);
    EXPECT_EQ(ov->framesPerPoint, 256);
    ASSERT_EQ(ov->min0.size(), 2u);
    ASSERT_EQ(ov->max0.size(), 2u);
    EXPECT_FLOAT_EQ(ov->min0[0], -0.3f);
    EXPECT_FLOAT_EQ(ov->max0[0], 0.3f);
    EXPECT_FLOAT_EQ(ov->min0[1], -0.05f);   // the last point covers the remaining 44 frames
    EXPECT_FLOAT_EQ(ov->max0[1], 0.9f);
    EXPECT_TRUE(ov->min1.empty());
    EXPECT_TRUE(ov->max1.empty());
}

TEST(BuildOverview, ChannelsAreSummarisedApartAndShortRightIsIgnored)
{
    // NaN reads as 0 and leaves the left extremes alone; 2.0e7 is limited to 1e6.
    const auto stereo = buildOverview(stereoBuffer({ 0.5f, -0.25f, NAN }, { -1.0f, 1.0f, 2.0e7f }));
    ASSERT_EQ(stereo->min1.size(), 1u);
    EXPECT_FLOAT_EQ(stereo->min0[0], -0.25f);
    EXPECT_FLOAT_EQ(stereo->max0[0], 0.5f);
    EXPECT_FLOAT_EQ(stereo->min1[0], -1.0f);
    EXPECT_FLOAT_EQ(stereo->max1[0], 1.0e6f);

    // One missing frame is enough to drop the right channel. The 600 left frames make three points
    // of 256, 256 and 88.
    const auto shortRight = buildOverview(stereoBuffer(std::vector<float>(600, 0.1f), std::vector<float>(599, 0.2f)));
    EXPECT_EQ(shortRight->min0.size(), 3u);
    EXPECT_TRUE(shortRight->min1.empty());

    // An empty buffer still gives an object with its block size set, only without points.
    SampleBuffer broken = monoBuffer({});
    const auto none = buildOverview(broken);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->min0.empty());
    EXPECT_EQ(none->framesPerPoint, 256);
}

// Each point is the extremes of its sanitised frames taken in order: where the extreme is a zero
// met as both -0 and +0, the first one met, whatever the processor's vector width.
TEST(BuildOverview, PointsAreTheInOrderExtremesBitForBit)
{
    struct Case
    {
        const char* name;
        std::vector<float> x;
    };
    auto filled = [](size_t n, float v) { return std::vector<float>(n, v); };
    std::vector<Case> cases;
    {
        auto x = filled(1000, 0.0f);
        x[300] = -0.0f;   // a +0 first, -0 later in its point
        x[517] = -0.0f;   // -0 first in the next
        // The third point covers frames 512 to 767. These positive values put the -0 at 517 ahead
        // of the first +0 at 518, so its minimum must be -0. In the second point +0 comes first
        // and must win over the -0 at 300.
        for (size_t i = 512; i < 517; ++i)
            x[i] = 0.25f;
        x[700] = 0.5f;
        x[900] = -0.5f;
        cases.push_back({ "signed zeros", x });
    }
    {
        auto x = filled(1000, -0.0f);
        x[10] = 0.0f;
        x[260] = NAN;
        x[270] = -INFINITY;
        x[300] = 3.0e7f;
        x[520] = -2.0e7f;
        x[780] = 1.0e6f;
        cases.push_back({ "non-finite, clamped and negative zeros", x });
    }
    {
        // 4103 frames are 16 full points and one of 7 frames. The 2.0 put at 4100 lies above the
        // noise, so the last maximum is right only if that short tail is read.
        std::vector<float> x(4103);
        uint32_t state = 12345;
        for (auto& v : x)
        {
            // A fixed seed and unsigned wrap-around give the same noise on each run. The upper 24
            // bits fit a float exactly and map to -1 up to just below 1.
            state = state * 1664525u + 1013904223u;
            v = (float) (state >> 8) / 8388608.0f - 1.0f;
        }
        x[4100] = 2.0f;
        cases.push_back({ "noise with a short last point", x });
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        using detail::sanitise;
        // Comparing floats would treat -0 and +0 as equal; comparing their bits tells them apart.
        auto bitsOf = [](float v) {
            uint32_t b;
            std::memcpy(&b, &v, sizeof b);
            return b;
        };
        const auto ov = buildOverview(monoBuffer(c.x));
        // Rounds up so that a partial block gets a point: 1000 frames give 4.
        const size_t points = (c.x.size() + 255) / 256;
        ASSERT_EQ(ov->min0.size(), points);
        for (size_t p = 0; p < points; ++p)
        {
            float lo = sanitise(c.x[p * 256]), hi = lo;
            for (size_t i = p * 256 + 1; i < std::min(c.x.size(), p * 256 + 256); ++i)
            {
                // std::min and std::max return their first argument when both are equal, so the
                // zero met first stays. Swapping the arguments would keep the last one and change
                // the expected sign.
                lo = std::min(lo, sanitise(c.x[i]));
                hi = std::max(hi, sanitise(c.x[i]));
            }
            EXPECT_EQ(bitsOf(ov->min0[p]), bitsOf(lo)) << "point " << p;
            EXPECT_EQ(bitsOf(ov->max0[p]), bitsOf(hi)) << "point " << p;
        }
    }
}

namespace
{
// Positive, then negative from frame 52 to `lastNegative`, then positive: a falling crossing at 52
// and a rising one at lastNegative + 1.
SampleBuffer snapFixture(int lastNegative)
{
    // 100 frames, so `lastNegative` must lie between 52 and 98 for both crossings to exist.
    std::vector<float> x(100, 0.5f);
    for (int i = 52; i <= lastNegative; ++i)
        x[(size_t) i] = -0.5f;
    return monoBuffer(x);
}
} // namespace

TEST(SnapToZeroCrossing, ChoosesRisingUnlessFallingIsFourTimesCloser)
{
    struct Case { const char* name; int lastNegative; int frame; int maxDistance; int expected; };
    // A falling crossing wins only if four times its distance is less than the rising one's: 4 * 2
    // = 8 does not beat 8, but it beats 9. The search distance is inclusive, as frame 47 with a
    // reach of 5 finds 52. The two ends of the buffer are left where they are.
    const Case cases[] = {
        { "falling 2 away loses to rising 8 away", 57, 50, 100, 58 },
        { "falling 2 away wins against rising 9 away", 58, 50, 100, 52 },
        { "exactly on a rising crossing stays", 57, 58, 100, 58 },
        { "frame 0 unchanged", 57, 0, 100, 0 },
        { "frame numFrames unchanged", 57, 100, 100, 100 },
        { "beyond the search distance", 57, 30, 10, 30 },
        { "only falling within reach", 57, 47, 5, 52 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapToZeroCrossing(snapFixture(c.lastNegative), c.frame, c.maxDistance), c.expected);
    }
}

TEST(SnapToZeroCrossing, UnusableOrTinyBuffersLeaveTheFrame)
{
    // A single frame has no neighbour to form a crossing with.
    EXPECT_EQ(snapToZeroCrossing(monoBuffer({ 0.5f }), 0, 10), 0);
    SampleBuffer broken = monoBuffer({ -1.0f, 1.0f });
    broken.numFrames = 8;
    EXPECT_EQ(snapToZeroCrossing(broken, 3, 10), 3);
}
