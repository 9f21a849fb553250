/*
 * Checks the envelope, the per-note control values and the sample reading of voices, partly on
 * bare envelopes and partly through a whole engine. The engine tests share one path: set
 * parameters, publish zones, render a block with note events, then inspect the samples or the
 * voice slots. A fresh rig per test or case lets the assertions find the first note in slot 0. The
 * two tests that compare runs with single samples start both sides from the same state and step
 * them in the same order, since they demand equal bits almost throughout.
 */
#include "EngineFixtures.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::test;

TEST(Envelope, StagesAndShortReleaseFade)
{
    dsp::Envelope e;
    // After the sample rate come attack, hold and decay in ms, the sustain level and the release
    // in ms. With attack and hold both 0, start() goes straight to decay at level 1.
    e.configure(48000.0, 0.0f, 0.0f, 100.0f, 0.5f, 1.0f, true);
    e.start();
    EXPECT_EQ(e.level, 1.0f);   // attack 0 starts at the top
    EXPECT_EQ(e.stage, dsp::Envelope::decay);
    EXPECT_EQ(e.fadeLength, 96);   // a 1 ms release becomes a 2 ms fade
    e.noteOff();
    EXPECT_EQ(e.stage, dsp::Envelope::fade);
    int samples = 0;
    // The cap of 1000 ends the loop even if idle is never reached, so a broken fade fails the
    // count below instead of hanging the test.
    while (e.stage != dsp::Envelope::idle && samples < 1000)
    {
        e.next();
        ++samples;
    }
    EXPECT_EQ(samples, 96);

    dsp::Envelope hold;
    hold.configure(48000.0, 0.0f, 1.0f, 100.0f, 0.5f, 100.0f, true);
    hold.start();
    EXPECT_EQ(hold.stage, dsp::Envelope::hold);
    // A 1 ms hold at 48 kHz is 48 samples. The 48th call changes the stage but leaves the level at
    // 1, so the decay begins from the full level.
    for (int i = 0; i < 48; ++i)
        hold.next();
    EXPECT_EQ(hold.stage, dsp::Envelope::decay);
    EXPECT_EQ(hold.level, 1.0f);
}

TEST(Envelope, LongReleaseReachesMinus60DbAtItsTimeAndTheVoiceEnds)
{
    EngineRig rig;
    rig.params[pid::aenvRelease] = 1000.0f;
    // The zone is looped so that its source never runs out: only the release can end the voice
    // here.
    rig.publish({ loopedZone(makeConstant(0.5f, 4000), 1, 1000, 3000) });
    rig.render(512, { noteOn(60) });
    rig.render(512, { noteOff(60) });
    // With the note-off block this makes 50560 samples of release, 2560 more than its 48000, which
    // leaves the voice time to finish before the counts are read.
    const auto out = rig.renderLeft(48000 + 2048);
    // 512 samples of the release already passed in the note-off block
    const float at1s = out[(size_t) 48000 - 512 - 1];
    // 60 dB below 0.5 is 0.0005. out[0] is release sample 512 counted from 0, so out[47487] is the
    // 48000th sample of the release.
    EXPECT_NEAR(20.0 * std::log10(at1s / 0.5f), -60.0, 0.5);
    EXPECT_EQ(rig.activeVoices(), 0);
    EXPECT_EQ(rig.engine.getStatus().activeVoices, 0);
}

