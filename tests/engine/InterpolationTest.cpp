/*
 * Checks the sample reader from its filter tables up to whole reads. The first tests cover the
 * sinc tables and how a playback step picks one. The next read through a PlayMap, which turns a
 * position into source frames with looping, reversal and crossfade, and compare the result with
 * values worked out by hand or by formula. The last ones hold faster paths, namely prebuilt tap
 * seams, the AVX2 kernel and batched sums, to exactly the results of the plain path. Seeded noise
 * serves as the source where any wrong frame should show.
 */
#include "EngineFixtures.h"
#include "engine/Interpolation.h"
#include "processor/model/CpuFeatures.h"
#include "support/RealtimeGuard.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::dsp;
using namespace mvx::test;

TEST(SincBank, LevelsAndChoiceByStep)
{
    const SincBank& high = SincBank::get(SincBank::Kind::high);
    const SincBank& ultra = SincBank::get(SincBank::Kind::ultra);
    EXPECT_EQ(high.levels.size(), 65u);
    EXPECT_EQ(ultra.levels.size(), 73u);
    EXPECT_EQ(high.maxTaps, 512);
    EXPECT_EQ(ultra.maxTaps, 512);

    struct Case { const char* name; const SincBank* bank; double step; int taps; int phases; double cutoff; };
    // A step between two levels takes the next higher ratio. For 1.5 that is 2^(10/16), about
    // 1.542: the cut-off is 0.88 / 1.542 = 0.5706, the 512 phases shrink to 332, and the 32 taps
    // grow to 49.3, which becomes 52. The last high level has ratio 16, so step 20 stays there
    // with 0.88 / 16 = 0.055. A step a hair over 1 must not move up a level through rounding
    // noise.
    const Case cases[] = {
        { "step 1.5 uses ratio 2^(10/16)", &high, 1.5, 52, 332, 0.5706 },
        { "step 20 uses the last level", &high, 20.0, 512, 32, 0.055 },
        { "step 1.0000000005 stays on the first level", &high, 1.0000000005, 32, 512, 0.88 },
        { "negative steps count by magnitude", &high, -1.5, 52, 332, 0.5706 },
        { "ultra first level", &ultra, 1.0, 64, 1024, 0.965 },
        { "ultra last level", &ultra, 9.0, 512, 128, 0.965 / 8.0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SincTable& t = c.bank->levelFor(c.step);
        EXPECT_EQ(t.taps, c.taps);
        EXPECT_EQ(t.phases, c.phases);
        // The centre is the tap that falls on the whole part of the read position. With 32 taps it
        // is tap 15, leaving 15 taps before it and 16 after.
        EXPECT_EQ(t.centre, c.taps / 2 - 1);
        EXPECT_NEAR(t.cutoff, c.cutoff, 1e-3);
    }
}

TEST(SincBank, RowsHaveUnityGainAtDc)
{
    const SincBank& high = SincBank::get(SincBank::Kind::high);
    for (size_t li : { (size_t) 0, (size_t) 10, high.levels.size() - 1 })
    {
        const SincTable& t = high.levels[li];
        // Row t.phases is a valid row, so a table holds one row more than it has phases. The extra
        // one stands for a fraction of 1, the upper partner when blending from the last phase.
        for (int row : { 0, t.phases / 3, t.phases })
        {
            double sum = 0.0;
            for (int j = 0; j < t.taps; ++j)
                sum += t.table[(size_t) row * t.taps + j];
            // Taps that sum to 1 pass a constant signal through at its own level.
            EXPECT_NEAR(sum, 1.0, 1e-5) << li << " " << row;
        }
    }
}

namespace
{
// Keeps the sample buffer together with the reference made from it, so the frames live as long as
// the reads that use them.
struct Source
{
    SampleBufferPtr buffer;
    SrcRef src;
    PlayMap map;
};

// The generator starts from a fixed seed and wraps at 32 bits, so every run gets the same noise.
// The upper 24 bits are scaled to the range from -0.5 up to, but not including, 0.5. In stereo the
// right channel is the left times -0.5, which makes a mixed-up channel visible; in mono it stays
// empty.
Source noiseSource(int frames, bool stereo)
{
    std::vector<float> l((size_t) frames), r;
    uint32_t x = 12345;
    for (auto& s : l)
    {
        x = x * 1664525u + 1013904223u;
        s = (float) ((x >> 8) * (1.0 / 16777216.0)) - 0.5f;
    }
    if (stereo)
        for (int i = 0; i < frames; ++i)
            r.push_back(-l[(size_t) i] * 0.5f);
    Source s;
    s.buffer = makeBuffer(l, r);
    s.src = makeSrcRef(*s.buffer);
    s.map.start = 0;
    s.map.end = frames;
    s.map.length = frames;
    return s;
}
} // namespace

TEST(Interpolation, StepOneAtIntegerPositionIsBitExact)
{
    Source s = noiseSource(2000, true);
    // Scratch space for the taps of one read. 600 floats are enough for the longest kernel, which
    // has 512 taps.
    std::vector<float> tl(600), tr(600);
    for (int quality : { 1, 2 })
    {
        SCOPED_TRACE(quality);
        const Interp in = chooseInterp(quality, 1.0);
        ASSERT_TRUE(in.exact);
        // The first and last frames are included because a kernel centred there would reach past
        // the buffer, and the result must still be the frame itself.
        for (int pos : { 0, 1, 500, 1999 })
        {
            float l, r;
            readVirtual(s.map, s.src, in, pos, false, false, l, r, tl.data(), tr.data());
            EXPECT_EQ(l, s.buffer->left[(size_t) pos]);
            EXPECT_EQ(r, s.buffer->right[(size_t) pos]);
        }
    }
}

TEST(Interpolation, KernelsReproduceASlowSine)
{
    // A sine far below the cut-off is reproduced at fractional positions by every kernel.
    auto sine = makeSine(300.0, 4000, 48000.0, 1.0f);
    SrcRef src = makeSrcRef(*sine);
    PlayMap map;
    map.end = map.length = 4000;
    std::vector<float> tl(600), tr(600);
    struct Case { const char* name; int quality; double step; float tolerance; };
    const Case cases[] = {
        { "eco", 0, 1.0, 2e-4f }, { "high", 1, 1.0, 2e-3f }, { "ultra", 2, 1.0, 2e-3f }, { "high at 1.5", 1, 1.5, 5e-3f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Interp in = chooseInterp(c.quality, c.step);
        for (double pos : { 1000.25, 1500.5, 2222.75 })
        {
            float l, r;
            readVirtual(map, src, in, pos, false, false, l, r, tl.data(), tr.data());
            // The sine has 160 frames to a period, so the wanted value at a fractional position
            // comes straight from the formula.
            const float want = (float) std::sin(6.283185307179586 * 300.0 * pos / 48000.0);
            EXPECT_NEAR(l, want, c.tolerance) << pos;
            EXPECT_EQ(l, r);   // mono: both sides equal
        }
    }
}

TEST(Interpolation, EdgeTapsReadZerosOrRealFramesByBounds)
{
    Source s = noiseSource(100, false);
    PlayMap map = s.map;
    map.start = 10;
    map.length = map.end - map.start;
    std::vector<float> tl(600), tr(600);
    // A step other than 1 keeps the reader off the exact path, so the cubic is really evaluated.
    const Interp in = chooseInterp(0, 1.1);   // cubic, not exact
    float plainL, plainR, boundedL, boundedR;
    // Position 0.5 in a map that starts at 10 is frame 10.5, so the four taps are frames 9 to 12.
    // Frame 9 lies before the zone but inside the buffer: the plain read uses it, while the
    // bounded read takes 0 in its place.
    interpolateAt(map, s.src, in, 0.5, false, false, false, plainL, plainR, tl.data(), tr.data());
    interpolateAt(map, s.src, in, 0.5, false, true, false, boundedL, boundedR, tl.data(), tr.data());
    const float* x = s.buffer->left.data();
    // Reference cubic through y1 at f = 0 and y2 at f = 1. At f = 0.5 the weights are -1/16, 9/16,
    // 9/16 and -1/16, so the outer tap has enough influence for the two kinds of read to differ.
    auto cubicAt = [](float y0, float y1, float y2, float y3, float f) {
        const float c1 = 0.5f * (y2 - y0), c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * f + c2) * f + c1) * f + y1;
    };
    EXPECT_FLOAT_EQ(plainL, cubicAt(x[9], x[10], x[11], x[12], 0.5f));
    EXPECT_FLOAT_EQ(boundedL, cubicAt(0.0f, x[10], x[11], x[12], 0.5f));

    // A zone starting at frame 0 reads silence before it either way.
    map.start = 0;
    map.length = 100;
    interpolateAt(map, s.src, in, 0.5, false, false, false, plainL, plainR, tl.data(), tr.data());
    EXPECT_FLOAT_EQ(plainL, cubicAt(0.0f, x[0], x[1], x[2], 0.5f));
}

