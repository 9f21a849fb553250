// The factory presets as records: texts, parameters, modulation slots and instrument layout.
#include "PresetTestSupport.h"
#include "factory/SampleInfo.h"
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace mvx;
using namespace mvx::factory;

namespace
{
// One modulation slot as it appears in the parameters. src and dst are the numeric values of Src
// and Dst, so { 6, 5, 0.35f } is lfo1 to pan and { 3, 7, 0.45f } is modWheel to lfo1Rate.
struct Mod
{
    int src, dst;
    float amount;
};

// One multi call expected in a preset. The tune is added to each sample's own tune, whereas the
// pan is the zone's final value.
struct FamilyCall
{
    const char* family;
    float tuneCents;
    float pan;
};

// Looping is expected to be uniform within a preset: either all its zones run forward loops or
// none does.
enum class Loops { none, all };

// The complete expectation for one preset built from multi calls. The rows cover indices 0 to 19
// and 31; the kits, the drum loops and the other effects do not follow this layout and have no
// row. A change to such a preset needs the matching change here, since the texts are compared in
// full.
struct MultiCase
{
    int index;
    const char* name;
    const char* category;
    const char* description;
    const char* summary;
    // The two counts are equal in each row because no sample is used by two zones. They are still
    // checked separately: zones sharing a slot would lower only the second.
    int zones, slots;
    int lo, hi;                                     // every key in between sounds
    std::vector<std::pair<int, int>> velocities;    // the distinct velocity layers
    // The order matters, as zones are assigned to calls by position. The list must not be empty,
    // because the zone count is divided by its size.
    std::vector<FamilyCall> calls;                  // the multi calls, each covering lo..hi once
    Loops loops;
    bool reverse;
    // In slot order from slot 1. Slots beyond the list are expected to be zero, so a modulation
    // added to a preset without an entry here is noticed.
    std::vector<Mod> mods;
    // These are compared after loading, so a volume given here is the one from the table, such as
    // 11.9 for Vowel Lead, and not the value the preset function sets.
    std::vector<std::pair<const char*, float>> spot;   // a few characteristic parameter values
};

const std::vector<std::pair<int, int>> kAll { { 1, 127 } };
// The layers of a split meet without gap or overlap (88 then 89), which the count of sounding
// zones per velocity relies on.
const std::vector<std::pair<int, int>> kTwo { { 1, 88 }, { 89, 127 } };
const std::vector<std::pair<int, int>> kThree { { 1, 64 }, { 65, 104 }, { 105, 127 } };

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// rows hold plain pointers to string literals, which live as long.
const std::vector<MultiCase>& multiCases()
{
    static const std::vector<MultiCase> cases = {
        { 0, "Velvet Tines", "Keys",
          "Warm tine piano in three velocity layers; the wheel speeds up the stereo tremolo, pressure opens the tone.",
          "Multisample 14 roots x 3 velocity layers", 42, 42, 21, 108, kThree, { { "epiano2", 0, 0 } }, Loops::none,
          false, { { 6, 5, 0.35f }, { 3, 7, 0.45f }, { 4, 2, 0.5f } },
          { { "velAmp", 0.72f }, { "filtType", 1 }, { "mfxType", 2 }, { "revMix", 0.16f } } },
        { 1, "Dusty Tines", "Keys",
          "The tine piano through a 12-bit sampler and worn tape; the wheel lowers the sample rate, pressure drives the filter.",
          "Multisample x 3 layers, Vintage 12 bit", 42, 42, 21, 108, kThree, { { "epiano2", 0, 0 } }, Loops::none,
          false, { { 7, 1, 0.006f }, { 3, 12, -0.5f }, { 4, 11, 0.4f } },
          { { "vintOn", 1 }, { "vintRate", 22000 }, { "vintBits", 12 }, { "dlyDiv", 7 }, { "drvTone", -0.3f } } },
        { 2, "Drawbar Haze", "Keys",
          "Nine-register tonewheel-style organ with a slow rotating speaker; the wheel switches the rotor to fast, pressure adds growl.",
          "Multisample 22 roots, seamless loops", 22, 22, 24, 108, kAll, { { "organ", 0, 0 } }, Loops::all, false,
          { { 6, 5, 0.35f }, { 6, 4, -0.12f }, { 6, 2, 0.05f }, { 3, 7, 0.75f }, { 4, 11, 0.5f } },
          { { "aenvAttack", 4 }, { "drvType", 1 }, { "eqMidFreq", 800 }, { "width", 1.2f } } },
        { 3, "Mallet Garden", "Keys",
          "Wooden bars in two velocity layers with a vibraphone-like tremolo; the wheel speeds it up, pressure brightens.",
          "Multisample 13 roots x 2 velocity layers", 26, 26, 36, 108, kTwo, { { "mallet2", 0, 0 } }, Loops::none,
          false, { { 6, 4, 0.08f }, { 3, 7, 0.3f }, { 4, 2, 0.55f } },
          { { "lfo1Rate", 5.2f }, { "dlyPingPong", 1 }, { "revPreDelay", 25 } } },
        { 4, "Round Finger Bass", "Bass",
          "Fingered electric bass in two velocity layers, mono, compressed; the wheel opens the tone, pressure drives the filter.",
          "Multisample 10 roots x 2 layers, mono", 20, 20, 16, 72, kTwo, { { "bass2", 0, 0 } }, Loops::none, false,
          { { 3, 2, 0.35f }, { 4, 11, 0.5f } },
          { { "voiceMode", 1 }, { "cmpThresh", -14.5f }, { "eqMidQ", 1 }, { "width", 0 } } },
        { 5, "Sub Pressure", "Bass",
          "Pure low sub with legato glide and a touch of tube; the wheel adds growl, pressure opens the filter.",
          "Multisample 5 looped roots, legato glide", 5, 5, 12, 72, kAll, { { "sub2", 0, 0 } }, Loops::all, false,
          { { 3, 11, 0.7f }, { 4, 2, 0.5f } }, { { "voiceMode", 2 }, { "glide", 70 }, { "filtCutoff", 300 } } },
        { 6, "Acid Glide", "Bass",
          "Squelchy saw through the ladder filter with legato slides; the wheel opens the cutoff, pressure raises the resonance.",
          "Multisample saw, ladder filter, legato", 13, 13, 12, 84, kAll, { { "saw2", 0, 0 } }, Loops::all, false,
          { { 3, 2, 0.4f }, { 4, 3, 0.15f } },
          { { "filtType", 7 }, { "filtReso", 0.72f }, { "dlyDiv", 4 }, { "eqLowFreq", 30 } } },
        { 7, "Twin Saw Growl", "Bass",
          "Two detuned saw layers spread left and right with an eighth-note filter wobble; the wheel opens, pressure growls.",
          "Multisample saw x 2 detuned layers (unison)", 22, 22, 12, 72, kAll,
          { { "saw2", -9.0f, -0.1f }, { "saw2b", 9.0f, 0.1f } }, Loops::all, false,
          { { 6, 2, 0.2f }, { 3, 2, 0.35f }, { 4, 11, 0.6f } },
          { { "lfo1Sync", 1 }, { "lfo1Div", 5 }, { "cmpThresh", -11.5f } } },
        { 8, "Glass Strings", "Pad",
          "Stereo string ensemble with seamless loops, slow bow and a large hall; the wheel brightens, pressure swells.",
          "Multisample 19 roots stereo, seamless loops", 19, 19, 24, 96, kAll, { { "strings2", 0, 0 } }, Loops::all,
          false, { { 7, 2, 0.06f }, { 3, 2, 0.35f }, { 4, 4, 0.25f } },
          { { "aenvAttack", 600 }, { "aenvRelease", 1800 }, { "revDecay", 4.5f } } },
        { 9, "Vapour Choir", "Pad",
          "Breathy vowel ensemble with delayed vibrato and a long space; the wheel quickens the vibrato and opens the vowel, pressure swells.",
          "Multisample 21 roots stereo, seamless loops", 21, 21, 36, 96, kAll, { { "choir2", 0, 0 } }, Loops::all,
          false, { { 6, 1, 0.003f }, { 3, 7, 0.3f }, { 3, 2, 0.25f }, { 4, 4, 0.3f } },
          { { "lfo1Fade", 900 }, { "dlyDiv", 8 }, { "revDecay", 6 } } },
        { 10, "Frozen Spectrum", "Pad",
          "Glass bells stretched to a quarter speed by the spectral warp, pitch kept; the wheel lets time run faster, pressure opens the filter.",
          "Multisample bells, Warp Spectral 25 %", 26, 26, 36, 108, kTwo, { { "bell2", 0, 0 } }, Loops::none, false,
          { { 7, 5, 0.2f }, { 3, 9, 0.6f }, { 4, 2, 0.5f } },
          { { "warpMode", 2 }, { "warpSpeed", 25 }, { "revDecay", 7 } } },
        { 11, "Backwards Bloom", "Pad",
          "Reversed glass bells that swell into their strike, with ping-pong echoes; the wheel brightens, pressure saturates the filter.",
          "Multisample bells, reverse", 26, 26, 36, 108, kTwo, { { "bell2", 0, 0 } }, Loops::none, true,
          { { 3, 2, 0.45f }, { 4, 11, 0.5f } }, { { "dlyDiv", 10 }, { "dlyFeedback", 0.45f }, { "revDecay", 6.5f } } },
        { 12, "Nylon Pluck", "Pluck",
          "Soft plucked string in two velocity layers; the wheel darkens like a palm mute, pressure bends the string up.",
          "Multisample 13 roots x 2 velocity layers", 26, 26, 28, 100, kTwo, { { "pluck2", 0, 0 } }, Loops::none,
          false, { { 3, 2, -0.35f }, { 4, 1, 0.02f } }, { { "filtCutoff", 8000 }, { "cmpThresh", -13.5f } } },
        { 13, "Harp Sparkle", "Pluck",
          "Bright plucked strings with a gentle vibrato, ping-pong echoes and shimmer; the wheel adds a resonant ring, pressure opens the top.",
          "Multisample x 2 layers, ping-pong delay", 22, 22, 40, 108, kTwo, { { "pluck2", 0, 0 } }, Loops::none,
          false, { { 6, 1, 0.0025f }, { 3, 3, 0.45f }, { 4, 2, 0.5f } },
          { { "lfo1Fade", 400 }, { "dlyDiv", 5 }, { "revDecay", 3 } } },
        { 14, "Pulse Pluck", "Pluck",
          "Square wave plucked by a snappy filter envelope and dotted echoes; the wheel adds resonance, pressure opens the filter.",
          "Multisample square, filter envelope", 13, 13, 24, 96, kAll, { { "square2", 0, 0 } }, Loops::all, false,
          { { 3, 3, 0.35f }, { 4, 2, 0.35f } },
          { { "aenvDecay", 420 }, { "aenvSustain", 0 }, { "fenvDecay", 180 }, { "dlyDiv", 7 } } },
        { 15, "Ice Pick", "Pluck",
          "Short glassy bell pick with a downward pitch flick; the wheel moves the start past the strike for a softer touch, pressure opens the filter.",
          "Multisample bells, pitch envelope", 26, 26, 36, 108, kTwo, { { "bell2", 0, 0 } }, Loops::none, false,
          { { 3, 6, 0.15f }, { 4, 2, 0.3f } },
          { { "menvDecay", 25 }, { "menvPitch", 12 }, { "filtType", 3 }, { "filtCutoff", 220 } } },
        { 16, "Portamento Saw", "Lead",
          "Two detuned saw layers with legato glide and delayed vibrato; the wheel opens the filter, pressure drives it.",
          "Multisample saw x 2 layers (unison), legato", 30, 30, 24, 108, kAll,
          { { "saw2", -7.0f, -0.35f }, { "saw2b", 7.0f, 0.35f } }, Loops::all, false,
          { { 6, 1, 0.006f }, { 3, 2, 0.35f }, { 4, 11, 0.4f } },
          { { "voiceMode", 2 }, { "glide", 120 }, { "lfo1Fade", 600 }, { "dlyDiv", 8 } } },
        { 17, "Hollow Square", "Lead",
          "Mono square with a short glide, slow filter drift and a flanged edge; the wheel adds resonance, pressure opens the filter.",
          "Multisample square, mono glide", 15, 15, 24, 108, kAll, { { "square2", 0, 0 } }, Loops::all, false,
          { { 6, 1, 0.005f }, { 7, 2, 0.1f }, { 3, 3, 0.35f }, { 4, 2, 0.4f } },
          { { "voiceMode", 1 }, { "glide", 35 }, { "mfxType", 1 }, { "lfo2Rate", 0.25f } } },
        { 18, "Crushed Bits", "Lead",
          "Square lead through an 8-bit low-rate sampler with quick legato; the wheel crushes the rate further, pressure bends up a semitone.",
          "Multisample square, Vintage 8 bit, legato", 15, 15, 24, 108, kAll, { { "square2", 0, 0 } }, Loops::all, false,
          { { 3, 12, -0.6f }, { 4, 1, 0.041666668f } },
          { { "vintOn", 1 }, { "vintRate", 11025 }, { "vintBits", 8 }, { "drvType", 2 }, { "dlyDiv", 2 } } },
        { 19, "Vowel Lead", "Lead",
          "Sung vowel through a slowly sweeping band-pass, mono with glide; the wheel moves the vowel, pressure sharpens the resonance.",
          "Multisample choir, band-pass, mono glide", 21, 21, 36, 96, kAll, { { "choir2", 0, 0 } }, Loops::all, false,
          { { 6, 1, 0.004f }, { 7, 2, 0.25f }, { 3, 2, 0.4f }, { 4, 3, 0.3f } },
          { { "voiceMode", 1 }, { "filtType", 5 }, { "filtCutoff", 1100 }, { "volume", 11.9f } } },
        { 31, "Metal Grains", "FX",
          "Struck sheet metal frozen into drifting grains at a third of the speed; the wheel lets it run faster, pressure shrinks the grains.",
          "Warp Grain 30 %, random grain size", 5, 5, 36, 96, kAll, { { "metal2", 0, 0 } }, Loops::none, false,
          { { 7, 10, 0.4f }, { 3, 9, 0.7f }, { 4, 10, -0.5f } },
          { { "warpMode", 1 }, { "warpSpeed", 30 }, { "warpSync", 0 }, { "warpGrain", 120 }, { "lfo2Shape", 4 } } },
    };
    return cases;
}

// Reads the whole list and keeps the last match, so with a repeated id the later entry counts.
// `found` tells a stored 0 from a missing parameter, which also returns 0.
float valueOf(const PresetData& p, const juce::String& id, bool& found)
{
    found = false;
    float v = 0.0f;
    for (auto& [k, value] : p.params)
        if (k == id)
        {
            found = true;
            v = value;
        }
    return v;
}

// Compares field by field, floats included, with exact equality: two runs of the same building
// code have no reason to differ even in the last bit. A field added to Zone has to be added here
// too, or a difference in it goes unnoticed.
void expectSameZone(const Zone& a, const Zone& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.loKey, b.loKey);
    EXPECT_EQ(a.hiKey, b.hiKey);
    EXPECT_EQ(a.rootKey, b.rootKey);
    EXPECT_EQ(a.loVel, b.loVel);
    EXPECT_EQ(a.hiVel, b.hiVel);
    EXPECT_EQ(a.tune, b.tune);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.pan, b.pan);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.fadeIn, b.fadeIn);
    EXPECT_EQ(a.fadeOut, b.fadeOut);
    EXPECT_EQ(a.loopMode, b.loopMode);
    EXPECT_EQ(a.loopStart, b.loopStart);
    EXPECT_EQ(a.loopEnd, b.loopEnd);
    EXPECT_EQ(a.loopXfade, b.loopXfade);
    EXPECT_EQ(a.loopCorrelation, b.loopCorrelation);
    EXPECT_EQ(a.reverse, b.reverse);
    EXPECT_EQ(a.trigger, b.trigger);
    EXPECT_EQ(a.keyTrack, b.keyTrack);
    EXPECT_EQ(a.seqLength, b.seqLength);
    EXPECT_EQ(a.seqPosition, b.seqPosition);
    EXPECT_EQ(a.chokeGroup, b.chokeGroup);
    EXPECT_EQ(a.bpm, b.bpm);
}

