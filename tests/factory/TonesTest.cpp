/*
 * Checks the pitched factory tones from their rendered samples: which harmonics they hold, whether
 * their loops join, how they start and end, and whether they sound at their key. Single tones come
 * from wave3, pluck or makeSample, while whole families go through familyIds and renderAll, whose
 * results are matched to the ids by index. Spectra of looped tones are taken over exactly one
 * table period, so partials fall on whole bins. sampleInfo supplies the loop points and the tune
 * for those measurements. The last two tests compare renders, or breath values, with each other
 * bit for bit.
 */
#include "FactoryTestSupport.h"
#include "PitchProbe.h"
#include "factory/Factory.h"
#include "factory/Periodic.h"
#include "factory/StruckTones.h"
#include "factory/Tones.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

using namespace mvx::factory;
using factorytest::family;

namespace
{
const char* const kPeriodic[] = { "saw", "square", "organ", "strings", "choir", "saw2", "saw2b", "square2",
                                  "strings2", "choir2", "sub2" };
const char* const kDecaying[] = { "epiano", "pluck", "mallet", "bell", "bass", "epiano2", "pluck2", "mallet2",
                                  "bell2", "bass2", "metal2" };

// Bin magnitudes of exactly one period (rectangular window: every partial sits on a bin).
std::vector<double> periodSpectrum(const std::vector<double>& x, size_t start, size_t n)
{
    // n has to be a whole table period, but start may lie anywhere in the periodic part: shifting
    // a periodic signal changes its phases, not its magnitudes. Bin k stands for k * rate / n Hz.
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[start + i];
    probe::fft(a);
    // Only the lower half is kept, as real input mirrors it above n / 2. The factor 2 / n makes a
    // cosine of amplitude A read A.
    std::vector<double> m(n / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 2.0 * std::abs(a[i]) / (double) n;
    return m;
}

mvx::SampleBuffer bufferOf(const Out& out)
{
    return *toSampleBuffer(out);
}
} // namespace

// Harmonic h sits on bin h * 5715 of 65536. At 48 kHz the fourth, bin 22860, is 16.7 kHz and a
// fifth would be 20.9 kHz.
TEST(Tones, Saw2AtTheTopKeepsFourHarmonics)
{
    const Spec3 s = spec3("saw2", 108);
    EXPECT_EQ(s.cycles, 5715);
    const Out out = wave3("saw2", 108);
    const auto m = periodSpectrum(out.left, 96, 65536);
    for (int h = 1; h <= 4; ++h)
        EXPECT_GT(m[(size_t) (h * 5715)], 0.01) << h;
    // A plain saw has amplitudes of 1/h, which gives 0.25 here, so the limit of 0.225 demands at
    // least a tenth less.
    EXPECT_LT(m[(size_t) (4 * 5715)] / m[5715], 0.25 * 0.9);  // rolled off above 14.4 kHz
    for (size_t k = 5 * 5715 - 20; k < m.size(); ++k)
        ASSERT_LT(m[k], 1e-9) << k;
}

TEST(Tones, Sub2HasThreeHarmonicsAndAOnePeriodLoop)
{
    const Spec3 s = spec3("sub2", 18);
    EXPECT_EQ(s.cycles, 16);
    const auto b = makeSample("sub2-18");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numFrames, 96 + 32768 + 2048);
    const auto info = sampleInfo("sub2-18");
    // The loop starts 96 frames after the lead-in yet still spans one whole table period, from 192
    // to 32960.
    EXPECT_EQ(info.loopStart, 192);
    EXPECT_EQ(info.loopEnd, 192 + 32768);
    // These samples went through float, so the empty bins are allowed 1e-5 where the double
    // renders above allow only 1e-9.
    std::vector<double> x(b->left.begin(), b->left.end());
    const auto m = periodSpectrum(x, 96, 32768);
    for (size_t k = 1; k < m.size(); ++k)
    {
        if (k == 16 || k == 32 || k == 48)
            EXPECT_GT(m[k], 0.01) << k;
        else
            ASSERT_LT(m[k], 1e-5) << k;
    }
    EXPECT_NEAR(m[32] / m[16], 0.25, 1e-3);
}

