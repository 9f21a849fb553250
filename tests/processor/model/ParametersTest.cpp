/*
 * Tests the parameter table and the functions built on it: legal values, ranges, text, parsing,
 * capture and the exact setter. Host joins a test processor to a value-tree state, so a value can
 * be followed from the table through the parameter to the state's stored copy. HostEar and
 * StateEar record what the host and the state's listeners are told, which lets the setter tests
 * check each step and not just the end value. Rows are looked up by id through idx, so most cases
 * don't depend on table positions.
 */
#include "processor/model/Parameters.h"
#include "support/TestProcessor.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using mvx::kNumParams;
using mvx::kParamInfo;
using mvx::ParamType;
namespace param = mvx::param;

// Reports an unknown id by name at the lookup, so a misspelt case is easy to trace.
int idx(const char* id)
{
    const int i = mvx::paramIndex(id);
    EXPECT_GE(i, 0) << id;
    return i;
}

using mvx::test::TestProcessor;

struct Host
{
    explicit Host(juce::AudioProcessorValueTreeState::ParameterLayout layout = param::createLayout())
        : state(processor, nullptr, "MorvessaPro", std::move(layout))
    {
    }
    // Must stay above state. Members are built in declaration order and the state's constructor
    // registers its parameters with the processor; on destruction the state goes first, while the
    // processor still exists.
    TestProcessor processor;
    juce::AudioProcessorValueTreeState state;

    // p gives the parameter, which works in normalised values from 0 to 1. raw gives the state's
    // own stored plain value. Both need the row to be in the layout, because the lookups return
    // null otherwise.
    juce::RangedAudioParameter& p(int i) { return *state.getParameter(kParamInfo[i].id); }
    float raw(int i) { return state.getRawParameterValue(kParamInfo[i].id)->load(); }
};

// Counts what the host hears.
struct HostEar : juce::AudioProcessorListener
{
    int changes = 0;
    std::vector<float> normalised;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float v) override
    {
        ++changes;
        normalised.push_back(v);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Records every plain value the value-tree state's listeners are given.
struct StateEar : juce::AudioProcessorValueTreeState::Listener
{
    std::vector<float> values;
    std::function<void()> onFirst;
    void parameterChanged(const juce::String&, float v) override
    {
        values.push_back(v);
        // The exchange empties onFirst before calling it, so it runs once even if the call sets
        // off another notification.
        if (onFirst)
            std::exchange(onFirst, nullptr)();
    }
};

bool whole(float v) { return v == std::trunc(v); }
} // namespace

TEST(ParameterTable, RowsKeepTheirInvariants)
{
    for (int i = 0; i < kNumParams; ++i)
    {
        const auto& r = kParamInfo[i];
        SCOPED_TRACE(r.id);
        ASSERT_NE(r.unit, nullptr);
        ASSERT_NE(r.choices, nullptr);
        EXPECT_EQ(mvx::paramIndex(r.id), i);
        EXPECT_LT(r.min, r.max);
        EXPECT_GE(r.def, r.min);
        EXPECT_LE(r.def, r.max);
        if (r.type == ParamType::continuous)
        {
            // A centre of 0 marks a linear range. Any other centre must lie strictly inside,
            // because the skew is derived from its distance to both ends and has no usable value
            // at either one.
            EXPECT_TRUE(r.centre == 0.0f || (r.min < r.centre && r.centre < r.max));
            EXPECT_STREQ(r.choices, "");
            continue;
        }
        EXPECT_EQ(r.centre, 0.0f);
        EXPECT_TRUE(whole(r.min) && whole(r.max) && whole(r.def));
        if (r.type == ParamType::toggle)
        {
            EXPECT_TRUE(r.min == 0.0f && r.max == 1.0f);
        }
        if (r.type == ParamType::choice)
        {
            EXPECT_EQ(r.min, 0.0f);
            // Choices count from 0, so the maximum is the index of the last name.
            EXPECT_EQ((int) r.max, param::choiceNames(i).size() - 1);
        }
        else
        {
            EXPECT_STREQ(r.choices, "");
        }
    }
    EXPECT_EQ(mvx::paramIndex("Volume"), -1);
    EXPECT_EQ(mvx::paramIndex(nullptr), -1);
}

