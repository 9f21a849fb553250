// What one envelope, one filter and one velocity curve make of presets whose zones each bring their
// own, against FluidSynth: TimGM6mb presets and small generated fonts of the structures that
// larger fonts have.
#include "import/Sf2ReferenceRender.h"
#include "support/Sf2Builder.h"
#include <random>
#include <set>

using namespace mvx;
using namespace mvx::test::sf2ref;
using B = mvx::test::Sf2Builder;

namespace
{
constexpr uint32_t kFontRate = 22050;

// Timecents of a time in seconds.
int tc(double seconds) { return (int) std::lround(1200.0 * std::log2(seconds)); }

// A looped tone of `seconds` whose period is `period` frames, with partials falling as 1/n up to
// the `partials`-th (1: a sine); the loop spans the whole sample after its first period.
B::Sample tone(int period, double seconds, int partials = 1, double amplitude = 0.5, uint8_t root = 60)
{
    B::Sample s;
    const int frames = (int) (seconds * kFontRate) / period * period;
    s.data.resize((size_t) frames);
    double norm = 0.0;
    for (int n = 1; n <= partials; ++n)
        norm += 1.0 / n;
    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (int n = 1; n <= partials; ++n)
            v += std::sin(2.0 * M_PI * n * i / period) / n;
        s.data[(size_t) i] = (int16_t) std::lround(32767.0 * amplitude * v / norm);
    }
    s.loopStart = (uint32_t) period;
    s.loopEnd = (uint32_t) frames;
    s.rate = kFontRate;
    s.root = root;
    return s;
}

