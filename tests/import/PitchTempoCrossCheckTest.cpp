// Pitch and tempo against material we did not write: notes rendered by FluidSynth from the
// TimGM6mb General MIDI SoundFont, and aubio's tempo estimate of generated and rendered loops.
#include "import/AnalysisDetail.h"
#include "import/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace mvx;
using namespace mvx::testing;

namespace
{
// The same flux curve feeds both the picker and the estimator, and `strengths` runs parallel to
// `onsets`, so all three must come from one pass over one buffer.
analysis::Tempo tempoOf(const SampleBuffer& b)
{
    const auto flux = analysis::detail::computeFlux(b, {});
    std::vector<float> strengths;
    const auto onsets = analysis::detail::pickOnsets(b, flux, 0.5f, &strengths);
    return analysis::detail::estimateTempo(flux, onsets, strengths);
}

// Takes the first number aubio prints. 0.0 means no reference is available, whether the tool is
// absent, fails or prints no number.
double aubioBpm(const juce::File& aubio, const juce::File& wav)
{
    if (! aubio.existsAsFile())
        return 0.0;
    const ToolResult r = runTool(aubio, { "tempo", wav.getFullPathName() });
    const auto values = numbersIn(r.output);
    return r.ok && ! values.empty() ? values.front() : 0.0;
}

// bpm-tools reads 44.1 kHz mono floats from its standard input; sox converts, and the shell only
// redirects (the paths travel as positional arguments, never inside the command text).
double bpmToolsBpm(const juce::File& bpm, const juce::File& sox, const juce::File& wav, const juce::File& raw)
{
    if (! bpm.existsAsFile() || ! sox.existsAsFile())
        return 0.0;
    if (! runTool(sox, { wav.getFullPathName(), "-t", "raw", "-r", "44100", "-e", "float", "-b", "32", "-c", "1",
                         raw.getFullPathName() }).ok)
        return 0.0;
    // With sh -c, the first argument after the command text becomes $0 and the next $1, so these
    // are the tool and the raw file. exec replaces the shell, so the exit status seen here is the
    // tool's own. The options limit its search to 70 to 180 bpm.
    const ToolResult r = runTool(juce::File("/bin/sh"), { "-c", "exec \"$0\" -m 70 -x 180 < \"$1\"",
                                                           bpm.getFullPathName(), raw.getFullPathName() });
    const auto values = numbersIn(r.output);
    return r.ok && ! values.empty() ? values.front() : 0.0;
}

// Cuts a buffer to `frames` (the render's release tail would make the loop longer than its bars).
SampleBuffer cut(SampleBuffer b, int32_t frames)
{
    // A buffer that is already shorter is left at its length, never padded. The frame count and
    // both channels have to shrink together, and an empty right channel stays empty because it
    // marks mono.
    frames = std::min(frames, b.numFrames);
    b.numFrames = frames;
    b.left.resize((size_t) frames);
    if (! b.right.empty())
        b.right.resize((size_t) frames);
    return b;
}
} // namespace

