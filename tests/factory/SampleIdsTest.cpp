/*
 * Checks how built-in samples are named: the full ID list, the note ranges, and the parser that
 * splits a family ID into family, root and layer. IDs that name nothing must give a null sample
 * and leave the shared cache as it was. Fixed numbers also pin the random generator's sequence, so
 * a change to its seeding or stepping shows up here.
 */
#include "FactoryTestSupport.h"
#include "factory/Factory.h"
#include "factory/Cache.h"
#include "factory/Rng.h"
#include <gtest/gtest.h>
#include <set>

using namespace mvx::factory;

using factorytest::allIds;

TEST(SampleIds, EnumerationGives561DistinctIds)
{
    const auto ids = allIds();
    // The set has to be as large as the list, so an ID listed twice fails even if the total still
    // reads 561.
    std::set<juce::String> distinct(ids.begin(), ids.end());
    EXPECT_EQ(singleIds().size(), 103);
    EXPECT_EQ(families().size(), 22u);
    EXPECT_EQ(ids.size(), 561);
    EXPECT_EQ(distinct.size(), 561u);
    EXPECT_EQ(singleIds()[0], "wave-sine");
    EXPECT_EQ(singleIds()[102], "impact2");
}

TEST(SampleIds, RangeAlwaysHoldsItsStart)
{
    // The end counts when a step lands on it: (96 - 24) / 4 + 1 = 19 values.
    EXPECT_EQ(range(24, 96, 4).size(), 19u);
    EXPECT_EQ(range(18, 66, 12), (std::vector<int> { 18, 30, 42, 54, 66 }));
    EXPECT_EQ(range(50, 40, 4), (std::vector<int> { 50 }));
}

TEST(SampleIds, FamilyGrammarIsExact)
{
    struct Case
    {
        const char* id;
        bool valid;
        const char* family;
        int root;
        int layer;
    };
    // A layer of -1 marks a family without layers. 4294967320 is 2^32 + 24, which would wrap to
    // the listed root 24 in 32 bits.
    const Case cases[] = {
        { "saw-24", true, "saw", 24, -1 },
        { "saw-024", true, "saw", 24, -1 },
        { "epiano-31-p", true, "epiano", 31, 0 },
        { "epiano2-60-mf", true, "epiano2", 60, 1 },
        { "bass2-34-hard", true, "bass2", 34, 1 },
        { "metal2-90", true, "metal2", 90, -1 },
        { "saw2b-60", true, "saw2b", 60, -1 },
        { "epiano-31", false, "", 0, 0 },
        { "epiano-31-pp", false, "", 0, 0 },
        { "epiano-31-p-x", false, "", 0, 0 },
        { "bell-60-soft", false, "", 0, 0 },
        { "saw-25", false, "", 0, 0 },
        { "saw-24-x", false, "", 0, 0 },
        { "saw-", false, "", 0, 0 },
        { "saw-x1", false, "", 0, 0 },
        { "Saw-24", false, "", 0, 0 },
        { "EPIANO-55-mf", false, "", 0, 0 },
        { "epiano-55-MF", false, "", 0, 0 },
        { "saw", false, "", 0, 0 },
        { "", false, "", 0, 0 },
        { "saw-+24", false, "", 0, 0 },
        // a root far beyond any int must neither overflow nor alias a listed root
        { "saw-4294967320", false, "", 0, 0 },
        { "saw-000000000000000000000024", true, "saw", 24, -1 },
        { "saw-99999999999999999999999999999999999999", false, "", 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const Family* fam = nullptr;
        // No row expects layer 99, so a valid ID passes only if parseFamily writes the layer
        // itself, -1 included.
        int root = 0, layer = 99;
        EXPECT_EQ(parseFamily(c.id, fam, root, layer), c.valid);
        if (c.valid)
        {
            ASSERT_NE(fam, nullptr);
            EXPECT_STREQ(fam->name, c.family);
            EXPECT_EQ(root, c.root);
            EXPECT_EQ(layer, c.layer);
        }
    }
}

TEST(SampleIds, InvalidIdsGiveNoBufferAndLeaveTheCacheAlone)
{
    auto& c = mvx::factory::cache();
    // Other tests in the same process may already have filled the cache, so the counts are
    // compared with these rather than with zero.
    const int entries = c.mapEntries(), count = c.recentCount();
    const auto bytes = c.recentBytes();
    for (const char* id : { "epiano-31", "saw-25", "Saw-24", "saw", "", "saw-24-x", "epiano-31-pp", "loop-100",
                            "LOOP-90", "bongo" })
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(makeSample(id), nullptr);
    }
    EXPECT_EQ(c.mapEntries(), entries);
    EXPECT_EQ(c.recentCount(), count);
    EXPECT_EQ(c.recentBytes(), bytes);
}

TEST(Rng, FollowsTheKeyRule)
{
    dsp::Rng zero(0);
    EXPECT_EQ(zero.state, 0x632BE59BD9B4E019ull);
    EXPECT_DOUBLE_EQ(zero.next(), -0.49586273299054073);
    EXPECT_DOUBLE_EQ(zero.next(), -0.6647561529282879);
    EXPECT_DOUBLE_EQ(zero.next(), -0.26901686670076597);
    EXPECT_EQ(dsp::Rng(0x6778A64CC8DC5F0Bull).state, 1u);

    // Equal seeds must give exactly equal doubles, and unit() stays in [0, 1) while next() also
    // goes negative.
    dsp::Rng a(1234), b(1234);
    for (int i = 0; i < 1000; ++i)
    {
        const double u = a.unit();
        ASSERT_EQ(u, b.unit());
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}