// Noise that falls by `dbPerSecond`, unlooped.
B::Sample fallingNoise(double seconds, double dbPerSecond, uint32_t seed, double amplitude = 0.5)
{
    B::Sample s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int frames = (int) (seconds * kFontRate);
    s.data.resize((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s.data[(size_t) i] = (int16_t) std::lround(32767.0 * amplitude * u(rng) * std::pow(10.0, -dbPerSecond * i / kFontRate / 20.0));
    s.loopStart = s.loopEnd = 0;
    s.rate = kFontRate;
    return s;
}

// The same with a loop over its last `loopSeconds`, as fonts loop the quiet end of a drum.
B::Sample fallingNoiseLoopedAtItsEnd(double seconds, double dbPerSecond, uint32_t seed, double amplitude, double loopSeconds)
{
    B::Sample s = fallingNoise(seconds, dbPerSecond, seed, amplitude);
    s.loopEnd = (uint32_t) s.data.size() - 1;
    s.loopStart = s.loopEnd - (uint32_t) (loopSeconds * kFontRate);
    return s;
}

B::Zone zone(std::vector<B::Gen> gens, int sample, bool looped = true)
{
    if (looped)
        gens.push_back(B::gen(54, 1));
    gens.push_back(B::gen(53, sample));
    return gens;
}

B onePreset(std::vector<B::Sample> samples, std::vector<B::Zone> zones, std::vector<B::Mods> mods = {})
{
    B b;
    b.samples = std::move(samples);
    b.instruments = { { "I", std::move(zones), std::move(mods) } };
    b.presets = { { "P", 0, 0, { { B::gen(41, 0) } } } };
    return b;
}

juce::String missingFluidSynth() { return haveFluidSynth() ? juce::String() : juce::String("fluidsynth is not installed"); }

// One generated font played by both.
struct Generated
{
    test::TempDir dir;
    juce::File file;
    std::unique_ptr<Ours> ours;

    explicit Generated(const B& b) : file(writeFont(b.build(), dir)), ours(std::make_unique<Ours>(file, 0)) {}

    std::vector<Stereo> fluid(const std::vector<Note>& notes) const { return renderFluid(file, 0, 0, notes, dir); }
};

// 40 dB fall after the note-off, ours against FluidSynth's.
double releaseRatio(const Stereo& ours, const Stereo& fluid, const Note& n) { return fall40(mid(ours), n) / fall40(mid(fluid), n); }

// Level at `at` seconds against the onset, ours less FluidSynth's, in dB.
double heldAgainstOnset(const Stereo& ours, const Stereo& fluid, double at)
{
    const auto o = mid(ours), f = mid(fluid);
    return (levelAt(o, at) - onsetDb(o)) - (levelAt(f, at) - onsetDb(f));
}

// The notes of one TimGM6mb preset, by "bank:program".
BothPlayed timgm(const char* wanted, const std::vector<Note>& notes, const test::TempDir& dir)
{
    return playBoth(loader::sf2PresetNames(kSoundFont), wanted, notes, dir);
}
} // namespace

// Left and right halves whose sample links are broken (0) pair within their instrument and play as
// one stereo zone, one voice a note: a 64-key chord at 64 voices sounds every key.
TEST(Sf2ReferenceChoice, BrokenLinkHalvesPairAndAChordOf64KeysSoundsWhole)
{
    std::vector<B::Sample> samples;
    std::vector<B::Zone> zones;
    for (int range = 0; range < 8; ++range)
    {
        // quiet enough that the chord does not clip FluidSynth's output
        auto left = tone(50 + 2 * range, 1.0, 1, 0.03), right = tone(50 + 2 * range, 1.0, 1, 0.015);
        left.type = 4;
        right.type = 2;
        left.link = right.link = 0;
        const int lo = 30 + range * 8;
        zones.push_back(zone({ B::range(43, lo, lo + 7), B::gen(17, -500) }, (int) samples.size()));
        samples.push_back(left);
        zones.push_back(zone({ B::range(43, lo, lo + 7), B::gen(17, 500) }, (int) samples.size()));
        samples.push_back(right);
    }
    const Generated g(onePreset(samples, zones));
    const auto& bundle = g.ours->bundle;
    ASSERT_TRUE(bundle.ok) << bundle.error;
    std::cout << "broken-link pairs: " << bundle.zones.size() << " zones\n";
    EXPECT_EQ(bundle.zones.size(), 8u);
    for (const auto& [index, z] : bundle.zones)
    {
        EXPECT_EQ(bundle.samples[(size_t) index].data->numChannels, 2);
        EXPECT_EQ(z.pan, 0.0f);
    }

    test::EngineRig rig(kRate);
    g.ours->prepare(rig);
    std::vector<MidiEvent> chord;
    for (int key = 30; key < 94; ++key)
        chord.push_back(test::noteOn(key));
    rig.render(480, chord);
    for (int i = 0; i < 20; ++i)
        rig.render(480);
    std::set<int> sounding;
    for (const auto& v : rig.impl().voiceSlots)
        if (v.active && !v.fading)
            sounding.insert(v.note);
    std::cout << "keys of the 64-key chord that sound at 64 voices: " << sounding.size() << "\n";
    EXPECT_EQ(sounding.size(), 64u);

    if (const auto why = missingFluidSynth(); why.isNotEmpty())
        GTEST_SKIP() << why;
    // The chord against one of its notes, left and right, as FluidSynth plays them.
    const std::vector<Note> notes = { { 30, 127, 0.5, 0.0, 64 }, { 30, 127, 0.5 } };
    const auto fluid = g.fluid(notes);
    ASSERT_EQ(fluid.size(), notes.size());
    const auto chordOurs = g.ours->render(notes[0]), oneOurs = g.ours->render(notes[1]);
    auto rise = [](const Stereo& chordSound, const Stereo& one, bool right) {
        const auto& c = right ? chordSound.right : chordSound.left;
        const auto& o = right ? one.right : one.left;
        return levelAt(c, 0.2, 0.2) - levelAt(o, 0.2, 0.2);
    };
    for (bool right : { false, true })
    {
        const double o = rise(chordOurs, oneOurs, right), f = rise(fluid[0], fluid[1], right);
        std::cout << (right ? "right" : "left") << ": the chord " << o << " dB above one note, FluidSynth " << f << " dB\n";
        EXPECT_NEAR(o, f, 1.0);
    }
}

// E.Piano 1: two full-range layers, the quieter one's decays close together; the louder layer's
// envelope speaks, as FluidSynth's sum of the two has it.
TEST(Sf2ReferenceChoice, TimGM6mbEPiano1ReleasesAsFluidSynthOnEveryKey)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    test::TempDir dir;
    std::vector<Note> notes;
    for (int key = 36; key <= 84; ++key)
        notes.push_back({ key, 127, 1.0 });
    const auto both = timgm("000:004", notes, dir);
    ASSERT_EQ(both.fluid.size(), notes.size()) << "fluidsynth rendered nothing";
    std::vector<double> ratios;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const double r = releaseRatio(both.ours[i], both.fluid[i], notes[i]);
        ratios.push_back(r);
        SCOPED_TRACE(notes[i].key);
        EXPECT_NEAR(r, 1.0, 0.35);
    }
    std::cout << both.name << ": release against FluidSynth's over keys 36..84: " << *std::min_element(ratios.begin(), ratios.end())
              << " to " << *std::max_element(ratios.begin(), ratios.end()) << ", median " << medianOf(ratios) << "\n";
    for (size_t i = 0; i < notes.size(); i += 12)
        std::cout << "  key " << notes[i].key << ": held level at 1 s against the onset " << heldAgainstOnset(both.ours[i], both.fluid[i], 0.9)
                  << " dB from FluidSynth's\n";
}