TEST(ParameterTable, LegalValueRules)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int index;
        float in, out;
    };
    // Anything that isn't finite gives the default, even infinity, which might be expected to give
    // a limit. Types other than continuous round first, with halves going away from zero, so -0.5
    // becomes -1, and are then clamped. The index is clamped as well: 500 reads the last row,
    // whose maximum turns 5 into 0, and -4 reads the first, where 100 becomes 12.
    const Case cases[] = {
        { "NaN on a choice is its default", idx("filtType"), nan, 2.0f },
        { "infinity is the default", idx("volume"), inf, -6.0f },
        { "minus infinity is the default", idx("vintRate"), -inf, 26040.0f },
        { "half rounds up on a choice", idx("filtType"), 2.5f, 3.0f },
        { "minus half rounds away from zero", idx("transpose"), -0.5f, -1.0f },
        { "below half rounds down", idx("transpose"), -0.49f, 0.0f },
        { "integer half rounds up", idx("voices"), 7.5f, 8.0f },
        { "toggle rounds", idx("limOn"), 0.5f, 1.0f },
        { "clamped above", idx("filtType"), 9.0f, 7.0f },
        { "clamped below", idx("bendRange"), -3.0f, 0.0f },
        { "continuous is not rounded", idx("volume"), -6.25f, -6.25f },
        { "continuous clamped", idx("filtCutoff"), 1.0e9f, 20000.0f },
        { "index above the table reads the last row", 500, 5.0f, 0.0f },
        { "negative index reads the first row", -4, 100.0f, 12.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mvx::legalValue(c.index, c.in), c.out);
    }
}

TEST(ParamLayout, DeclaresEveryRowInTableOrder)
{
    Host host;
    const auto& params = host.processor.getParameters();
    ASSERT_EQ(params.size(), kNumParams);
    for (int i = 0; i < kNumParams; ++i)
    {
        const auto& r = kParamInfo[i];
        SCOPED_TRACE(r.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), juce::String(r.id));
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), juce::String(r.name));
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        // Each table type must map to its own JUCE parameter class, which is what a host sees.
        const bool ok = (r.type == ParamType::continuous && dynamic_cast<juce::AudioParameterFloat*>(p) != nullptr)
                     || (r.type == ParamType::integer && dynamic_cast<juce::AudioParameterInt*>(p) != nullptr)
                     || (r.type == ParamType::toggle && dynamic_cast<juce::AudioParameterBool*>(p) != nullptr)
                     || (r.type == ParamType::choice && dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr);
        EXPECT_TRUE(ok);
        if (r.type == ParamType::continuous || r.type == ParamType::integer)
        {
            EXPECT_EQ(p->getLabel(), juce::String(r.unit));
        }
        EXPECT_EQ(host.raw(i), r.def);
    }
}

