/*
 * Builds presets through Builder and reads back the plain records it fills: sample slots, zones
 * and parameters. Zones are added singly with zone, across roots and velocity layers with multi,
 * or as drum hits with hitLayers; in each case the expected root, tune and loop come from
 * sampleInfo, so the tests follow the sample table instead of copying it. Slot and zone ids count
 * from 1 in order of creation, and a zone refers to its slot by that id. The last two tests leave
 * Builder and check makePreset, which takes a preset function's record and puts in the volume from
 * the table.
 */
#include "factory/PresetBuilder.h"
#include "factory/Presets.h"
#include "factory/SampleInfo.h"
#include <gtest/gtest.h>
#include <set>

using namespace mvx;
using namespace mvx::factory;

namespace
{
// Each call gives a new builder, so ids and modulation slots start from 1 again and no test
// depends on another.
Builder fresh() { return Builder("Test", "Keys", "A test.", "Test summary"); }

// Finds the slot by its path and then the first zone that refers to the slot's id. The pointer
// leads into the model's own zones, so it holds only while the model lives and no zone is added.
// Null means that no zone uses the sample.
const ZoneModel* zoneWithSample(const InstrumentModel& m, const juce::String& id)
{
    for (auto& s : m.samples)
        if (s.path == "factory:" + id)
            for (auto& z : m.zones)
                if (z.sample == s.id)
                    return &z;
    return nullptr;
}

// Returns the first entry with this id. The default for a missing id is far from the volumes
// compared here, so an absent parameter fails the comparison.
float paramValue(const PresetData& p, const juce::String& id, float missing = -12345.0f)
{
    for (auto& [k, v] : p.params)
        if (k == id)
            return v;
    return missing;
}
} // namespace

TEST(PresetBuilder, ConstructorSetsTextsAndAnEmptyClassicModel)
{
    Builder b("Velvet Tines", "Keys", "Warm \xe2\x80\x94 tines.", "Summary");
    EXPECT_EQ(b.data.name, "Velvet Tines");
    EXPECT_EQ(b.data.model.name, "Velvet Tines");
    EXPECT_EQ(b.data.category, "Keys");
    EXPECT_EQ(b.data.description, juce::String::fromUTF8("Warm \xe2\x80\x94 tines."));
    EXPECT_EQ(b.data.summary, "Summary");
    EXPECT_EQ(b.data.model.mode, (int32_t) PlayMode::classic);
    EXPECT_EQ(b.data.model.sliceBaseKey, 36);
    EXPECT_EQ(b.nextMod, 1);
    EXPECT_TRUE(b.data.params.empty());
    EXPECT_TRUE(b.data.model.samples.empty());
    EXPECT_TRUE(b.data.model.zones.empty());

    // A record made without Builder must carry the same mode and slice key, so these two come from
    // the defaults of the types and not from the constructor under test.
    const PresetData blank;
    EXPECT_TRUE(blank.name.isEmpty());
    EXPECT_TRUE(blank.params.empty());
    EXPECT_EQ(blank.model.mode, (int32_t) PlayMode::classic);
    EXPECT_EQ(blank.model.sliceBaseKey, 36);
}

TEST(PresetBuilder, ZoneTakesRootTuneAndLoopFromTheSampleInfo)
{
    auto b = fresh();
    const auto info = sampleInfo("saw2-60");
    ASSERT_TRUE(info.hasLoop);
    // A root of -1 asks for the root key in the sample info. The zone is read in full before the
    // next zone call, which adds another zone and could move this one.
    Zone& z = b.zone("saw2-60", 58, 63, -1);
    EXPECT_EQ(z.id, 1u);
    EXPECT_EQ(z.loKey, 58);
    EXPECT_EQ(z.hiKey, 63);
    EXPECT_EQ(z.rootKey, info.rootKey);
    EXPECT_FLOAT_EQ(z.tune, info.tune);
    EXPECT_EQ(z.loopMode, (int32_t) LoopMode::forward);
    EXPECT_EQ(z.loopStart, info.loopStart);
    EXPECT_EQ(z.loopEnd, info.loopEnd);
    EXPECT_EQ(z.loopXfade, 0);
    EXPECT_EQ(z.start, 0);
    EXPECT_EQ(z.end, 2147483647);
    EXPECT_EQ(z.loVel, 1);
    EXPECT_EQ(z.hiVel, 127);
    EXPECT_EQ(z.trigger, (int32_t) TriggerMode::gate);
    EXPECT_TRUE(z.keyTrack);
    EXPECT_EQ(z.seqLength, 1);
    EXPECT_EQ(z.chokeGroup, 0);
    EXPECT_FALSE(z.reverse);

    // an explicit root wins; a drum hit has no loop
    Zone& kick = b.zone("kick2-a-1", 36, 36, 36);
    EXPECT_EQ(kick.rootKey, 36);
    EXPECT_EQ(kick.loopMode, (int32_t) LoopMode::off);
    EXPECT_EQ(kick.loopStart, 0);
    EXPECT_EQ(kick.loopEnd, 0);
    EXPECT_EQ(kick.id, 2u);
}

