/*
 * Plays short synthetic samples through an offline engine whose voices stretch time without
 * changing pitch, then checks both the rendered audio and the engine's internal state. Most tests
 * follow one path: build a rig, set mode and speed with setWarp, publish a zone, render blocks
 * with note events, then inspect the output and the spectral slot that a voice points to through
 * its spectralSlot index. Others call the transform or the frame reader directly and compare it
 * with a slow reference written out in the test. The rig keeps voices and slots between render
 * calls, so block order matters within a test.
 */
#include "WarpFixtures.h"
#include "engine/Spectral.h"
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace mvx;
using namespace mvx::test;

namespace
{
// Both channels have amplitude 0.5, so their RMS is 0.5 / sqrt(2), about 0.354, the level the
// tests compare against. Giving the channels different frequencies makes a swap or a mix between
// them show up as a wrong pitch.
SampleBufferPtr twoTones(double leftHz, double rightHz, int frames, double rate = 48000.0)
{
    std::vector<float> l((size_t) frames), r((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        l[(size_t) i] = 0.5f * (float) std::sin(6.283185307179586 * leftHz * i / rate);
        r[(size_t) i] = 0.5f * (float) std::sin(6.283185307179586 * rightHz * i / rate);
    }
    return makeBuffer(std::move(l), std::move(r), rate);
}

// Bin of the largest magnitude in a Hann-windowed 2048-point transform of x from 'from'.
int peakBin(const std::vector<float>& x, int from)
{
    // Reads 2048 samples without a bounds check, so from + 2048 must not exceed the size of x. At
    // 48 kHz a bin is 23.4 Hz wide: 1000 Hz lies at 42.7 and is reported as bin 43, 1500 Hz lies
    // exactly on bin 64.
    dsp::Fft fft;
    fft.build(2048);
    std::vector<float> re(2048), im(2048, 0.0f);
    for (int i = 0; i < 2048; ++i)
        re[(size_t) i] = x[(size_t) (from + i)] * (float) (0.5 - 0.5 * std::cos(6.283185307179586 * i / 2048.0));
    fft.run(re.data(), im.data(), false);
    // Bin 0 is left out so that a constant offset cannot win, and the upper half is skipped
    // because it mirrors the lower one for real input. The strict comparison keeps the lowest bin
    // on a tie.
    int best = 1;
    for (int k = 1; k < 1024; ++k)
        if (re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k]
            > re[(size_t) best] * re[(size_t) best] + im[(size_t) best] * im[(size_t) best])
            best = k;
    return best;
}

// Stricter than ==: 0.0f and -0.0f count as different, and a NaN equals another NaN with the same
// bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const dsp::SpectralSlot& slotOf(EngineRig& rig, const dsp::Voice& v)
{
    // The index is used unchecked, so the voice must already hold a slot, that is, spectralSlot
    // must not be negative.
    return rig.impl().spectral[v.spectralSlot];
}
} // namespace