TEST(ParamLayout, EveryParameterResetToDefaultReadsBackItsTableDefaultExactly)
{
    Host host;
    for (int i = 0; i < kNumParams; ++i)
    {
        SCOPED_TRACE(kParamInfo[i].id);
        auto& p = host.p(i);
        // Moves the value off its default first, so the reset that follows has something to undo.
        p.setValueNotifyingHost(0.37f);
        // The default travels as a normalised float, and on a curved range the way back could end
        // a float step away. The comparisons are exact, so the conversion has to return the
        // table's own number, such as 0.7 or 26040.
        p.setValueNotifyingHost(p.getDefaultValue());
        EXPECT_EQ(host.raw(i), kParamInfo[i].def);
        EXPECT_EQ(p.convertFrom0to1(p.getValue()), kParamInfo[i].def);
        EXPECT_EQ(param::defaultValue(i), kParamInfo[i].def);
    }
    EXPECT_EQ(host.raw(idx("velAmp")), 0.7f);
    EXPECT_EQ(host.raw(idx("vintRate")), 26040.0f);
    const auto values = param::capture(host.state);
    ASSERT_EQ(values.size(), (size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(values[(size_t) i], param::defaultValue(i)) << kParamInfo[i].id;
}

TEST(ParamRange, SkewsPutTheCentreAtMidTravel)
{
    struct Case
    {
        const char* id;
        float exponent;
    };
    // The exponent is log(0.5) / log((centre - min) / (max - min)). For filtCutoff, from 20 to
    // 20000 with its centre at 1000, that's log(0.5) / log(980 / 19980) = 0.2299. Values below 1
    // give the low end more of the travel; volume, at 1.7095, gives more to the top.
    const Case cases[] = { { "volume", 1.7095f },   { "glide", 0.30103f },     { "warpSpeed", 0.43068f },
                           { "filtCutoff", 0.22990f }, { "aenvAttack", 0.16505f }, { "cmpRatio", 0.37552f },
                           { "revDecay", 0.28906f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_NEAR(param::rangeFor(kParamInfo[idx(c.id)]).skew, c.exponent, 1.0e-4f);
    }
    for (const auto& r : kParamInfo)
    {
        if (r.type != ParamType::continuous)
            continue;
        SCOPED_TRACE(r.id);
        const auto range = param::rangeFor(r);
        if (r.centre == 0.0f)
        {
            EXPECT_EQ(range.skew, 1.0f);
            EXPECT_NEAR(range.convertFrom0to1(0.5f), 0.5f * (r.min + r.max), 1.0e-5f * (r.max - r.min));
        }
        else
        {
            EXPECT_NEAR(range.convertFrom0to1(0.5f), r.centre, 1.0e-4f * (r.max - r.min));
        }
        EXPECT_EQ(range.convertFrom0to1(0.0f), r.min);
        EXPECT_EQ(range.convertFrom0to1(1.0f), r.max);
        // Values beyond either end are clamped before they're normalised, so the result stays
        // between 0 and 1.
        EXPECT_EQ(range.convertTo0to1(r.max + 1.0f), 1.0f);
        EXPECT_EQ(range.convertTo0to1(r.min - 1.0f), 0.0f);
        // No step size, so the range doesn't snap values to a grid.
        EXPECT_EQ(range.interval, 0.0f);
    }

    // Volume runs from -60 to 12, so -6 lies at 54 / 72 = 0.75 of the range and 0.75 ^ 1.7095 =
    // 0.6115.
    const auto volume = param::rangeFor(kParamInfo[idx("volume")]);
    EXPECT_NEAR(volume.convertTo0to1(-6.0f), 0.6115f, 1.0e-4f);
    EXPECT_NEAR(volume.convertTo0to1(0.0f), 0.7322f, 1.0e-4f);
    // The reverse direction: a quarter of the travel gives 20 + 19980 * 0.25 ^ (1 / 0.2299), which
    // is about 68.
    const auto cutoff = param::rangeFor(kParamInfo[idx("filtCutoff")]);
    EXPECT_NEAR(cutoff.convertFrom0to1(0.5f), 1000.0f, 0.1f);
    EXPECT_NEAR(cutoff.convertFrom0to1(0.25f), 68.0f, 0.5f);
    EXPECT_NEAR(cutoff.convertFrom0to1(0.75f), 5737.0f, 1.0f);
}

TEST(ParamText, ValueTextTable)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The unit follows the size: 440 stays in Hz but 1000 becomes 1.00 kHz, and 1500 ms becomes
    // 1.50 s. Signed values show a plus, except when they round to zero, which loses its sign:
    // -0.01 dB prints as 0.0 dB and a pan of 0.004 as C. Discrete values are made legal first, so
    // 7.5 voices print as 8 and filter type 99 as the last name.
    const Case cases[] = {
        { "volume", -6.0f, "-6.0 dB" },     { "volume", 0.0f, "0.0 dB" },        { "volume", 3.0f, "+3.0 dB" },
        { "volume", -0.01f, "0.0 dB" },     { "filtCutoff", 20000.0f, "20.0 kHz" }, { "filtCutoff", 1000.0f, "1.00 kHz" },
        { "filtCutoff", 440.0f, "440 Hz" }, { "filtCutoff", 55.5f, "55.5 Hz" },  { "filtCutoff", 20.0f, "20.0 Hz" },
        { "lfo1Rate", 2.0f, "2.00 Hz" },    { "aenvDecay", 300.0f, "300 ms" },   { "aenvDecay", 1500.0f, "1.50 s" },
        { "aenvDecay", 2.5f, "2.50 ms" },   { "revDecay", 2.2f, "2.20 s" },      { "pan", -0.5f, "50 L" },
        { "pan", 0.004f, "C" },             { "pan", -0.004f, "C" },             { "pan", 1.0f, "100 R" },
        { "cmpRatio", 3.0f, "3.0:1" },      { "eqMidQ", 0.9f, "0.90" },          { "velAmp", 0.7f, "70 %" },
        { "mx1Amt", 0.5f, "+50 %" },        { "mx1Amt", 0.05f, "+5.0 %" },       { "mx1Amt", -0.0001f, "0.0 %" },
        { "mx1Amt", -0.5f, "-50 %" },       { "warpSpeed", 100.0f, "100 %" },    { "vintBits", 12.0f, "12.0 bit" },
        { "fine", 25.0f, "+25.0 ct" },      { "fine", -0.04f, "0.0 ct" },        { "menvPitch", -12.0f, "-12.0 st" },
        { "transpose", 12.0f, "+12 st" },   { "transpose", -12.0f, "-12 st" },   { "transpose", 0.0f, "0 st" },
        { "bendRange", 2.0f, "2 st" },      { "voices", 32.0f, "32" },           { "voices", 7.5f, "8" },
        { "filtType", 2.0f, "LP 24" },      { "filtType", 6.5f, "Ladder" },      { "filtType", 99.0f, "Ladder" },
        { "lfo1Div", 8.0f, "1/4" },         { "limOn", 1.0f, "On" },             { "limOn", 0.4f, "Off" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.value));
        EXPECT_EQ(param::valueToText(idx(c.id), c.value).toStdString(), c.text);
    }
    EXPECT_EQ(param::valueToText(1000, 0.0f), param::valueToText(120, 0.0f));
}

TEST(ParamText, TinyNegativeValuesNeverPrintAsNegativeZero)
{
    for (int i = 0; i < kNumParams; ++i)
    {
        const auto& r = kParamInfo[i];
        if (r.type != ParamType::continuous || r.min >= 0.0f)
            continue;
        // Sizes that round to zero at different numbers of decimals. -0.04 does so with one
        // decimal and -0.004 with two, and plain formatting would keep the minus sign.
        for (const float v : { -1.0e-7f, -0.0f, -0.0004f, -0.004f, -0.04f })
        {
            const auto text = param::valueToText(i, v);
            SCOPED_TRACE(std::string(r.id) + " " + text.toStdString());
            EXPECT_FALSE(text.startsWith("-0.0") || text.startsWith("-0 ") || text == "-0");
        }
    }
}

TEST(ParamText, ParseTable)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // A bare number is in the unit the row displays, so 70 for velAmp means 0.7, while a written
    // unit converts: 1.5 s is 1500 for aenvDecay and 250 ms is 0.25 for revDecay. A comma works as
    // a decimal point. For pan the letter decides the side, so -50 R is still 0.5. Choices match
    // by name, ignoring case, before a number is tried, so 1/4 finds entry 8. Text without a
    // number gives the default.
    const Case cases[] = {
        { "volume", "-inf", -60.0f },         { "cmpThresh", "-INF dB", -48.0f },   { "volume", " +3.5 dB ", 3.5f },
        { "aenvDecay", "1.5 s", 1500.0f },    { "aenvDecay", "250", 250.0f },       { "aenvDecay", "0,5 s", 500.0f },
        { "aenvDecay", "20 ms", 20.0f },      { "revDecay", "250 ms", 0.25f },      { "revDecay", "3", 3.0f },
        { "filtCutoff", "2.5k", 2500.0f },    { "filtCutoff", "2.5 kHz", 2500.0f }, { "filtCutoff", "440 Hz", 440.0f },
        { "filtCutoff", "abc", 20000.0f },    { "filtCutoff", "1e9", 20000.0f },    { "filtCutoff", "1e999", 20000.0f },
        { "pan", "50 L", -0.5f },             { "pan", "50", 0.5f },                { "pan", "-50 R", 0.5f },
        { "pan", "centre", 0.0f },            { "pan", "C", 0.0f },                 { "velAmp", "70", 0.7f },
        { "velAmp", "70 %", 0.7f },           { "mx1Amt", "-25%", -0.25f },         { "cmpRatio", "4:1", 4.0f },
        { "eqMidQ", "1.5", 1.5f },            { "filtType", "ladder", 7.0f },       { "filtType", "LP 12", 1.0f },
        { "filtType", "7", 7.0f },            { "filtType", "9", 7.0f },            { "lfo1Div", "1/4", 8.0f },
        { "limOn", "yes", 1.0f },             { "limOn", "Off", 0.0f },             { "limOn", "0.7", 1.0f },
        { "transpose", "12.6 st", 13.0f },    { "transpose", "-2.5", -3.0f },       { "bendRange", "-3", 0.0f },
        { "voices", "", 32.0f },              { "vintBits", ".5e1", 5.0f },         { "fine", "+.5", 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " \"" + c.text + "\"");
        EXPECT_FLOAT_EQ(param::textToValue(idx(c.id), c.text), c.value);
    }
}