TEST(Interpolation, PingPongTapsFoldWithoutRepeatingTheEnds)
{
    Source s = noiseSource(100, false);
    PlayMap map = s.map;
    map.loopMode = 2;
    map.loopStart = 20;
    map.loopEnd = 25;
    map.loopLength = 5;
    map.looping = true;
    // Offsets from the loop start for ten successive taps. The turning frames 4 and 0 appear once
    // per turn, so the pattern repeats after 2 * 5 - 2 = 8 taps, not 10.
    const int expected[] = { 0, 1, 2, 3, 4, 3, 2, 1, 0, 1 };
    for (int k = 0; k < 10; ++k)
    {
        float l, r;
        tapValue(map, s.src, map.loopStart + k, true, false, l, r);
        EXPECT_EQ(l, s.buffer->left[(size_t) (20 + expected[k])]) << k;
    }
}

TEST(Interpolation, ForwardLoopCrossfadeBlendsTowardsTheFramesBeforeTheLoop)
{
    // From the loop start on the sample is 1.0, the run-up before it 0.0: a long crossfade
    // ramps from the loop end (1) towards the frames before the loop start (0).
    std::vector<float> x(4000, 0.0f);
    for (int i = 1000; i < 4000; ++i)
        x[(size_t) i] = 1.0f;
    auto b = makeBuffer(x);
    SrcRef src = makeSrcRef(*b);
    PlayMap map;
    map.end = map.length = 4000;
    map.loopMode = 1;
    map.loopStart = 1000;
    map.loopEnd = 3000;
    map.loopLength = 2000;
    map.crossfade = 1000;
    map.correlation = 1.0f;   // constant-amplitude blend
    map.looping = true;
    std::vector<float> tl(600), tr(600);
    const Interp in = chooseInterp(1, 1.0);
    struct Case { double pos; float expected; };
    // The crossfade fills the last 1000 positions of the loop, 2000 to 3000. At 2500 it is
    // halfway, mixing a 1 with a 0 from the run-up to 0.5; at 2990 only a hundredth of the loop's
    // own signal is left. Position 1900 lies before the blend.
    for (Case c : { Case { 1900.0, 1.0f }, Case { 2000.0, 1.0f }, Case { 2500.0, 0.5f }, Case { 2990.0, 0.01f } })

    {
        float l, r;
        readVirtual(map, src, in, c.pos, true, false, l, r, tl.data(), tr.data());
        EXPECT_NEAR(l, c.expected, c.pos > 2900.0 ? 0.03f : 2e-3f) << c.pos;
    }
    // A short crossfade is applied tap by tap: the last loop frame is three quarters of the way over.
    map.crossfade = 4;
    float a, b2, r;
    // Four crossfade frames cover positions 2996 to 2999, so 2999 is at 3/4: 0.25 * 1 plus 0.75 *
    // 0 from frame 999 gives 0.25. Position 1000 is outside the fade and reads 1.
    readVirtual(map, src, in, 2999.0, true, false, a, r, tl.data(), tr.data());
    readVirtual(map, src, in, 1000.0, true, false, b2, r, tl.data(), tr.data());
    EXPECT_NEAR(a, 0.25f, 1e-6f);
    EXPECT_NEAR(b2, 1.0f, 1e-6f);
}