// With frames of 2048 and a hop of 512 output samples, speed sets how far apart two frames lie in
// the source: 512 at 100 %, 256 at 50 %, 1024 at 200 %. Only the last exceeds one hop, and there
// the previous spectrum cannot stand in for the one a hop earlier.
TEST(WarpSpectral, SecondTransformOnlyWhenTheAnalysisHopIsTooLong)
{
    struct Case
    {
        const char* name;
        float speed;
        bool second;
    };
    const Case cases[] = { { "100 %: every frame reuses the previous analysis", 100.0f, false },
                           { "50 %: half a hop apart, still reused", 50.0f, false },
                           { "200 %: two hops apart, a second frame each time", 200.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 2, c.speed);
        rig.publish({ zoneFor(twoTones(1000.0, 1000.0, 96000), 1, 60) });
        // Even at 200 % these 24000 samples use up only 48000 of the 96000 source frames, so the
        // voice is still active when its slot is examined.
        const auto out = rig.renderLeft(24000, { noteOn(60) });
        const dsp::Voice* v = firstActive(rig);
        ASSERT_NE(v, nullptr);
        ASSERT_GE(v->spectralSlot, 0);
        // About 46 hops fit into 24000 samples, so more than 40 second analyses means nearly one
        // per frame, with room for the start of the note.
        if (c.second)
            EXPECT_GT(slotOf(rig, *v).secondAnalyses, 40);
        else
            EXPECT_EQ(slotOf(rig, *v).secondAnalyses, 0);
        // The measurement skips the first 4000 samples to stay clear of the onset. Pitch and level
        // must come out the same at all three speeds.
        EXPECT_NEAR(cents(measureHz(out, 4000, 24000), 1000.0), 0.0, 1.0);
        EXPECT_NEAR(db(rms(out, 4000, 24000) / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
    }
}

TEST(WarpSpectral, HalfSpeedKeepsEachChannelsToneAndLocksBinsToThePeak)
{
    EngineRig rig;
    setWarp(rig, 2, 50.0f);
    rig.publish({ zoneFor(twoTones(1000.0, 1500.0, 24000), 1, 60) });   // 0.5 s
    std::vector<float> outL, outR;
    // Without this flag, a voice missing at block 40 would skip the bin checks and the test would
    // still pass.
    bool checkedLocking = false;
    // 130 blocks make 66560 samples, well past the 48000 that half a second lasts at half speed,
    // so the voice has time to finish inside the loop.
    for (int b = 0; b < 130; ++b)
    {
        rig.render(512, b == 0 ? std::vector<MidiEvent> { noteOn(60) } : std::vector<MidiEvent> {});
        outL.insert(outL.end(), rig.left.begin(), rig.left.end());
        outR.insert(outR.end(), rig.right.begin(), rig.right.end());
        // Looked up again after each block, because the voice ends during the loop and the result
        // is then null.
        const dsp::Voice* v = firstActive(rig);
        if (b == 40 && v != nullptr)
        {
            // the bins around the 1000 Hz peak (bin 42.7 of 2048) turn with it
            const auto& s = slotOf(rig, *v);
            // The tone falls between two bins, so the strongest one is searched for instead of
            // assumed. The 1500 Hz tone sits at bin 64, far outside the range compared here.
            int peak = 40;
            for (int k = 40; k <= 45; ++k)
                if (s.power[(size_t) k] > s.power[(size_t) peak])
                    peak = k;
            for (int k = peak - 2; k <= peak + 2; ++k)
            {
                // Exact equality is intended: locked bins take over the peak's rotation, so even a
                // rounding difference would mean that a bin was turned on its own.
                EXPECT_EQ(s.rotCos[(size_t) k], s.rotCos[(size_t) peak]) << k;
                EXPECT_EQ(s.rotSin[(size_t) k], s.rotSin[(size_t) peak]) << k;
            }
            checkedLocking = true;
        }
    }
    EXPECT_TRUE(checkedLocking);
    // The untouched source is the reference for the peaks. The last output window ends at 38048,
    // still before the stretched tone runs out at 48000.
    const auto input = twoTones(1000.0, 1500.0, 24000);
    for (int at : { 8000, 20000, 36000 })
    {
        EXPECT_EQ(peakBin(outL, at), peakBin(input->left, 4000)) << at;
        EXPECT_EQ(peakBin(outR, at), peakBin(input->right, 4000)) << at;
    }
    EXPECT_NEAR(cents(measureHz(outL, 4000, 44000), 1000.0), 0.0, 1.0);
    EXPECT_NEAR(cents(measureHz(outR, 4000, 44000), 1500.0), 0.0, 1.0);
    EXPECT_NEAR(db(rms(outL, 4000, 44000) / (0.5 / std::sqrt(2.0))), 0.0, 1.0);
    // twice as long: the read head reaches the end after 48000 samples; the last frames
    // reach up to half a frame beyond it
    int last = 0;
    // Finds the last audible sample; anything up to 1e-3, which is 54 dB below the tone's
    // amplitude, counts as silence. The upper bound checked below allows one frame and one hop
    // after 48000, so 50560.
    for (int i = 0; i < (int) outL.size(); ++i)
        if (std::abs(outL[(size_t) i]) > 1e-3f)
            last = i;
    EXPECT_GT(last, 47000);
    EXPECT_LT(last, 48000 + 2048 + 512);
    EXPECT_EQ(rig.activeVoices(), 0);
}

// Frame size doubles with the sample rate, so a frame lasts 42.7 ms at both rates. Rendering one
// sample per call lets the test see the exact sample on which a slot starts draining and the one
// on which the voice ends.
TEST(WarpSpectral, VoiceEndsOneFrameAfterTheFirstFramePastTheEnd)
{
    struct Case
    {
        const char* name;
        double rate;
        int frameSize;
    };
    const Case cases[] = { { "48 kHz", 48000.0, 2048 }, { "96 kHz", 96000.0, 4096 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig(c.rate);
        setWarp(rig, 2, 100.0f);
        const int length = (int) (0.25 * c.rate);
        rig.publish({ zoneFor(makeSine(500.0, length, c.rate), 1, 60) });
        EXPECT_EQ(rig.impl().spectralContext.frameSize, c.frameSize);
        EXPECT_EQ(rig.impl().spectralContext.hop, c.frameSize / 4);
        int drained = 0;
        bool seen = false;
        // The cap keeps a voice that never ends from hanging the test. A voice that is not in slot
        // 0 leaves the loop at once, and the check of seen then fails.
        for (int i = 0; i < 4 * length; ++i)
        {
            rig.render(1, i == 0 ? std::vector<MidiEvent> { noteOn(60) } : std::vector<MidiEvent> {});
            const dsp::Voice& v = rig.impl().voiceSlots[0];
            if (!v.active)
                break;
            const auto& s = rig.impl().spectral[v.spectralSlot];
            if (s.draining && !seen)
            {
                seen = true;
                // this frame would start at or beyond the end, the previous one did not
                const int h2 = c.frameSize / 2;
                // readHead has already advanced past the rendered sample, so one readStep is taken
                // back. Half a frame further on is the frame's centre, and half a frame before
                // that centre is its first source position. With starts 512 apart, 11776 and 12288
                // would be the pair on either side of the 12000-frame end at 48 kHz.
                const double centre = v.readHead - v.readStep + h2 * v.readStep;
                EXPECT_GE(centre - h2 * v.warpStep, (double) length);
                EXPECT_LT(s.lastCentre - h2 * v.warpStep, (double) length);
            }
            // Counted after the check for an inactive voice, so the sample that ends the voice is
            // not included. That is why one is added before comparing with the frame size.
            drained += s.draining ? 1 : 0;
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(rig.activeVoices(), 0);
        EXPECT_EQ(drained + 1, c.frameSize);   // the last sample ends the voice and frees the slot
        for (const auto& s : rig.impl().spectral)
            EXPECT_FALSE(s.inUse);
    }
}

// At most eight notes sound on; older ones fade but keep their slot until the fade is over. Nine
// notes therefore give 8 + 1 active voices. Seventeen would need 8 + 9 slots, one more than the
// sixteen there are, so one fading voice loses its slot and 8 + 8 remain.
TEST(WarpSpectral, NinthNoteFadesTheOldestAndAFullSetHandsOnAFadingSlot)
{
    struct Case
    {
        const char* name;
        int notes;
        int activeAfter;
        int fading;
    };
    const Case cases[] = { { "nine notes: the first fades over 3 ms", 9, 9, 1 },
                           { "seventeen notes: the sixteen slots are shared out", 17, 16, 8 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 2, 100.0f);
        // The loop keeps the notes from running out on their own, so a voice can only disappear by
        // fading or by losing its slot.
        rig.publish({ loopedZone(makeSine(440.0, 48000), 1, 4800, 43200) });
        std::vector<MidiEvent> notes;
        for (int k = 0; k < c.notes; ++k)
            notes.push_back(noteOn(40 + k));
        // The notes share one block of a single sample, so the count below is taken before a fade
        // can finish.
        rig.render(1, notes);
        EXPECT_EQ(rig.activeVoices(), c.activeAfter);
        int fading = 0;
        bool used[16] {};
        for (const auto& v : rig.impl().voiceSlots)
        {
            if (!v.active)
                continue;
            // Has to stop the test here, since the value indexes two arrays on the next lines.
            ASSERT_GE(v.spectralSlot, 0);
            EXPECT_FALSE(used[v.spectralSlot]) << "slot " << v.spectralSlot << " held twice";
            used[v.spectralSlot] = true;
            EXPECT_TRUE(rig.impl().spectral[v.spectralSlot].inUse);
            if (v.fading)
            {
                ++fading;
                // 3 ms at 48 kHz is 144 samples.
                EXPECT_EQ(v.fadeLength, 144);
                // Notes rise with age order from 40, so the newest eight begin at 40 + notes - 8.
                // For nine notes that is 41, leaving only note 40 to fade; for seventeen it is 49.
                EXPECT_LT(v.note, 40 + c.notes - 8);   // only the oldest notes fade
            }
        }
        EXPECT_EQ(fading, c.fading);
        // 200 samples outlast the 144-sample fades, leaving just the eight newest notes.
        rig.render(200);
        EXPECT_EQ(rig.activeVoices(), 8);
    }
}

// Stretching through a spectrum tends to smear a click over its whole frame, including the part
// before it. The test pins both the time of the click and the quiet ahead of it.
TEST(WarpSpectral, ClickTrainAtHalfSpeedHasNoPreEcho)
{
    const std::vector<int> clicks = { 9600, 24000, 38400 };
    EngineRig rig;
    setWarp(rig, 2, 50.0f);
    rig.publish({ zoneFor(makeClicks(clicks, 48000), 1, 60) });
    const auto out = rig.renderLeft(96000, { noteOn(60) });
    const auto found = bursts(out, 0.1f, 2400);
    // Has to stop on a mismatch, because the loop pairs bursts and clicks by index.
    ASSERT_EQ(found.size(), clicks.size());
    for (size_t k = 0; k < clicks.size(); ++k)
    {
        SCOPED_TRACE(k);
        // a click sounds from the first frame centred at or after it, at most a hop of source
        // (256 frames at half speed) late, and never before its time
        EXPECT_GE(found[k].at, 2 * clicks[k] - 16);
        EXPECT_LE(found[k].at, 2 * clicks[k] + 256 + 16);
        float before = 0.0f;
        // Covers 4000 samples, almost two frames, ahead of the click and stops 64 short of it so
        // that its own rising edge is not counted.
        for (int i = 2 * clicks[k] - 4000; i < 2 * clicks[k] - 64; ++i)
            before = std::max(before, std::abs(out[(size_t) i]));
        EXPECT_LT(db(before / found[k].peak), -40.0);
    }
}

// Run 0 plays undisturbed. Run 1 republishes the zone with a later start while the note sounds,
// and must produce the same audio: the voice carries on instead of restarting or fading.
TEST(WarpHandOver, WarpVoicesKeepTheirReadHeadOnAChangedMap)
{
    struct Case
    {
        const char* name;
        int mode;
    };
    const Case cases[] = { { "grain", 1 }, { "spectral", 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto tone = twoTones(440.0, 660.0, 96000);
        std::vector<float> outs[2];
        for (int run = 0; run < 2; ++run)
        {
            EngineRig rig;
            setWarp(rig, c.mode, 70.0f);
            rig.publish({ zoneFor(tone, 7, 60) });
            auto& out = outs[run];
            out = rig.renderLeft(9000, { noteOn(60) }, 500);
            if (run == 1)
            {
                // A reference into the engine, so after publish it shows what became of this very
                // voice. The head and the reported position are copied first, because publish
                // changes the voice.
                const dsp::Voice& v = rig.impl().voiceSlots[0];
                const double head = v.readHead;
                const float frame = rig.engine.getStatus().voices[0].position;
                Zone moved = zoneFor(tone, 7, 60);
                moved.start = 1000;   // same sample, another play map
                rig.publish({ moved });
                ASSERT_TRUE(v.active);
                EXPECT_FALSE(v.fading);
                // readHead counts from the zone's start. Moving the start by 1000 lowers it by
                // 1000 while the place in the sample stays the same, and this must hold before
                // anything more is rendered.
                EXPECT_DOUBLE_EQ(v.readHead, head - 1000.0);
                rig.render(1);
                // The reported position counts in sample frames and so does not jump: one more
                // output sample at 70 % moves it by 0.7.
                EXPECT_NEAR(rig.engine.getStatus().voices[0].position, frame + 0.7f, 0.01f);
                out.push_back(rig.left[0]);
            }
            else
            {
                // The undisturbed run renders the same single sample, so both outputs have 9000 +
                // 1 + 12000 samples and can be compared by index.
                rig.render(1);
                out.push_back(rig.left[0]);
            }
            const auto rest = rig.renderLeft(12000, {}, 500);
            out.insert(out.end(), rest.begin(), rest.end());
        }
        ASSERT_EQ(outs[0].size(), outs[1].size());
        float worst = 0.0f;
        for (size_t i = 0; i < outs[0].size(); ++i)
            worst = std::max(worst, std::abs(outs[0][i] - outs[1][i]));
        EXPECT_LT(worst, 1e-4f);
    }
}

TEST(WarpSpectral, NoteOnsAndRenderingAllocateNothing)
{
    EngineRig rig;
    setWarp(rig, 2, 80.0f);
    rig.publish({ zoneFor(makeClicks({ 4800, 9600, 14400 }, 48000), 1, 60) });
    std::vector<float> l(512), r(512);
    std::vector<MidiEvent> notes;
    // Seventeen notes are one more than there are slots, so taking over a fading slot is exercised
    // too. They are 8 samples apart and the last is at offset 128, inside the first block.
    for (int k = 0; k < 17; ++k)
        notes.push_back(noteOn(40 + k, 1.0f, k * 8));
    Engine::prepareQuality((int) rig.params[pid::quality]);   // as prepareToPlay does, before the audio thread runs
    // Calls the engine directly on buffers allocated beforehand, so that the test's own vectors
    // add no allocations to the report. The assertions stay outside for the same reason. The final
    // call sends four note-ons while other voices are still sounding.
    const auto report = runRealtime([&] {
        rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, notes.data(), (int) notes.size());
        for (int b = 0; b < 20; ++b)
            rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, nullptr, 0);
        rig.engine.process(l.data(), r.data(), 512, rig.params, rig.transport, notes.data(), 4);
    });
    EXPECT_TRUE(report.clean()) << report;
    // Guards against a clean report from an engine that had nothing to play.
    EXPECT_GE(rig.activeVoices(), 8);
}

TEST(WarpFft, MatchesTheDirectTransformBothWaysUnscaled)
{
    for (int n : { 8, 64, 2048 })
    {
        SCOPED_TRACE(n);
        dsp::Fft fft;
        fft.build(n);
        std::vector<float> re((size_t) n), im((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            // A sine with a single spike at index 3 in one part and a sweep in the other, so that
            // energy spreads over many bins and the two parts differ.
            re[(size_t) i] = (float) std::sin(0.3 * i) + (i == 3 ? 1.0f : 0.0f);
            im[(size_t) i] = (float) std::cos(0.71 * i * i / n);
        }
        // run works in place, so the input is copied for the reference sum and for the round trip.
        const auto x = re, y = im;
        fft.run(re.data(), im.data(), false);
        double worst = 0.0;
        // The direct sum costs n steps per bin, so at most 64 bins are checked: for 2048 every
        // 32nd, for 8 and 64 all of them.
        for (int k = 0; k < n; k += std::max(1, n / 64))
        {
            double sr = 0.0, si = 0.0;   // sum of x e^(-2 pi i jk / n)
            for (int j = 0; j < n; ++j)
            {
                // Taking j * k modulo n keeps the angle below one turn, which spares the reference
                // the rounding error of large angles.
                const double a = -6.283185307179586 * (double) ((long) j * k % n) / n;
                sr += x[(size_t) j] * std::cos(a) - y[(size_t) j] * std::sin(a);
                si += x[(size_t) j] * std::sin(a) + y[(size_t) j] * std::cos(a);
            }
            worst = std::max({ worst, std::abs(sr - re[(size_t) k]), std::abs(si - im[(size_t) k]) });
        }
        EXPECT_LT(worst, 1e-3 * std::sqrt((double) n));
        // Neither direction divides by n, so going forth and back gives n times the input: a value
        // of 0.5 returns as 1024 for n = 2048. Callers have to scale it themselves.
        fft.run(re.data(), im.data(), true);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR(re[(size_t) i], n * x[(size_t) i], 1e-3 * n) << i;
            ASSERT_NEAR(im[(size_t) i], n * y[(size_t) i], 1e-3 * n) << i;
        }
    }
}

// The frame transform against the plain sum, at every size the fused first stages and the
// four-wide stages have to get right, both directions.
TEST(WarpSpectral, FftMatchesTheDirectTransform)
{
    // Unlike the test above, this one checks each bin and compares the inverse with its own direct
    // sum, so errors that cancel out in a round trip are still found.
    for (int n : { 2, 4, 8, 16, 64, 2048 })
        for (bool inverse : { false, true })
        {
            SCOPED_TRACE(juce::String(n) + (inverse ? " inverse" : " forward"));
            dsp::Fft fft;
            fft.build(n);
            std::vector<float> re((size_t) n), im((size_t) n);
            // The fixed seed makes a failure repeatable.
            uint32_t s = 99u;
            for (int i = 0; i < n; ++i)
            {
                s = s * 1664525u + 1013904223u;
                // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0
                // up to just below 2, and subtracting 1 gives -1 up to just below 1.
                re[(size_t) i] = (float) (s >> 8) / 8388608.0f - 1.0f;
                im[(size_t) i] = (float) ((s * 747796405u) >> 8) / 8388608.0f - 1.0f;
            }
            const auto inRe = re, inIm = im;
            fft.run(re.data(), im.data(), inverse);
            // The directions differ only in the sign of the angle; no scale factor is expected for
            // the inverse.
            const double sign = inverse ? 1.0 : -1.0;
            double worst = 0.0;
            for (int k = 0; k < n; ++k)
            {
                double xr = 0.0, xi = 0.0;
                for (int t = 0; t < n; ++t)
                {
                    const double a = sign * 6.283185307179586 * (double) k * t / n;
                    xr += inRe[(size_t) t] * std::cos(a) - inIm[(size_t) t] * std::sin(a);
                    xi += inRe[(size_t) t] * std::sin(a) + inIm[(size_t) t] * std::cos(a);
                }
                worst = std::max({ worst, std::abs(xr - re[(size_t) k]), std::abs(xi - im[(size_t) k]) });
            }
            EXPECT_LT(worst, 2e-6 * n);
        }
}

// Frames that reset their phases overlap-add their windowed reads instead of resynthesising
// them, and the first frame of a note start is not transformed at all: the output must match
// the path through both transforms within rounding, however the note-ons, releases, retriggers
// and blocks fall.
TEST(WarpSpectral, ResetFramesWithoutTransformsMatchTheFullSynthesis)
{
    struct Timed
    {
        int at;
        MidiEvent event;
    };
    struct Case
    {
        const char* name;
        Zone zone;
        float speed;
        int block;
        std::vector<Timed> events;
        double rate = 48000.0;
    };
    const auto noise = makeNoise(48000, 0.5f);
    const auto clicks = makeClicks({ 3000, 7000, 9100, 15000, 22000 }, 30000);
    std::vector<Timed> eight, retrigger, consecutive, one;
    for (int k = 0; k < 8; ++k)
        eight.push_back({ 700 + k * 61, noteOn(48 + k, 0.8f) });
    // The first release comes 3 samples after its note-on, far inside the 512-sample hop, and the
    // next note-on at 612 is exactly one hop after the first at 100.
    retrigger = { { 100, noteOn(60) }, { 103, noteOff(60) }, { 612, noteOn(60, 0.6f) }, { 700, noteOff(60) },
                  { 701, noteOn(60, 0.9f) }, { 900, noteOn(64) } };
    // In blocks of 512 these fall on the last sample of six blocks in a row, offset 511. In blocks
    // of 256 they are the last sample of every second block.
    for (int k = 0; k < 6; ++k)
        consecutive.push_back({ 511 + k * 512, noteOn(55 + k, 0.7f) });
    one = { { 0, noteOn(60) }, { 37, noteOn(67) }, { 2100, noteOff(60) }, { 2101, noteOn(60) } };
    const Case cases[] = {
        { "eight note-ons in one block, an octave down and below (second analyses)",
          loopedZone(noise, 1, 1000, 47000), 75.0f, 512, eight },
        { "released three samples after the note-on, retriggered before its next frame",
          zoneFor(clicks, 1, 60), 75.0f, 512, retrigger },
        { "note-ons in consecutive blocks over a short loop", loopedZone(noise, 1, 5000, 5300), 137.0f, 512,
          consecutive },
        { "blocks of one sample", loopedZone(noise, 1, 1000, 47000), 137.0f, 1, one },
        { "a sample shorter than a frame", zoneFor(makeSine(500.0, 1500), 1, 60), 50.0f, 512, one },
        { "double speed: the first frame reaches past the start", zoneFor(twoTones(440.0, 660.0, 48000), 1, 60),
          200.0f, 512, retrigger },
        { "a click train at half speed: onsets reset frames throughout", zoneFor(clicks, 1, 60), 50.0f, 256,
          consecutive },
        { "96 kHz: frames of 4096", loopedZone(noise, 1, 1000, 47000), 75.0f, 512, eight, 96000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> outs[2];
        for (int run = 0; run < 2; ++run)
        {
            EngineRig rig(c.rate);
            setWarp(rig, 2, c.speed);
            rig.publish({ c.zone });
            // Set on the whole array before the first render, since a note may land in any slot.
            // Run 0 takes the path through both transforms and serves as the reference.
            for (auto& s : rig.impl().spectral)
                s.fullSynthesis = run == 0;
            for (int at = 0; at < 24000; at += c.block)
            {
                std::vector<MidiEvent> now;
                for (const auto& e : c.events)
                    if (e.at >= at && e.at < at + c.block)
                    {
                        now.push_back(e.event);
                        now.back().offset = e.at - at;
                    }
                rig.render(c.block, now);
                outs[run].insert(outs[run].end(), rig.left.begin(), rig.left.end());
                outs[run].insert(outs[run].end(), rig.right.begin(), rig.right.end());
            }
        }
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < outs[0].size(); ++i)
        {
            peak = std::max(peak, std::abs(outs[0][i]));
            worst = std::max(worst, std::abs(outs[0][i] - outs[1][i]));
        }
        // Two silent runs would also agree, so some signal is required.
        EXPECT_GT(peak, 0.05f);
        // The tolerance grows with the peak only above 1.0; quieter output is held to a fixed
        // 2e-6.
        EXPECT_LT(worst, 2e-6f * std::max(peak, 1.0f));
    }
}

// A frame's reads go a stretch of positions at a time, straight from the buffer where they can:
// every frame sample must be what one read at its position, windowed and cut, gives, around the
// buffer's ends, loop seams and crossfades, at steps that land between frames.
TEST(WarpSpectral, FrameReadsEqualSingleReads)
{
    struct Case
    {
        const char* name;
        LoopMode loop;
        int crossfade;
        bool reverse;
        double centre;
        double step;
        int limit;
    };
    const Case cases[] = {
        { "reaching before the start", LoopMode::off, 0, false, 300.25, 1.0, 2048 },
        { "past the end of a plain zone, cut", LoopMode::off, 0, false, 5200.5, 0.5, 1500 },
        { "reversed, over both ends", LoopMode::off, 0, true, 900.125, 2.37, 2048 },
        { "over a forward loop's crossfade and seam", LoopMode::forward, 300, false, 5100.75, 1.0, 2048 },
        { "a forward loop with a short crossfade", LoopMode::forward, 8, false, 4900.3, 1.41, 2048 },
        { "reversed forward loop", LoopMode::forward, 300, true, 4800.6, 0.75, 700 },
        { "ping-pong loop, several turns", LoopMode::pingPong, 0, false, 6000.5, 2.9, 2048 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        setWarp(rig, 2, 100.0f);
        const auto noise = makeNoise(6000, 0.5f);
        // The right channel is the left one reversed, so a read from the wrong channel gives
        // different values.
        std::vector<float> left = noise->left, right(left.rbegin(), left.rend());
        rig.publish({ playRegionZone(makeBuffer(std::move(left), std::move(right)), c.loop, c.crossfade, c.reverse) });
        // One sample is enough to start a voice and fill in its map, source and interpolator,
        // which both the frame reader and the single reads need.
        rig.render(1, { noteOn(60) });
        const dsp::Voice* playing = firstActive(rig);
        ASSERT_NE(playing, nullptr);
        // Works on a copy, so that changing the step leaves the engine's own voice as it was.
        dsp::Voice v = *playing;
        v.warpStep = c.step;
        auto& ctx = rig.impl().spectralContext;
        const int n = ctx.frameSize;
        // Filled with 9 so that a position the reader fails to write stands out: samples beyond
        // the cut must be written as zero, not left alone.
        std::vector<float> re((size_t) n, 9.0f), im((size_t) n, 9.0f), keptL((size_t) n), keptR((size_t) n);
        dsp::FrameReads kept { keptL.data(), keptR.data(), 0 };
        int mute = 0;
        dsp::gatherFrame(v, ctx, c.centre, re.data(), im.data(), n, c.limit, mute, &kept);
        // Reads stop 16 samples after the limit, where the fade is complete: a limit of 1500 gives
        // 1516, while 2048 is held to the frame size.
        EXPECT_EQ(kept.count, std::min(n, c.limit + 16));
        int differ = 0, read = 0;
        for (int i = 0; i < n; ++i)
        {
            float l = 0.0f, r = 0.0f;
            // Sample n / 2 lies on the centre. With centre 300.25 and step 1 the first position is
            // -723.75, which is before the start.
            const double x = (double) (i - n / 2) * c.step + c.centre;
            // Positions before the loop start are read as they are; from there on they are folded
            // into the loop.
            const bool loopOn = v.map.looping && x >= v.map.loopStart;
            if (i < c.limit + 16)
            {
                dsp::readVirtual(v.map, v.src, v.interp, loopOn ? dsp::foldIntoLoop(v.map, x) : x, loopOn, true, l, r,
                                 ctx.tapsL, ctx.tapsR);
                read += l != 0.0f ? 1 : 0;
                // The kept reads are compared before window and cut are applied, the frame itself
                // afterwards.
                differ += sameBits(kept.left[i], l) && sameBits(kept.right[i], r) ? 0 : 1;
            }
            // With a limit of 1500, samples 1500, 1501 and 1515 are weighted 16/16, 15/16 and
            // 1/16, and from 1516 on the weight is 0.
            const float cut = i < c.limit ? 1.0f : i < c.limit + 16 ? (float) (c.limit + 16 - i) / 16.0f : 0.0f;
            const float w = ctx.window[i] * cut;
            differ += sameBits(re[(size_t) i], l * w) && sameBits(im[(size_t) i], r * w) ? 0 : 1;
        }
        EXPECT_EQ(differ, 0);
        // Zeros from both sides would match as well, so enough positions must have hit real
        // signal.
        EXPECT_GT(read, 100);
    }
}
