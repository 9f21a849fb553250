/*
 * Checks the second drum kit from two sides: how its listed IDs must come out, and what names
 * outside that list do. The listed IDs go through the shared parallel renderer and are held to a
 * rate, zero end frames and an exact peak. The other sound tests call drum3 directly and compare
 * its output with another render, a spectrum or a mix built by hand from the same noise and
 * finishing tools. The ID hash and the digit reader are tested on their own, with plain strings.
 */
#include "FactoryTestSupport.h"
#include "PitchProbe.h"
#include "factory/DrumKit2.h"
#include "factory/DrumTools.h"
#include "factory/Factory.h"
#include "factory/Partials.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx::factory;

namespace
{
using detail::peakOf;
// Expected peak for an intensity v. At 0.3 it is 0.85 * 0.545 = 0.46325, the figure written out
// for kick2-e-1 below, and at 1.0 it is the full 0.85.
double intensityLevel(double v) { return 0.85 * (0.35 + 0.65 * v); }
} // namespace

TEST(DrumKit2, EveryKitIdStartsAndEndsAtZeroAndPeaksAtItsLevel)
{
    struct Case
    {
        const char* id;
        double level;
    };
    // Intensity climbs in even steps from 0.3 to 1.0: 0.3 + 0.7 * (N - 1) / 3 with four variants,
    // and the same with a divisor of 2 when there are three.
    const double q[] = { 0.3, 0.3 + 0.7 / 3, 0.3 + 1.4 / 3, 1.0 };  // N = 1..4
    const double t[] = { 0.3, 0.65, 1.0 };                         // N = 1..3
    // The numbered hats scale their own ceiling by 0.5 + 0.5 * intensity instead of using
    // intensityLevel: 0.3 gives 0.65 and 0.65 gives 0.825. Where an ID ends in two numbers, the
    // first sets the level and the second is the take, so both takes of a pair expect the same
    // peak.
    const std::vector<Case> cases = {
        { "kick2-e-1", 0.46325 }, { "kick2-e-2", intensityLevel(q[1]) }, { "kick2-e-3", intensityLevel(q[2]) },
        { "kick2-e-4", 0.85 }, { "snare2-e-1", intensityLevel(t[0]) }, { "snare2-e-2", intensityLevel(t[1]) },
        { "snare2-e-3", intensityLevel(t[2]) }, { "hatc2-e-1", 0.65 * 0.55 }, { "hatc2-e-2", 0.825 * 0.55 },
        { "hatc2-e-3", 0.55 }, { "hato2-e-1", 0.65 * 0.62 }, { "hato2-e-2", 0.62 },
        { "tom2-e-1", intensityLevel(t[0]) }, { "tom2-e-2", intensityLevel(t[1]) }, { "tom2-e-3", 0.85 },
        { "clap2-e", 0.85 }, { "rim2-e", 0.8 }, { "cym2-e", 0.62 }, { "cowbell2-e", 0.7 }, { "zap2-e", 0.75 },
        { "kick2-a-1", intensityLevel(q[0]) }, { "kick2-a-2", intensityLevel(q[1]) },
        { "kick2-a-3", intensityLevel(q[2]) }, { "kick2-a-4", 0.85 },
        { "snare2-a-1-1", intensityLevel(q[0]) }, { "snare2-a-1-2", intensityLevel(q[0]) },
        { "snare2-a-2-1", intensityLevel(q[1]) }, { "snare2-a-2-2", intensityLevel(q[1]) },
        { "snare2-a-3-1", intensityLevel(q[2]) }, { "snare2-a-3-2", intensityLevel(q[2]) },
        { "snare2-a-4-1", 0.85 }, { "snare2-a-4-2", 0.85 }, { "hatc2-a-1-1", 0.65 * 0.55 },
        { "hatc2-a-1-2", 0.65 * 0.55 }, { "hatc2-a-2-1", 0.825 * 0.55 }, { "hatc2-a-2-2", 0.825 * 0.55 },
        { "hatc2-a-3-1", 0.55 }, { "hatc2-a-3-2", 0.55 }, { "hatp2-a", 0.8 * 0.55 }, { "hato2-a-1", 0.65 * 0.62 },
        { "hato2-a-2", 0.62 }, { "tom2-a-1", intensityLevel(t[0]) }, { "tom2-a-2", intensityLevel(t[1]) },
        { "tom2-a-3", 0.85 }, { "clap2-a", 0.85 }, { "rim2-a", 0.8 }, { "crash2-a", 0.62 }, { "ride2-a", 0.62 },
        { "shaker2-a", 0.55 }, { "conga2-a-1", intensityLevel(t[0]) }, { "conga2-a-2", intensityLevel(t[1]) },
        { "conga2-a-3", 0.85 }, { "bongo2-a-1", intensityLevel(0.3) }, { "bongo2-a-2", 0.85 }, { "tamb2-a", 0.55 },
    };
    ASSERT_EQ(cases.size(), 55u);
    juce::StringArray ids;
    for (const auto& c : cases)
        ids.add(c.id);
    // Results come back in the order of the IDs, which is what lets outs[i] be checked against
    // cases[i].
    const auto outs = factorytest::renderAll(ids);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].id);
        EXPECT_TRUE(singleIds().contains(cases[i].id));
        const auto& x = outs[i].left;
        // finishDrum3 turns pure silence into 577 frames, so a longer result means something loud
        // came after the first frame. Being an ASSERT, it also stops the test before front() and
        // back() could touch an empty vector.
        ASSERT_GT(x.size(), 577u);
        EXPECT_EQ(outs[i].rate, 48000.0);
        EXPECT_FALSE(outs[i].stereo);
        EXPECT_EQ(x.front(), 0.0);
        EXPECT_EQ(x.back(), 0.0);
        EXPECT_NEAR(peakOf(x), cases[i].level, 1e-12);
    }
}