// Looks the slot up by id instead of taking id - 1 as an index, so a zone with a dangling sample
// id gives an empty name and not an access outside the vector. The result refers into the model,
// which must outlive it; the empty string is static for the same reason.
const juce::String& slotName(const InstrumentModel& m, const ZoneModel& zm)
{
    static const juce::String none;
    for (auto& s : m.samples)
        if (s.id == zm.sample)
            return s.name;
    return none;
}
} // namespace

TEST(FactoryPresets, TableHoldsTheNamesAndCategoriesInOrder)
{
    struct Row { const char* name; const char* category; };
    // The position in this list is the preset index, so inserting or moving a preset shifts every
    // later row and volume. More than kNumPresets rows do not compile, whereas too few leave null
    // names at the end.
    const Row rows[kNumPresets] = {
        { "Velvet Tines", "Keys" },      { "Dusty Tines", "Keys" },       { "Drawbar Haze", "Keys" },
        { "Mallet Garden", "Keys" },     { "Round Finger Bass", "Bass" }, { "Sub Pressure", "Bass" },
        { "Acid Glide", "Bass" },        { "Twin Saw Growl", "Bass" },    { "Glass Strings", "Pad" },
        { "Vapour Choir", "Pad" },       { "Frozen Spectrum", "Pad" },    { "Backwards Bloom", "Pad" },
        { "Nylon Pluck", "Pluck" },      { "Harp Sparkle", "Pluck" },     { "Pulse Pluck", "Pluck" },
        { "Ice Pick", "Pluck" },         { "Portamento Saw", "Lead" },    { "Hollow Square", "Lead" },
        { "Crushed Bits", "Lead" },      { "Vowel Lead", "Lead" },        { "Circuit Kit", "Drums" },
        { "Studio Kit", "Drums" },       { "Dusty Kit", "Drums" },        { "Hand Percussion", "Drums" },
        { "Boom Bap Slices", "Loop" },   { "House Stretch", "Loop" },     { "Break Chopper", "Loop" },
        { "Liquid Roller", "Loop" },     { "Rising Tide", "FX" },         { "Low Impact", "FX" },
        { "Air Loom", "FX" },            { "Metal Grains", "FX" },
    };
    const float volumes[kNumPresets] = { -0.8f, -3.1f, -11.7f, -3.4f, -1.5f, -10.0f, 0.6f, -3.0f,
                                         -5.6f, -8.2f, -7.1f,  -5.9f, -0.9f, -3.2f,  1.3f, 4.8f,
                                         -9.2f, -5.0f, -5.9f,  11.9f, -2.1f, -2.2f,  2.2f, -7.9f,
                                         -1.4f, -7.1f, -1.0f,  -5.4f, -3.7f, 4.6f,   -6.6f, -0.8f };
    for (int i = 0; i < kNumPresets; ++i)
    {
        SCOPED_TRACE(i);
        // Exact equality is right here, as both sides are the same decimal literal rounded to
        // float once, with no arithmetic in between.
        EXPECT_EQ(kVolume[i], volumes[i]);
        const auto p = makePreset(i);
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.model.name, rows[i].name);
        EXPECT_EQ(p.category, rows[i].category);
        EXPECT_FALSE(p.description.isEmpty());
        EXPECT_FALSE(p.summary.isEmpty());
    }
}

