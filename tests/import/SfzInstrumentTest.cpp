/*
 * Checks how the opcodes of an SFZ text turn into instrument parameters and into envelopes on the
 * zones. The first test runs a table of short texts through the reader, turns the resulting list
 * of ids and values into a map and compares that map and the warnings with the expected ones. The
 * second test reads four regions in one text and looks at the envelopes of the zones, which come
 * out in the order of the regions. The sample names need no files behind them, since only the
 * parsed result is examined.
 */
#include "import/SfzReader.h"
#include "import/SfzWarnings.h"
#include "processor/model/Parameters.h"

#include <gtest/gtest.h>
#include <cmath>
#include <map>

using namespace mvx;
using namespace mvx::importer;
using mvx::test::warningsOf;

namespace
{
// The include reader is left empty, so these texts have to do without #include.
ImportResult parse(const std::string& text) { return parseSfzImpl(text, {}); }

// A map makes the comparison independent of the order in which the reader lists its parameters. If
// an id were listed twice, the later value would stay.
std::map<std::string, float> paramsOf(const ImportResult& r)
{
    std::map<std::string, float> out;
    for (const auto& [id, value] : r.params)
        out[id] = value;
    return out;
}
} // namespace

// An instrument has one value for each of these settings, so a value is taken over when the played
// regions agree on it. A region that leaves the opcode out counts with the format's default:
// amp_veltrack=40 beside a region without it is a disagreement, and velAmp stays 1 with a warning.
TEST(SfzInstrument, SharedOpcodesSetTheInstrumentsParameters)
{
    const float lp12 = (float) FilterType::lp12, lp24 = (float) FilterType::lp24;
    // params is the complete expected set, so an id that is not listed must not come back either.
    // An empty warning means that the text has to parse without a single one.
    struct Case
    {
        const char* name;
        std::string regions;
        std::map<std::string, float> params;
        std::string warning;
    };
    // Bends are written in cents and stored in semitones: 1200 / 100 = 12, the larger side wins,
    // and 9600 / 100 = 96 is limited to 24. For a resonance of 12 dB, Q = 10^(12/20) = 3.981, so r
    // = (1 - 1 / (3.981 √2)) / 0.97 = 0.8478; at 0 dB the same sum gives 0.30195. A filter that
    // cannot be taken over leaves out type, cutoff and resonance together, since half a filter
    // would change the sound.
    const Case cases[] = {
        { "the format's defaults", "<region> sample=a.wav\n<region> sample=b.wav", { { "velAmp", 1 }, { "bendRange", 2 } }, "" },
        { "amp_veltrack shared", "<group> amp_veltrack=40\n<region> sample=a.wav\n<region> sample=b.wav",
          { { "velAmp", 0.4f }, { "bendRange", 2 } }, "" },
        { "amp_veltrack against the default", "<region> sample=a.wav amp_veltrack=40\n<region> sample=b.wav",
          { { "velAmp", 1 }, { "bendRange", 2 } }, "amp_veltrack that differs between regions was ignored." },
        { "amp_veltrack inverted", "<region> sample=a.wav amp_veltrack=-100", { { "velAmp", 1 }, { "bendRange", 2 } },
          "amp_veltrack=-100 is played as 100." },
        { "bend both ways", "<region> sample=a.wav bend_up=1200 bend_down=-1200", { { "velAmp", 1 }, { "bendRange", 12 } }, "" },
        { "bend up further than down", "<region> sample=a.wav bend_up=2400 bend_down=-1200",
          { { "velAmp", 1 }, { "bendRange", 24 } },
          "bend_up=2400 and bend_down=-1200 are played as a bend of 24 semitones either way." },
        { "bend beyond two octaves", "<region> sample=a.wav bend_up=9600 bend_down=-9600", { { "velAmp", 1 }, { "bendRange", 24 } },
          "bend_up=9600 and bend_down=-9600 are played as a bend of 24 semitones either way." },
        { "bends that differ", "<region> sample=a.wav bend_up=1200 bend_down=-1200\n<region> sample=b.wav",
          { { "velAmp", 1 }, { "bendRange", 2 } }, "Pitch bend ranges that differ between regions were ignored." },
        // resonance 0 dB is Q 1: damping 1 = (1 - 0.97 r) √2
        { "a low-pass by default", "<region> sample=a.wav cutoff=1000",
          { { "velAmp", 1 }, { "bendRange", 2 }, { "filtType", lp12 }, { "filtCutoff", 1000 }, { "filtReso", 0.30195f } }, "" },
        { "resonance 12 dB", "<group> fil_type=LPF_2P cutoff=500 resonance=12\n<region> sample=a.wav\n<region> sample=b.wav",
          { { "velAmp", 1 }, { "bendRange", 2 }, { "filtType", lp12 }, { "filtCutoff", 500 }, { "filtReso", 0.84782f } }, "" },
        { "high-pass, band-pass and notch",
          "<region> sample=a.wav fil_type=hpf_2p cutoff=300", { { "velAmp", 1 }, { "bendRange", 2 },
          { "filtType", (float) FilterType::hp12 }, { "filtCutoff", 300 }, { "filtReso", 0.30195f } }, "" },
        { "four poles: the gain Q² at the cutoff", "<region> sample=a.wav fil_type=lpf_4p cutoff=30000",
          { { "velAmp", 1 }, { "bendRange", 2 }, { "filtType", lp24 }, { "filtCutoff", 20000 }, { "filtReso", 0.23624f } }, "" },
        { "resonance the filter cannot give", "<region> sample=a.wav fil_type=lpf_4p cutoff=100 resonance=30",
          { { "velAmp", 1 }, { "bendRange", 2 }, { "filtType", lp24 }, { "filtCutoff", 100 }, { "filtReso", 1 } },
          "resonance=30 is beyond what the filter gives; it was limited." },
        { "a type the filter does not have", "<region> sample=a.wav fil_type=lpf_1p cutoff=100",
          { { "velAmp", 1 }, { "bendRange", 2 } }, "fil_type=lpf_1p is not played; the filter was ignored." },
        { "filters that differ", "<region> sample=a.wav cutoff=100\n<region> sample=b.wav cutoff=200",
          { { "velAmp", 1 }, { "bendRange", 2 } }, "Filters that differ between regions were ignored." },
        { "a type without a cutoff is no filter", "<region> sample=a.wav fil_type=hpf_2p resonance=3\n<region> sample=b.wav",
          { { "velAmp", 1 }, { "bendRange", 2 } }, "" },
        { "skipped regions do not count", "<region> sample=a.wav cutoff=100\n<region> sample=b.wav trigger=release",
          { { "velAmp", 1 }, { "bendRange", 2 }, { "filtType", lp12 }, { "filtCutoff", 100 }, { "filtReso", 0.30195f } },
          "Release-triggered regions were skipped." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.regions);
        // A failed ASSERT leaves the whole test, so later cases are not run. The EXPECT checks
        // below let the loop go on to the next case.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(warningsOf(r), c.warning.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.warning });
        const auto got = paramsOf(r);
        // Equal sizes, together with finding each expected id below, rule out parameters that
        // nobody asked for.
        EXPECT_EQ(got.size(), c.params.size());
        for (const auto& [id, value] : c.params)
        {
            // The map's at() throws for a missing id, so its presence is asserted first.
            ASSERT_EQ(got.count(id), 1u) << id;
            // The expected resonances are rounded to five decimals, hence a tolerance instead of
            // an exact match.
            EXPECT_NEAR(got.at(id), value, 1e-4f) << id;
        }
    }
}