TEST(ParamText, OddTextAlwaysParsesToALegalValue)
{
    const char* texts[] = { "", " ", "-", "+", ".", "..", "-.", "1e", "1e-", "--5", "+-3", "nan", "inf", "-inf",
                            "k", "5kk", "1,2,3", "\t7\n", "1e38 k", "-1e38", "0x10", "\xc3\xa9", "C", "l", "ms" };
    for (int i = 0; i < kNumParams; ++i)
        for (const char* t : texts)
        {
            SCOPED_TRACE(std::string(kParamInfo[i].id) + " \"" + t + "\"");
            // One text holds bytes outside ASCII, which JUCE strings expect to be decoded
            // explicitly.
            const float v = param::textToValue(i, juce::String::fromUTF8(t));
            EXPECT_TRUE(std::isfinite(v));
            // A value is legal when legalValue leaves it as it is, which covers range and rounding
            // together.
            EXPECT_EQ(v, mvx::legalValue(i, v));
        }
}

TEST(ParamText, HostParametersUseTheTextAndParseFunctions)
{
    Host host;
    auto& volume = host.p(idx("volume"));
    EXPECT_EQ(volume.getText(volume.getValue(), 0), "-6.0 dB");
    EXPECT_EQ(volume.convertFrom0to1(volume.getValueForText("-inf")), -60.0f);
    auto& transpose = host.p(idx("transpose"));
    EXPECT_EQ(transpose.getText(transpose.convertTo0to1(12.0f), 0), "+12 st");
    EXPECT_EQ(transpose.convertFrom0to1(transpose.getValueForText("12.6 st")), 13.0f);
    auto& limOn = host.p(idx("limOn"));
    EXPECT_EQ(limOn.getText(1.0f, 0), "On");
    auto& type = host.p(idx("filtType"));
    EXPECT_EQ(type.getText(type.convertTo0to1(7.0f), 0), "Ladder");
}

