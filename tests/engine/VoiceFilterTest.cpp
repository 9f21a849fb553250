/*
 * Drives a voice's filter section directly, without an engine, and checks its gain, coefficients,
 * state and drive stage. The path is the same in most tests: noteStart, then for each 8-sample
 * tick a control call that sets targets from a ControlInput, then process or processDrive over
 * those samples in place. Control must come first, because the processing calls move the
 * coefficients towards the targets it leaves. Types run from 0 (off) to 7 (ladder), and several
 * tests read the filter's fields to see state that the sound alone would not show.
 */
#include "engine/VoiceFilter.h"
#include "support/RealtimeGuard.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using mvx::dsp::VoiceFilter;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The cut-off is handed over as a base-2 logarithm, so it must be above zero: 1000 Hz becomes
// about 9.97. Fields not set here keep their defaults.
VoiceFilter::ControlInput controls(float type, float cutoffHz, float reso, float driveDb = 0.0f)
{
    VoiceFilter::ControlInput c;
    c.filtType = type;
    c.logCutoff = std::log2(cutoffHz);
    c.resonance = reso;
    c.driveDb = driveDb;
    c.velocityNorm = 0.5f;
    return c;
}

// Runs the filter section the way the engine does: one control step per 8-sample tick,
// a parameter refresh every fourth tick.
void run(VoiceFilter& f, const VoiceFilter::ControlInput& c, std::vector<float>& x, double rate, int startTick = 0,
         bool fresh = false)
{
    for (size_t i = 0; i < x.size(); i += 8)
    {
        const int n = (int) std::min<size_t>(8, x.size() - i);
        // With startTick 0 the refresh falls on samples 0, 32, 64 and so on; a later start shifts
        // that pattern.
        const int tick = startTick + (int) (i / 8);
        const auto r = f.control(c, n, tick % 4 == 0, false, rate);
        // When the filter reports off, the samples are left untouched. Only the first tick of a
        // run can be marked fresh.
        if (!r.off)
            f.process(x.data() + i, nullptr, n, false, fresh && i == 0);
    }
}

std::vector<float> sine(double hz, double rate, int n, float amp = 0.5f)
{
    std::vector<float> v((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amp * (float) std::sin(2.0 * kPi * hz * i / rate);
    return v;
}

// Root mean square over [from, to); an empty range would divide by zero.
double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) v[i] * v[i];
    return std::sqrt(s / (double) (to - from));
}

// Steady-state gain of a tone in decibels. Only the second half is measured, after the filter has
// settled; its 12000 samples hold a whole number of half-periods of the tones used here (25
// periods at 100 Hz, 62.5 at 250 Hz), so the window adds no error of its own.
double gainDb(float type, double cutoff, float reso, double toneHz, double rate = 48000.0)
{
    VoiceFilter f;
    f.noteStart();
    auto x = sine(toneHz, rate, 24000);
    const auto in = x;
    run(f, controls(type, (float) cutoff, reso), x, rate);
    return 20.0 * std::log10(rms(x, 12000, 24000) / rms(in, 12000, 24000));
}
} // namespace