TEST(Interpolation, ReadsAllocateNothing)
{
    Source s = noiseSource(5000, true);
    PlayMap map = s.map;
    map.loopMode = 1;
    map.loopStart = 1000;
    map.loopEnd = 3000;
    map.loopLength = 2000;
    map.crossfade = 500;
    map.looping = true;
    std::vector<float> tl(600), tr(600);
    // The kernels are chosen before the measured section, so that only the reads themselves are
    // checked for allocation.
    const Interp kernels[] = { chooseInterp(0, 1.3), chooseInterp(1, 1.5), chooseInterp(2, 7.0), chooseInterp(1, 1.0) };
    float sink = 0.0f;
    const auto report = runRealtime([&] {
        // The positions pass through the run-up, the loop body and the crossfade from 2500 on. The
        // looping flag is set from the loop start onwards.
        for (const Interp& in : kernels)
            for (double pos = 0.0; pos < 3000.0; pos += 0.7)
            {
                float l, r;
                readVirtual(map, s.src, in, pos, pos >= 1000.0, false, l, r, tl.data(), tr.data());
                readVirtual(map, s.src, in, pos, pos >= 1000.0, true, l, r, tl.data(), tr.data());
                sink += l + r;
            }
    });
    EXPECT_TRUE(report.clean()) << report;
    EXPECT_TRUE(std::isfinite(sink));
}

