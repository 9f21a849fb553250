/*
 * Checks the lookups from a parameter id to its help text and to its choice names. Help texts come
 * from a table or, for LFO and modulation slot ids, are put together from a prefix, one digit and
 * a suffix. In both lookups an id that does not fit gives an empty result rather than an error.
 */
#include "processor/model/Parameters.h"
#include "ui/Widgets/ParamHelp.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;

// The match is exact and case-sensitive. For mx10Src the digit read is 1, which leaves 0Src as the
// suffix; that is not a known one, so the text is empty.
TEST(ParamHelp, TableTextsAndComposedTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        { "volume", "Overall output level of the instrument." },
        { "voiceMode", "Poly plays chords, Mono one note at a time, Legato glides between overlapping notes." },
        { "width", "Stereo width: 0 is mono, 100 % unchanged, 200 % extra wide; the lows stay mono." },
        { "limCeiling", "Highest output level the limiter allows." },
        { "lfo1Retrig", "Restarts LFO 1 with every note; off, all notes share one LFO." },
        { "lfo2Rate", "Speed of LFO 2 in cycles per second." },
        { "lfo1Shape", "Wave shape of LFO 1." },
        { "lfo2Sync", "Locks LFO 2 to the host tempo." },
        { "lfo1Div", "Cycle length of LFO 1 as a note value." },
        { "lfo2Fade", "Time LFO 2 takes to fade in after each note." },
        { "mx1Src", "Source of modulation slot 1." },
        { "mx7Dst", "Target of modulation slot 7." },
        { "mx8Amt", "Strength and direction of modulation slot 8." },
        // only one-character numbers are read, and only the known suffixes
        { "mx10Src", "" },
        { "lfo1Depth", "" },
        { "lfo", "" },
        { "lfo1", "" },
        { "mx1", "" },
        { "mx1Foo", "" },
        { "Volume", "" },
        { "", "" },
        { "nothing", "" },
    };
    for (auto& [id, text] : cases)
        EXPECT_EQ(paramDescription(id), juce::String(juce::CharPointer_UTF8(text))) << id;
}

// The 12 are two LFOs with six suffixes each, the 24 eight slots with three. An empty text does
// not end with a full stop, so a parameter added without a description fails here.
TEST(ParamHelp, EveryParameterHasAHelpText)
{
    // 85 table entries, 12 LFO texts and 24 slot texts: every row of the table is explained
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_TRUE(paramDescription(kParamInfo[i].id).endsWith(".")) << kParamInfo[i].id;
}

TEST(ParamHelp, ChoiceNamesOfChoiceParametersOnly)
{
    EXPECT_EQ(paramChoices("voiceMode"), juce::StringArray({ "Poly", "Mono", "Legato" }));
    const auto filters = paramChoices("filtType");
    // The count is asserted first because the entries are then read by index.
    ASSERT_EQ(filters.size(), 8);
    EXPECT_EQ(filters[0], "Off");
    EXPECT_EQ(filters[7], "Ladder");
    EXPECT_EQ(paramChoices("mx1Src").size(), 12);
    EXPECT_TRUE(paramChoices("volume").isEmpty());
    // A toggle has no choice names either, although it is a stepped parameter.
    EXPECT_TRUE(paramChoices("limOn").isEmpty());
    EXPECT_TRUE(paramChoices("nothing").isEmpty());
}