TEST(DrumKit2, IdHashIsTheStringHashWithoutItsTopBit)
{
    // Takes code points rather than text, so the expected value doesn't depend on how a string is
    // encoded. For 'k' and 0xE9 it gives 107 * 31 + 233 = 3550, while hashing the two UTF-8 bytes
    // of that character would give 109041.
    auto manual = [](std::initializer_list<uint32_t> codePoints) {
        uint32_t h = 0;
        for (uint32_t c : codePoints)
            h = h * 31u + c;
        return h & 0x7FFFFFFFu;
    };
    const char* id = "kick2-e-1";
    // Unsigned arithmetic wraps modulo 2^32 on long IDs, which is well defined; the mask comes
    // last, so the dropped top bit never affects the running value.
    uint32_t h = 0;
    for (const char* p = id; *p; ++p)
        h = h * 31u + (uint32_t) (unsigned char) *p;
    EXPECT_EQ(detail::idHash(id), h & 0x7FFFFFFFu);
    EXPECT_EQ(detail::idHash(""), 0u);
    // a non-ASCII character counts as one code point, not its UTF-8 bytes
    EXPECT_EQ(detail::idHash(juce::String(juce::CharPointer_UTF8("k\xc3\xa9"))), manual({ 'k', 0xE9 }));
}

TEST(DrumKit2, VariantsAndTakesChangeTheSound)
{
    // Both takes have the same intensity and so the same peak, which means that any difference
    // here comes from the take number.
    const auto a = drum3("snare2-a-2-1"), b = drum3("snare2-a-2-2");
    EXPECT_NE(a, b);
    const auto c = drum3("hatc2-a-1-1"), d = drum3("hatc2-a-1-2");
    EXPECT_NE(c, d);
    // the electronic kick's pitch fall is audible in its first 10 ms
    const auto k1 = drum3("kick2-e-1"), k4 = drum3("kick2-e-4");
    EXPECT_NE(k1, k4);
}

TEST(DrumKit2, CowbellHoldsItsOddHarmonicsBelow12kHz)
{
    const auto x = drum3("cowbell2-e");
    const std::vector<double> seg(x.begin(), x.begin() + 4096);
    // At 16384 points a bin is about 2.93 Hz wide, so 545 Hz lands on bin 186.
    size_t padded = 16384;
    const auto m = probe::spectrum(seg, padded);
    const double binHz = 48000.0 / (double) padded;
    // Partials seldom fall exactly on a bin, so the strongest of three neighbours is used. The
    // frequency must round to bin 1 or higher because k - 1 is read; the lowest one asked for is
    // 545 Hz.
    auto at = [&](double hz) {
        const size_t k = (size_t) std::round(hz / binHz);
        return std::max({ m[k - 1], m[k], m[k + 1] });
    };
    int present = 0;
    // Odd multiples under 12 kHz: 545 Hz reaches h = 21 (11445 Hz), which makes 11, and 815 Hz
    // reaches h = 13 (10595 Hz), which makes 7. Together they give the 18 expected below.
    for (double f0 : { 545.0, 815.0 })
        for (int h = 1; h * f0 < 12000; h += 2)
            if (at(h * f0) > 1e-3 * at(545))
                ++present;
    EXPECT_EQ(present, 18);
    EXPECT_LT(at(23 * 545.0), 0.1 * at(21 * 545.0));  // 12535 Hz is not added
}