TEST(VoiceControl, MatrixPanAndPitchTargets)
{
    struct Case { const char* name; int key; float zonePan; int src, dst; float amount; int transpose; double semis; float gl, gr; };
    const float r2 = std::sqrt(2.0f);
    const float eighth = 3.14159265f / 8.0f;
    // Semitones count from key 60: key 120 gives 60, plus 12 from the matrix. In the last row key
    // 127 and the transpose already make 67 + 24 = 91, and the key modulation pushes the sum over
    // the limit of 96. Gains follow an equal-power law scaled to 1 at the centre: zone pan 0.5
    // with modulation of -1 gives -0.5, an angle of pi/8, so about 1.307 left and 0.541 right.
    const Case cases[] = {
        { "Key to Pitch 0.5 at key 120 adds 12 semitones", 120, 0.0f, 2, 1, 0.5f, 0, 60.0 + 12.0, 1.0f, 1.0f },
        { "pan +1", 60, 1.0f, 0, 0, 0.0f, 0, 0.0, 0.0f, r2 },
        { "pan -1", 60, -1.0f, 0, 0, 0.0f, 0, 0.0, r2, 0.0f },
        { "pan modulation adds to the zone pan", 60, 0.5f, 1, 5, -1.0f, 0, 0.0, r2 * std::cos(eighth), r2 * std::sin(eighth) },
        { "pitch limited to 96 semitones", 127, 0.0f, 2, 1, 1.0f, 24, 96.0, 1.0f, 1.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.params[pid::mx1Src] = (float) c.src;
        rig.params[pid::mx1Dst] = (float) c.dst;
        rig.params[pid::mx1Amt] = c.amount;
        rig.params[pid::transpose] = (float) c.transpose;
        Zone z = loopedZone(makeConstant(0.5f, 4000), 1, 1000, 3000);
        z.pan = c.zonePan;
        rig.publish({ z });
        rig.render(16, { noteOn(c.key) });
        auto& v = rig.impl().voiceSlots[0];
        EXPECT_NEAR(v.pitchSemis, c.semis, 1e-5);
        EXPECT_NEAR(v.gains[0], c.gl, 1e-3f);
        EXPECT_NEAR(v.gains[1], c.gr, 1e-3f);
    }
}

TEST(VoiceRender, PingPongLoopTurnsAroundWithoutAClick)
{
    // A slow ramp inside the loop: any jump in direction or position would show as a large step.
    std::vector<float> x(2000);
    // Neighbouring frames differ by at most 0.01. A loop that jumped from frame 599 back to 500
    // would step from about -0.29 to -0.96, far over the limit tested below.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin((double) i * 0.01);
    EngineRig rig;
    rig.params[pid::quality] = 0.0f;
    rig.publish({ loopedZone(makeBuffer(x), 1, 500, 600, LoopMode::pingPong) });
    const auto out = rig.renderLeft(4000, { noteOn(60) });
    float largest = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largest = std::max(largest, std::abs(out[i] - out[i - 1]));
    EXPECT_LT(largest, 0.012f);   // the ramp itself moves 0.01 per frame
    // Without this check the step limit would also pass for a voice that never got as far as the
    // loop's end.
    EXPECT_TRUE(rig.impl().voiceSlots[0].wrapped);
    EXPECT_TRUE(rig.impl().voiceSlots[0].active);
    const double pos = rig.impl().voiceSlots[0].position;
    // The loop end 600 is exclusive, so the last frame a turning voice may stand on is 599.
    EXPECT_GE(pos, 500.0);
    EXPECT_LE(pos, 599.0);
}

TEST(VoiceRender, PingPongStepLargerThanTheLoopStaysInside)
{
    EngineRig rig;
    rig.params[pid::quality] = 0.0f;
    Zone z = loopedZone(makeConstant(0.2f, 2000), 1, 500, 506, LoopMode::pingPong);
    // Key 60 over root 24 is 36 semitones, a step of 2^3 = 8. From 504 that leads to 512, and one
    // reflection at 505 gives 498, below the loop start, so a single turn is not enough to stay
    // inside.
    z.rootKey = 24;   // 3 octaves up: step 8 over a 6-frame loop
    rig.publish({ z });
    rig.renderLeft(2000, { noteOn(60) });
    // The buffer is constant, so a position outside the loop would not be heard. That is why the
    // position itself is checked.
    auto& v = rig.impl().voiceSlots[0];
    ASSERT_TRUE(v.active);
    EXPECT_GE(v.position, 500.0);
    EXPECT_LE(v.position, 505.0);
}

TEST(VoiceRender, VintageHoldsAndQuantises)
{
    std::vector<float> ramp(4000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -0.9f + 1.8f * (float) i / 4000.0f;
    EngineRig rig;
    rig.params[pid::vintOn] = 1.0f;
    rig.params[pid::vintRate] = 24000.0f;
    rig.params[pid::vintBits] = 4.0f;
    rig.publish({ loopedZone(makeBuffer(ramp), 1, 1000, 3900) });
    rig.render(512, { noteOn(60) });
    // 24 kHz under a 48 kHz engine holds each value for two samples. The pairs begin at odd
    // indexes, and the last one is 509 and 510, inside the block of 512.
    for (int i = 3; i < 511; i += 2)
        EXPECT_EQ(rig.left[(size_t) i], rig.left[(size_t) i + 1]) << i;   // a new value every second sample
    for (int i = 0; i < 512; ++i)
    {
        // Four bits give 16 steps of 1/8, from -8 to 7. Multiples of 1/8 are exact in float, so
        // equality with the rounded value is a fair test.
        const float levels = rig.left[(size_t) i] * 8.0f;
        EXPECT_EQ(levels, std::round(levels)) << i;
        EXPECT_GE(levels, -8.0f);
        EXPECT_LE(levels, 7.0f);
    }
}

TEST(VoiceRender, NonFiniteSampleGivesZerosAndEndsTheVoice)
{
    std::vector<float> x(4000, 0.25f);
    // Frame 100 falls inside the first block, so the bad value is met while the looping voice is
    // being mixed into the same output.
    x[100] = std::nanf("");
    EngineRig rig;
    rig.params[pid::quality] = 0.0f;
    rig.publish({ loopedZone(makeConstant(0.1f, 4000), 2, 1000, 3000), zoneFor(makeBuffer(x), 1) });
    auto& im = rig.impl();
    rig.render(512, { noteOn(60) });
    for (float s : rig.left)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_EQ(rig.activeVoices(), 1);   // the looping voice plays on; the NaN voice ended
    // Both zones answer the one note. The looping zone is published first and takes slot 0, which
    // leaves slot 1 to the one with the NaN.
    EXPECT_EQ(im.voiceSlots[1].active, false);
    EXPECT_NEAR(rig.left[511], 0.1f, 1e-6f);
}

TEST(VoiceRender, OneShotPlaysToItsEndWithAnEndRamp)
{
    EngineRig rig;
    Zone z = zoneFor(makeConstant(0.5f, 1000), 1);
    z.trigger = (int32_t) TriggerMode::oneShot;
    rig.publish({ z });
    // The note-off at sample 10 must not shorten a one-shot: sample 500 is still at full level.
    rig.render(1024, { noteOn(60), noteOff(60, 10) });
    EXPECT_NEAR(rig.left[500], 0.5f, 1e-6f);
    // The ramp covers frames 904 to 1000. At 952, 48 of its 96 frames are left, so the level is
    // 0.5 * 48 / 96 = 0.25.
    EXPECT_NEAR(rig.left[1000 - 48], 0.25f, 0.01f);   // halfway down the 96-frame end ramp
    EXPECT_EQ(rig.left[1000], 0.0f);
    EXPECT_EQ(rig.activeVoices(), 0);
}

TEST(VoiceControl, LfoJumpSplitsTheIntervalAtItsSample)
{
    EngineRig rig;
    // The phase goes 0, 0.2, 0.4, 0.6, so sample 3 is the first in the low half of the square. The
    // constant buffer reads 0.5 at whatever rate this odd sample rate leads to, which leaves the
    // pan as the only thing that changes.
    rig.impl().sampleRate = 200.0;   // a 40 Hz LFO then moves 0.2 per sample: a square jumps at sample 3
    rig.params[pid::lfo1Shape] = 3.0f;
    rig.params[pid::lfo1Rate] = 40.0f;
    rig.params[pid::mx1Src] = 6.0f;   // LFO 1 -> Pan
    rig.params[pid::mx1Dst] = 5.0f;
    rig.params[pid::mx1Amt] = 1.0f;
    rig.params[pid::quality] = 0.0f;
    rig.publish({ loopedZone(makeConstant(0.5f, 4000), 1, 1000, 3000) });
    rig.render(8, { noteOn(60) });
    // pan +1 (square high) for samples 0..2, then the split re-evaluates at sample 3: pan -1
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(rig.left[(size_t) i], 0.0f, 1e-6f) << i;
        EXPECT_NEAR(rig.right[(size_t) i], 0.5f * std::sqrt(2.0f), 1e-5f) << i;
    }
    // The value found at sample 3 is expected to hold for the rest of these eight samples.
    for (int i = 3; i < 8; ++i)
    {
        EXPECT_NEAR(rig.left[(size_t) i], 0.5f * std::sqrt(2.0f), 1e-5f) << i;
        EXPECT_NEAR(rig.right[(size_t) i], 0.0f, 1e-6f) << i;
    }
}

TEST(VoiceRender, ReleaseChangedDuringAShortFadeKeepsTheMixIntact)
{
    test::EngineRig rig;
    rig.params[pid::aenvRelease] = 1.0f;   // a 2 ms fade
    const auto sine = test::makeSine(300.0, 48000);
    rig.publish({ test::zoneFor(sine, 1) });
    rig.render(512, { test::noteOn(60), test::noteOn(67) });
    // 64 of the 96 fade samples pass here. The other 32 are still to come when the release time
    // changes, so the new setting meets a fade in progress.
    rig.render(64, { test::noteOff(67) });
    rig.params[pid::aenvRelease] = 500.0f;   // moved while the fade runs
    std::vector<float> out;
    for (int b = 0; b < 8; ++b)
    {
        rig.render(32);
        out.insert(out.end(), rig.left.begin(), rig.left.end());
    }
    int zeros = 0;
    for (size_t i = 1; i < out.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out[i]));
        // Two sines of amplitude 0.5 at 300 Hz and about 450 Hz move at most 0.02 + 0.03 = 0.05
        // per sample, so 0.1 leaves room for the signal but not for a cut.
        EXPECT_LT(std::abs(out[i] - out[i - 1]), 0.1f) << "no jump at " << i;
        zeros += out[i] == 0.0f ? 1 : 0;
    }
    EXPECT_LT(zeros, 3) << "the held note keeps sounding";
}

