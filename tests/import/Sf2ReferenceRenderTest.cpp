// Notes of real SoundFont presets rendered by our importer and engine, against FluidSynth.
#include "import/Sf2ReferenceRender.h"

using namespace mvx;
using namespace mvx::test::sf2ref;

TEST(Sf2Reference, NotesMatchFluidSynthInPitchAndRelativeLevel)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const auto presets = loader::sf2PresetNames(kSoundFont);
    struct Row
    {
        juce::String name;
        double oursCents, fluidCents, oursDb, fluidDb, gainDb;
    };
    std::vector<Row> rows;
    test::TempDir dir;
    const Note note { 60, 127, 2.0 };
    for (const char* wanted : { "000:000", "000:019", "000:040", "000:056", "000:073", "000:024" })
    {
        const auto both = playBoth(presets, wanted, { note }, dir);
        ASSERT_EQ(both.fluid.size(), 1u) << "fluidsynth rendered nothing for " << wanted;
        const auto o = mid(both.ours[0]), f = mid(both.fluid[0]);
        rows.push_back({ both.name, centsOf(o, 60), centsOf(f, 60), heldDb(o), heldDb(f), both.gainAt60 });
    }
    // FluidSynth's overall gain differs from ours: compare levels after removing the median offset.
    std::vector<double> offsets;
    for (const auto& r : rows)
        offsets.push_back(r.oursDb - r.fluidDb);
    const double median = medianOf(offsets);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows[i];
        std::cout << r.name << ": ours " << r.oursCents << " ct " << r.oursDb << " dB, FluidSynth " << r.fluidCents << " ct "
                  << r.fluidDb << " dB, zone gain " << r.gainDb << " dB, level offset " << offsets[i] - median << " dB\n";
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(std::isnan(r.oursCents) || std::isnan(r.fluidCents));
        EXPECT_NEAR(r.oursCents, r.fluidCents, 5.0);
        EXPECT_NEAR(offsets[i], median, 1.5);
    }
}

// Level across the keyboard: the zones' attenuation at the strength players give it keeps the
// level of each key against the others where FluidSynth has it.
TEST(Sf2Reference, LevelAcrossKeysFollowsFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const auto presets = loader::sf2PresetNames(kSoundFont);
    test::TempDir dir;
    std::vector<Note> notes;
    for (int key : { 36, 48, 60, 72, 84 })
        notes.push_back({ key, 127, 1.0 });
    for (const char* wanted : { "000:000", "000:019", "000:044" })
    {
        const auto both = playBoth(presets, wanted, notes, dir);
        ASSERT_EQ(both.fluid.size(), notes.size()) << "fluidsynth rendered nothing for " << wanted;
        std::vector<double> offsets;
        for (size_t i = 0; i < notes.size(); ++i)
            offsets.push_back(heldDb(mid(both.ours[i])) - heldDb(mid(both.fluid[i])));
        const double median = medianOf(offsets);
        for (size_t i = 0; i < notes.size(); ++i)
        {
            std::cout << both.name << " key " << notes[i].key << ": level against FluidSynth's " << offsets[i] - median << " dB\n";
            SCOPED_TRACE(both.name + " key " + juce::String(notes[i].key));
            EXPECT_NEAR(offsets[i], median, 1.5);
        }
    }
}

// Velocity: the level of key 60 at velocities 20 to 100 against 127, within 1 dB of FluidSynth's.
TEST(Sf2Reference, VelocityLevelsMatchFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const auto presets = loader::sf2PresetNames(kSoundFont);
    test::TempDir dir;
    std::vector<Note> notes;
    for (int velocity : { 127, 20, 40, 60, 80, 100 })
        notes.push_back({ 60, velocity, 1.0 });
    for (const char* wanted : { "000:000", "000:019", "000:073" })
    {
        const auto both = playBoth(presets, wanted, notes, dir);
        ASSERT_EQ(both.fluid.size(), notes.size()) << "fluidsynth rendered nothing for " << wanted;
        const double oursFull = heldDb(mid(both.ours[0])), fluidFull = heldDb(mid(both.fluid[0]));
        for (size_t i = 1; i < notes.size(); ++i)
        {
            const double o = heldDb(mid(both.ours[i])) - oursFull, f = heldDb(mid(both.fluid[i])) - fluidFull;
            std::cout << both.name << " velocity " << notes[i].velocity << ": " << o << " dB, FluidSynth " << f << " dB\n";
            SCOPED_TRACE(both.name + " velocity " + juce::String(notes[i].velocity));
            EXPECT_NEAR(o, f, 1.0);
        }
    }
}

