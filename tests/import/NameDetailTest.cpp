/*
 * Feeds sample file names to parseNameDetail and compares each returned field with a table row,
 * then pins where a key came from and how keyName spells MIDI keys. One name can yield a key, a
 * velocity, a round robin index and a plain number at once. What is left over becomes `rest`, and
 * `pattern` is the same text with a surviving number written as #. The tests share no state, so
 * rows can be added or moved freely.
 */
#include "import/NameDetail.h"
#include <gtest/gtest.h>

using mvx::importer::detail::keyName;
using mvx::importer::detail::parseNameDetail;

// Octaves count from -2, so key = 12 * octave + 24 + semitone: C#3 is 36 + 24 + 1 = 61 and A-2 is
// 9. A-3 would be -3 and g9 would be 139, both outside 0 to 127, so neither gives a key.
TEST(NameDetail, ExamplesFromLibraries)
{
    struct Case
    {
        const char* name;
        bool hasKey;
        int key;
        bool hasVelocity;
        float velocity;
        bool midi;
        bool hasRR;
        // Zero-based, while names count from one: "rr2" gives 1 and "3of4" gives 2. "5of4" exceeds
        // its own total and stays ordinary text.
        int rr;
        bool hasNumber;
        int number;
        const char* rest;
        const char* pattern;
    };
    // Digit count decides whether a bare number is also a key: "060" sets key 60, "60" is just a
    // number. A note name wins over such a number in either order, as "Note C3 100" and "100 C3"
    // both give key 60.
    const Case cases[] = {
        { "Grand Piano C#3 v100 rr2.wav", true, 61, true, 100, true, true, 1, false, 0, "grand piano wav", "grand piano wav" },
        { "Strings_Db-1_pp", true, 13, true, 1, false, false, 0, false, 0, "strings", "strings" },
        { "Bass A-2", true, 9, false, 0, false, false, 0, false, 0, "bass", "bass" },
        { "Bass A-3", false, 60, false, 0, false, false, 0, true, 3, "bass a 3", "bass a #" },
        { "cs4", true, 73, false, 0, false, false, 0, false, 0, "", "" },
        { "c10", false, 60, false, 0, false, false, 0, false, 0, "c10", "c10" },
        { "g9", false, 60, false, 0, false, false, 0, false, 0, "g9", "g9" },
        { "Pad 060", true, 60, false, 0, false, false, 0, true, 60, "pad", "pad #" },
        { "Pad 60", false, 60, false, 0, false, false, 0, true, 60, "pad 60", "pad #" },
        { "Hit 128", false, 60, false, 0, false, false, 0, false, 0, "hit 128", "hit 128" },
        { "Note C3 100", true, 60, false, 0, false, false, 0, true, 100, "note 100", "note #" },
        { "100 C3", true, 60, false, 0, false, false, 0, true, 100, "100", "#" },
        { "rr 3", false, 60, false, 0, false, true, 2, false, 0, "", "" },
        { "rr3", false, 60, false, 0, false, true, 2, false, 0, "", "" },
        { "rr 123", true, 123, false, 0, false, false, 0, true, 123, "rr", "rr #" },
        { "3of4", false, 60, false, 0, false, true, 2, false, 0, "", "" },
        { "5of4", false, 60, false, 0, false, false, 0, false, 0, "5of4", "5of4" },
        { "vl5", false, 60, true, 5, false, false, 0, false, 0, "", "" },
        { "vl20", false, 60, false, 0, false, false, 0, false, 0, "vl20", "vl20" },
        { "v12", false, 60, true, 12, false, false, 0, false, 0, "", "" },
        { "v64", false, 60, true, 64, true, false, 0, false, 0, "", "" },
        { "v0", false, 60, false, 0, false, false, 0, false, 0, "v0", "v0" },
        { "soft", false, 60, true, 2, false, false, 0, false, 0, "", "" },
        { "f", false, 60, true, 5, false, false, 0, false, 0, "", "" },
        { "ff", false, 60, true, 6, false, false, 0, false, 0, "", "" },
        { "fff", false, 60, true, 8, false, false, 0, false, 0, "", "" },
        { "Kick (Fb)", false, 60, false, 0, false, false, 0, false, 0, "kick fb", "kick fb" },
        { "bb", true, 70, false, 0, false, false, 0, false, 0, "", "" },
        { "c#", true, 61, false, 0, false, false, 0, false, 0, "", "" },
        { "", false, 60, false, 0, false, false, 0, false, 0, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto d = parseNameDetail(c.name);
        EXPECT_EQ(d.hasKey, c.hasKey);
        // Compared even when hasKey is false, which pins the default key of 60; the other values
        // default to 0.
        EXPECT_EQ(d.key, c.key);
        EXPECT_EQ(d.hasVelocity, c.hasVelocity);
        EXPECT_FLOAT_EQ(d.velocity, c.velocity);
        EXPECT_EQ(d.velocityIsMidi, c.midi);
        EXPECT_EQ(d.hasRoundRobin, c.hasRR);
        EXPECT_EQ(d.roundRobin, c.rr);
        EXPECT_EQ(d.hasNumber, c.hasNumber);
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.rest, c.rest);
        EXPECT_EQ(d.pattern, c.pattern);
    }
}

// The note in "100 C3" comes after a three-digit number that could itself be a key, so the
// number's flag has to be cleared when the note takes over.
TEST(NameDetail, KeyOriginFlags)
{
    EXPECT_TRUE(parseNameDetail("Pad 060").keyFromNumber);
    EXPECT_FALSE(parseNameDetail("Pad 060").keyFromNote);
    const auto later = parseNameDetail("100 C3");
    EXPECT_TRUE(later.keyFromNote);
    EXPECT_FALSE(later.keyFromNumber);
}

TEST(NameDetail, KeyNames)
{
    EXPECT_EQ(keyName(60), "C3");
    EXPECT_EQ(keyName(0), "C-2");
    EXPECT_EQ(keyName(127), "G8");
    EXPECT_EQ(keyName(61), "C#3");
    // Keys outside 0 to 127 are clamped before naming, so -5 reads like 0 and 200 like 127.
    EXPECT_EQ(keyName(-5), "C-2");
    EXPECT_EQ(keyName(200), "G8");
}