TEST(VoiceFilter, ResponsesMatchTheirTypes)
{
    struct Case
    {
        const char* name;
        float type;
        float reso;
        double toneHz;
        double minDb, maxDb;
    };
    // The cut-off is 1000 Hz in all of these, so 4000 Hz and 250 Hz lie two octaves away, where 24
    // dB per octave gives 48. For the resonant peak, a two-pole state-variable low-pass with a
    // damping of 0.0424 has a gain of 1 / 0.0424 at its cut-off, about 27.5 dB.
    const Case cases[] = {
        { "BP 12 unity at cut-off, reso 0", 5, 0.0f, 1000.0, -0.1, 0.1 },
        { "BP 12 unity at cut-off, reso 0.5", 5, 0.5f, 1000.0, -0.1, 0.1 },
        { "BP 12 unity at cut-off, reso 1", 5, 1.0f, 1000.0, -0.1, 0.1 },
        { "Notch nulls at cut-off", 6, 0.3f, 1000.0, -200.0, -40.0 },
        { "LP 12 passes the bass", 1, 0.0f, 100.0, -0.2, 0.2 },
        { "LP 24 cuts two octaves up by about 48 dB", 2, 0.0f, 4000.0, -52.0, -44.0 },
        { "HP 12 passes the highs", 3, 0.0f, 10000.0, -0.3, 0.3 },
        { "HP 24 cuts two octaves down", 4, 0.0f, 250.0, -52.0, -44.0 },
        { "LP 12 peaks sharply at full resonance", 1, 1.0f, 1000.0, 25.0, 35.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double db = gainDb(c.type, 1000.0, c.reso, c.toneHz);
        EXPECT_GE(db, c.minDb);
        EXPECT_LE(db, c.maxDb);
    }
}

TEST(VoiceFilter, CoefficientsAtTheLimits)
{
    VoiceFilter f;
    f.noteStart();
    // 20 kHz at a 32 kHz rate is limited to 14.4 kHz; an exponent above 20 octaves to 2^20 first
    auto c = controls(1, 20000.0f, 1.0f);
    // The first control call after noteStart sets the coefficients at once, so they can be read
    // without processing a sample.
    f.control(c, 8, true, false, 32000.0);
    // The limit is 0.45 of the rate: 0.45 * 32000 = 14400.
    EXPECT_NEAR(f.g, std::tan(kPi * 14400.0 / 32000.0), 1e-5);
    EXPECT_NEAR(f.k, 0.0424264, 1e-5);   // sharp peak at full resonance
    c.logCutoff = 30.0f;
    f.control(c, 8, true, false, 32000.0);
    EXPECT_NEAR(f.g, std::tan(kPi * 14400.0 / 32000.0), 1e-5);

    VoiceFilter ladder;
    ladder.noteStart();
    // The ladder uses two feedback values, k and k2, where the other types here are checked by k
    // alone.
    ladder.control(controls(7, 1000.0f, 1.0f), 8, true, false, 48000.0);
    EXPECT_NEAR(ladder.k, 5.15, 1e-4);
    EXPECT_NEAR(ladder.k2, 2.46, 1e-4);
}

TEST(VoiceFilter, LadderSelfOscillatesAtFullResonance)
{
    VoiceFilter f;
    f.noteStart();
    std::vector<float> x(48000, 0.0f);
    x[0] = 0.5f;
    run(f, controls(7, 1000.0f, 1.0f), x, 48000.0);
    const double late = rms(x, 40000, 48000);
    EXPECT_GT(late, 0.05);   // still ringing a second after the impulse
    // The oscillation has to stay bounded as well as last.
    for (float v : x)
        ASSERT_LT(std::abs(v), 10.0f);

    // At half resonance the same impulse must die away, so the ringing above comes from the
    // resonance setting.
    VoiceFilter damped;
    damped.noteStart();
    std::vector<float> y(48000, 0.0f);
    y[0] = 0.5f;
    run(damped, controls(7, 1000.0f, 0.5f), y, 48000.0);
    EXPECT_LT(rms(y, 40000, 48000), 1e-6);
}

TEST(VoiceFilter, OffIsBitExactWhateverTheDrive)
{
    VoiceFilter f;
    f.noteStart();
    auto x = sine(440.0, 48000.0, 4000, 0.9f);
    const auto in = x;
    // Full resonance and 24 dB of drive must both be ignored with type 0.
    run(f, controls(0, 500.0f, 1.0f, 24.0f), x, 48000.0, 0, true);
    EXPECT_EQ(x, in);
    EXPECT_FALSE(f.driveActive);
}

TEST(VoiceFilter, TypeChangeRestartsFromSilence)
{
    VoiceFilter f;
    f.noteStart();
    auto x = sine(300.0, 48000.0, 2000);
    run(f, controls(1, 1000.0f, 0.5f), x, 48000.0);
    // Makes sure there is state to clear; otherwise the zeros below would prove nothing.
    ASSERT_NE(f.svfLeft[1], 0.0f);
    // The refresh flag is false, so the change of type must be noticed on an ordinary tick.
    // Nothing is processed afterwards: control itself clears the state.
    f.control(controls(3, 1000.0f, 0.5f), 8, false, false, 48000.0);
    for (float s : f.svfLeft)
        EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(f.rampLeft, 0);   // coefficients jump, no ramp
}

TEST(VoiceFilter, CoefficientsRampOverTheTick)
{
    VoiceFilter f;
    f.noteStart();
    f.control(controls(1, 1000.0f, 0.0f), 8, true, false, 48000.0);
    const float g0 = f.g;
    // A moved cut-off is taken up between refreshes too, but control only sets the target and the
    // ramp length; g itself moves in process.
    f.control(controls(1, 2000.0f, 0.0f), 8, false, false, 48000.0);
    EXPECT_EQ(f.g, g0);
    EXPECT_EQ(f.rampLeft, 8);
    float x[8] = {};
    // Half the ramp, then the other half: a tick split into two calls must continue the ramp, not
    // restart it. Silence will do, since only the coefficients are looked at.
    f.process(x, nullptr, 4, false, false);
    EXPECT_GT(f.g, g0);
    EXPECT_LT(f.g, f.gTarget);
    f.process(x + 4, nullptr, 4, false, false);
    // Exact equality: no rounding remainder may be left at the end of the ramp.
    EXPECT_EQ(f.g, f.gTarget);
}

TEST(VoiceFilterDrive, AdaaCurveMeetsItselfAtThree)
{
    // The curve is x(27 + x²) / (27 + 9x²) up to 3, where it reaches 3 * 36 / 108 = 1, and flat
    // beyond. One input on either side of 3 must give no step.
    EXPECT_NEAR(mvx::dsp::driveAdaa(2.999999f, 3.000001f), 1.0f, 1e-6f);
    EXPECT_EQ(mvx::dsp::driveAdaa(5.0f, 4.0f), 1.0f);
    EXPECT_EQ(mvx::dsp::driveAdaa(-5.0f, -4.0f), -1.0f);
    // the polynomial branch equals the difference quotient of the antiderivative
    auto F = [](double x) { return x * x / 18.0 + (4.0 / 3.0) * std::log(x * x + 3.0); };
    // The function returns the mean of the curve between two successive inputs, here about 0.693.
    EXPECT_NEAR(mvx::dsp::driveAdaa(0.2f, 1.7f), (F(1.7) - F(0.2)) / 1.5, 1e-5);
    // With equal inputs the quotient would be 0 / 0; the result must be the curve's own value
    // there.
    EXPECT_NEAR(mvx::dsp::driveAdaa(1.0f, 1.0f), 28.0 / 36.0, 1e-5);   // f(1) = 28/36
}

TEST(VoiceFilterDrive, OversamplingTablesAreNormalised)
{
    const auto& t = mvx::dsp::driveOsCoefs();
    double plain = 0.0, phase[4] = {};
    for (int i = 0; i < 128; ++i)
    {
        plain += t.plain[i];
        // The polyphase taps are interleaved: tap i belongs to phase i % 4, which gives each phase
        // 32 taps. Each must sum to one by itself, or a constant input would come out of the
        // oversampler with a ripple repeating every four samples.
        phase[i % 4] += t.polyphase[i];
    }
    EXPECT_NEAR(plain, 1.0, 1e-6);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(t.plain[i], t.plain[127 - i]);   // symmetric: the decimator reads it forwards
    for (double p : phase)
        EXPECT_NEAR(p, 1.0, 1e-3);
}

TEST(VoiceFilterDrive, ConstantTenSettlesAtExactlyOne)
{
    for (float db : { 1.0f, 12.0f, 24.0f })
    {
        SCOPED_TRACE(db);
        VoiceFilter f;
        f.noteStart();
        // A constant 10 lies beyond the curve's limit of 3 at even the smallest of these drives,
        // so the settled output is 1 for all three.
        std::vector<float> x(512, 10.0f);
        const auto c = controls(1, 20000.0f, 0.0f, db);
        for (size_t i = 0; i < x.size(); i += 8)
        {
            f.control(c, 8, i % 32 == 0, false, 48000.0);
            f.processDrive(x.data() + i, nullptr, 8, false, i == 0);
        }
        // The first 200 samples are left out, while the oversampling filters still fill.
        for (size_t i = 200; i < x.size(); ++i)
            ASSERT_NEAR(x[i], 1.0f, 1e-5f) << i;
    }
}

TEST(VoiceFilterDrive, TinyDriveCountsAsOff)
{
    VoiceFilter f;
    f.noteStart();
    const auto r = f.control(controls(1, 1000.0f, 0.0f, 0.0005f), 8, true, false, 48000.0);
    EXPECT_FALSE(f.driveActive);
    EXPECT_FALSE(r.dcWanted);
    // Exactly 1, not the gain of about 1.00006 that 0.0005 dB would give.
    EXPECT_EQ(f.driveTarget, 1.0f);
    // The same filter then takes a real drive, and dcWanted follows driveActive.
    const auto r2 = f.control(controls(1, 1000.0f, 0.0f, 3.0f), 8, true, false, 48000.0);
    EXPECT_TRUE(f.driveActive);
    EXPECT_TRUE(r2.dcWanted);
}

TEST(VoiceFilterDrive, SwitchedOnMidNoteWaitsThenFadesIn)
{
    const double rate = 48000.0;
    // The switch falls on a multiple of 32, so it arrives together with a parameter refresh.
    const int total = 1024, switchAt = 256;
    auto input = sine(200.0, rate, total, 0.8f);

    // reference: the same drive from the note start, fully faded in
    VoiceFilter ref;
    ref.noteStart();
    auto driven = input;
    for (int i = 0; i < total; i += 8)
    {
        ref.control(controls(1, 20000.0f, 0.0f, 18.0f), 8, i % 32 == 0, false, rate);
        ref.processDrive(driven.data() + i, nullptr, 8, false, i == 0);
    }

    VoiceFilter f;
    f.noteStart();
    auto out = input;
    for (int i = 0; i < total; i += 8)
    {
        const float db = i < switchAt ? 0.0f : 18.0f;
        f.control(controls(1, 20000.0f, 0.0f, db), 8, i % 32 == 0, false, rate);
        // Only the first tick is marked fresh, so the switch at sample 256 is treated as a change
        // within a note, unlike the reference's drive, which is there from the start.
        f.processDrive(out.data() + i, nullptr, 8, false, i == 0);
    }
    // For 32 samples after the switch the output is still the input bit for bit, while the
    // oversampler gathers its history.
    for (int i = 0; i < switchAt + 32; ++i)
        ASSERT_EQ(out[(size_t) i], input[(size_t) i]) << i;
    // blending during the fade, fully driven after it
    int blended = 0;
    // These 63 samples lie inside the 64-sample fade. More than 50 is enough, because input and
    // driven signal may coincide at some points, as near a zero crossing.
    for (int i = switchAt + 33; i < switchAt + 33 + 63; ++i)
        blended += out[(size_t) i] != input[(size_t) i] && out[(size_t) i] != driven[(size_t) i];
    EXPECT_GT(blended, 50);
    EXPECT_EQ(f.driveFade, 1.0f);
    for (int i = switchAt + 33 + 64; i < total; ++i)
        ASSERT_NEAR(out[(size_t) i], driven[(size_t) i], 1e-5f) << i;
}

TEST(VoiceFilterDrive, SwitchedOffFadesOutAndReleasesTheOversampler)
{
    VoiceFilter f;
    f.noteStart();
    std::vector<float> x(1024, 0.3f);
    for (int i = 0; i < 1024; i += 8)
    {
        const float db = i < 256 ? 12.0f : 0.0f;
        f.control(controls(1, 20000.0f, 0.0f, db), 8, i % 32 == 0, false, 48000.0);
        f.processDrive(x.data() + i, nullptr, 8, false, i == 0);
    }
    EXPECT_FALSE(f.driveActive);
    EXPECT_FALSE(f.oversamplerReady);
    EXPECT_EQ(f.driveGain, 1.0f);
    // The fade-out has to be over within 256 samples of the switch; from then on the input passes
    // unchanged to the last bit.
    for (int i = 512; i < 1024; ++i)
        ASSERT_EQ(x[(size_t) i], 0.3f);
}

TEST(VoiceFilter, ControlAndRenderNeitherAllocateNorLock)
{
    VoiceFilter f;
    f.noteStart();
    // Called before the guarded part, so that any work on first use of the tables is not counted
    // against the filter.
    mvx::dsp::driveOsCoefs();
    auto x = sine(220.0, 48000.0, 4096, 0.7f);
    auto y = x;
    const auto report = mvx::test::runRealtime([&] {
        // One filter goes through all eight types, so the switches between them are guarded too.
        // The buffers are reused, each type filtering what the one before left.
        for (int type = 0; type <= 7; ++type)
            for (size_t i = 0; i < x.size(); i += 8)
            {
                // The drive stops half-way through each pass, so the guard covers its start, its
                // run and its fade-out, while the cut-off climbs from 800 to 4888 Hz.
                auto c = controls((float) type, 800.0f + (float) i, 0.7f, i < 2048 ? 18.0f : 0.0f);
                c.driveMod = 0.3f;
                if (!f.control(c, 8, i % 32 == 0, false, 48000.0).off)
                    f.process(x.data() + i, y.data() + i, 8, true, i == 0);
            }
    });
    EXPECT_TRUE(report.clean()) << report;
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(VoiceFilterDrive, HeavyDriveOfAHighToneKeepsAliasesDown)
{
    // 7 kHz driven by 24 dB: its 5th harmonic (35 kHz) would fold to 13 kHz
    VoiceFilter f;
    f.noteStart();
    auto x = sine(7000.0, 48000.0, 48000, 0.5f);
    for (size_t i = 0; i < x.size(); i += 8)
    {
        f.control(controls(1, 20000.0f, 0.0f, 24.0f), 8, i % 32 == 0, false, 48000.0);
        f.processDrive(x.data() + i, nullptr, 8, false, i == 0);
    }
    // The window of 38400 samples holds whole cycles of both tones, 5600 at 7 kHz and 10400 at 13
    // kHz, so the strong tone does not leak into the measurement of the weak one.
    const double fundamental = mvx::test::toneAmplitude(x, 9600, 48000, 7000.0, 48000.0);
    // The alias is measured relative to the fundamental, so the fundamental must be there first;
    // -60 dB is a thousandth of it.
    EXPECT_GT(fundamental, 0.3);
    EXPECT_LT(20.0 * std::log10(mvx::test::toneAmplitude(x, 9600, 48000, 13000.0, 48000.0) / fundamental), -60.0);
}
