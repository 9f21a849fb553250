/*
 * Checks the factory waves at three levels: finished samples from makeSample, table specs and
 * their layout, and the Periodic spectrum with its render. The sample tests look at frame counts,
 * harmonic amplitudes, pitch and end values, with binMagnitude reading windows that hold whole
 * cycles so that partials do not leak into other bins. The Periodic tests add partials by hand and
 * compare the render with cosines, or compare two spectra bit for bit. layoutPeriodic and
 * toSampleBuffer get made-up inputs whose results can be worked out directly. The thread test
 * renders a reference first and expects the same values from four threads.
 */
#include "factory/Factory.h"
#include "factory/Periodic.h"
#include "factory/Waves.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <thread>

using namespace mvx::factory;

namespace
{
double peakOf(const std::vector<float>& x)
{
    double p = 0;
    for (float v : x)
        p = std::max(p, (double) std::abs(v));
    return p;
}

// Magnitudes of bins 0..n/2 of one real period, by a plain DFT of the bins asked for.
double binMagnitude(const std::vector<float>& x, size_t start, int n, int bin)
{
    double re = 0, im = 0;
    for (int t = 0; t < n; ++t)
    {
        const double a = 2.0 * M_PI * (double) bin * t / n;
        re += x[start + (size_t) t] * std::cos(a);
        im -= x[start + (size_t) t] * std::sin(a);
    }
    // The factor 2 / n makes a partial of amplitude A read A for bins strictly between 0 and n /
    // 2. Bin 0 would read twice the mean.
    return 2.0 * std::sqrt(re * re + im * im) / n;
}
} // namespace

TEST(Waves, SineIsAHalfAmplitudeSineEndingAtZero)
{
    const auto b = makeSample("wave-sine");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numFrames, 96000);
    EXPECT_EQ(b->numChannels, 1);
    EXPECT_EQ(b->sampleRate, 48000.0);
    EXPECT_EQ(b->left.back(), 0.0f);
    double worst = 0;
    // The last 2400 frames, 50 ms, are left out because the fade to zero takes them away from the
    // plain sine.
    for (int n = 0; n < 96000 - 2400; ++n)
        worst = std::max(worst, std::abs(b->left[(size_t) n] - 0.5 * std::sin(2 * M_PI * 261.6223 * n / 48000.0)));
    EXPECT_LT(worst, 2e-4);  // 261.6223 is the rounded frequency: 0.5 * 2*pi*2e-5*2s of drift at most
    // pitch by zero crossings over the unfaded part
    int crossings = 0;
    double firstX = -1, lastX = -1;
    for (int n = 1; n < 93600; ++n)
        if (b->left[(size_t) n - 1] < 0 && b->left[(size_t) n] >= 0)
        {
            // Places the crossing between two frames by a straight line: values -0.01 and 0.03
            // give n - 1 + 0.25. Whole frames would be too coarse for the 0.001 Hz limit.
            const double x = n - 1 + b->left[(size_t) n - 1] / (b->left[(size_t) n - 1] - b->left[(size_t) n]);
            if (firstX < 0)
                firstX = x;
            lastX = x;
            ++crossings;
        }
    // The first and last crossings enclose one period fewer than there are crossings.
    EXPECT_NEAR((crossings - 1) * 48000.0 / (lastX - firstX), 261.6223, 0.001);
}