TEST(FactoryPresets, ParametersAreKnownLegalAndSetOnce)
{
    for (int i = 0; i < kNumPresets; ++i)
    {
        // Calls the preset function directly, without makePreset, so the volume seen here is the
        // function's own value and not the one from kVolume.
        const auto p = kPresets[i]();
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.params.empty());
        EXPECT_EQ(p.params.front().first, "volume");
        std::set<juce::String> seen;
        for (auto& [id, v] : p.params)
        {
            SCOPED_TRACE(id);
            const int index = paramIndex(id.toRawUTF8());
            // An unknown id gives a negative index. The test has to stop there, because the index
            // is passed on to legalValue.
            ASSERT_GE(index, 0);
            // legalValue must return its argument unchanged. A value it would have to adjust means
            // that the preset states one thing and the loaded parameter would hold another.
            EXPECT_EQ(legalValue(index, v), v);
            // insert reports false in `second` when the id is already in the set. A parameter set
            // twice would make the result depend on which entry a reader takes.
            EXPECT_TRUE(seen.insert(id).second);
        }
    }
}

TEST(FactoryPresets, TwoCallsGiveEqualRecords)
{
    for (int i = 0; i < kNumPresets; ++i)
    {
        // Two separate calls in one process: equal results show that building keeps no counter or
        // random state from one call to the next. Ids are part of the comparison, so they too have
        // to start afresh.
        const auto a = makePreset(i), b = makePreset(i);
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.category, b.category);
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.summary, b.summary);
        EXPECT_EQ(a.params, b.params);
        EXPECT_EQ(a.model.name, b.model.name);
        EXPECT_EQ(a.model.mode, b.model.mode);
        EXPECT_EQ(a.model.sliceBaseKey, b.model.sliceBaseKey);
        // Stops on unequal sizes, since the loop runs to the size of the first list and indexes
        // both. The same holds for the zones further down.
        ASSERT_EQ(a.model.samples.size(), b.model.samples.size());
        for (size_t s = 0; s < a.model.samples.size(); ++s)
        {
            const auto &x = a.model.samples[s], &y = b.model.samples[s];
            EXPECT_EQ(x.id, y.id);
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.path, y.path);
            EXPECT_EQ(x.bpm, y.bpm);
            EXPECT_EQ(x.slices, y.slices);
            EXPECT_EQ(x.data, nullptr);   // building renders nothing
        }
        ASSERT_EQ(a.model.zones.size(), b.model.zones.size());
        for (size_t z = 0; z < a.model.zones.size(); ++z)
        {
            EXPECT_EQ(a.model.zones[z].sample, b.model.zones[z].sample);
            expectSameZone(a.model.zones[z].zone, b.model.zones[z].zone);
        }
    }
}

