/*
 * Checks the additive renderer at three levels. addPartials is compared bit for bit with a plain
 * scalar loop and then, within a tolerance, with the closed sine formula, so a mistake common to
 * both loops would still show. The tests of decaying and decaying2 look only at the finished
 * output: chosen rate, length, end values, level and dependence on the seed. The peak search is
 * held to a one-by-one maximum that includes NaN and signed zeros.
 */
#include "factory/Partials.h"
#include "processor/model/ExactMath.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>

using namespace mvx::factory;

namespace
{
// One partial after the other, frame after frame, each phasor advanced by a complex multiply:
// what addPartials must give to the bit.
void addPartialsOneByOne(std::vector<double>& buffer, double rate, std::vector<Partial3> partials)
{
    struct Active
    {
        size_t length;
        std::complex<double> z, step;
    };
    std::vector<Active> active;
    for (const auto& p : partials)
    {
        if (p.freq <= 0.0 || p.freq >= 0.45 * rate || p.amp == 0.0)
            continue;
        size_t length = buffer.size();
        if (p.decay > 0.0)
        {
            // Frames until the envelope has fallen to 1e-7. An amplitude of 0.5 with a decay of
            // 0.05 s at 48000 Hz gives ln(5e6) * 2400, about 37020 frames. An amplitude already at
            // or below 1e-7 gives 0, so that partial adds nothing.
            const double l = std::ceil(std::max(0.0, mvx::exact::log(std::abs(p.amp) / 1e-7)) * p.decay * rate);
            // The comparison is made in double, so a length too large for size_t is replaced by
            // the buffer size before any cast.
            length = l < (double) buffer.size() ? (size_t) l : buffer.size();
        }
        const double w = 2.0 * M_PI * p.freq / rate;
        const double g = p.decay > 0.0 ? mvx::exact::exp(-1.0 / (p.decay * rate)) : 1.0;
        active.push_back({ length, mvx::exact::polar(p.amp, p.phase), mvx::exact::polar(g, w) });
    }
    // Longest first, so the partials still sounding are always the first `live` entries. The sort
    // is stable because the order of additions decides the last bits of each sum, and equal
    // lengths must keep their list order.
    std::stable_sort(active.begin(), active.end(), [](const Active& a, const Active& b) { return a.length > b.length; });
    size_t live = active.size();
    for (size_t n = 0; n < buffer.size(); ++n)
    {
        while (live > 0 && active[live - 1].length <= n)
            --live;
        // Leaving here keeps the remaining frames untouched. Adding a sum of 0.0 instead would
        // turn a stored -0.0 into +0.0.
        if (live == 0)
            break;
        double sum = 0.0;
        for (size_t i = 0; i < live; ++i)
        {
            sum += active[i].z.imag();
            active[i].z *= active[i].step;
        }
        buffer[n] += sum;
    }
}
} // namespace

TEST(Partials, AddPartialsGivesTheOneByOneSumsToTheBit)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // partial counts around the groups of four, lengths around the blocks of frames, some
    // partials that end early, a buffer that starts with -0 and other values
    for (int count : { 1, 3, 4, 5, 9, 17, 37 })
        for (size_t frames : { (size_t) 1, (size_t) 63, (size_t) 64, (size_t) 65, (size_t) 3001 })
        {
            std::vector<Partial3> ps;
            // Every third partial has no decay and lasts the whole buffer. Every fifth is at most
            // 5e-7 in amplitude, close to the 1e-7 floor, so it ends early or never starts unless
            // it is also one without decay. Frequencies stay below 20020 Hz, under the 21600 Hz
            // limit.
            for (int i = 0; i < count; ++i)
                ps.push_back({ 20.0 + 20000.0 * u(rng), (u(rng) - 0.5) * 1.0e-3 * (i % 5 == 0 ? 1.0e-3 : 1.0),
                               i % 3 == 0 ? 0.0 : 0.0005 + 0.05 * u(rng), u(rng) * M_PI });
            std::vector<double> a(frames, 0.0);
            for (size_t n = 0; n < frames; n += 7)
                a[n] = n % 2 == 0 ? -0.0 : u(rng);
            auto b = a;
            addPartials(a, 48000.0, ps);
            addPartialsOneByOne(b, 48000.0, ps);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), frames * sizeof(double)), 0) << count << " " << frames;
        }
}

TEST(Partials, AddPartialsFollowsTheDecayingSineFormula)
{
    std::vector<double> buf(4800, 0.0);
    // The last two partials must leave no trace: 21600 Hz is exactly 0.45 * 48000, where the limit
    // already excludes, and the other has zero amplitude. The expected formula therefore has two
    // terms.
    addPartials(buf, 48000.0,
                { { 440.0, 0.5, 0.05, 0.3 }, { 1000.0, 0.2, 0.0, 0.0 }, { 21600.0, 1.0, 0.0, 0.0 },
                  { 300.0, 0.0, 0.0, 0.0 } });
    for (size_t n = 0; n < buf.size(); n += 97)
    {
        const double t = (double) n / 48000.0;
        const double expected = 0.5 * std::exp(-t / 0.05) * std::sin(2 * M_PI * 440 * t + 0.3)
                                + 0.2 * std::sin(2 * M_PI * 1000 * t);
        ASSERT_NEAR(buf[n], expected, 1e-9) << n;
    }
}