TEST(ParamDefaults, ChoiceNamesAndDefaultsClampTheirIndex)
{
    EXPECT_EQ(param::choiceNames(idx("filtType")).joinIntoString("|"), "Off|LP 12|LP 24|HP 12|HP 24|BP 12|Notch|Ladder");
    EXPECT_EQ(param::choiceNames(idx("lfo2Shape"))[4], "S&H");
    EXPECT_TRUE(param::choiceNames(idx("volume")).isEmpty());
    // Row 999 clamps to the last row for a default, while choice names come back empty for it, as
    // they do for a row that isn't a choice.
    EXPECT_TRUE(param::choiceNames(999).isEmpty());
    EXPECT_EQ(param::defaultValue(999), param::defaultValue(120));
    EXPECT_EQ(param::defaultValue(-1), param::defaultValue(0));
    EXPECT_EQ(param::defaultValue(idx("lfo1Div")), 8.0f);
    EXPECT_EQ(param::defaultValue(idx("dlyDiv")), 5.0f);
}

TEST(ParamCapture, MissingParameterGivesItsDefault)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The layout declares glide alone, with a default of 250. capture must take that from the
    // state and fill in the other rows from the table, in table order.
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "glide", 1 }, "Glide",
                                                           param::rangeFor(kParamInfo[idx("glide")]), 250.0f));
    Host host(std::move(layout));
    const auto values = param::capture(host.state);
    ASSERT_EQ(values.size(), (size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(values[(size_t) i], i == idx("glide") ? 250.0f : kParamInfo[i].def) << kParamInfo[i].id;
    // Rows the state lacks are left alone.
    param::setExact(host.state, idx("volume"), 3.0f);
    param::setExact(host.state, idx("glide"), 100.0f);
    EXPECT_FLOAT_EQ(param::capture(host.state)[(size_t) idx("glide")], 100.0f);
}

// A float normalised value cannot reach every plain value of a curved range: the setter lands on the
// nearest one it can find, exactly where the value is reachable.
TEST(ParamSetExact, SetsTheNearestReachableLegalValue)
{
    Host host;
    struct Case
    {
        const char* id;
        float in, out;
        bool exact;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { "volume", 3.0f, 3.0f, true },           { "volume", 12.0f, 12.0f, true },
        { "volume", -59.9f, -59.9f, true },       { "filtCutoff", 21.37f, 21.37f, true },
        { "velAmp", 0.35f, 0.35f, true },         { "filtCutoff", 90.0f, 90.0f, false },
        { "filtCutoff", 440.0f, 440.0f, false },  { "aenvDecay", 1500.0f, 1500.0f, false },
        { "vintRate", 11025.0f, 11025.0f, false }, { "mx1Amt", -0.33f, -0.33f, false },
        { "voices", 7.5f, 8.0f, true },           { "transpose", -0.5f, -1.0f, true },
        { "filtType", 9.0f, 7.0f, true },         { "drvOn", 0.6f, 1.0f, true },
        { "volume", nan, -6.0f, true },           { "filtType", nan, 2.0f, true },
        { "glide", 1.0e6f, 2000.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.in));
        const int i = idx(c.id);
        auto& p = host.p(i);
        p.setValueNotifyingHost(0.5f); // start away from both the target and the default
        param::setExact(host.state, i, c.in);
        const float got = host.raw(i);
        EXPECT_EQ(param::capture(host.state)[(size_t) i], got);
        if (c.exact)
        {
            EXPECT_EQ(got, c.out);
            continue;
        }
        // Never worse than the plain conversion, and within a few float steps of the value asked for.
        const float naive = p.convertFrom0to1(p.convertTo0to1(p.convertFrom0to1(p.convertTo0to1(c.out))));
        // naive sends the target through the range and back twice, as a measure of ordinary
        // conversion error. The setter may miss the target by at most that much. EXPECT_FLOAT_EQ
        // then limits the miss to four float steps.
        EXPECT_LE(std::abs(got - c.out), std::abs(naive - c.out));
        EXPECT_FLOAT_EQ(got, c.out);
    }
}

