// Files of the public SFZ regression suite as a user hears them: imported, given the parameters
// the import sets, and played through the engine; measured in dB and cents.
#include "engine/EngineFixtures.h"
#include "import/AudioReader.h"
#include "import/SfzImport.h"
#include "support/Testdata.h"

#include <gtest/gtest.h>
#include <cmath>
#include <iostream>

using namespace mvx;

namespace
{
constexpr double kRate = 48000.0;

juce::File suiteFile(const char* path) { return test::testdata("sfz-tests/sfz2 basic tests").getChildFile(path); }

#define REQUIRE_SUITE()                                                                                  \
    if (!test::testdata("sfz-tests").isDirectory())                                                      \
    GTEST_SKIP() << "the SFZ regression suite is not beside the checkout (../shared/testdata/sfz-tests)"

struct Note
{
    int key = 60;
    int velocity = 127;
    double hold = 1.0;   // seconds until the note-off
    double bend = 0.0;   // -1..1, sent before the note
};

// One SFZ file as a new instrument: its zones with their audio, and the parameters a fresh
// instance has once the load has set the envelope and the import's own parameters.
struct Played
{
    loader::Bundle bundle;
    std::vector<Zone> zones;
    Params params;

    explicit Played(const juce::File& sfz)
    {
        auto formats = loader::makeFormats();
        bundle = loader::importSfz(sfz, *formats, {}, {});
        uint32_t id = 1;
        for (const auto& [slot, zone] : bundle.zones)
        {
            Zone z = zone;
            z.id = id++;
            z.data = bundle.samples[(size_t) slot].data;
            if (z.data != nullptr)
                zones.push_back(z);
        }
        for (int i = 0; i < kNumParams; ++i)
            params[i] = kParamInfo[i].def;
        if (const auto& e = bundle.envelope; e.valid)
        {
            const std::pair<int, float> envelope[] = { { pid::aenvAttack, e.attackMs }, { pid::aenvHold, e.holdMs },
                                                       { pid::aenvDecay, e.decayMs }, { pid::aenvSustain, e.sustain },
                                                       { pid::aenvRelease, e.releaseMs } };
            for (const auto& [index, value] : envelope)
                params[index] = legalValue(index, value);
        }
        for (const auto& [id, value] : bundle.params)
            params[paramIndex(id)] = legalValue(paramIndex(id), value);
    }

    // The mid channel of one note, `seconds` long from the note-on.
    std::vector<float> play(const Note& n, double seconds) const
    {
        test::EngineRig rig(kRate);
        rig.params = params;
        rig.publish(zones);
        const int total = (int) (seconds * kRate), off = (int) (n.hold * kRate), block = 480;
        std::vector<float> out;
        for (int at = 0; at < total; at += block)
        {
            std::vector<MidiEvent> events;
            if (at == 0)
                events = { test::controlEvent(MidiEvent::pitchBend, (float) n.bend), test::noteOn(n.key, n.velocity / 127.0f) };
            if (off >= at && off < at + block)
                events.push_back(test::noteOff(n.key, off - at));
            rig.render(block, events);
            for (int i = 0; i < block; ++i)
                out.push_back(0.5f * (rig.left[(size_t) i] + rig.right[(size_t) i]));
        }
        return out;
    }

    bool warned(const juce::String& text) const { return bundle.problems.contains(text); }
};

// RMS level in dB of the samples between two times in seconds.
double levelDb(const std::vector<float>& x, double from, double to)
{
    const auto a = (size_t) std::max(0.0, from * kRate), b = std::min(x.size(), (size_t) (to * kRate));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10(std::max(1e-20, sum / (double) std::max<size_t>(1, b - a)));
}

} // namespace

// "sample end": end=1764 on a sample whose own loop lies after it; the tone stops at the end.
TEST(SfzRender, ARegionsEndStopsTheToneBeforeTheFilesLoop)
{
    REQUIRE_SUITE();
    const Played p(suiteFile("01 - delay, offset/06 - sample end.sfz"));
    ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
    const double end = 1765.0 / 44100.0;
    const auto x = p.play({ 60, 127, 1.0 }, 1.2);
    const double tone = levelDb(x, 0.005, end - 0.005), after = levelDb(x, end + 0.1, end + 0.3);
    std::cout << "tone " << tone << " dB, 0.1 s after the end " << after << " dB\n";
    EXPECT_LT(after, tone - 40.0);
}

// loop_mode=loop_continuous without points on a file without loop points loops the whole sample.
TEST(SfzRender, ALoopWithoutPointsSustainsPastTheSamplesLength)
{
    REQUIRE_SUITE();
    const Played p(suiteFile("16 - loops/04 - loop marked without start and end.sfz"));
    ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
    const double length = 34224.0 / 32000.0;
    const auto x = p.play({ 60, 127, 2.6 * length }, 2.5 * length);
    const double first = levelDb(x, 0.0, length), second = levelDb(x, length, 2.0 * length);
    std::cout << "first pass " << first << " dB, second " << second << " dB\n";
    EXPECT_NEAR(second, first, 1.0);
    EXPECT_FALSE(p.warned("Loops without loop_start/loop_end use the loop points of the file."))
        << "the file has no loop points to speak of";
}