// Reads through the unrolled seams give exactly what the tap-by-tap reads give, and the seams
// cover every read inside a loop whose taps cross a seam and every plain read whose taps run
// off the buffer (so none of them goes tap by tap).
TEST(Interpolation, TapSeamsReadsEqualTapByTapReads)
{
    struct Case { const char* name; int loopMode; int loopStart, loopEnd, crossfade; bool reverse; bool stereo; };
    const Case cases[] = {
        { "forward, no crossfade", 1, 700, 1900, 0, false, true },
        { "forward, short crossfade", 1, 700, 1900, 6, false, false },
        { "forward, loop shorter than the kernel", 1, 800, 860, 0, false, true },
        { "forward, reversed map", 1, 500, 1500, 3, true, true },
        { "ping-pong", 2, 700, 1900, 0, false, true },
        { "ping-pong, reversed map", 2, 600, 1700, 0, true, false },
        { "ping-pong, loop shorter than the kernel", 2, 800, 830, 0, false, true },
    };
    const Interp kernels[] = { chooseInterp(0, 1.3), chooseInterp(1, 1.5), chooseInterp(2, 1.02), chooseInterp(2, 6.0) };
    // The seam buffers are sized for 512 taps, the longest kernel in either bank, and are reused
    // for all kernels and cases.
    std::vector<float> tl(600), tr(600), seamL(tapSeamsCapacity(512)), seamR(tapSeamsCapacity(512));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source s = noiseSource(3000, c.stereo);
        PlayMap map = s.map;
        map.start = 200;
        map.end = 2800;
        map.length = map.end - map.start;
        map.reverse = c.reverse;
        map.loopMode = c.loopMode;
        map.loopStart = c.loopStart;
        map.loopEnd = c.loopEnd;
        map.loopLength = c.loopEnd - c.loopStart;
        map.crossfade = c.crossfade;
        map.correlation = 0.3f;
        map.looping = true;
        for (const Interp& in : kernels)
        {
            TapSeams seam;
            // The seams depend on the number of taps, so they are rebuilt for each kernel.
            buildTapSeams(map, s.src, in.taps, true, seamL.data(), seamR.data(), seam);
            int crossing = 0, covered = 0;
            for (double pos = map.loopStart; pos < map.loopEnd; pos += 0.37)
            {
                float al, ar, bl, br;
                readVirtual(map, s.src, in, pos, true, false, al, ar, tl.data(), tr.data());
                readVirtual(map, s.src, in, pos, true, false, bl, br, tl.data(), tr.data(), &seam);
                ASSERT_EQ(al, bl) << pos;
                ASSERT_EQ(ar, br) << pos;

                // Turns the map position into a source frame. A reversed map counts down from its
                // last frame: with end 2800, position 700 is frame 2099.
                const double a = map.reverse ? map.end - 1 - pos : map.start + pos;
                const long first = (long) std::floor(a) - in.centre;
                // The lowest map position the taps touch. In a reversed map this belongs to the
                // last tap, because higher frames have lower positions.
                const long v0 = map.reverse ? map.end - 1 - (first + in.taps - 1) : first - map.start;
                // Taps that stay between the loop start and the crossfade need no seam. With 52
                // taps and a loop from 700 to 1900 without crossfade, position 1880 touches 1855
                // to 1906 and so crosses the end.
                if (v0 >= map.loopStart && v0 + in.taps - 1 <= map.loopEnd - map.crossfade - 1)
                    continue;   // inside the loop body: read from the buffer anyway
                ++crossing;
                const float* pl = nullptr;
                const float* pr = nullptr;
                covered += seamTaps(map, &seam, true, false, in.taps, first, pl, pr) ? 1 : 0;
            }
            // plain reads whose taps run off either end of the buffer read the edge ranges (which
            // depend on the buffer only, so the loop map's seams serve the whole-buffer map too)
            PlayMap whole = s.map;
            whole.reverse = c.reverse;
            int offEdge = 0, edgeCovered = 0;
            // Positions close to both ends of the 3000 frames. At 30.2 the longer kernels run off
            // the buffer while a 52-tap one still fits, hence the check on first below.
            for (double pos : { 0.0, 0.4, 3.7, 30.2, 2990.6, 2998.1, 2999.0 })
            {
                float al, ar, bl, br;
                readVirtual(whole, s.src, in, pos, false, false, al, ar, tl.data(), tr.data());
                readVirtual(whole, s.src, in, pos, false, false, bl, br, tl.data(), tr.data(), &seam);
                ASSERT_EQ(al, bl) << pos;
                ASSERT_EQ(ar, br) << pos;
                const double a = whole.reverse ? whole.end - 1 - pos : pos;
                const long first = (long) std::floor(a) - in.centre;
                if (first >= 0 && first + in.taps <= s.src.frames)
                    continue;
                ++offEdge;
                const float* pl = nullptr;
                const float* pr = nullptr;
                edgeCovered += seamTaps(whole, &seam, false, false, in.taps, first, pl, pr) ? 1 : 0;
            }
            // Guards against an empty comparison: if no read ran off the buffer, the equality
            // below would hold as 0 == 0.
            EXPECT_GT(offEdge, 0);
            EXPECT_EQ(edgeCovered, offEdge);
            if (map.loopMode == 1 && map.crossfade > in.taps / 2)
                continue;   // a long crossfade: the reader blends two plain reads there instead
            EXPECT_GT(crossing, 0);
            EXPECT_EQ(covered, crossing) << "taps " << in.taps;
        }
    }
}

