// Files of the public SFZ regression suite as a user hears them: imported, given the parameters
// the import sets, and played through the engine; measured in dB and cents.
#include "engine/EngineFixtures.h"
#include "import/Analysis.h"
#include "import/AudioReader.h"
#include "import/LoadedBundle.h"
#include "import/AudioFixtures.h"
#include "import/SfzImport.h"
#include "support/TempFolder.h"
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
        zones = test::playableZones(bundle);
        for (int i = 0; i < kNumParams; ++i)
            params[i] = kParamInfo[i].def;
        test::applyLoad(bundle, params);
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

// Power in dB of the whole signal in a band around hz (single frequencies 25 Hz apart).
double bandDb(const std::vector<float>& x, double hz, double width)
{
    double total = 0.0;
    for (double f = hz - 0.5 * width; f <= hz + 0.5 * width; f += 25.0)
    {
        const double w = 2.0 * std::cos(2.0 * M_PI * f / kRate);
        double s1 = 0.0, s2 = 0.0;
        for (float v : x)
        {
            const double s = v + w * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        total += s1 * s1 + s2 * s2 - w * s1 * s2;
    }
    return 10.0 * std::log10(std::max(1e-30, total));
}

// Pitch in Hz of the part between two times.
double pitchHz(const std::vector<float>& x, double from, double to)
{
    SampleBuffer b;
    b.sampleRate = kRate;
    b.numFrames = (int) x.size();
    b.left = x;
    const auto p = analysis::detectPitch(b, { (int) (from * kRate), (int) (to * kRate) });
    return p.found ? p.frequency : NAN;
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

// With amp_veltrack unset the format's full velocity curve applies (a file without the opcode).
TEST(SfzRender, VelocityFollowsTheFormatsCurve)
{
    REQUIRE_SUITE();
    const Played p(suiteFile("16 - loops/03 - loop points defined.sfz"));
    ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
    const double full = levelDb(p.play({ 60, 127, 1.0 }, 0.8), 0.3, 0.7);
    const std::pair<int, double> wanted[] = { { 96, -4.8 }, { 64, -11.9 }, { 32, -23.9 } };
    for (const auto& [velocity, db] : wanted)
    {
        const double level = levelDb(p.play({ 60, velocity, 1.0 }, 0.8), 0.3, 0.7) - full;
        std::cout << "velocity " << velocity << ": " << level << " dB\n";
        EXPECT_NEAR(level, db, 1.5) << "velocity " << velocity;
    }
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

// fil_type=lpf_2p cutoff=1000 on the only region: the instrument's filter plays it.
TEST(SfzRender, ASharedLowPassIsTheInstrumentsFilter)
{
    REQUIRE_SUITE();
    const Played p(suiteFile("08 - filters/80 - filter lpf_2p sweep mono.sfz"));
    ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
    Played open(suiteFile("08 - filters/80 - filter lpf_2p sweep mono.sfz"));
    open.params[pid::filtType] = (float) FilterType::off;
    const auto filtered = p.play({ 60, 127, 5.2 }, 5.2), plain = open.play({ 60, 127, 5.2 }, 5.2);
    const double at1k = bandDb(filtered, 1000.0, 200.0) - bandDb(plain, 1000.0, 200.0);
    const double at10k = bandDb(filtered, 10000.0, 400.0) - bandDb(plain, 10000.0, 400.0);
    std::cout << "at 1 kHz " << at1k << " dB, at 10 kHz " << at10k << " dB\n";
    EXPECT_LT(at10k, -40.0);
    EXPECT_NEAR(at1k, 0.0, 1.5) << "the format's resonance 0 dB: Q 1, 0 dB at the cutoff";
}

// bend_up=2400 bend_down=-1200: the wheel up reaches two octaves.
TEST(SfzRender, TheBendReachesTheFilesRange)
{
    REQUIRE_SUITE();
    const Played p(suiteFile("05 - pitch, pitch bend/20 - bend down and up.sfz"));
    ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
    const double plain = pitchHz(p.play({ 60, 127, 1.0 }, 0.6), 0.2, 0.5);
    const double up = pitchHz(p.play({ 60, 127, 1.0, 1.0 }, 0.6), 0.2, 0.5);
    const double cents = 1200.0 * std::log2(up / plain);
    std::cout << "bend up: " << cents << " cents\n";
    EXPECT_NEAR(cents, 2400.0, 5.0);
}

// "sw if down": five articulations on sw_down=48..52; one plays, the others are named as left out.
TEST(SfzRender, AKeySwitchedFileSoundsOneArticulation)
{
    REQUIRE_SUITE();
    const Played p(suiteFile("02 - input controls/07 - region select on sw if down.sfz"));
    ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
    ASSERT_EQ(p.zones.size(), 1u);
    EXPECT_EQ(p.bundle.samples[(size_t) p.bundle.zones[0].first].name, "440");
    const double one = levelDb(p.play({ 60, 127, 1.0 }, 0.8), 0.3, 0.7);
    const Played alone(suiteFile("16 - loops/03 - loop points defined.sfz"));   // the same 440.wav, once
    const double single = levelDb(alone.play({ 60, 127, 1.0 }, 0.8), 0.3, 0.7);
    std::cout << "key-switched " << one << " dB, the one sample " << single << " dB\n";
    EXPECT_NEAR(one, single, 0.1);
    EXPECT_TRUE(p.warned("Key switches are not played: the region of key switch C3 (48) was kept, and the 4 regions of "
                         "key switches C#3 (49), D3 (50), D#3 (51) and E3 (52) were left out."))
        << p.bundle.problems.joinIntoString(" | ");
}

// The envelope is weighed over what every zone plays; a region without ampeg_* counts with the
// format's own (no release). Each side wins where it serves most of the playing.
TEST(SfzRender, TheEnvelopeIsTheOneOfTheRegionsThatCarryThePlaying)
{
    const auto folder = test::uniqueTempFolder("mvx-sfz-envelope");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(test::writeWav(folder.getChildFile("tone.wav"), kRate, 1, 24, (int64_t) kRate, test::sine(440.0, kRate)));
    struct Case
    {
        const char* name;
        int split;   // the plain region's keys end below it, the released one's start there
        float releaseMs;
    };
    for (const Case& c : { Case { "the plain region serves most keys", 100, 0.0f },
                           Case { "the released region serves most keys", 28, 5000.0f } })
    {
        SCOPED_TRACE(c.name);
        const auto sfz = folder.getChildFile("layers.sfz");
        ASSERT_TRUE(sfz.replaceWithText("<region> sample=tone.wav lokey=0 hikey=" + juce::String(c.split - 1)
                                        + "\n<region> sample=tone.wav lokey=" + juce::String(c.split)
                                        + " ampeg_release=5\n"));
        const Played p(sfz);
        ASSERT_TRUE(p.bundle.ok) << p.bundle.error;
        ASSERT_TRUE(p.bundle.envelope.valid);
        EXPECT_FLOAT_EQ(p.bundle.envelope.releaseMs, c.releaseMs);
    }
    folder.deleteRecursively();
}