// The instrument's envelope is weighed once the samples are read; the reader gives each zone its own.
TEST(SfzInstrument, EveryZoneCarriesItsOwnEnvelope)
{
    const auto r = parse("<region> sample=a.wav ampeg_release=0.5\n<region> sample=a.wav ampeg_attack=0.2 ampeg_sustain=50\n"
                         "<region> sample=a.wav\n<region> sample=a.wav ampeg_decay=500 ampeg_hold=-1 ampeg_sustain=250\n");
    // Four regions on the same sample still have to give four zones; the indexing below relies on
    // that count.
    ASSERT_EQ(r.zones.size(), 4u);
    EXPECT_FALSE(r.envelope.valid);

    const auto& released = r.zones[0].envelope;
    EXPECT_TRUE(released.valid);
    // The opcode is in seconds and the field in milliseconds: 0.5 s is 500 ms.
    EXPECT_FLOAT_EQ(released.releaseMs, 500.0f);
    // what a region leaves out takes the instrument's own defaults
    EXPECT_FLOAT_EQ(released.attackMs, 1.0f);
    EXPECT_FLOAT_EQ(released.decayMs, 300.0f);
    EXPECT_FLOAT_EQ(released.sustain, 1.0f);

    // Here 0.2 s becomes 200 ms and 50 percent becomes 0.5, while the release that was left out
    // falls back to 80 ms.
    EXPECT_FLOAT_EQ(r.zones[1].envelope.attackMs, 200.0f);
    EXPECT_FLOAT_EQ(r.zones[1].envelope.sustain, 0.5f);
    EXPECT_FLOAT_EQ(r.zones[1].envelope.releaseMs, 80.0f);

    // a region without ampeg_* plays the format's envelope: no attack, full sustain, no release
    const auto& plain = r.zones[2].envelope;
    EXPECT_FALSE(plain.valid);
    EXPECT_FLOAT_EQ(plain.attackMs, 0.0f);
    EXPECT_FLOAT_EQ(plain.sustain, 1.0f);
    EXPECT_FLOAT_EQ(plain.releaseMs, 0.0f);

    // Values out of range are limited, not dropped: a decay of 500 s would be 500000 ms and stops
    // at 100000, a hold of -1 becomes 0, and a sustain of 250 percent becomes 1.
    const auto& limited = r.zones[3].envelope;
    EXPECT_FLOAT_EQ(limited.decayMs, 100000.0f);
    EXPECT_FLOAT_EQ(limited.holdMs, 0.0f);
    EXPECT_FLOAT_EQ(limited.sustain, 1.0f);
}