TEST(Waves, TestWaveShapesHaveTheirHarmonics)
{
    struct Case
    {
        const char* id;
        double h1, h2, h3;
    };
    // The series of half-amplitude waves: 1 / (pi k) for the saw, and on odd k only 2 / (pi k) for
    // the square and 4 / (pi k)^2 for the triangle.
    const Case cases[] = {
        { "wave-saw", 0.3183, 0.1592, 0.1061 },
        { "wave-square", 0.6366, 0.0, 0.2122 },
        { "wave-triangle", 0.4053, 0.0, 0.0450 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto b = makeSample(c.id);
        ASSERT_NE(b, nullptr);
        // 62380 frames from 9600 hold exactly 340 cycles: harmonic k sits on bin 340k
        EXPECT_NEAR(binMagnitude(b->left, 9600, 62380, 340), c.h1, 1e-3);
        EXPECT_NEAR(binMagnitude(b->left, 9600, 62380, 680), c.h2, 1e-3);
        EXPECT_NEAR(binMagnitude(b->left, 9600, 62380, 1020), c.h3, 1e-3);
        EXPECT_EQ(b->left.back(), 0.0f);
    }
}

TEST(Waves, SawTablesStopBelow18kHz)
{
    for (const char* id : { "saw-24", "saw-96" })
    {
        SCOPED_TRACE(id);
        const auto b = makeSample(id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->numFrames, 96 + 32768 + 2048);
    }
    const auto spec = periodicSpec("saw", 96);
    const auto b = makeSample("saw-96");
    int partials = 0;
    // The integer division keeps each bin k * cycles below 16384, half the table.
    for (int k = 1; k < 16384 / spec.cycles; ++k)
        if (binMagnitude(b->left, 96, 32768, k * spec.cycles) > 1e-4)
            ++partials;
    // Key 96 is about 2093 Hz, so the eighth partial at 16.7 kHz fits below 18 kHz and the ninth
    // at 18.8 kHz does not.
    EXPECT_EQ(partials, 8);
}

TEST(Waves, TableShapesFollowThePitch)
{
    EXPECT_EQ(periodicSpec("organ", 24).cycles, 22);
    EXPECT_EQ(periodicSpec("organ", 24).length, 32768);
    // The low strings roots get a table twice as long; the change falls between roots 44 and 48.
    EXPECT_EQ(periodicSpec("strings", 44).length, 131072);
    EXPECT_EQ(periodicSpec("strings", 48).length, 65536);
    EXPECT_EQ(periodicSpec("air", 60).cycles, 714);
    const auto lo = makeSample("strings-36"), hi = makeSample("strings-84");
    ASSERT_NE(lo, nullptr);
    ASSERT_NE(hi, nullptr);
    EXPECT_EQ(lo->numFrames, 240 + 131072 + 2048);
    EXPECT_EQ(hi->numFrames, 240 + 65536 + 2048);
    EXPECT_EQ(lo->numChannels, 2);
}

TEST(Waves, OrganSkipsDrawbarsOutsideItsBand)
{
    // organ-108: C = 2858, the drawbars at ratios 8..16 reach 16 kHz and add nothing
    const auto spec = periodicSpec("organ", 108);
    const auto b = makeSample("organ-108");
    ASSERT_NE(b, nullptr);
    // Counting in half cycles makes half * 2 the key's own pitch, bin 2858, and half * 8 bin
    // 11432, about 16.7 kHz.
    const int half = spec.cycles / 2;
    EXPECT_GT(binMagnitude(b->left, 96, 32768, half * 2), 0.05);
    EXPECT_LT(binMagnitude(b->left, 96, 32768, half * 8), 1e-5);
    // Bin 22864 is above 16384, so for real samples it reads the same as its mirror, 32768 - 22864
    // = 9904. A drawbar folded back from there would show up here.
    EXPECT_LT(binMagnitude(b->left, 96, 32768, half * 16), 1e-5);
}

TEST(Periodic, SinglePartialRendersACosineOnOneChannel)
{
    dsp::Periodic p(64);
    p.addLeft(3, 1.0, 0.0);
    // Bins 0 and N/2 = 32 have to be ignored: the render below is expected to hold bin 3 alone.
    p.addLeft(0, 1.0, 0.0);
    p.addLeft(32, 1.0, 0.0);
    std::vector<double> l, r;
    p.render(l, r);
    for (int n = 0; n < 64; ++n)
    {
        EXPECT_NEAR(l[(size_t) n], std::cos(2 * M_PI * 3 * n / 64), 1e-12);
        EXPECT_NEAR(r[(size_t) n], 0.0, 1e-12);
    }
    dsp::Periodic q(64);
    q.addRight(5, 0.5, 0.3);
    q.render(l, r);
    for (int n = 0; n < 64; ++n)
    {
        EXPECT_NEAR(r[(size_t) n], 0.5 * std::cos(2 * M_PI * 5 * n / 64 + 0.3), 1e-12);
        EXPECT_NEAR(l[(size_t) n], 0.0, 1e-12);
    }
}

// Every size, below, at and above the one where the bit-reversed order goes tile by tile.
TEST(Periodic, EverySizeRendersItsPartials)
{
    for (int n : { 4, 8, 16, 32, 64, 128, 256, 2048, 4096, 32768 })
    {
        SCOPED_TRACE(n);
        dsp::Periodic p(n);
        p.addLeft(1, 1.0, 0.0);
        // The highest bin a render accepts, one below N/2. At n = 4 it is bin 1, the same as on
        // the left, so the channels must stay apart.
        p.addRight(n / 2 - 1, 0.5, 0.3);
        std::vector<double> l, r;
        p.render(l, r);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR(l[(size_t) i], std::cos(2 * M_PI * i / n), 1e-9) << i;
            ASSERT_NEAR(r[(size_t) i], 0.5 * std::cos(2 * M_PI * (n / 2 - 1) * i / n + 0.3), 1e-9) << i;
        }
    }
}