TEST(Partials, DecayingPicksTheRateFromItsHighestPartial)
{
    struct Case
    {
        double freq;
        double rate;
    };
    // 6720 is 0.42 * 16000 and 10080 is 0.42 * 24000, so both sit on the last frequency their rate
    // accepts, and 6720.5 moves up to 24000. At 19000 Hz the result is 16000, the same as for the
    // 200 Hz partial alone.
    const Case cases[] = { { 6720.0, 16000 }, { 6720.5, 24000 }, { 10080.0, 24000 }, { 13000.0, 32000 },
                           { 15000.0, 48000 }, { 19000.0, 16000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.freq);
        const Out out = decaying({ { 200.0, 1.0, 0.5 }, { c.freq, 0.1, 0.2 } }, 1.0, 2.0, 0.2, 0.8);
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_FALSE(out.stereo);
    }
    // a zero amplitude does not count
    EXPECT_EQ(decaying({ { 200.0, 1.0, 0.5 }, { 15000.0, 0.0, 0.2 } }, 1.0, 2.0, 0.2, 0.8).rate, 16000);
}

TEST(Partials, DecayingStartsAndEndsAtZeroAndPeaksAtItsTarget)
{
    const Out out = decaying({ { 220.0, 1.0, 0.05 }, { 440.0, 0.3, 0.03 } }, 3.0, 3.0, 0.1, 0.6);
    ASSERT_FALSE(out.left.empty());
    EXPECT_EQ(out.left.front(), 0.0);
    EXPECT_EQ(out.left.back(), 0.0);
    double peak = 0;
    for (double v : out.left)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.6, 1e-12);
    // a fast decay is cut well before the 3 s asked for
    EXPECT_LT(out.left.size(), (size_t) (1.5 * out.rate));
}

TEST(Partials, EmptyListGivesTheTailOfSilence)
{
    const Out out = decaying({}, 2.0, 1.0, 0.25, 0.8);
    EXPECT_EQ(out.rate, 16000);
    // A tail of 0.25 s at 16000 Hz is 4000 frames, plus one.
    EXPECT_EQ(out.left.size(), 4001u);
    for (double v : out.left)
        ASSERT_EQ(v, 0.0);
}

TEST(Partials, Decaying2RandomisesPhasesAboveOneKilohertzOnly)
{
    auto render = [](double freq, uint64_t seed) {
        return decaying2({ { freq, 1.0, 0.4 } }, 0.5, 0.1, 0.1, 0.5, 20.0, seed, 12000.0).left;
    };
    // at 1000 Hz the phase is 0 whatever the seed; at 1000.5 Hz it follows the seed
    EXPECT_EQ(render(1000.0, 1), render(1000.0, 2));
    EXPECT_NE(render(1000.5, 1), render(1000.5, 2));
    EXPECT_EQ(render(1000.5, 7), render(1000.5, 7));
}

TEST(Partials, Decaying2NormalisesLoudnessWithAPeakLimit)
{
    const Out out = decaying2({ { 300.0, 1.0, 2.0 } }, 1.0, 1.0, 0.2, 0.4, 20.0, 3, 9000.0);
    const size_t p = (size_t) (0.3 * out.rate);
    double sum = 0;
    for (size_t i = 0; i < p; ++i)
        sum += out.left[i] * out.left[i];
    EXPECT_NEAR(std::sqrt(sum / (double) p), 0.1, 1e-9);
    // a loud level would exceed 0.85 and is held there
    const Out loud = decaying2({ { 300.0, 1.0, 2.0 } }, 1.0, 1.0, 0.2, 4.0, 20.0, 3, 9000.0);
    double peak = 0;
    for (double v : loud.left)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.85, 1e-12);
}

// The peak is the largest magnitude met one value after the other (a NaN never taking its place),
// for any length around the lanes of four.
TEST(Partials, PeakIsTheLargestMagnitudeOneByOne)
{
    struct Case
    {
        const char* name;
        std::vector<double> x;
    };
    const std::vector<Case> cases = {
        { "empty", {} },
        { "negative zeros", { -0.0, -0.0, -0.0, -0.0, -0.0 } },
        { "largest negative in the tail", { 0.1, -0.2, 0.3, 0.05, 0.2, -0.7 } },
        { "NaN among them", { 0.5, std::nan(""), -0.25, 0.75, std::nan(""), 0.1, 0.2, -0.3, 0.4 } },
        { "NaN first", { std::nan(""), 0.0, 0.0, 0.0, 0.25 } },
        { "infinity", { 1.0, -INFINITY, 2.0, 3.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The running value has to be the first argument of std::max: a comparison with NaN is
        // false, so the first argument is returned and the NaN is dropped.
        double expected = 0.0;
        for (double v : c.x)
            expected = std::max(expected, std::abs(v));
        const double got = detail::peakOf(c.x);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " " << expected;
    }
}