TEST(Tones, Square2HasNoEvenHarmonics)
{
    for (int root : { 48, 60, 96, 108 })
    {
        SCOPED_TRACE(root);
        const Spec3 s = spec3("square2", root);
        const Out out = wave3("square2", root);
        const auto m = periodSpectrum(out.left, 96, 65536);
        // The fundamental has to be present first, because the even bins are judged relative to
        // it.
        EXPECT_GT(m[(size_t) s.cycles], 0.1);
        // Detuned copies drift 3.4 cents per harmonic and would reach the next even multiple only
        // around harmonic 500, which exists at the lowest roots alone.
        for (size_t k = 2 * (size_t) s.cycles; k < m.size(); k += 2 * (size_t) s.cycles)
            ASSERT_LT(m[k], 1e-9 * m[(size_t) s.cycles]) << k;
    }
}

TEST(Tones, EveryPeriodicToneLoopsSeamlessly)
{
    for (const char* name : kPeriodic)
    {
        SCOPED_TRACE(name);
        const auto ids = factorytest::familyIds(family(name));
        const auto outs = factorytest::renderAll(ids);
        for (int i = 0; i < ids.size(); ++i)
        {
            SCOPED_TRACE(ids[i]);
            const auto info = sampleInfo(ids[i]);
            const auto b = bufferOf(outs[(size_t) i]);
            ASSERT_TRUE(info.hasLoop);
            ASSERT_LT(info.loopEnd, b.numFrames);
            for (const auto* ch : { &b.left, &b.right })
            {
                if (ch->empty())
                    continue;
                // the frames after the loop end continue the frames after the loop start
                for (int d = 0; d < 4; ++d)
                    ASSERT_NEAR((*ch)[(size_t) (info.loopEnd + d)], (*ch)[(size_t) (info.loopStart + d)], 1e-6);
            }
            // The prefixes also match strings2 and choir2, the only two expected at 32 kHz: saw2
            // ends in 2 but is mono, and strings is stereo without the 2, so both expect 48 kHz.
            const bool stereo = juce::String(name).startsWith("strings") || juce::String(name).startsWith("choir");
            EXPECT_EQ(b.numChannels, stereo ? 2 : 1);
            EXPECT_EQ(b.sampleRate, juce::String(name).endsWith("2") && stereo ? 32000.0 : 48000.0);
        }
    }
}

TEST(Tones, DecayingTonesChooseTheirRate)
{
    struct Case
    {
        const char* id;
        double rate;
        int frames;  // 0: not checked
    };
    const Case cases[] = { { "epiano-95-f", 32000, 0 }, { "epiano-31-p", 16000, 72000 },
                           { "bass2-70-soft", 16000, 0 }, { "metal2-42", 48000, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto b = makeSample(c.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->sampleRate, c.rate);
        EXPECT_EQ(b->numChannels, 1);
        if (c.frames > 0)
        {
            EXPECT_EQ(b->numFrames, c.frames);
        }
        EXPECT_FALSE(sampleInfo(c.id).hasLoop);
    }
    // pluck: soft layers stay below 7 kHz, so at most 24 kHz
    for (int root : family("pluck").roots)
        EXPECT_LE(pluck(root, 0).rate, 24000.0) << root;
}

TEST(Tones, EveryDecayingToneStartsAndEndsAtZero)
{
    for (const char* name : kDecaying)
    {
        SCOPED_TRACE(name);
        const auto ids = factorytest::familyIds(family(name));
        const auto outs = factorytest::renderAll(ids);
        for (int i = 0; i < ids.size(); ++i)
        {
            SCOPED_TRACE(ids[i]);
            const auto& x = outs[(size_t) i].left;
            // Guards front() and back(), which need a non-empty vector.
            ASSERT_GT(x.size(), 1000u);
            EXPECT_EQ(x.front(), 0.0);
            EXPECT_EQ(x.back(), 0.0);
            double peak = 0;
            for (double v : x)
            {
                // Tested before the maximum is taken, because std::max(peak, NaN) returns peak and
                // a NaN would pass unseen.
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::abs(v));
            }
            EXPECT_GT(peak, 0.05);
            EXPECT_LE(peak, 0.85 + 1e-12);
        }
    }
}