// Fantasia: the louder layer sustains, the quieter one fades; the pad holds while the key does.
TEST(Sf2ReferenceChoice, TimGM6mbFantasiaHoldsAsFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    test::TempDir dir;
    const std::vector<Note> notes = { { 48, 127, 1.5 }, { 60, 127, 1.5 }, { 72, 127, 1.5 } };
    const auto both = timgm("000:088", notes, dir);
    ASSERT_EQ(both.fluid.size(), notes.size()) << "fluidsynth rendered nothing";
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const double held = heldAgainstOnset(both.ours[i], both.fluid[i], 0.95);
        auto rise = [](const Stereo& x) {   // time to within 3 dB of the onset
            const auto m = mid(x);
            const double top = onsetDb(m);
            for (double at = 0.0; at < 0.5; at += 0.001)
                if (levelAt(m, at, 0.005) >= top - 3.0)
                    return at;
            return 0.5;
        };
        std::cout << both.name << " key " << notes[i].key << ": held level at 1 s against the onset " << held
                  << " dB from FluidSynth's; rise " << rise(both.ours[i]) * 1000.0 << " ms, FluidSynth " << rise(both.fluid[i]) * 1000.0
                  << " ms\n";
        SCOPED_TRACE(notes[i].key);
        EXPECT_NEAR(held, 0.0, 3.0);
    }
}