TEST(PresetBuilder, SlotsAreReusedForAnEqualPath)
{
    auto b = fresh();
    b.zone("crash2-a", 49, 49, 49);
    b.zone("ride2-a", 51, 51, 51);
    b.zone("crash2-a", 57, 57, 57);
    // Three zones share two slots: the third call names the path of the first and gets slot 1
    // again, while zone ids go on counting to 3.
    const auto& m = b.data.model;
    ASSERT_EQ(m.samples.size(), 2u);
    ASSERT_EQ(m.zones.size(), 3u);
    EXPECT_EQ(m.samples[0].id, 1u);
    EXPECT_EQ(m.samples[0].path, "factory:crash2-a");
    EXPECT_EQ(m.samples[0].name, "crash2-a");
    EXPECT_EQ(m.samples[1].id, 2u);
    EXPECT_EQ(m.zones[0].sample, 1u);
    EXPECT_EQ(m.zones[1].sample, 2u);
    EXPECT_EQ(m.zones[2].sample, 1u);
    EXPECT_EQ(m.zones[2].zone.id, 3u);
    const auto& slot = m.samples[0];
    EXPECT_FALSE(slot.normalise);
    EXPECT_EQ(slot.data, nullptr);
    EXPECT_FLOAT_EQ(slot.sliceSensitivity, 0.5f);
    EXPECT_EQ(slot.sliceGrid, 0);
    EXPECT_EQ(slot.report.pitch.rootKey, 60);
    EXPECT_FLOAT_EQ(slot.report.peakDb, -120.0f);
}

TEST(PresetBuilder, ZoneOnADrumLoopCarriesItsTempoAndSlicesInTheSlot)
{
    auto b = fresh();
    b.zone("loop2-90", 0, 127, 60);
    const auto info = sampleInfo("loop2-90");
    // Without these two checks the comparisons below would also pass for a tempo of 0 and an empty
    // slice list, which a slot that received nothing could hold.
    ASSERT_GT(info.bpm, 0.0);
    ASSERT_FALSE(info.slices.empty());
    const auto& slot = b.data.model.samples.at(0);
    EXPECT_DOUBLE_EQ(slot.bpm, info.bpm);
    EXPECT_EQ(std::vector<int>(slot.slices.begin(), slot.slices.end()), info.slices);
    EXPECT_EQ(b.data.model.zones[0].zone.bpm, 0.0);   // publication hands the slot's tempo on
}

TEST(PresetBuilder, MultiOverThreeLayersSplitsRootsHalfway)
{
    auto b = fresh();
    b.multi("epiano2", { "p", "mf", "f" }, 21, 108, 0.0f, 0.0f, false, true);
    const auto& m = b.data.model;
    // 14 roots, 24 to 102 in steps of 6, times three layers.
    ASSERT_EQ(m.zones.size(), 42u);
    ASSERT_EQ(m.samples.size(), 42u);
    EXPECT_EQ(m.zones.front().zone.loKey, 21);
    EXPECT_EQ(m.zones.back().zone.hiKey, 108);

    const auto* z60 = zoneWithSample(m, "epiano2-60-mf");
    const auto* z66 = zoneWithSample(m, "epiano2-66-mf");
    ASSERT_NE(z60, nullptr);
    ASSERT_NE(z66, nullptr);
    // The middle between roots 60 and 66 is 63, and that key goes to the lower root. At the edges
    // the outermost zones stretch to the requested range, which is why root 24 below starts at 21.
    EXPECT_EQ(z60->zone.hiKey, 63);
    EXPECT_EQ(z66->zone.loKey, 64);
    EXPECT_EQ(z60->zone.rootKey, 60);

    struct Layer { const char* name; int lo, hi; };
    for (const Layer& l : { Layer { "p", 1, 64 }, Layer { "mf", 65, 104 }, Layer { "f", 105, 127 } })
    {
        SCOPED_TRACE(l.name);
        const auto* z = zoneWithSample(m, juce::String("epiano2-24-") + l.name);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->zone.loVel, l.lo);
        EXPECT_EQ(z->zone.hiVel, l.hi);
        EXPECT_EQ(z->zone.loKey, 21);
        EXPECT_EQ(z->zone.hiKey, 27);
    }
}