// Rendering a run at a time gives the levels of one sample at a time, bit for bit; a decay to a
// level above zero instead follows the exact curve within rounding (where float steps of one
// sample stall a little above the level) and reaches the sustain stage.
TEST(Envelope, RunsGiveTheLevelsOfOneSampleAtATime)
{
    struct Case
    {
        const char* name;
        float attackMs, holdMs, decayMs, sustain, releaseMs;
        int offAt;   // note-off after this many samples; -1: none
    };
    const Case cases[] = {
        { "attack, hold, decay to 0", 2.0f, 1.0f, 30.0f, 0.0f, 50.0f, -1 },
        { "decay to 0, release", 0.0f, 0.0f, 200.0f, 0.0f, 40.0f, 3000 },
        { "sustain, release", 1.0f, 0.0f, 10.0f, 1.0f, 25.0f, 2000 },
        { "short release fade", 0.0f, 0.0f, 10.0f, 0.0f, 1.0f, 1500 },
        { "decay to a level", 0.0f, 0.0f, 80.0f, 0.25f, 30.0f, -1 },
        { "hold, decay to a low level", 0.0f, 5.0f, 30.0f, 1e-5f, 600.0f, -1 },
    };
    for (const auto& c : cases)
        for (int run : { 1, 5, 8, 32 })
        {
            SCOPED_TRACE(std::string(c.name) + ", runs of " + std::to_string(run));
            // Only a sustain strictly between 0 and 1 is compared with the formula. Decays to 0 or
            // 1 must match the stepped envelope exactly.
            const bool toLevel = c.sustain > 0.0f && c.sustain < 1.0f;
            dsp::Envelope one, runs;
            for (auto* e : { &one, &runs })
            {
                e->configure(48000.0, c.attackMs, c.holdMs, c.decayMs, c.sustain, c.releaseMs, true);
                e->start();
            }
            int done = 0;
            double worst = 0.0;
            while (done < 12000)
            {
                // A run is cut short at the note-off so that both envelopes get it after the same
                // sample. With runs of 32 and a note-off at 3000, the run that starts at 2976 has
                // 24 samples.
                const int n = c.offAt > done ? std::min(run, c.offAt - done) : run;
                float levels[32];
                runs.render(levels, n);
                for (int i = 0; i < n; ++i)
                {
                    const float stepped = one.next();
                    if (!toLevel)
                    {
                        ASSERT_EQ(levels[i], stepped) << "sample " << done + i;
                        continue;
                    }
                    // attack 0: at 1 from the start, through the hold, then the decay's curve
                    const int k = done + i + 1 - runs.holdLength;
                    // k counts the decay steps taken so far. A 5 ms hold is 240 samples: sample
                    // 239 has k = 0 and level 1, and sample 240 is the first one multiplied by the
                    // coefficient. This holds only for an attack of 0, as both such cases have.
                    const double exact = k <= 0 ? 1.0 : c.sustain + (1.0 - c.sustain) * std::pow((double) runs.decayCoef, k);
                    worst = std::max(worst, std::abs(levels[i] - exact));
                }
                ASSERT_EQ(runs.level, levels[n - 1]);
                done += n;
                if (done == c.offAt)
                {
                    one.noteOff();
                    runs.noteOff();
                }
            }
            if (toLevel)
            {
                EXPECT_LE(worst, 2e-6);
                // The stepped envelope may stall above the level and stay in decay, so the stage
                // is compared with sustain itself and not with the other envelope.
                EXPECT_EQ(runs.stage, dsp::Envelope::sustainStage);
            }
            else
                EXPECT_EQ(runs.stage, one.stage);
        }
}