// A guitar whose main zones (keys 40..83, three velocity layers) release over 1.6 to 2 s, with
// extension zones above its range (84..127) that stop dead and are alike in every layer: the main
// zones' envelope plays.
TEST(Sf2ReferenceChoice, AGuitarTakesItsMainZonesEnvelopeOverItsExtensionZones)
{
    std::vector<B::Sample> samples;
    std::vector<B::Zone> zones;
    const int layers[][3] = { { 1, 60, 150 }, { 61, 100, 75 }, { 101, 127, 0 } };   // velocities, attenuation in cB
    for (int range = 0; range < 11; ++range)
    {
        const int lo = 40 + 4 * range;
        samples.push_back(tone(60 - 2 * range, 0.5, 6, 0.5, (uint8_t) (lo + 2)));
        for (const auto& layer : layers)
            zones.push_back(zone({ B::range(43, lo, lo + 3), B::range(44, layer[0], layer[1]), B::gen(48, layer[2]),
                                   B::gen(36, tc(8.0)), B::gen(37, 1000), B::gen(38, tc(range % 2 == 0 ? 2.0 : 1.6)) },
                                 range));
    }
    for (const auto& layer : layers)
        zones.push_back(zone({ B::range(43, 84, 127), B::range(44, layer[0], layer[1]), B::gen(48, layer[2]), B::gen(58, 83),
                               B::gen(36, tc(2.0)), B::gen(37, 1000) },
                             10));
    const Generated g(onePreset(samples, zones));
    ASSERT_TRUE(g.ours->bundle.ok) << g.ours->bundle.error;
    const auto& e = g.ours->bundle.envelope;
    std::cout << "guitar: release " << e.releaseMs << " ms, decay " << e.decayMs << " ms, sustain " << e.sustain << "\n";
    EXPECT_TRUE(std::abs(e.releaseMs - 1200.0f) < 1.0f || std::abs(e.releaseMs - 960.0f) < 1.0f) << "a main zone's release";

    if (const auto why = missingFluidSynth(); why.isNotEmpty())
        GTEST_SKIP() << why;
    std::vector<Note> notes;
    for (int key : { 44, 60, 76 })
        for (int velocity : { 100, 127 })
            notes.push_back({ key, velocity, 1.0 });
    const auto fluid = g.fluid(notes);
    ASSERT_EQ(fluid.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto ours = g.ours->render(notes[i]);
        const double r = releaseRatio(ours, fluid[i], notes[i]), held = heldAgainstOnset(ours, fluid[i], 0.95);
        std::cout << "guitar key " << notes[i].key << " velocity " << notes[i].velocity << ": release " << r
                  << " of FluidSynth's, held level at 1 s " << held << " dB from FluidSynth's\n";
        SCOPED_TRACE(juce::String(notes[i].key) + " " + juce::String(notes[i].velocity));
        EXPECT_NEAR(r, 1.0, 0.35);
        EXPECT_NEAR(held, 0.0, 3.0);
    }
}