TEST(PitchCrossCheck, FluidSynthNotesAgreeWithTheirKeys)
{
    const juce::File fluidsynth = findTool("fluidsynth");
    if (! fluidsynth.existsAsFile() || ! timGm6mb().existsAsFile())
        GTEST_SKIP() << "needs fluidsynth and the TimGM6mb SoundFont";
    struct Case { const char* name; int program; int key; };
    // Programs are zero-based and keys are MIDI numbers. These labels call key 60 C4, whereas
    // keyName spells the same key C3, so compare by number.
    const Case cases[] = {
        { "piano A2", 0, 45 },   { "piano C4", 0, 60 },    { "piano A4", 0, 69 },   { "piano E5", 0, 76 },
        { "clarinet D4", 71, 62 },{ "organ G4", 19, 67 },   { "strings D4", 48, 62 }, { "flute A5", 73, 81 },
        { "trumpet C5", 56, 72 }, { "bass E1", 33, 28 },   { "vibes F4", 11, 65 },  { "choir A3", 52, 57 },
    };
    ScratchFolder dir;
    double worst = 0.0;
    int within = 0, found = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeNoteMidi(dir.file("note.mid"), c.program, c.key, 1.5));
        ASSERT_TRUE(renderMidi(fluidsynth, timGm6mb(), dir.file("note.mid"), dir.file("note.wav"), 48000));
        SampleBuffer b;
        ASSERT_TRUE(readWav(dir.file("note.wav"), b));
        // Detection is limited to the trimmed range, which keeps leading silence and the faded
        // tail out of the estimate.
        const auto p = analysis::detectPitch(b, analysis::findTrim(b));
        if (! p.found)
        {
            std::cout << "[ agreement ] " << c.name << ": no pitch\n";
            // A missed note does not end the loop, so the remaining instruments are still printed;
            // the count after the loop then fails the test.
            continue;
        }
        ++found;
        // Cents above MIDI key 0 minus those of the expected key, with A4 at 6900. For key 60 at
        // 261.63 Hz this is -900 + 6900 - 6000 = 0, and a result an octave too high would show as
        // 1200.
        const double deviation = 1200.0 * std::log2(p.frequency / 440.0) + 6900.0 - c.key * 100.0;
        worst = std::max(worst, std::abs(deviation));
        within += std::abs(deviation) <= 10.0 ? 1 : 0;
        std::cout << "[ agreement ] " << c.name << ": " << juce::String(p.frequency, 2) << " Hz, "
                  << juce::String(deviation, 2) << " cents from key " << c.key << "\n";
        EXPECT_NEAR(deviation, 0.0, 10.0);
    }
    std::cout << "[ agreement ] FluidSynth notes: " << within << " of " << std::size(cases) << " within 10 cents ("
              << found << " found), worst " << juce::String(worst, 2) << " cents\n";
    // All twelve notes must yield a pitch; the 10 cent limit has already been applied to each one
    // inside the loop.
    EXPECT_EQ(found, (int) std::size(cases));
}