TEST(Tones, Saw2AndStrings2AtMiddleCSoundAtTheirKey)
{
    for (const char* id : { "saw2-60", "strings2-60" })
    {
        SCOPED_TRACE(id);
        const auto b = makeSample(id);
        ASSERT_NE(b, nullptr);
        const auto info = sampleInfo(id);
        // the loudest partial of one loop period
        const auto period = probe::leftOf(*b, (size_t) info.loopStart, (size_t) (info.loopEnd - info.loopStart));
        // info.tune is left out here, so the table itself has to be within one cent of the key.
        // The per-root test below applies the tune and allows five.
        EXPECT_NEAR(probe::cents(probe::loopPeakHz(period, b->sampleRate, 20, 8000), probe::keyHz(60)), 0.0, 1.0);
        // and by period over a short stretch
        const auto seg = probe::mono(*b, (size_t) info.loopStart, 8192);
        EXPECT_NEAR(probe::cents(probe::periodHz(seg, b->sampleRate, 40), probe::keyHz(60)), 0.0, 3.0);
    }
}

TEST(Tones, EveryFamilyRootSoundsAtItsKey)
{
    // Looped tones are measured on one loop period: the loudest partial, or for the ensembles
    // (whose body or formants outweigh the fundamental) the partial nearest the waveform's period. Decaying tones by their strongest partial
    // after the attack. The zone's tune from sampleInfo is applied.
    enum Method { loudest, byPeriod, decayingPeak };
    struct Case
    {
        const char* family;
        int layer;  // index into the family's layers, -1 for none
        Method method;
    };
    const Case cases[] = {
        { "saw", -1, loudest },         { "square", -1, loudest },       { "organ", -1, loudest },
        { "strings", -1, byPeriod },     { "choir", -1, byPeriod },       { "saw2", -1, loudest },
        { "saw2b", -1, loudest },       { "square2", -1, loudest },      { "strings2", -1, loudest },
        { "choir2", -1, byPeriod },     { "sub2", -1, loudest },         { "epiano", 1, decayingPeak },
        { "pluck", 1, decayingPeak },   { "mallet", 1, decayingPeak },   { "bell", -1, decayingPeak },
        { "bass", 1, decayingPeak },    { "epiano2", 1, decayingPeak },  { "pluck2", 1, decayingPeak },
        { "mallet2", 1, decayingPeak }, { "bell2", 1, decayingPeak },    { "bass2", 1, decayingPeak },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.family);
        const auto& fam = family(c.family);
        juce::StringArray ids;
        // The ids follow the order of fam.roots, so index i below names the id, its render and its
        // key at once. A layer of -1 adds no suffix, as in saw2-60.
        for (int root : fam.roots)
            ids.add(juce::String(fam.name) + "-" + juce::String(root)
                    + (c.layer >= 0 ? juce::String("-") + fam.layers[(size_t) c.layer] : juce::String()));
        const auto outs = factorytest::renderAll(ids);
        for (int i = 0; i < ids.size(); ++i)
        {
            SCOPED_TRACE(ids[i]);
            const auto b = bufferOf(outs[(size_t) i]);
            const auto info = sampleInfo(ids[i]);
            const double key = probe::keyHz(fam.roots[(size_t) i]);
            double hz = 0;
            if (c.method != decayingPeak)
            {
                // one channel: the ensembles' voices have other phases on the other channel
                const auto period = probe::leftOf(b, (size_t) info.loopStart, (size_t) (info.loopEnd - info.loopStart));
                if (c.method == loudest)
                    hz = probe::loopPeakHz(period, b.sampleRate, 15, 6000);
                else
                {
                    const auto seg = probe::mono(b, (size_t) info.loopStart, 8192);
                    const double coarse = probe::periodHz(seg, b.sampleRate, 20);
                    // The band reaches about 50 cents to either side of the estimate: 261.6 Hz
                    // searches 253.8 to 269.4 Hz. A louder formant partial outside it cannot win.
                    hz = probe::loopPeakHz(period, b.sampleRate, coarse * 0.97, coarse * 1.03);
                }
            }
            else
            {
                // Skips the first 50 ms, 2400 frames at 48 kHz, then takes one second or whatever
                // is left of a shorter tone.
                const size_t start = (size_t) (0.05 * b.sampleRate);
                const size_t len = std::min<size_t>((size_t) b.numFrames - start, (size_t) (1.0 * b.sampleRate));
                hz = probe::peakHz(probe::mono(b, start, len), b.sampleRate, 15, 6000);
            }
            // The tune is in cents and moves the raw pitch to the key. The fundamental of sub2-18
            // is 16 * 48000 / 32768 = 23.44 Hz while key 18 is 23.12 Hz, so its tune has to be
            // near -23.
            const double heard = hz * std::pow(2.0, info.tune / 1200.0);
            EXPECT_NEAR(probe::cents(heard, key), 0.0, 5.0) << hz << " Hz";
        }
    }
}