// Two velocity layers of equal width: the one that most playing reaches (the loud one) speaks.
TEST(Sf2ReferenceChoice, VelocityLayersTakeTheLayerMostPlayingReaches)
{
    const Generated g(onePreset({ tone(50, 0.5, 4) }, { zone({ B::range(44, 0, 64), B::gen(48, 100), B::gen(38, tc(0.5)) }, 0),
                                                        zone({ B::range(44, 65, 127), B::gen(38, tc(2.0)) }, 0) }));
    ASSERT_TRUE(g.ours->bundle.ok) << g.ours->bundle.error;
    std::cout << "velocity layers: release " << g.ours->bundle.envelope.releaseMs << " ms\n";
    if (const auto why = missingFluidSynth(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const std::vector<Note> notes = { { 60, 100, 1.0 }, { 60, 127, 1.0 }, { 60, 40, 1.0 } };
    const auto fluid = g.fluid(notes);
    ASSERT_EQ(fluid.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const double r = releaseRatio(g.ours->render(notes[i]), fluid[i], notes[i]);
        std::cout << "velocity " << notes[i].velocity << ": release " << r << " of FluidSynth's\n";
        if (notes[i].velocity > 64)
        {
            EXPECT_NEAR(r, 1.0, 0.35) << notes[i].velocity;
        }
    }
}

// How a kit's notes sound against FluidSynth: the tails of short notes (those of `printedOnly` are
// shown, not held to FluidSynth's), and of held ones the level at 0.9 s against the onset.
void expectKitAsFluidSynth(const char* kit, const B& font, const std::vector<Note>& notes, std::set<int> printedOnly = {})
{
    const Generated g(font);
    ASSERT_TRUE(g.ours->bundle.ok) << g.ours->bundle.error;
    const auto& e = g.ours->bundle.envelope;
    std::cout << kit << ": attack " << e.attackMs << " ms, hold " << e.holdMs << " ms, decay " << e.decayMs << " ms, sustain " << e.sustain
              << ", release " << e.releaseMs << " ms; keys that play to their end:";
    for (const auto& [index, z] : g.ours->bundle.zones)
        if (z.trigger == (int) TriggerMode::oneShot)
            std::cout << " " << z.loKey;
    std::cout << "\n";
    if (const auto why = missingFluidSynth(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const auto fluid = renderFluid(g.file, 128, 0, notes, g.dir);
    ASSERT_EQ(fluid.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto o = mid(g.ours->render(notes[i])), f = mid(fluid[i]);
        SCOPED_TRACE(notes[i].key);
        if (notes[i].hold >= 1.0)
        {
            const double oursHeld = levelAt(o, 0.9) - onsetDb(o), fluidHeld = levelAt(f, 0.9) - onsetDb(f);
            std::cout << kit << " key " << notes[i].key << " held: " << oursHeld << " dB at 0.9 s against the onset, FluidSynth "
                      << std::max(fluidHeld, -120.0) << " dB\n";
            EXPECT_LT(oursHeld, -30.0) << "it dies while held, as its own does";
            continue;
        }
        const double r = fall40(o, notes[i]) / fall40(f, notes[i]);
        std::cout << kit << " key " << notes[i].key << ": tail " << fall40(o, notes[i]) << " s, FluidSynth " << fall40(f, notes[i])
                  << " s (ratio " << r << ")\n";
        if (printedOnly.count(notes[i].key) == 0)
        {
            EXPECT_NEAR(r, 1.0, 0.35);
        }
    }
}

B kit(std::vector<B::Sample> samples, std::vector<B::Zone> zones)
{
    B b = onePreset(std::move(samples), std::move(zones));
    b.presets[0].bank = 128;
    return b;
}

// A standard kit: a kick, a snare, a closed hat and a crash whose long release outlasts its sample.
// The crash plays to its end, so its tail is its own; the others stay as they were.
TEST(Sf2ReferenceChoice, AKitsCymbalTailIsItsOwn)
{
    expectKitAsFluidSynth("standard kit",
                          kit({ fallingNoise(0.4, 80.0, 4, 0.6), fallingNoise(0.25, 60.0, 1), fallingNoise(0.1, 120.0, 2),
                                fallingNoise(3.0, 20.0, 3, 0.3) },
                              {
                                  zone({ B::range(43, 36, 36), B::gen(56, 0), B::gen(38, tc(0.2)) }, 0, false),
                                  zone({ B::range(43, 38, 38), B::gen(56, 0), B::gen(38, tc(0.3)) }, 1, false),
                                  zone({ B::range(43, 42, 42), B::gen(56, 0), B::gen(38, tc(0.1)), B::gen(57, 1) }, 2, false),
                                  zone({ B::range(43, 49, 49), B::gen(56, 0), B::gen(38, tc(20.0)) }, 3, false),
                              }),
                          { { 36, 127, 0.1 }, { 38, 127, 0.1 }, { 42, 127, 0.1 }, { 49, 127, 0.1 }, { 49, 127, 0.5 } });
}

// An electronic kit: a looped sine kick and a looped tom that die by their own decays, an unlooped
// snare and closed hat. Held, the kick and the tom die as their own do. The kit's one release is
// then the kick's, and the snare's tail is longer than its own.
TEST(Sf2ReferenceChoice, AKitsLoopedKickDecaysWhileHeld)
{
    expectKitAsFluidSynth("electronic kit",
                          kit({ tone(400, 0.5, 1, 0.6), tone(200, 0.5, 1, 0.5), fallingNoise(0.25, 60.0, 1), fallingNoise(0.1, 120.0, 2) },
                              {
                                  zone({ B::range(43, 36, 36), B::gen(56, 0), B::gen(36, tc(1.2)), B::gen(37, 1000), B::gen(38, tc(1.2)) }, 0),
                                  zone({ B::range(43, 45, 45), B::gen(56, 0), B::gen(36, tc(0.6)), B::gen(37, 1000), B::gen(38, tc(0.6)) }, 1),
                                  zone({ B::range(43, 38, 38), B::gen(56, 0), B::gen(38, tc(0.3)) }, 2, false),
                                  zone({ B::range(43, 42, 42), B::gen(56, 0), B::gen(38, tc(0.1)) }, 3, false),
                              }),
                          { { 36, 127, 1.0 }, { 45, 127, 1.0 }, { 38, 127, 0.1 }, { 42, 127, 0.1 } }, { 38 });
}

// A kit of a looped crash that decays over 4 s and a looped hat whose sample falls 30 dB before its
// loop, its envelope taking the rest within the sample: the kit's one envelope is the crash's, and
// the hat, which needs no loop, plays to its end, where under the crash's release its loop would
// ring on eight times as long as its own tail.
TEST(Sf2ReferenceChoice, AKitsLoopedHatThatItsEnvelopeEndsWithinItsSamplePlaysToItsEnd)
{
    expectKitAsFluidSynth("crash and hat",
                          kit({ fallingNoiseLoopedAtItsEnd(0.6, 10.0, 3, 0.3, 0.1), fallingNoiseLoopedAtItsEnd(0.2, 150.0, 2, 0.5, 0.02) },
                              {
                                  zone({ B::range(43, 49, 49), B::gen(56, 0), B::gen(36, tc(4.0)), B::gen(37, 1000), B::gen(38, tc(4.0)) }, 0),
                                  zone({ B::range(43, 42, 42), B::gen(56, 0), B::gen(36, tc(0.5)), B::gen(37, 1000), B::gen(38, tc(0.5)) }, 1),
                              }),
                          { { 49, 127, 0.1 }, { 42, 127, 0.1 }, { 42, 127, 1.0 } });
}

// Synth Bass 1: one cutoff for every zone, swept by the modulation envelope: the instrument's
// filter and its envelope follow.
TEST(Sf2ReferenceChoice, TimGM6mbSynthBass1SweepsItsFilterAsFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    test::TempDir dir;
    const std::vector<Note> notes = { { 36, 127, 1.0 }, { 48, 127, 1.0 }, { 60, 127, 1.0 } };
    const auto both = timgm("000:038", notes, dir);
    ASSERT_EQ(both.fluid.size(), notes.size()) << "fluidsynth rendered nothing";
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto o = mid(both.ours[i]), f = mid(both.fluid[i]);
        const double ratio = centroidHz(o, 0.3, 0.9) / centroidHz(f, 0.3, 0.9);
        const double early = centroidHz(o, 0.0, 0.1) / centroidHz(f, 0.0, 0.1);
        const double held = (heldDb(o) - onsetDb(o)) - (heldDb(f) - onsetDb(f));
        std::cout << both.name << " key " << notes[i].key << ": centroid " << ratio << " of FluidSynth's while held (" << early
                  << " in the first 0.1 s), held level " << held << " dB from FluidSynth's\n";
        SCOPED_TRACE(notes[i].key);
        EXPECT_NEAR(ratio, 1.05, 0.35);
        EXPECT_NEAR(held, 0.0, 3.0);
    }
}

// A guitar whose every zone is doubled by a quieter layer low-passed at 800 Hz, against the same
// guitar without it: what the doubling adds, in level and in brightness. The open layer carries
// four fifths of the sound, short of the share that would give the instrument its (open) filter;
// the low-pass of the quieter one is left out as before, and that layer plays open.
TEST(Sf2ReferenceChoice, AGuitarDoubledByADarkerLayer)
{
    const B::Zone main = zone({ B::gen(36, tc(6.0)), B::gen(37, 1000), B::gen(38, tc(1.0)) }, 0);
    const B::Zone dark = zone({ B::gen(48, 150), B::gen(8, 7938), B::gen(36, tc(6.0)), B::gen(37, 1000), B::gen(38, tc(1.0)) }, 0);
    B b = onePreset({ tone(40, 0.5, 30, 0.4) }, { main, dark });
    b.instruments.push_back({ "Main", { main } });
    b.presets.push_back({ "Main", 1, 0, { { B::gen(41, 1) } } });
    test::TempDir dir;
    const auto file = writeFont(b.build(), dir);
    const Ours doubled(file, 0), alone(file, 1);
    ASSERT_TRUE(doubled.bundle.ok && alone.bundle.ok);
    EXPECT_TRUE(std::none_of(doubled.bundle.params.begin(), doubled.bundle.params.end(),
                             [](const auto& p) { return juce::String(p.first) == "filtCutoff"; }))
        << "no zone's low-pass on the whole instrument";
    if (const auto why = missingFluidSynth(); why.isNotEmpty())
        GTEST_SKIP() << why;
    std::vector<Note> notes;
    for (int key : { 48, 60, 72, 84 })
        notes.push_back({ key, 127, 1.0 });
    const auto fluidDoubled = renderFluid(file, 0, 0, notes, dir), fluidAlone = renderFluid(file, 0, 1, notes, dir);
    ASSERT_EQ(fluidDoubled.size(), notes.size());
    ASSERT_EQ(fluidAlone.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto od = mid(doubled.render(notes[i])), oa = mid(alone.render(notes[i])), fd = mid(fluidDoubled[i]), fa = mid(fluidAlone[i]);
        const double level = (heldDb(od) - heldDb(oa)) - (heldDb(fd) - heldDb(fa));
        const double brightness = (centroidHz(od, 0.3, 0.9) / centroidHz(oa, 0.3, 0.9)) / (centroidHz(fd, 0.3, 0.9) / centroidHz(fa, 0.3, 0.9));
        std::cout << "doubled guitar key " << notes[i].key << ": the doubling adds " << heldDb(od) - heldDb(oa) << " dB, FluidSynth's "
                  << heldDb(fd) - heldDb(fa) << " dB (" << level << " dB more); centroid " << brightness << " of FluidSynth's\n";
    }
}

// A font that gives its zones a velocity-to-attenuation modulator of 800 cB in place of the
// default 960: the "Velocity" amount whose curve lies nearest. That curve, 1 - a (1 - v^2), cannot
// follow the format's v^(5/3) closer than 1.4 dB everywhere from velocity 20 up.
TEST(Sf2ReferenceChoice, AVelocityModulatorOf800cBGivesItsCurve)
{
    const B::Mod velocity { 0x0502, 48, 800, 0, 0 };
    const Generated g(onePreset({ tone(50, 0.5) }, { zone({}, 0) }, { { velocity } }));
    ASSERT_TRUE(g.ours->bundle.ok) << g.ours->bundle.error;
    if (const auto why = missingFluidSynth(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const std::vector<Note> notes = { { 60, 127 }, { 60, 20 }, { 60, 40 }, { 60, 60 }, { 60, 80 }, { 60, 100 } };
    const auto fluid = g.fluid(notes);
    ASSERT_EQ(fluid.size(), notes.size());
    const double oursFull = heldDb(mid(g.ours->render(notes[0]))), fluidFull = heldDb(mid(fluid[0]));
    for (size_t i = 1; i < notes.size(); ++i)
    {
        const double o = heldDb(mid(g.ours->render(notes[i]))) - oursFull, f = heldDb(mid(fluid[i])) - fluidFull;
        std::cout << "800 cB velocity " << notes[i].velocity << ": " << o << " dB, FluidSynth " << f << " dB\n";
        EXPECT_NEAR(o, f, 1.4) << notes[i].velocity;
    }
}