// The breath takes its bins' sines in batches; the spectrum must stay the one of adding every
// partial on its own, in order, including the side bins that fall outside the spectrum.
TEST(Periodic, BreathIsItsPartialsAddedOneByOne)
{
    Spec3 spec;
    spec.rate = 32000.0;
    spec.length = 4096;
    // A bin is 32000 / 4096 = 7.8125 Hz wide, so the centres run over 1, 3, ... 2045. Their side
    // bins then reach down to 1 - 7 = -6 and up to 2045 + 7 = 2052, past N/2 = 2048.
    const double loHz = 10.0, hiHz = 15990.0, level = 0.7;   // side bins below 1 and above N/2
    auto shape = [](double f) { return 1.0 / std::sqrt(std::max(f, 1.0)); };

    dsp::Periodic batched(spec.length), single(spec.length);
    dsp::Rng rngA(5), rngB(5);
    addBreath(batched, spec, rngA, loHz, hiHz, level, shape);

    const int n = spec.length;
    const double g = level * 1.41421356;
    double energy = 0.0;
    for (int k = (int) (loHz * n / spec.rate); k < (int) (hiHz * n / spec.rate); k += 2)
    {
        const double f = k * spec.rate / n;
        // The three draws per centre have to keep this order, amplitude, phi, psi, or both the
        // generator states and the bins would differ.
        const double a = shape(f) * g * (0.5 + 0.5 * rngB.unit());
        const double phi = rngB.next() * M_PI;
        const double psi = rngB.next() * (M_PI / 2.0);
        // every spread bin takes the spread of its centre
        addStereo(single, k, a, phi, psi, f, 0.0, energy);
        addStereo(single, k + 3, 0.3 * a, phi + 1.1, psi, f, 0.0, energy);
        addStereo(single, k - 3, 0.3 * a, phi - 1.1, psi, f, 0.0, energy);
        addStereo(single, k + 7, 0.18 * a, phi + 2.3, psi, f, 0.0, energy);
        addStereo(single, k - 7, 0.18 * a, phi - 2.3, psi, f, 0.0, energy);
    }
    EXPECT_EQ(rngA.state, rngB.state);
    EXPECT_EQ(std::memcmp(batched.bins.data(), single.bins.data(), batched.bins.size() * sizeof(batched.bins[0])), 0);
}

TEST(Periodic, LayoutTilesOnePeriodWithFades)
{
    std::vector<double> table(65536);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::sin(0.001 * (double) i) + 0.25;
    PeriodicSpec spec { 65536, 1, 96, 2048 };
    const Out out = layoutPeriodic(spec, table, table, false);
    ASSERT_EQ(out.left.size(), 67680u);
    EXPECT_TRUE(out.right.empty());
    EXPECT_EQ(out.left[96], out.left[65632]);
    EXPECT_EQ(out.left[96 + 65536 + 1023], table[96 + 1023]);
    const double s = std::sin(0.5 * (M_PI / 2) / 1024);
    // The first 1024 frames of the tail are unfaded and the last 1024 follow a squared sine. Steps
    // are taken at their middle, so the final frame has weight sin^2 of half a step, not zero. The
    // 96-frame lead-in mirrors this.
    EXPECT_DOUBLE_EQ(out.left[67679], table[(67679) % 65536] * s * s);
    const double s0 = std::sin(0.5 * (M_PI / 2) / 96);
    EXPECT_DOUBLE_EQ(out.left[0], table[0] * s0 * s0);
}

TEST(Waves, AirIsStereoNoiseThatLoops)
{
    const auto b = makeSample("air");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numChannels, 2);
    EXPECT_EQ(b->numFrames, 480 + 131072 + 2048);
    EXPECT_EQ(b->left[480], b->left[480 + 131072]);
    EXPECT_EQ(b->right[480], b->right[480 + 131072]);
    EXPECT_NE(b->left, b->right);
}

TEST(Waves, RiserPeaksAtExactly08AndEndsSilent)
{
    const auto b = makeSample("riser");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numFrames, 192000);
    EXPECT_EQ(b->left.front(), 0.0f);
    EXPECT_EQ(b->left.back(), 0.0f);
    // Samples are floats, so the peak can only equal 0.8 rounded to float; the double 0.8 would
    // not match.
    EXPECT_EQ(peakOf(b->left), (double) 0.8f);
    // it rises: the last second is far louder than the first
    double early = 0, late = 0;
    for (int i = 0; i < 48000; ++i)
    {
        early += std::pow(b->left[(size_t) i], 2);
        // This window ends at frame 191000, 1000 frames before the end of the sample.
        late += std::pow(b->left[(size_t) (143000 + i)], 2);
    }
    EXPECT_GT(late, 20 * early);
}

TEST(Waves, RendersAreBitIdenticalAcrossThreads)
{
    auto renderAll = [] {
        std::vector<Out> v;
        v.push_back(testWave("triangle"));
        v.push_back(subTone());
        v.push_back(periodicWave("square", 60));
        v.push_back(drawbarOrgan(48));
        v.push_back(ensemble("choir", 60));
        v.push_back(airTexture());
        v.push_back(riser());
        return v;
    };
    const auto reference = renderAll();
    // Sized before the threads start, so each one writes only its own slot and needs no lock. The
    // results are read after the joins.
    std::vector<std::vector<Out>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { results[(size_t) t] = renderAll(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        for (size_t i = 0; i < reference.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(r[i].left, reference[i].left);
            EXPECT_EQ(r[i].right, reference[i].right);
        }
}

TEST(Waves, StereoOutputWithShortRightChannelIsPaddedWithZeros)
{
    Out out;
    out.left = { 0.5, 0.25, -0.5, 1.0 };
    out.right = { 0.1 };
    out.stereo = true;
    // The left channel sets the frame count, here four, and the three absent right values become
    // zeros.
    const auto b = toSampleBuffer(out);
    EXPECT_EQ(b->numFrames, 4);
    EXPECT_EQ(b->numChannels, 2);
    EXPECT_EQ(b->right, (std::vector<float> { 0.1f, 0.0f, 0.0f, 0.0f }));
}