TEST(ParamSetExact, UnchangedValueDoesNotNotifyTheHost)
{
    Host host;
    HostEar ear;
    host.processor.addListener(&ear);
    param::setExact(host.state, idx("volume"), -6.0f);
    param::setExact(host.state, idx("voices"), 32.4f); // rounds to the value it has
    param::setExact(host.state, idx("filtType"), std::nanf("")); // the default it has
    // Here an index outside the table is ignored. It isn't clamped to a row as in legalValue, or
    // the first or last parameter would change.
    param::setExact(host.state, kNumParams, 1.0f);
    param::setExact(host.state, -1, 1.0f);
    EXPECT_EQ(ear.changes, 0);
    param::setExact(host.state, idx("volume"), 0.0f);
    EXPECT_EQ(ear.changes, 1);
    // ear is destroyed before host, so it has to leave the listener list while both exist.
    host.processor.removeListener(&ear);
}

TEST(ParamSetExact, ListenersSeeOnlyTheTargetValue)
{
    struct Case
    {
        const char* id;
        float from, to;
    };
    // Low values, where moving through the far end would mean +12 dB, a ladder filter or an effect on.
    const Case cases[] = { { "volume", -60.0f, -20.0f }, { "filtType", 0.0f, 1.0f }, { "drvOn", 0.0f, 0.0f },
                           { "filtCutoff", 20.0f, 90.0f }, { "voices", 1.0f, 2.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        Host host;
        const int i = idx(c.id);
        // Done before the listeners are attached, so the move to the starting value isn't
        // recorded.
        param::setExact(host.state, i, c.from);
        HostEar hostEar;
        StateEar stateEar;
        host.processor.addListener(&hostEar);
        host.state.addParameterListener(c.id, &stateEar);
        // When from and to are equal the target is 1 instead, so the drvOn row switches from 0 to
        // 1.
        param::setExact(host.state, i, c.to == c.from ? 1.0f : c.to);
        const float target = host.raw(i);
        EXPECT_FLOAT_EQ(target, c.to == c.from ? 1.0f : c.to);
        // Without this check the loop below would pass on an empty list, as it would if no
        // listener were called.
        ASSERT_FALSE(stateEar.values.empty());
        for (const float v : stateEar.values)
            EXPECT_EQ(v, target);
        ASSERT_FALSE(hostEar.normalised.empty());
        // The host hears normalised values, so they're converted back before being compared with
        // the stored plain value.
        for (const float n : hostEar.normalised)
            EXPECT_EQ(host.p(i).convertFrom0to1(n), target);
        host.state.removeParameterListener(c.id, &stateEar);
        host.processor.removeListener(&hostEar);
    }
}

TEST(ParamSetExact, StaleStoredValueIsRepairedWithoutPassingThroughAnotherValue)
{
    Host host;
    const int i = idx("volume");
    StateEar ear;
    HostEar hostEar;
    auto* raw = host.state.getRawParameterValue("volume");
    // A listener that leaves the state's stored value behind the parameter, as a missed update would.
    ear.onFirst = [raw] { raw->store(-6.0f); };
    host.state.addParameterListener("volume", &ear);
    host.processor.addListener(&hostEar);
    // The first notification carries -30, and then the listener puts -6 into the stored value.
    // setExact has to notice that the stored value and the parameter disagree and store -30 again.
    // The recorded values show that both sets of listeners heard nothing but -30 on the way.
    param::setExact(host.state, i, -30.0f);
    EXPECT_EQ(host.raw(i), -30.0f);
    ASSERT_FALSE(ear.values.empty());
    for (const float v : ear.values)
        EXPECT_EQ(v, -30.0f);
    ASSERT_FALSE(hostEar.normalised.empty());
    for (const float n : hostEar.normalised)
        EXPECT_EQ(host.p(i).convertFrom0to1(n), -30.0f);
    host.state.removeParameterListener("volume", &ear);
    host.processor.removeListener(&hostEar);
}
