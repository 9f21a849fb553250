/*
 * Checks how presets are named, where they are kept, and how they are written and read back.
 * Parameter values travel as a vector indexed by row: tests find a row through paramIndex, send
 * the vector through paramsToXml and paramsFromXml, and compare the result with legalValue or the
 * row's default. The file tests share a fixture with a scratch folder, put small documents into it
 * and load them with readFile. Refused files are read into a Contents filled beforehand, which
 * shows that a failed read changes nothing.
 */
#include "processor/model/Parameters.h"
#include "processor/Platform.h"
#include "processor/Presets.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace mvx;

namespace
{
juce::String repeat(const juce::String& s, int n)
{
    juce::String out;
    for (int i = 0; i < n; ++i)
        out << s;
    return out;
}

// One value per row of the parameter table, in row order, so a test can overwrite a single row by
// its index and leave the rest at their defaults.
std::vector<float> defaults()
{
    std::vector<float> v((size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        v[(size_t) i] = param::defaultValue(i);
    return v;
}

// Returns the written text and not a parsed number, so the cases can compare exact digits. An id
// that isn't written gives "(none)", which matches no expected value.
juce::String vText(const std::vector<float>& values, const char* id)
{
    const auto e = presets::paramsToXml(values);
    for (auto* p : e->getChildIterator())
        if (p->getStringAttribute("id") == id)
            return p->getStringAttribute("v");
    return "(none)";
}

// JUCE returns null when the text can't be parsed, so a caller has to check the result before
// relying on it.
std::unique_ptr<juce::XmlElement> parse(const juce::String& text)
{
    return juce::parseXML(text);
}
} // namespace

TEST(PresetName, RuleTable)
{
    // Blanks around a name are accepted but blanks alone are not. The length limit is 64
    // characters: 64 times an accented letter is 128 bytes in UTF-8 and still passes.
    struct Case { juce::String name; bool valid; };
    const Case cases[] = {
        { repeat("a", 64), true },
        { repeat("a", 65), false },
        { repeat(juce::String::fromUTF8("\xc3\xa9"), 64), true },   // code points, not bytes
        { "  Warm Pad  ", true },
        { "", false },
        { "   ", false },
        { ".hidden", false },
        { "Pad (2) - soft", true },
        { juce::String::fromUTF8("Caf\xc3\xa9 \xc3\x9c" "ber"), true },
        { "a/b", false },
        { "../x", false },
        { "..", false },
        { "a\\b", false },
        { "a:b", false },
        { "a*b", false },
        { "a?b", false },
        { "a\"b", false },
        { "a<b", false },
        { "a>b", false },
        { "a|b", false },
        { "a\tb", false },
        { juce::String("a") + juce::String::charToString(1) + "b", false },
        { juce::String("a") + juce::String::charToString(127), false },
        { "#1", false },
        { "me@home", false },
        { "a,b", false },
        { "a;b", false },
        { "a^b", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(presets::isValidName(c.name), c.valid);
        if (c.valid)
        {
            // a valid name can only ever name a file directly inside the folder
            const juce::File folder("/tmp/presets-root");
            // The name is trimmed first because outer blanks are accepted. getChildFile resolves
            // separators and "..", so a name that contained them would end up with a different
            // parent folder.
            EXPECT_EQ(folder.getChildFile(c.name.trim() + ".mvxpreset").getParentDirectory(), folder);
        }
    }
}

TEST(PresetFolder, EnvironmentOrDocuments)
{
    const auto fallback = platform::documentsFolder().getChildFile("MorvessaPro").getChildFile("Presets");
    // An absolute path or one that starts with ~ is taken from the variable. A relative path, an
    // empty value and an unset variable all give the folder below the documents.
    struct Case { const char* value; juce::File expected; };
    const Case cases[] = {
        { "/srv/presets", juce::File("/srv/presets") },
        { "~/my presets", platform::homeFolder().getChildFile("my presets") },
        { "relative/presets", fallback },
        { "", fallback },
        { nullptr, fallback },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        // The variable is set or removed explicitly in each case, so a value already present where
        // the tests run can't decide the unset case.
        test::ScopedEnv env;
        if (c.value != nullptr)
            env.set("MVX_PRESET_DIR", c.value);
        else
            env.unset("MVX_PRESET_DIR");
        EXPECT_EQ(presets::userFolder(), c.expected);
    }
}

TEST(PresetParams, WritesLegalValuesInTableOrder)
{
    // A vector of 3 values gives three elements, and a vector longer than the table is cut at
    // kNumParams.
    for (size_t n : { (size_t) 121, (size_t) 3, (size_t) 130 })
    {
        const auto e = presets::paramsToXml(std::vector<float>(n, 0.0f));
        ASSERT_EQ(e->getNumChildElements(), (int) std::min(n, (size_t) kNumParams));
        int i = 0;
        for (auto* p : e->getChildIterator())
        {
            EXPECT_EQ(p->getTagName(), "P");
            // The increment inside the comparison moves the row on with each child, so ids out of
            // table order fail here.
            EXPECT_EQ(p->getStringAttribute("id"), kParamInfo[i++].id);
        }
    }

    // A null text means the row's own default, formatted by floatText, so the table needn't repeat
    // that number.
    struct Case { const char* id; float value; const char* text; };
    const Case cases[] = {
        { "voiceMode", 1.5f, "2" },          // half away from zero
        { "transpose", -2.5f, "-3" },
        { "transpose", 2.5f, "3" },
        { "voices", 1000.0f, "64" },         // clamped to the maximum
        { "filtType", -4.0f, "0" },
        { "volume", std::numeric_limits<float>::quiet_NaN(), nullptr },   // the default
        { "volume", std::numeric_limits<float>::infinity(), nullptr },
        { "volume", -3.25f, "-3.25" },
        { "volume", 0.1f, "0.100000001" },   // "%.9g": reads back to the same float
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.value));
        auto values = defaults();
        const int row = paramIndex(c.id);
        ASSERT_GE(row, 0);
        values[(size_t) row] = c.value;
        const juce::String expected = c.text != nullptr ? juce::String(c.text) : model::floatText(kParamInfo[row].def);
        EXPECT_EQ(vText(values, c.id), expected);
        // Writing and reading together must give what legalValue makes of the raw input: 1000
        // voices are written as 64 and read back as 64. The temporary tree lives until the end of
        // this statement, long enough for the read.
        const auto back = presets::paramsFromXml(presets::paramsToXml(values).get());
        EXPECT_EQ(back[(size_t) row], legalValue(row, c.value));
    }
}

TEST(PresetParams, ReadingNeverTrustsTheElement)
{
    const int volume = paramIndex("volume");
    const int voices = paramIndex("voices");
    const int transpose = paramIndex("transpose");
    const float volumeDefault = param::defaultValue(volume);

    // A null element and an element without any P both give the complete default vector.
    EXPECT_EQ(presets::paramsFromXml(nullptr), defaults());
    EXPECT_EQ(presets::paramsFromXml(parse("<Params/>").get()), defaults());

    struct Case { const char* name; const char* xml; int row; float expected; };
    // Bad numbers part into two kinds. One that isn't finite as a float falls back to the default,
    // while a finite one is rounded on whole-number rows and then clamped, so 99 gives 24 and not
    // the default.
    const Case cases[] = {
        { "first P with a value wins", "<Params><P id=\"volume\" v=\"-6\"/><P id=\"volume\" v=\"-9\"/></Params>", volume, -6.0f },
        { "a P without v leaves room for a later one", "<Params><P id=\"volume\"/><P id=\"volume\" v=\"-9\"/></Params>", volume, -9.0f },
        { "lower-case p counts", "<Params><p id=\"volume\" v=\"-7\"/></Params>", volume, -7.0f },
        { "ids are exact", "<Params><P id=\"Volume\" v=\"-7\"/></Params>", volume, volumeDefault },
        { "1e300 is infinite as a float: default", "<Params><P id=\"volume\" v=\"1e300\"/></Params>", volume, volumeDefault },
        { "a word reads as 0, then clamped", "<Params><P id=\"voices\" v=\"many\"/></Params>", voices, 1.0f },
        { "a leading number is read", "<Params><P id=\"transpose\" v=\"-5st\"/></Params>", transpose, -5.0f },
        { "whole rows are rounded", "<Params><P id=\"transpose\" v=\"3.5\"/></Params>", transpose, 4.0f },
        { "out of range is clamped", "<Params><P id=\"transpose\" v=\"99\"/></Params>", transpose, 24.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto e = parse(c.xml);
        // A null tree would yield the defaults, and the cases that expect volumeDefault would then
        // pass without testing anything.
        ASSERT_NE(e, nullptr);
        const auto values = presets::paramsFromXml(e.get());
        ASSERT_EQ(values.size(), (size_t) kNumParams);
        EXPECT_EQ(values[(size_t) c.row], c.expected);
    }
}

// GoogleTest builds a new fixture object for each test, so no test sees the scratch member of
// another.
class PresetFile : public ::testing::Test
{
protected:
    test::ScratchFolder scratch;

    // The flags ask for UTF-8 without a byte order mark, and the null line ending leaves line ends
    // alone, so the file holds just the given text.
    juce::File write(const juce::String& name, const juce::String& text)
    {
        auto f = scratch.folder.getChildFile(name);
        f.replaceWithText(text, false, false, nullptr);
        return f;
    }

    // Holds values that a successful read would replace: a name none of the test files carries,
    // and one parameter where a read gives kNumParams.
    static presets::Contents marked()
    {
        presets::Contents c;
        c.name = "untouched";
        c.params = { 1.0f };
        return c;
    }
};

TEST_F(PresetFile, ToXmlIsTheStoredLayoutByteForByte)
{
    auto values = defaults();
    values[(size_t) paramIndex("volume")] = -3.5f;
    values[(size_t) paramIndex("transpose")] = -2.5f;
    InstrumentModel m;
    m.name = "Keys";
    SampleSlot s;
    s.id = 1;
    s.name = "c3";
    // The sample lies below the folder of the preset file, which is what lets it be written
    // relative as Samples/c3.wav. The path is enough; no such file is created here.
    s.path = scratch.folder.getChildFile("Samples/c3.wav").getFullPathName();
    m.samples.push_back(s);

    const auto file = scratch.folder.getChildFile("Keys.mvxpreset");
    ASSERT_TRUE(presets::toXml("Keys", "User", values, m, file)->writeTo(file));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto text = bytes.toString();

    // the declaration, then the root with its attributes in order
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                "<MorvessaPreset formatVersion=\"1\" pluginVersion=\"0.2.0\" name=\"Keys\" category=\"User\">\r\n"
                                "  <Params>\r\n"
                                "    <P id=\"volume\" v=\"-3.5\"/>\r\n"))
        << text.substring(0, 300);
    // Once each CR LF pair is removed, a remaining LF could only come from a line that ended
    // without CR.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    EXPECT_FALSE(text.containsIgnoreCase("description"));