TEST(FactoryPresets, LoadedParametersTheyDoNotSetKeepTheirDefaults)
{
    for (int i = 0; i < kNumPresets; ++i)
    {
        const auto p = makePreset(i);
        SCOPED_TRACE(p.name);
        const Params loaded = presettest::paramsOf(p);
        EXPECT_FLOAT_EQ(loaded[paramIndex("volume")], kVolume[i]);
        // Goes through all parameters and not only those in the preset, so a value that loading
        // changes as a side effect shows up as a departure from its default.
        for (int k = 0; k < kNumParams; ++k)
        {
            bool found = false;
            const float v = valueOf(p, kParamInfo[k].id, found);
            // The flag chooses the expected value, not v itself: a preset may set 0 on purpose
            // where the default is something else.
            EXPECT_EQ(loaded[k], found ? v : param::defaultValue(k)) << kParamInfo[k].id;
        }
    }
}

TEST(FactoryPresets, MultisamplePresetsMatchTheirLayout)
{
    for (const auto& c : multiCases())
    {
        SCOPED_TRACE(c.name);
        const auto p = makePreset(c.index);
        const auto& m = p.model;
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.category, c.category);
        EXPECT_EQ(p.description, juce::String::fromUTF8(c.description));
        EXPECT_EQ(p.summary, c.summary);
        EXPECT_EQ(m.mode, (int32_t) PlayMode::classic);
        EXPECT_EQ(m.sliceBaseKey, 36);
        // A fatal check, because the assignment of zones to calls below is worked out from this
        // count.
        ASSERT_EQ((int) m.zones.size(), c.zones);
        EXPECT_EQ((int) m.samples.size(), c.slots);

        // every key of lo..hi and every velocity sounds one zone per call, nothing outside
        for (int key = 0; key < 128; ++key)
            for (int vel = 1; vel <= 127; ++vel)
            {
                // Counts the zones whose key and velocity ranges both hold this point. Each
                // comparison chain adds 0 or 1. Going through all 128 * 127 points finds gaps and
                // overlaps alike, which a look at the range limits alone could miss.
                int n = 0;
                for (auto& zm : m.zones)
                    n += zm.zone.loKey <= key && key <= zm.zone.hiKey && zm.zone.loVel <= vel && vel <= zm.zone.hiVel;
                // Each call covers the range once, so the two detuned saw layers of Twin Saw Growl
                // sound two zones on every key from 12 to 72, and a preset with a single call
                // sounds one. Outside lo..hi the count must be 0.
                const int expected = key >= c.lo && key <= c.hi ? (int) c.calls.size() : 0;
                if (n != expected)
                {
                    ADD_FAILURE() << "key " << key << " velocity " << vel << " sounds " << n << " zones";
                    // Ends the outer loop as well, while the break leaves the inner one. One wrong
                    // range would otherwise report a failure for thousands of points.
                    key = 128;
                    break;
                }
            }

        std::set<std::pair<int, int>> velocities;
        size_t zoneIndex = 0;
        // Zones of one call lie together in the list. With 22 zones from two calls this is 11, so
        // zones 0 to 10 belong to the first call and 11 to 21 to the second.
        const size_t perCall = m.zones.size() / c.calls.size();
        for (auto& zm : m.zones)
        {
            const auto& z = zm.zone;
            // Must come before the next statement, which advances zoneIndex. Ids are the position
            // plus one across all calls of the preset.
            EXPECT_EQ(z.id, (uint32_t) zoneIndex + 1);
            // The upper bound keeps the index inside the list when the count does not divide
            // evenly: 23 zones over two calls would give 22 / 11 = 2, one past the end.
            const auto& call = c.calls[std::min(zoneIndex++ / perCall, c.calls.size() - 1)];
            const juce::String& sample = slotName(m, zm);
            SCOPED_TRACE(sample);
            // The hyphen is needed to tell families apart, since "saw2b-72" also starts with
            // "saw2".
            EXPECT_TRUE(sample.startsWith(juce::String(call.family) + "-"));
            const auto info = sampleInfo(sample);
            EXPECT_EQ(z.rootKey, info.rootKey);
            EXPECT_FLOAT_EQ(z.tune, info.tune + call.tuneCents);
            EXPECT_FLOAT_EQ(z.pan, call.pan);
            EXPECT_FLOAT_EQ(z.gain, 0.0f);
            EXPECT_EQ(z.reverse, c.reverse);
            EXPECT_EQ(z.loopMode, (int32_t) (c.loops == Loops::all ? LoopMode::forward : LoopMode::off));
            // Loop points are compared only where a loop is expected; for the other presets the
            // mode being off is all that is asked.
            if (c.loops == Loops::all)
            {
                EXPECT_EQ(z.loopStart, info.loopStart);
                EXPECT_EQ(z.loopEnd, info.loopEnd);
            }
            EXPECT_EQ(z.trigger, (int32_t) TriggerMode::gate);
            EXPECT_TRUE(z.keyTrack);
            EXPECT_EQ(z.seqLength, 1);
            EXPECT_EQ(z.chokeGroup, 0);
            velocities.insert({ z.loVel, z.hiVel });
        }
        // Compared as sets, so the order of the layers does not matter but a missing or an extra
        // velocity range does.
        const std::set<std::pair<int, int>> expectedVelocities(c.velocities.begin(), c.velocities.end());
        EXPECT_EQ(velocities, expectedVelocities);

        const Params loaded = presettest::paramsOf(p);
        for (size_t s = 0; s < 8; ++s)
        {
            SCOPED_TRACE("slot " + juce::String((int) s + 1));
            // Only the source is looked up by name. The destination and the amount are read from
            // the two indices after it, so this relies on the three parameters of a slot being
            // neighbours in the parameter list.
            const int base = paramIndex(("mx" + juce::String((int) s + 1) + "Src").toRawUTF8());
            // An unused slot is expected to hold source 0, destination 0 and amount 0. Dusty Tines
            // lists three modulations, so its slots 4 to 8 are checked against this.
            const Mod expected = s < c.mods.size() ? c.mods[s] : Mod { 0, 0, 0.0f };
            EXPECT_EQ(loaded[base], (float) expected.src);
            EXPECT_EQ(loaded[base + 1], (float) expected.dst);
            EXPECT_FLOAT_EQ(loaded[base + 2], expected.amount);
        }
        for (auto& [id, value] : c.spot)
            EXPECT_FLOAT_EQ(loaded[paramIndex(id)], value) << id;
    }
}