TEST(DrumKit2, UnknownNamesAndOtherCaseGiveNothing)
{
    // Matching is case-sensitive, and IDs that belong to the first kit or to the loops are just as
    // unknown to drum3 as made-up ones.
    for (const char* id : { "Kick2-e-1", "KICK2-E-1", "kick-e", "bongo", "", "loop-90" })
    {
        SCOPED_TRACE(id);
        EXPECT_TRUE(drum3(id).empty());
    }
    EXPECT_EQ(makeSample("Kick2-e-1"), nullptr);
    // names of the kit outside its list still render
    EXPECT_FALSE(drum3("kick2").empty());
    EXPECT_FALSE(drum3("kick2-x-9").empty());
}

TEST(DrumKit2, UnlistedVariantsRenderOnlyFiniteValues)
{
    // hatc2-e-14 and hato2-e-8 would put the hat high-pass at a negative cut-off
    for (const char* id : { "hatc2-e-14", "hato2-e-8", "hatc2-a-40-1", "snare2-a-0-3", "kick2-e-0",
                            "kick2-e-99999999999999999999999", "tom2-e-2147483648", "conga2-a-+5", "bongo2-a-77" })
    {
        SCOPED_TRACE(id);
        const auto x = drum3(id);
        ASSERT_FALSE(x.empty());
        for (double v : x)
            ASSERT_TRUE(std::isfinite(v));
        // Finite values alone would also be met by a silent render, so some sound is required too.
        EXPECT_GT(peakOf(x), 0.0);
    }
}

TEST(DrumKit2, VariantDigitsAreReadLikeAtoiWithoutOverflow)
{
    EXPECT_EQ(detail::leadingInt("3"), 3);
    EXPECT_EQ(detail::leadingInt("12abc"), 12);
    EXPECT_EQ(detail::leadingInt("abc"), 0);
    EXPECT_EQ(detail::leadingInt(""), 0);
    EXPECT_EQ(detail::leadingInt(" +7"), 7);
    // Too many digits stop at the largest 32-bit int instead of wrapping, so a huge variant number
    // can't turn negative.
    EXPECT_EQ(detail::leadingInt("99999999999999999999999999"), 2147483647);
}

TEST(DrumKit2, AcousticClapBurstsStartWhereDoublePrecisionPutsThem)
{
    // 0.009 and 0.036 + 0.004 fall just below 432 and 1920 frames
    EXPECT_EQ((size_t) (0.009 * 48000.0), 431u);
    EXPECT_EQ((size_t) ((0.036 + 0.004) * 48000.0), 1919u);
    // Up to frame 431 only burst 0 sounds (a burst's first frame is 0), so the clap is a lone
    // burst finished the same way, up to scale; at 432 the second burst shows.
    const auto clap = drum3("clap2-a");
    std::vector<double> lone(96000, 0.0);
    addNoise(lone, 70, 0.8, 0.0055, 0.2, { dsp::Biquad::bandPass(1300, 1.1) });
    const auto loneFinished = finishDrum3(lone, 1.0, 80);
    // Each finished sound is scaled by its own peak, so the two differ by one constant factor
    // while only burst 0 sounds. Any frame in that stretch with a nonzero value would give the
    // factor; 200 lies well before the second burst.
    const double scale = clap[200] / loneFinished[200];
    for (size_t i = 12; i <= 431; ++i)
        ASSERT_NEAR(clap[i], loneFinished[i] * scale, 1e-12) << i;
    // The second burst starts at 431 with a zero frame, so 432 is the first frame it can change.
    // Had it started at 432, this frame would still match the lone burst.
    EXPECT_GT(std::abs(clap[432] - loneFinished[432] * scale), 1e-6);

    // The whole clap mixed from its parts: only a tail starting at 1919 reproduces it.
    auto mix = [](size_t tailStart) {
        std::vector<double> x(96000, 0.0);
        // Start frames after truncation: 431 and 1727 each sit one below the exact products, 432
        // and 1728.
        const size_t starts[] = { 0, 431, 816, 1344, 1727 };
        for (int j = 0; j < 5; ++j)
            addNoise(x, 70 + (uint64_t) j, 0.8, 0.0055, 0.2, { dsp::Biquad::bandPass(1300, 1.1) }, starts[j]);
        addNoise(x, 84, 0.45, 0.24, 1.5, { dsp::Biquad::bandPass(1300, 0.9), dsp::Biquad::lowPass(5000, 0.7) },
                 tailStart);
        return finishDrum3(x, 0.85, 80);
    };
    // Compared bit for bit, so the order in which the parts are added matters as well as their
    // seeds and starts; a tail one frame later is enough to fail.
    EXPECT_EQ(mix(1919), clap);
    EXPECT_NE(mix(1920), clap);
}