    // every row in table order, each value as its row writes it
    juce::String rows;
    // The expected rows come from the table itself. legalValue has to run before the cast to int:
    // it turns -2.5 into -3, where the cast alone would cut it to -2.
    for (int i = 0; i < kNumParams; ++i)
    {
        const float v = legalValue(i, values[(size_t) i]);
        rows << "    <P id=\"" << kParamInfo[i].id << "\" v=\""
             << (kParamInfo[i].type == ParamType::continuous ? model::floatText(v) : juce::String((int) v)) << "\"/>\r\n";
    }
    // Matching from the opening Params tag up to the Model tag leaves no room for an extra,
    // missing or reordered row.
    EXPECT_TRUE(text.contains("  <Params>\r\n" + rows + "  </Params>\r\n  <Model"));
    EXPECT_TRUE(text.contains("v=\"-3\""));
    EXPECT_TRUE(text.contains("rel=\"Samples/c3.wav\""));

    // without a file no relative paths
    const auto loose = presets::toXml("Keys", "User", values, m, juce::File());
    EXPECT_FALSE(loose->toString().contains("rel="));
}

TEST_F(PresetFile, ReadingTakesWhatTheRootGives)
{
    // The same object takes all three reads, so each must replace what the last one left: the
    // empty category at the end has to displace 60 letters.
    presets::Contents c;
    ASSERT_TRUE(presets::readFile(write("Bare.mvxpreset", "<MorvessaPreset/>"), c));
    // Without a name attribute the file name minus its extension is used. A missing category
    // becomes User, while one that is present but empty stays empty.
    EXPECT_EQ(c.name, "Bare");
    EXPECT_EQ(c.category, "User");
    EXPECT_TRUE(c.description.isEmpty());
    EXPECT_EQ(c.params, defaults());
    EXPECT_TRUE(c.model.samples.empty());
    EXPECT_TRUE(c.model.zones.empty());
    EXPECT_EQ(c.model.sliceBaseKey, 36);

    // The lengths exceed the limits of 200, 60 and 300. Each letter of the description takes two
    // bytes, so a limit counted in bytes would leave only 150 of them.
    const auto longName = repeat("n", 250), longCategory = repeat("c", 70), longDescription = repeat(juce::String::fromUTF8("\xc3\xa9"), 310);
    ASSERT_TRUE(presets::readFile(write("x.mvxpreset", "<morvessapreset name=\"" + longName + "\" category=\"" + longCategory
                                                          + "\" description=\"" + longDescription + "\"/>"),
                                  c));
    EXPECT_EQ(c.name, repeat("n", 200));
    EXPECT_EQ(c.category, repeat("c", 60));
    EXPECT_EQ(c.description, repeat(juce::String::fromUTF8("\xc3\xa9"), 300));

    // The upper-case PARAMS tag is still found, as the lower-case root was before it; parameter
    // ids, in contrast, must match exactly.
    ASSERT_TRUE(presets::readFile(write("y.mvxpreset", "<MorvessaPreset name=\"Y\" category=\"\"><PARAMS><P id=\"transpose\" v=\"7\"/></PARAMS></MorvessaPreset>"), c));
    EXPECT_EQ(c.category, "");
    EXPECT_EQ(c.params[(size_t) paramIndex("transpose")], 7.0f);
}