TEST(FactoryPresets, RootsCoverTheKeysTheirTablesGive)
{
    struct Case
    {
        int index;
        const char* sample;
        int lo, hi;
    };
    // Neighbouring zones meet at the rounded-down middle of their roots. For choir2 roots 36 and
    // 39 that is 37.5, so the first ends at 37 and the next starts at 38. The outermost zones are
    // stretched or cut to the preset's range: with pluck2 root 102 and a range ending at 100, a
    // single key remains, although the root itself lies above it, while the range up to 108 gives
    // the same sample keys 100 to 108.
    const Case cases[] = {
        { 0, "epiano2-24-p", 21, 27 },   { 0, "epiano2-102-f", 100, 108 }, { 2, "organ-24", 24, 26 },
        { 2, "organ-108", 107, 108 },    { 3, "mallet2-36-soft", 36, 39 }, { 4, "bass2-70-hard", 68, 72 },
        { 5, "sub2-18", 12, 24 },        { 5, "sub2-66", 61, 72 },         { 6, "saw2-84", 82, 84 },
        { 7, "saw2b-72", 70, 72 },       { 8, "strings2-96", 95, 96 },     { 9, "choir2-36", 36, 37 },
        { 9, "choir2-39", 38, 40 },      { 12, "pluck2-102-soft", 100, 100 }, { 13, "pluck2-102-hard", 100, 108 },
        { 13, "pluck2-42-soft", 40, 45 }, { 14, "square2-96", 94, 96 },    { 15, "bell2-108-hard", 106, 108 },
        { 16, "saw2-24", 24, 27 },       { 16, "saw2b-108", 106, 108 },    { 17, "square2-108", 106, 108 },
        { 19, "choir2-96", 95, 96 },     { 31, "metal2-42", 36, 48 },      { 31, "metal2-90", 85, 96 },
    };
    for (const auto& c : cases)
    {
        const auto p = makePreset(c.index);
        SCOPED_TRACE(p.name + " " + c.sample);
        const ZoneModel* found = nullptr;
        for (auto& zm : p.model.zones)
            if (slotName(p.model, zm) == c.sample)
                found = &zm;
        // Fatal, because the pointer is dereferenced next. It stays null when a sample was renamed
        // or its root no longer falls into the preset's range.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->zone.loKey, c.lo);
        EXPECT_EQ(found->zone.hiKey, c.hi);
    }
}

TEST(FactoryPresets, CrushedBitsBendsOneSemitoneUnderPressure)
{
    const auto p = makePreset(18);
    bool found = false;
    // Compared exactly, as the literal is the float nearest to 1/24. A rounded amount such as 0.04
    // would bend by 0.96 of a semitone and sound flat.
    EXPECT_EQ(valueOf(p, "mx2Amt", found), 0.041666668f);   // 1/24 of the 24-semitone pitch target
    EXPECT_TRUE(found);
    // A missing slot would come back as 0 here, which is not the value of the pitch target, so the
    // comparison needs no second look at the flag.
    EXPECT_EQ(valueOf(p, "mx2Dst", found), (float) Dst::pitch);
}