TEST(TempoCrossCheck, GeneratedAndRenderedLoopsAgreeWithAubioOrBpmTools)
{
    const juce::File aubio = findTool("aubio"), fluidsynth = findTool("fluidsynth");
    const juce::File bpm = findTool("bpm"), sox = findTool("sox");
    // One working reference is enough, and bpm-tools counts only together with sox. FluidSynth is
    // optional here and merely adds loops.
    if (! aubio.existsAsFile() && ! (bpm.existsAsFile() && sox.existsAsFile()))
        GTEST_SKIP() << "needs aubio, or bpm-tools with sox";
    ScratchFolder dir;
    struct Loop { juce::String name; SampleBuffer buffer; };
    std::vector<Loop> loops;
    // Inside these loops `bpm` is the tempo and hides the tool of the same name; the call to
    // bpmToolsBpm further down uses the file again.
    for (double bpm : { 92.0, 120.0, 138.0 })
    {
        // Accented hits of decaying noise over a faint noise floor: louder on the beat, softer eighths.
        const double beat = 60.0 / bpm;
        std::vector<float> x = noise(16 * beat, 48000.0, 0.003, 5);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int e = 0; e < 32; ++e)
        {
            // Thirty-two eighths fill the 16 beats. At 120 bpm a beat is 0.5 s, so hits fall every
            // 12000 frames. Rounding each position from the start keeps errors from adding up
            // along the loop.
            const auto at = (size_t) std::lround(e * beat / 2 * 48000.0);
            const float level = e % 2 == 0 ? 0.9f : 0.3f;
            // Each hit lasts 50 ms with a 10 ms decay constant, so it has faded to under one
            // percent by its end. The second condition stops a hit at the end of the buffer.
            for (size_t i = 0; i < 2400 && at + i < x.size(); ++i)
                x[at + i] += level * dist(rng) * (float) std::exp(-(double) i / 480.0);
        }
        loops.push_back({ "noise hits " + juce::String(bpm), monoBuffer(x) });
    }
    if (fluidsynth.existsAsFile() && timGm6mb().existsAsFile())
    {
        for (double bpm : { 96.0, 124.0 })
        {
            std::vector<DrumHit> hits;
            for (int bar = 0; bar < 4; ++bar)
            {
                for (double k : { 0.0, 2.0, 2.5 })
                    hits.push_back({ bar * 4 + k, 36, 110 });
                for (double s : { 1.0, 3.0 })
                    hits.push_back({ bar * 4 + s, 38, 100 });
                for (int e = 0; e < 8; ++e)
                    hits.push_back({ bar * 4 + e * 0.5, 42, e % 2 == 0 ? 80 : 55 });
            }
            ASSERT_TRUE(writeDrumMidi(dir.file("loop.mid"), hits, bpm, 16.0));
            ASSERT_TRUE(renderMidi(fluidsynth, timGm6mb(), dir.file("loop.mid"), dir.file("loop.wav"), 48000));
            SampleBuffer b;
            ASSERT_TRUE(readWav(dir.file("loop.wav"), b));
            // The length has to be exactly 16 beats, 480000 frames at 96 bpm, because the loop is
            // repeated below and a leftover tail would shift the beats at every seam.
            loops.push_back({ "drum loop " + juce::String(bpm), cut(b, (int32_t) std::lround(16 * 60.0 / bpm * 48000.0)) });
        }
    }
    for (double bpm : { 88.0, 132.0 })
    {
        std::vector<DrumHit> hits;
        for (int bar = 0; bar < 4; ++bar)
        {
            for (double k : { 0.0, 1.75, 2.5 })
                hits.push_back({ bar * 4 + k, 36, 120 });
            for (double s : { 1.0, 3.0 })
                hits.push_back({ bar * 4 + s, 38, 110 });
            for (int e = 0; e < 8; ++e)
                hits.push_back({ bar * 4 + e * 0.5, 42, e % 2 == 0 ? 90 : 60 });
        }
        SampleBuffer recorded = recordedDrumLoop(hits, bpm, 16.0);
        // An empty result means the drum kit is not available; those loops are then left out
        // without skipping the test.
        if (recorded.numFrames > 0)
            loops.push_back({ "recorded drum hits " + juce::String(bpm), std::move(recorded) });
    }
    for (auto& l : loops)
    {
        SCOPED_TRACE(l.name.toStdString());
        const auto wav = dir.file("tempo.wav");
        // aubio settles on a tempo over a longer stretch than one loop: give it four repetitions.
        SampleBuffer repeated = l.buffer;
        for (int r = 1; r < 4; ++r)
        {
            // Each repetition is copied from the original loop, not from the growing buffer:
            // inserting a vector's own range into itself would use invalidated iterators.
            repeated.left.insert(repeated.left.end(), l.buffer.left.begin(), l.buffer.left.end());
            if (! l.buffer.right.empty())
                repeated.right.insert(repeated.right.end(), l.buffer.right.begin(), l.buffer.right.end());
        }
        // Set after the copies, since the frame count has to match the lengthened channels before
        // the file is written.
        repeated.numFrames = (int32_t) repeated.left.size();
        ASSERT_TRUE(writeWav(wav, repeated));
        const double byAubio = aubioBpm(aubio, wav);
        const double byBpmTools = bpmToolsBpm(bpm, sox, wav, dir.file("tempo.raw"));
        // Our estimate gets a single loop, while the references read the file with four.
        const auto ours = tempoOf(l.buffer);
        ASSERT_TRUE(ours.found);
        // A missing reference turns into a huge deviation, so it can never be the smaller of the
        // two. If both are missing, the test fails instead of passing unchecked.
        auto percentFrom = [&](double theirs) { return theirs > 0.0 ? 100.0 * (ours.bpm - theirs) / theirs : 1.0e9; };
        auto show = [&](double theirs) {
            return theirs > 0.0 ? juce::String(theirs, 2) + " bpm (" + juce::String(percentFrom(theirs), 2) + " %)" : juce::String("none");
        };
        std::cout << "[ agreement ] " << l.name << ": ours " << juce::String(ours.bpm, 2) << " bpm; aubio "
                  << show(byAubio) << "; bpm-tools " << show(byBpmTools) << "\n";
        // Either reference may miss a loop (aubio often halves short drum loops); one must agree.
        const double percent = std::min(std::abs(percentFrom(byAubio)), std::abs(percentFrom(byBpmTools)));
        // With ours at 120, aubio at 60 and bpm-tools at 119.5, the deviations are 100 % and 0.42
        // %, and the smaller one passes.
        EXPECT_NEAR(percent, 0.0, 1.0);
    }
}