TEST(PresetBuilder, MultiAppliesTunePanReverseAndLoopChoice)
{
    struct Case
    {
        const char* name;
        // An empty list means sample names without a layer suffix and one zone per root over the
        // full velocity range.
        std::vector<const char*> layers;
        bool keepLoops;
        int expectedZones;
        std::vector<std::pair<int, int>> velocities;
    };
    const Case cases[] = {
        { "saw2", {}, true, 17, { { 1, 127 } } },
        { "saw2", {}, false, 17, { { 1, 127 } } },
        { "bell2", { "soft", "hard" }, true, 26, { { 1, 88 }, { 89, 127 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + (c.keepLoops ? " keep" : " drop"));
        auto b = fresh();
        b.multi(c.name, c.layers, 0, 127, 9.0f, -0.1f, true, c.keepLoops);
        const auto& m = b.data.model;
        ASSERT_EQ((int) m.zones.size(), c.expectedZones);
        std::set<std::pair<int, int>> vels;
        for (size_t i = 0; i < m.zones.size(); ++i)
        {
            const auto& z = m.zones[i].zone;
            // Slot ids start at 1, hence the - 1 to reach the vector index. The slot name is the
            // sample id, so the offset of 9 can be checked against each sample's own tune.
            const auto info = sampleInfo(m.samples[m.zones[i].sample - 1].name);
            EXPECT_FLOAT_EQ(z.tune, info.tune + 9.0f);
            EXPECT_FLOAT_EQ(z.pan, -0.1f);
            EXPECT_TRUE(z.reverse);
            EXPECT_FLOAT_EQ(z.gain, 0.0f);
            // A zone loops only if the sample has a loop and the caller keeps loops; either one
            // missing turns it off.
            const bool loops = info.hasLoop && c.keepLoops;
            EXPECT_EQ(z.loopMode, (int32_t) (loops ? LoopMode::forward : LoopMode::off));
            vels.insert({ z.loVel, z.hiVel });
        }
        const std::set<std::pair<int, int>> expected(c.velocities.begin(), c.velocities.end());
        EXPECT_EQ(vels, expected);
    }
}

TEST(PresetBuilder, MultiSkipsRootsOutsideTheRangeAndUnknownFamilies)
{
    auto b = fresh();
    // The family has 13 roots, 30 to 102 in steps of 6. Root 36 ends at key 39, halfway to 42, so
    // a range from 40 leaves 11 roots times two layers.
    b.multi("pluck2", { "soft", "hard" }, 40, 108, 0.0f, 0.0f, false, true);
    EXPECT_EQ(b.data.model.zones.size(), 22u);   // roots 30 and 36 lie wholly below 40
    EXPECT_EQ(b.data.model.zones.front().zone.loKey, 40);
    EXPECT_EQ(b.data.model.zones.front().zone.rootKey, 42);

    auto none = fresh();
    none.multi("nosuchfamily", {}, 0, 127, 0.0f, 0.0f, false, true);
    EXPECT_TRUE(none.data.model.zones.empty());
    EXPECT_TRUE(none.data.model.samples.empty());
}

TEST(PresetBuilder, HitLayersSplitVelocitiesAndAlternateTakes)
{
    struct Case
    {
        const char* name;
        int layers, roundRobin;
        std::vector<std::pair<int, int>> velocities;   // per layer
    };
    const Case cases[] = {
        { "kick2-a", 4, 1, { { 1, 39 }, { 40, 69 }, { 70, 99 }, { 100, 127 } } },
        { "tom2-a", 3, 1, { { 1, 49 }, { 50, 89 }, { 90, 127 } } },
        { "hato2-a", 2, 1, { { 1, 79 }, { 80, 127 } } },
        { "snare2-a", 4, 2, { { 1, 39 }, { 40, 69 }, { 70, 99 }, { 100, 127 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = fresh();
        // Zones are expected layer by layer with the takes of a layer side by side, which is the
        // order the loops below walk through. The velocity split depends on the number of layers
        // alone: the two cases with four layers expect the same limits.
        b.hitLayers(c.name, c.layers, 38, -3.0f, 0.3f, -200.0f, 1, c.roundRobin);
        const auto& m = b.data.model;
        ASSERT_EQ((int) m.zones.size(), c.layers * c.roundRobin);
        ASSERT_EQ(m.samples.size(), m.zones.size());
        size_t i = 0;
        for (int l = 1; l <= c.layers; ++l)
            for (int r = 1; r <= c.roundRobin; ++r, ++i)
            {
                const auto& zm = m.zones[i];
                const auto& z = zm.zone;
                juce::String id = juce::String(c.name) + "-" + juce::String(l);
                // The take number is part of the sample name only when takes alternate.
                if (c.roundRobin == 2)
                    id << "-" << r;
                EXPECT_EQ(m.samples[zm.sample - 1].name, id);
                EXPECT_EQ(z.loKey, 38);
                EXPECT_EQ(z.hiKey, 38);
                EXPECT_EQ(z.rootKey, 38);
                EXPECT_FALSE(z.keyTrack);
                EXPECT_EQ(z.trigger, (int32_t) TriggerMode::oneShot);
                EXPECT_FLOAT_EQ(z.gain, -3.0f);
                EXPECT_FLOAT_EQ(z.pan, 0.3f);
                EXPECT_FLOAT_EQ(z.tune, sampleInfo(id).tune - 200.0f);
                EXPECT_EQ(z.chokeGroup, 1);
                EXPECT_EQ(z.loVel, c.velocities[(size_t) l - 1].first);
                EXPECT_EQ(z.hiVel, c.velocities[(size_t) l - 1].second);
                EXPECT_EQ(z.seqLength, c.roundRobin);
                // Positions count from 0, while the take in the sample name counts from 1.
                EXPECT_EQ(z.seqPosition, r - 1);
            }
    }
}

TEST(PresetBuilder, ModFillsConsecutiveSlotsFromOne)
{
    auto b = fresh();
    b.mod(Src::lfo1, Dst::pan, 0.35f).mod(Src::modWheel, Dst::lfo1Rate, 0.45f).mod(Src::aftertouch, Dst::cutoff, -0.5f);
    const auto& p = b.data.params;
    ASSERT_EQ(p.size(), 9u);
    const char* ids[] = { "mx1Src", "mx1Dst", "mx1Amt", "mx2Src", "mx2Dst", "mx2Amt", "mx3Src", "mx3Dst", "mx3Amt" };
    // Sources and destinations are stored as the numeric values of their enumerators, so lfo1 to
    // pan becomes 6 and 5. Renumbering either enum changes what stored presets mean and fails
    // here.
    const float values[] = { 6, 5, 0.35f, 3, 7, 0.45f, 4, 2, -0.5f };
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ(p[i].first, ids[i]);
        EXPECT_FLOAT_EQ(p[i].second, values[i]);
    }
    EXPECT_EQ(b.nextMod, 4);
    auto again = fresh();
    again.mod(Src::random, Dst::vintageRate, 1.0f);
    EXPECT_EQ(again.data.params.front().first, "mx1Src");
    EXPECT_FLOAT_EQ(again.data.params[0].second, 11.0f);
    EXPECT_FLOAT_EQ(again.data.params[1].second, 12.0f);
}

TEST(PresetTable, MakePresetReplacesEveryVolumeByTheTableValue)
{
    for (int i = 0; i < kNumPresets; ++i)
    {
        SCOPED_TRACE(i);
        const PresetData raw = kPresets[i]();
        const PresetData loaded = makePreset(i);
        int volumes = 0;
        for (auto& [id, v] : raw.params)
            if (id == "volume")
            {
                ++volumes;
                EXPECT_FLOAT_EQ(v, -8.0f);   // what the function itself sets
            }
        EXPECT_EQ(volumes, 1);
        EXPECT_FLOAT_EQ(paramValue(loaded, "volume"), kVolume[i]);
        // The sizes must match before the loop below uses one index for both lists. It also pins
        // the order: the volume is replaced in place, not removed and appended.
        ASSERT_EQ(loaded.params.size(), raw.params.size());
        for (size_t k = 0; k < raw.params.size(); ++k)
            if (raw.params[k].first != "volume")
            {
                EXPECT_EQ(loaded.params[k], raw.params[k]);
            }
    }
}

TEST(PresetTable, IndicesOutsideTheTableGiveADefaultRecord)
{
    // -1 and kNumPresets are the nearest indices on either side of the valid range.
    for (int index : { -1, kNumPresets, 1000 })
    {
        const PresetData p = makePreset(index);
        EXPECT_TRUE(p.name.isEmpty());
        EXPECT_TRUE(p.params.empty());
        EXPECT_TRUE(p.model.zones.empty());
    }
}