// The AVX2 kernel gives the baseline kernel's bits on every level of both banks, in stereo and
// mono, at the table's first and last rows too.
TEST(Interpolation, WideKernelGivesThePlainKernelsBits)
{
#if defined(__x86_64__)
    if (!cpu::hasAvx2())
        GTEST_SKIP() << "this processor has no AVX2 (or MVX_PLAIN_PATHS is set)";
    Source s = noiseSource(1200, true);
    // Compares bit patterns, because a float comparison would accept 0.0 and -0.0 as equal.
    const auto bits = [](float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    for (auto kind : { SincBank::Kind::high, SincBank::Kind::ultra })
        for (const SincTable& level : SincBank::get(kind).levels)
            for (float f : { 0.0f, 0.3f, 0.999f, std::nextafter(1.0f, 0.0f), 1.0f })
                for (bool stereo : { true, false })
                {
                    // In mono both pointers name the left channel. Starting at frame 10, even 512
                    // taps stay well inside the 1200 frames.
                    const float* right = stereo ? s.src.right + 10 : s.src.left + 10;
                    float al, ar, bl, br;
                    detail::sincDotPlain(level, f, s.src.left + 10, right, stereo, al, ar);
                    detail::sincDotAvx2(level, f, s.src.left + 10, right, stereo, bl, br);
                    ASSERT_EQ(bits(al), bits(bl)) << level.taps << " taps, fraction " << f << ", stereo " << stereo;
                    ASSERT_EQ(bits(ar), bits(br)) << level.taps << " taps, fraction " << f << ", stereo " << stereo;
                }
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

// Reads of a plain run summed four at a time give each read's own bits, in either kernel.
TEST(Interpolation, BatchedSincReadsEqualSingleReads)
{
    Source s = noiseSource(2000, true);
    for (auto kind : { SincBank::Kind::high, SincBank::Kind::ultra })
        for (const SincTable& level : SincBank::get(kind).levels)
            for (bool stereo : { true, false })
            {
                // more than one batch of the kernel's (32): groups of eight and a rest in each
                constexpr int k = 43;
                float f[k];
                const float* tl[k];
                const float* tr[k];
                for (int j = 0; j < k; ++j)
                {
                    // The fractions rise from 0.013 to about 0.99 and so stay below 1. Read 3 is
                    // set to 0 to use the first row unblended.
                    f[j] = j == 3 ? 0.0f : (float) j / k + 0.013f;
                    // the last row: a fraction just under 1, and 1 itself (a double just under 1
                    // rounds to it), which is clamped to the last row blended to its end
                    if (j == 20)
                        f[j] = std::nextafter(1.0f, 0.0f);
                    if (j == 38)
                        f[j] = 1.0f;
                    // Start frames lie 29 apart, so every read of a group has its own taps. The
                    // last starts at 5 + 29 * 42 = 1223 and with 512 taps ends before frame 1735,
                    // inside the 2000.
                    tl[j] = s.src.left + 5 + 29 * j;
                    tr[j] = stereo ? s.src.right + 5 + 29 * j : tl[j];
                }
                float outL[k], outR[k];
                detail::sincDots(level, f, tl, tr, stereo, outL, outR, k);
                for (int j = 0; j < k; ++j)
                {
                    float l, r;
                    detail::sincDot(level, f[j], tl[j], tr[j], stereo, l, r);
                    ASSERT_EQ(outL[j], l) << level.taps << " read " << j;
                    // The right output is compared for stereo only; for mono just the left one is
                    // held to the single read.
                    if (stereo)
                    {
                        ASSERT_EQ(outR[j], r) << level.taps << " read " << j;
                    }
                }
            }
}