TEST(Tones, RendersAreBitIdenticalTwiceAndOnFourThreads)
{
    juce::StringArray ids { "saw2b-42", "strings2-60", "choir2-60", "sub2-30", "epiano2-60-mf", "pluck2-60-hard",
                            "mallet2-72-soft", "bell2-60-hard", "bass2-40-hard", "metal2-66", "epiano-55-f",
                            "bell-60" };
    // Repeating the twelve ids gives 48 renders in which entry i is id i % 12, so each first
    // render is compared four times.
    juce::StringArray many;
    for (int r = 0; r < 4; ++r)
        many.addArray(ids);
    const auto first = factorytest::renderAll(ids);
    const auto again = factorytest::renderAll(many);
    for (int i = 0; i < many.size(); ++i)
    {
        SCOPED_TRACE(many[i]);
        const auto& a = first[(size_t) (i % ids.size())];
        EXPECT_EQ(a.left, again[(size_t) i].left);
        EXPECT_EQ(a.right, again[(size_t) i].right);
    }
    // strings2 and choir2 of one root use different keys
    EXPECT_NE(first[1].left, first[2].left);
}

// The choir's breath shapes taken four bins a step are the one-by-one values to the bit, around
// the formants, the 100 Hz floor and a range that is not a multiple of four.
TEST(Tones, ChoirBreathShapesFourAStepAreTheScalarValues)
{
    for (const double f0 : { 65.4, 261.6, 1046.5 })
        for (const auto& [kLo, kHi] : { std::pair { 1, 2 }, std::pair { 3, 410 }, std::pair { 1024, 30720 } })
        {
            // The ranges hold 1, 407 and 29696 bins: fewer than one step of four, a remainder of
            // three, and an exact multiple. A bin is 32000 / 131072 = 0.244 Hz, so the second
            // range ends just below 100 Hz and the third covers 250 to 7500 Hz.
            std::vector<double> wide((size_t) (kHi - kLo)), scalar(wide.size());
            detail::choirBreathValues(f0, 131072, 32000.0, kLo, kHi, wide.data(), true);
            detail::choirBreathValues(f0, 131072, 32000.0, kLo, kHi, scalar.data(), false);
            // memcmp also tells 0.0 from -0.0, which == would take as equal.
            EXPECT_EQ(std::memcmp(wide.data(), scalar.data(), wide.size() * sizeof(double)), 0) << f0 << " " << kLo;
        }
}