namespace
{
// Notes whose zones the one instrument envelope cannot follow. The median is taken over the other
// notes: in a table of five drums, two that one envelope cannot serve would otherwise set it.
struct Exception
{
    const char* preset;
    int key;   // 0: every key
    const char* why;
};

struct Table
{
    std::vector<const char*> presets;   // "bank:program"
    std::vector<Note> notes;
    std::vector<Exception> exceptions;
    std::vector<const char*> unpitched;   // no pitch to compare: per-zone pitch modulation, or a kit
};

// Every note of every preset of the table: its 40 dB fall after the release within 35 % of
// FluidSynth's (the median within 10 %) and its pitch within 1 cent.
void expectReleasesAsFluidSynth(const Table& table)
{
    const auto presets = loader::sf2PresetNames(kSoundFont);
    test::TempDir dir;
    std::vector<double> ratios;
    for (const char* wanted : table.presets)
    {
        const auto both = playBoth(presets, wanted, table.notes, dir);
        ASSERT_EQ(both.fluid.size(), table.notes.size()) << "fluidsynth rendered nothing for " << wanted;
        const bool pitched = std::none_of(table.unpitched.begin(), table.unpitched.end(), [&](const char* p) { return both.name.startsWith(p); });
        for (size_t i = 0; i < table.notes.size(); ++i)
        {
            const auto& n = table.notes[i];
            const auto o = mid(both.ours[i]), f = mid(both.fluid[i]);
            const double to = fall40(o, n), tf = fall40(f, n);
            // layered octaves can make the detector name different octaves of one tone
            const double cents = pitched ? std::remainder(centsOf(o, n.key) - centsOf(f, n.key), 1200.0) : 0.0;
            const auto excused = std::find_if(table.exceptions.begin(), table.exceptions.end(), [&](const Exception& e) {
                return both.name.startsWith(e.preset) && (e.key == 0 || e.key == n.key);
            });
            std::cout << both.name << " key " << n.key << ": 40 dB after release in " << to << " s, FluidSynth " << tf << " s (ratio "
                      << to / tf << ")" << (pitched ? ", pitch " + juce::String(cents) + " ct off" : juce::String())
                      << (excused != table.exceptions.end() ? juce::String(" (") + excused->why + ")" : juce::String()) << "\n";
            SCOPED_TRACE(both.name + " key " + juce::String(n.key));
            ASSERT_FALSE(std::isnan(to) || std::isnan(tf) || std::isnan(cents));
            if (excused == table.exceptions.end())
            {
                ratios.push_back(to / tf);
                EXPECT_NEAR(to / tf, 1.0, 0.35);
            }
            EXPECT_NEAR(cents, 0.0, 1.0);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::cout << "median ratio of the 40 dB fall times over the " << ratios.size() << " notes not excepted: " << median << "\n";
    EXPECT_NEAR(median, 1.0, 0.10);
}

std::vector<Note> keysHeldFor(std::vector<int> keys, double hold)
{
    std::vector<Note> notes;
    for (int key : keys)
        notes.push_back({ key, 127, hold });
    return notes;
}
} // namespace

// Release times: an SF2 release is the time of a 100 dB fall, so a note falls 40 dB in 0.4 of it.
TEST(Sf2Reference, ReleasesFallAsFastAsInFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const char* const ranges = "each key range has its own release, and the one of the middle keys speaks for the instrument";
    expectReleasesAsFluidSynth({ { "000:000", "000:011", "000:019", "000:024", "000:040", "000:048", "000:056", "000:073" },
                                 keysHeldFor({ 36, 48, 60, 72, 84 }, 1.0),
                                 { { "000:011", 72, ranges }, { "000:011", 84, ranges } },
                                 // per-zone LFOs and modulation envelopes on pitch are dropped: these wobble in FluidSynth
                                 { "000:040", "000:048" } });
}

// Presets whose zones bring envelopes of their own that differ (layers, kits), and filters.
TEST(Sf2Reference, LayeredPresetsAndAKitReleaseAsInFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    // Fantasia's louder layer has a low-pass at 280 Hz of its own that leaves its upper keys to the
    // layer that fades while held; one filter for both layers cannot, and its layers, tuned apart,
    // change their balance with it
    const char* const fantasia = "its louder layer's own low-pass leaves these keys to the layer that fades";
    expectReleasesAsFluidSynth({ { "000:004", "000:025", "000:038", "000:088" },
                                 keysHeldFor({ 36, 48, 60, 72, 84 }, 1.0),
                                 { { "000:088", 72, fantasia }, { "000:088", 84, fantasia } },
                                 { "000:088" } });
    // The kit's one envelope is its hats' (open hat: release 0.32 s; closed 0.36 s). Its looped kick
    // releases over 1.26 s, four times as long, its crash over 6.55 s: an envelope that gives either
    // its tail would give the hats four or twenty times theirs.
    expectReleasesAsFluidSynth({ { "128:025" },
                                 keysHeldFor({ 36, 38, 42, 46, 49 }, 0.1),
                                 { { "128:025", 36, "the looped kick's own release is four times the hats'" },
                                   { "128:025", 49, "the looped crash's own decay and release are twenty times the hats'" } },
                                 { "128:025" } });
}

// Sections of the SoundFont conformance test whose generators our zones carry, note by note
// against FluidSynth: pitch within 2 cents, left and right levels within 1 dB.
TEST(Sf2Reference, ConformanceSectionsMatchFluidSynth)
{
    if (!kSpecTest.existsAsFile())
        GTEST_SKIP() << "the SoundFont conformance test is not in ../shared/testdata";
    if (!haveFluidSynth())
        GTEST_SKIP() << "fluidsynth is not installed";
    // FluidSynth drops a sample's pitch correction (here -23 cents) when scale tuning is 0; we
    // apply it at every key, as the format says.
    constexpr double kCorrectionFluidSynthDrops = -23.0;
    struct Row
    {
        const char* section;
        int preset, program;   // position of the preset in the file, and its MIDI program
        Note note;
        double pitchDifference = 0.0;   // ours minus FluidSynth's
        bool sameLevelAsFluidSynth = true;   // else: the same level as the section's first note
    };
    std::vector<Row> rows;
    for (int key : { 60, 62, 64 })
        rows.push_back({ "8 scale tune and root key", 4, 3, { key }, kCorrectionFluidSynthDrops });
    // A negative preset attenuation can only cancel the instrument's (the sum stops at 0 dB), so
    // every tone plays at one level, as the test expects; FluidSynth lets it boost by up to 4.5 dB.
    for (int key = 63; key <= 69; ++key)
        rows.push_back({ "12 negative attenuation", 5, 5, { key }, 0.0, false });
    for (int key : { 80, 81 })
        rows.push_back({ "16 sample offset", 3, 0, { key } });
    for (int key : { 111, 105, 99, 93 })
        rows.push_back({ "19 coarse tune of two octaves", 3, 0, { key } });
    for (double bend : { 0.0, -1.0, 1.0 })
        rows.push_back({ "20A pitch bend", 3, 0, { 90, 127, 1.0, bend } });
    for (int key = 40; key <= 48; ++key)
        rows.push_back({ "22A mono pan", 6, 6, { key }, kCorrectionFluidSynthDrops });

    test::TempDir dir;
    struct Measured
    {
        Stereo sound;
        double leftDb = 0.0, rightDb = 0.0;
    };
    std::vector<Measured> ours, fluid;
    for (size_t i = 0; i < rows.size();)
    {
        // one FluidSynth run per preset
        size_t j = i;
        std::vector<Note> notes;
        while (j < rows.size() && rows[j].preset == rows[i].preset)
            notes.push_back(rows[j++].note);
        const auto f = renderFluid(kSpecTest, 0, rows[i].program, notes, dir);
        ASSERT_EQ(f.size(), notes.size()) << "fluidsynth rendered nothing for " << rows[i].section;
        const Ours o(kSpecTest, rows[i].preset);
        ASSERT_TRUE(o.bundle.ok) << o.bundle.error;
        for (size_t k = 0; k < notes.size(); ++k)
        {
            const auto a = o.render(notes[k]);
            ours.push_back({ a, heldDb(a.left), heldDb(a.right) });
            fluid.push_back({ f[k], heldDb(f[k].left), heldDb(f[k].right) });
        }
        i = j;
    }
    // Overall gains differ: compare after removing the median offset.
    std::vector<double> offsets;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].sameLevelAsFluidSynth)
            offsets.push_back(std::max(ours[i].leftDb, ours[i].rightDb) - std::max(fluid[i].leftDb, fluid[i].rightDb));
    std::sort(offsets.begin(), offsets.end());
    const double offset = offsets[offsets.size() / 2];
    const Row* first = nullptr;
    size_t firstIndex = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows[i];
        if (first == nullptr || juce::String(first->section) != r.section)
        {
            first = &r;
            firstIndex = i;
        }
        // pitch against the key, less the bend; speech and the timpani's upper keys have none to detect
        double co = centsOf(mid(ours[i].sound), r.note.key), cf = centsOf(mid(fluid[i].sound), r.note.key);
        co -= r.note.bend * 200.0;
        cf -= r.note.bend * 200.0;
        const double shift = offset;
        const double left = ours[i].leftDb - shift, right = ours[i].rightDb - shift;
        std::cout << r.section << ", key " << r.note.key << ", bend " << r.note.bend << ": pitch " << co << " ct, FluidSynth "
                  << cf << " ct; left " << left << " dB, FluidSynth " << fluid[i].leftDb << " dB; right " << right
                  << " dB, FluidSynth " << fluid[i].rightDb << " dB\n";
        SCOPED_TRACE(juce::String(r.section) + " key " + juce::String(r.note.key) + " bend " + juce::String(r.note.bend));
        if (!std::isnan(co) && !std::isnan(cf))
        {
            EXPECT_NEAR(co - cf, r.pitchDifference, 2.0);
        }
        const double wantLeft = r.sameLevelAsFluidSynth ? fluid[i].leftDb : ours[firstIndex].leftDb - shift;
        const double wantRight = r.sameLevelAsFluidSynth ? fluid[i].rightDb : ours[firstIndex].rightDb - shift;
        // a channel more than 60 dB down is silent in both
        if (wantLeft > -60.0 || left > -60.0)
        {
            EXPECT_NEAR(left, wantLeft, 1.0);
        }
        if (wantRight > -60.0 || right > -60.0)
        {
            EXPECT_NEAR(right, wantRight, 1.0);
        }
    }
}