// Plain runs (from the buffer's start, through loops and their crossfades, forwards and in
// reverse) read what the per-sample reader reads at the same positions, bit for bit.
TEST(VoiceRender, RunsReadAsThePerSampleReader)
{
    std::vector<float> noise(20000);
    uint32_t x = 99;
    for (auto& s : noise)
    {
        // The top 24 bits divided by 2^24 give 0 to just under 1, shifted to be centred on zero.
        // The fixed seed repeats the same noise in every run.
        x = x * 1664525u + 1013904223u;
        s = (float) ((x >> 8) * (1.0 / 16777216.0)) - 0.5f;
    }
    // a long loop, whose noise gets a long crossfade, and a short one with a crossfade applied tap
    // by tap, whose reads cross a seam more often than not
    struct Loop
    {
        int start, end, crossfade;
    };
    for (const Loop loop : { Loop { 6000, 7000, 0 }, Loop { 6000, 6150, 6 } })
        for (bool reverse : { false, true })
            for (int quality : { 0, 1, 2 })
                for (int key : { 60, 67, 48 })
                {
                    SCOPED_TRACE("loop end " + std::to_string(loop.end) + " reverse " + std::to_string(reverse)
                                 + " quality " + std::to_string(quality) + " key " + std::to_string(key));
                    EngineRig rig;
                    rig.params[pid::quality] = (float) quality;
                    // A 44.1 kHz buffer in a 48 kHz engine is read at 0.91875 frames per sample at
                    // key 60, so positions fall between frames and the interpolation is really
                    // used.
                    Zone z = loopedZone(makeBuffer(noise, {}, 44100.0), 1, loop.start, loop.end);
                    z.loopXfade = loop.crossfade;
                    z.reverse = reverse;
                    rig.publish({ z });
                    // One sample is enough to start the voice. From here on the test drives it by
                    // hand.
                    rig.render(1, { noteOn(key) });
                    dsp::Voice* voice = nullptr;
                    for (auto& v : rig.impl().voiceSlots)
                        if (v.active)
                            voice = &v;
                    ASSERT_NE(voice, nullptr);
                    dsp::Voice& v = *voice;
                    // A requested crossfade of 0 still ends up with one longer than half the
                    // kernel. These checks make sure that the two loops really reach the two
                    // different ways of applying it.
                    if (loop.crossfade == 0)
                    {
                        ASSERT_GT(v.map.crossfade, v.interp.taps / 2);
                    }
                    else if (quality > 0)
                    {
                        ASSERT_LE(v.map.crossfade, v.interp.taps / 2);
                    }
                    // A gliding rate would make the plain sum of v.rate below wrong, so the
                    // comparison needs a constant one.
                    ASSERT_EQ(v.rateStep, 0.0);
                    double pos = v.position;
                    bool inLoop = v.inLoop;
                    std::vector<float> tl(1024), tr(1024);
                    float bufL[32], bufR[32];
                    int wraps = 0;
                    // The slowest case, key 48, reads about 0.459 frames per sample: some 27500
                    // frames in all, or over twenty rounds of the 1000-frame loop when played
                    // forwards.
                    for (int done = 0; done < 60000; done += 32)
                    {
                        rig.impl().renderSource(v, bufL, bufR, 32);
                        for (int i = 0; i < 32; ++i)
                        {
                            float l, r;
                            dsp::readVirtual(v.map, v.src, v.interp, pos, inLoop, false, l, r, tl.data(), tr.data());
                            ASSERT_EQ(bufL[i], l) << "sample " << done + i << " at " << pos;
                            // Read, step, then fold, in this order: the sums must round as the
                            // renderer's do, because the positions are compared for equality.
                            // inLoop stays set once the loop start is passed. A position of 7000.4
                            // in the loop 6000 to 7000 folds to 6000.4.
                            pos += v.rate;
                            inLoop = inLoop || pos >= v.map.loopStart;
                            if (inLoop && pos >= v.map.loopEnd)
                            {
                                pos = v.map.loopStart + std::fmod(pos - v.map.loopStart, (double) v.map.loopLength);
                                ++wraps;
                            }
                        }
                        // the position itself is the per-sample sum, whatever form the run gave it
                        ASSERT_EQ(v.position, pos) << "after sample " << done + 31;
                    }
                    EXPECT_GT(wraps, 3);
                }
}
