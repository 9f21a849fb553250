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
