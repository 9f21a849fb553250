/*
 * Checks which texts isSf2Reference accepts as a path to an SF2 file followed by "#" and one or
 * two numbers.
 */
#include "library/Sf2Reference.h"
#include <gtest/gtest.h>

using mvx::library::isSf2Reference;

TEST(Sf2ReferenceTest, PathRules)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    // Each number has one to six digits. The split is at the last "#", so "/sf/piano.sf2#2#3"
    // fails because "/sf/piano.sf2#2" does not end in .sf2. The file need not exist.
    const Case cases[] = {
        { "/sf/Piano.SF2#3", true },
        { "/sf/piano.sf2#0:17", true },
        { "~/sf/piano.Sf2#123456:654321", true },
        { "/no/such/folder/ghost.sf2#1", true },
        { "/sf/piano.sf2#", false },
        { "/sf/piano.sf2#:4", false },
        { "/sf/piano.sf2#4:", false },
        { "sf/piano.sf2#3", false },
        { "/sf/piano.sf2#1234567", false },
        { "/sf/piano.sf2#3:1234567", false },
        { "/sf/piano.sf2#3:x", false },
        { "/sf/piano.sf2#3:4:5", false },
        { "/sf/piano.sf2#-3", false },
        { "/sf/piano.sf2# 3", false },
        { "#/sf/piano.sf2", false },
        { "#3", false },
        { "/sf/piano.sfz#3", false },
        { "/sf/piano.sf2", false },
        { "/sf/a#b.sf2#2", true },   // the last "#" splits
        { "/sf/piano.sf2#2#3", false },
        { "", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(isSf2Reference(c.text), c.expected) << c.text;
}