TEST_F(PresetFile, FailuresLeaveTheContentsAlone)
{
    struct Case { const char* name; juce::File file; };
    // The folder carries the preset extension, so its name gives no reason to refuse it.
    const auto folder = scratch.folder.getChildFile("folder.mvxpreset");
    folder.createDirectory();
    // state.mvxpreset is well-formed, so its root tag is what refuses it, while cut.mvxpreset
    // stops before its closing tags.
    const Case cases[] = {
        { "empty path", juce::File() },
        { "missing", scratch.folder.getChildFile("gone.mvxpreset") },
        { "a folder", folder },
        { "not XML", write("text.mvxpreset", "just some words") },
        { "damaged XML", write("cut.mvxpreset", "<MorvessaPreset name=\"a\"><Params>") },
        { "another root", write("state.mvxpreset", "<MorvessaProState/>") },
        { "an empty file", write("empty.mvxpreset", "") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto contents = marked();
        EXPECT_FALSE(presets::readFile(c.file, contents));
        EXPECT_EQ(contents.name, "untouched");
        EXPECT_EQ(contents.params.size(), 1u);
    }
}

TEST_F(PresetFile, SizeLimitIsTestedBeforeReading)
{
    const juce::String head = "<MorvessaPreset name=\"Big\">";
    const juce::String tail = "</MorvessaPreset>";
    // Builds a well-formed document of exactly the given size. Head and tail are plain ASCII, so
    // their 27 and 17 characters are also bytes, and a file of 33554432 bytes gets 33554388 blanks
    // between them.
    auto make = [&](const char* name, int64_t size) {
        auto f = scratch.folder.getChildFile(name);
        juce::FileOutputStream out(f);
        out.writeText(head, false, false, nullptr);
        const int64_t pad = size - head.length() - tail.length();
        juce::MemoryBlock blanks((size_t) pad);
        blanks.fillWith(' ');
        out.write(blanks.getData(), blanks.getSize());
        out.writeText(tail, false, false, nullptr);
        out.flush();
        return f;
    };
    const auto exact = make("exact.mvxpreset", presets::kMaxFileBytes);
    const auto over = make("over.mvxpreset", presets::kMaxFileBytes + 1);
    // The limit is 32 * 1024 * 1024 bytes and is inclusive. Checking the sizes on disk first makes
    // sure the two files really lie on either side of it.
    ASSERT_EQ(exact.getSize(), 33554432);
    ASSERT_EQ(over.getSize(), 33554433);

    presets::Contents c;
    EXPECT_TRUE(presets::readFile(exact, c));
    EXPECT_EQ(c.name, "Big");

    // well-formed, so only its size can refuse it
    auto contents = marked();
    EXPECT_FALSE(presets::readFile(over, contents));
    EXPECT_EQ(contents.name, "untouched");
}
