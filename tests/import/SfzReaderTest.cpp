/*
 * Exercises the whole way from SFZ text to import result: preprocessing, headers, inheritance
 * between headers, and the zones and samples that come out. The local parse hands the text to the
 * reader together with a table of include files, and pathOf follows a zone's index to the path of
 * its sample. Further tests check that unsupported input is reported once, that the limits stop a
 * parse or cut it short, and that messages stay short and printable. The small number and name
 * helpers are called directly.
 */
#include "import/SfzReader.h"
#include "import/SfzWarnings.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::importer;
using mvx::test::warningsOf;

namespace
{
// The reader returns false for a name that is not in the table, which the parser treats as a
// missing file. Tests without includes can leave the table out.
ImportResult parse(const std::string& text, std::map<std::string, std::string> files = {})
{
    IncludeReader reader = [files](const std::string& name, std::string& t) {
        auto it = files.find(name);
        if (it == files.end())
            return false;
        t = it->second;
        return true;
    };
    return parseSfzImpl(text, reader);
}

// A zone stores an index into samples, not a path, because several zones may share one sample.
// at() throws on a bad index, so a wrong result fails the test instead of reading past the end.
std::string pathOf(const ImportResult& r, size_t zone)
{
    return r.samples.at((size_t) r.zones.at(zone).sample).path.toStdString();
}
} // namespace

TEST(SfzReader, KnowsThe49Opcodes)
{
    // The exact count makes an opcode added or removed by accident show up here, so a deliberate
    // change has to update this number too.
    EXPECT_EQ(knownOpcodes().size(), 49u);
    for (auto* name : { "sample", "default_path", "loop_crossfade", "ampeg_release", "off_by", "cutoff", "sw_last" })
        EXPECT_EQ(knownOpcodes().count(name), 1u) << name;
    EXPECT_EQ(knownOpcodes().count("fil_keytrack"), 0u);
    EXPECT_EQ(knownOpcodes().count("sw_up"), 0u);
}

TEST(SfzReader, WithoutHeadersNothingPlays)
{
    // An empty text, opcodes before any header, and a region without a sample all end in the same
    // error.
    for (auto* text : { "", "sample=a.wav key=60", "cutoff=100\n<region>" })
    {
        SCOPED_TRACE(text);
        const auto r = parse(text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "No playable regions found.");
        // Warnings are tolerated just for the text that has a region, since skipping that region
        // is itself reported.
        EXPECT_TRUE(r.warnings.isEmpty() || std::string(text).find("<region>") != std::string::npos);
    }
}

TEST(SfzReader, HeadersOpcodesAndValues)
{
    {
        // Header and opcode names are read without regard to case, while the value keeps its
        // capitals. A value may contain spaces and runs up to the next opcode, so the path is
        // "Piano C4.wav". "5 cents" is read as its leading number.
        const auto r = parse("<REGION> SAMPLE=Piano C4.wav LOKEY=60 tune=5 cents");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(pathOf(r, 0), "Piano C4.wav");
        EXPECT_EQ(r.samples[0].name, "Piano C4");
        EXPECT_EQ(r.zones[0].zone.loKey, 60);
        EXPECT_FLOAT_EQ(r.zones[0].zone.tune, 5.0f);
        EXPECT_TRUE(r.warnings.isEmpty());
    }
    {
        // The second region replaces hivel but keeps lovel and pan from its group. After <global>,
        // the third region starts again from defaults plus the new volume, so its lowest velocity
        // is 1 and not 10.
        const auto r = parse("<group> lovel=10 hivel=20 pan=50\n<region> sample=a.wav\n<region> sample=b.wav hivel=30\n"
                             "<global> volume=-6\n<region> sample=c.wav\n");
        ASSERT_EQ(r.zones.size(), 3u);
        EXPECT_EQ(r.zones[0].zone.loVel, 10);
        EXPECT_EQ(r.zones[0].zone.hiVel, 20);
        EXPECT_EQ(r.zones[1].zone.hiVel, 30);
        EXPECT_FLOAT_EQ(r.zones[1].zone.pan, 0.5f);
        EXPECT_EQ(r.zones[2].zone.loVel, 1) << "a <global> clears the group";
        EXPECT_FLOAT_EQ(r.zones[2].zone.pan, 0.0f);
        EXPECT_FLOAT_EQ(r.zones[2].zone.gain, -6.0f);
    }
    {
        // A header ends the value before it even without a space, so "Grand Piano" stops at the
        // next <region>.
        const auto r = parse("<region> sample=Grand Piano<region>sample=two.wav\n<region> sample=x.wav <unclosed lokey=10\n");
        ASSERT_EQ(r.zones.size(), 3u);
        EXPECT_EQ(pathOf(r, 0), "Grand Piano");
        EXPECT_EQ(pathOf(r, 1), "two.wav");
        EXPECT_EQ(pathOf(r, 2), "x.wav <unclosed lokey=10") << "a '<' without '>' ends the marks of its line";
    }
}

TEST(SfzReader, ControlHeader)
{
    struct Case
    {
        const char* name;
        std::string text;
        int loKey;
        std::string label;
        std::string path;
    };
    // Offsets add up to semitones: one octave and two notes make 12 + 2 = 14, so key 60 becomes
    // 74. A shift past the bottom ends at key 0, which is also the lowest key of a region that
    // names none. Backslashes become slashes, one is put between default path and sample if it is
    // missing, and ".." stays in the path as written.
    const Case cases[] = {
        { "label under control", "<control> global_label=My Kit\n<region> sample=a.wav key=60", 60, "My Kit", "a.wav" },
        { "label under global is not the name", "<global> global_label=Other\n<region> sample=a.wav key=60", 60, "", "a.wav" },
        { "note offset limited", "<control> note_offset=-200\n<region> sample=a.wav key=60", 0, "", "a.wav" },
        { "octave and note offset", "<control> octave_offset=1 note_offset=2\n<region> sample=a.wav key=60", 74, "", "a.wav" },
        { "default path with backslashes", "<control> default_path=kit\\sub\n<region> sample=..\\drums\\kick.wav", 0, "",
          "kit/sub/../drums/kick.wav" },
        { "default path not used for absolute", "<control> default_path=kit/\n<region> sample=/abs/a.wav", 0, "", "/abs/a.wav" },
        { "region opcodes under control have no effect", "<control> lokey=50\n<region> sample=a.wav", 0, "", "a.wav" },
        { "a later control header leaves earlier regions alone",
          "<control> default_path=one/\n<region> sample=a.wav key=60\n<control> default_path=two/ octave_offset=-1\n"
          "<region> sample=b.wav key=60",
          60, "", "one/a.wav" },
        { "a label survives a later control header without one",
          "<control> global_label=Kit\n<control> note_offset=1\n<region> sample=a.wav key=60", 61, "Kit", "a.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.text);
        ASSERT_TRUE(r.ok) << r.error;
        // The first zone is checked in all cases, so a later <control> has to leave it untouched.
        EXPECT_EQ(r.zones[0].zone.loKey, c.loKey);
        EXPECT_EQ(r.name.toStdString(), c.label);
        EXPECT_EQ(pathOf(r, 0), c.path);
    }
}

TEST(SfzReader, EachControlHeaderPlacesTheRegionsUpToTheNext)
{
    // Suite file 00/01b's shape: the second header's offsets must not move the first region.
    const auto r = parse("<region> sample=pre.wav key=60\n"
                         "<control> default_path=a\\ note_offset=-12\n<region> sample=x.wav key=60\n"
                         "<group> lokey=30 hikey=40\n<region> sample=y.wav\n"
                         "<control> default_path=b/\n<group>\n<region> sample=x.wav key=60\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.zones.size(), 4u);
    // The first region comes before any <control> and stays at 60. The next two are moved by -12,
    // 60 to 48 and the group's 30 to 18. The second <control> gives no note_offset, and the
    // earlier one does not carry over, so the last region is back at 60.
    const int keys[] = { 60, 48, 18, 60 };
    const char* paths[] = { "pre.wav", "a/x.wav", "a/y.wav", "b/x.wav" };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.zones[(size_t) i].zone.loKey, keys[i]);
        EXPECT_EQ(pathOf(r, (size_t) i), paths[i]);
    }
}

TEST(SfzReader, UnsupportedThingsWarnOnce)
{
    // set_cc7 appears three times under two headers and is reported once. Opcodes under an ignored
    // header are not reported on their own, so "other" is absent from the list. In "sample=a
    // b=c.wav" the b= begins a new opcode, which leaves "a" as the sample.
    const auto r = parse("<control> set_cc7=100 label_cc7=Vol\n<global> set_cc7=1 set_cc7=2\n<curve> cutoff=1 other=2\n"
                         "<region> sample=a b=c.wav\r\n<region> sample=a.wav off_mode=3 off_mode=4\n<effect>\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(warningsOf(r), (std::vector<std::string> {
                                 "Unsupported opcode 'set_cc7' was ignored.",
                                 "Unsupported header <curve> was ignored.",
                                 "Unsupported opcode 'b' was ignored.",
                                 "Unsupported opcode 'off_mode' was ignored.",
                                 "Unsupported header <effect> was ignored.",
                             }));
    EXPECT_EQ(pathOf(r, 0), "a");
    EXPECT_EQ(r.samples.size(), 2u);

    // 250 different unknown names would give 250 warnings, but the list stops at 200.
    std::string many = "<region> sample=a.wav\n";
    for (int i = 0; i < 250; ++i)
        many += "op" + std::to_string(i) + "=1\n";
    EXPECT_EQ(parse(many).warnings.size(), 200);
}

TEST(SfzReader, LimitsGiveTheirErrors)
{
    // One byte more than 64 MiB.
    const auto tooLarge = parse(std::string(67108865, ' '));
    EXPECT_EQ(tooLarge.error, "The SFZ file is too large.");

    // The unknown opcode and the missing include would both warn, but a parse that fails returns
    // its error alone.
    const auto pre = parse("<region> foo=1\n#include \"a\"\n#define $X " + std::string(5000, 'x'));
    EXPECT_FALSE(pre.ok);
    EXPECT_EQ(pre.error, "A #define value in the SFZ file is longer than 4096 characters.");
    EXPECT_TRUE(pre.warnings.isEmpty());

    // each region inherits the group's long label: 32 MiB of region data from 80 KB of text
    std::string heavy = "<region> unknown=1\n<group> group_label=" + std::string(4000, 'g') + "\n";
    // 8400 regions times 4000 characters are 33600000 bytes, just above 32 MiB (33554432). A
    // shorter label or fewer regions would no longer reach the limit.
    for (int i = 0; i < 8400; ++i)
        heavy += "<region>sample=a.wav\n";
    const auto r = parse(heavy);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The SFZ file defines too much region data.");
    EXPECT_TRUE(r.warnings.isEmpty());
}

TEST(SfzReader, RegionLimitStopsTheScan)
{
    std::string text;
    // A line is 21 bytes, so the text comes to about 2.1 million; reserving first avoids growing
    // the string again and again.
    text.reserve(2300000);
    for (int i = 0; i < 100001; ++i)
        text += "<region>sample=a.wav\n";
    text += "<region>sample=b.wav\n";
    const auto r = parse(text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.zones.size(), 512u);
    EXPECT_EQ(r.samples.size(), 1u);
    // The two limits are separate. The scan gives up after 100000 regions, and of those the first
    // 512 become zones, so both warnings appear in that order.
    EXPECT_EQ(warningsOf(r), (std::vector<std::string> { "The SFZ file has more than 100000 regions; the rest was ignored.",
                                                        "Only the first 512 regions were kept." }));
}

TEST(SfzReader, NumbersAndNames)
{
    // The variable starts at 7 so that a failed read can be seen to leave it alone.
    double v = 7.0;
    EXPECT_TRUE(toDouble("12abc", v));
    EXPECT_EQ(v, 12.0);
    for (auto* bad : { "", "abc", "inf", "nan", "1e999" })
    {
        v = 7.0;
        EXPECT_FALSE(toDouble(bad, v)) << bad;
        EXPECT_EQ(v, 7.0);
    }
    // Halves are rounded away from zero, on both sides. 5e12 would fit into a long long but is
    // refused all the same, so the accepted range is narrower than the type.
    long long w = 0;
    EXPECT_TRUE(toWhole("2.5", w));
    EXPECT_EQ(w, 3);
    EXPECT_TRUE(toWhole("-2.5", w));
    EXPECT_EQ(w, -3);
    EXPECT_FALSE(toWhole("5e12", w));
    // Only the last extension is removed, and a dot at the very start does not begin one.
    EXPECT_EQ(baseName("a/b/c.d.wav"), "c.d");
    EXPECT_EQ(baseName(".hidden"), ".hidden");
    EXPECT_EQ(baseName("dir/noext"), "noext");
    // Bytes outside ASCII pass through unchanged, which keeps UTF-8 text intact.
    EXPECT_EQ(lower("AbC\xc4"), "abc\xc4");
}

TEST(SfzReader, BinaryIncludesGiveShortPrintableMessages)
{
    // a binary file: long header and opcode names, control bytes and broken UTF-8 on its "lines"
    std::string binary;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random(55);
    for (int i = 0; i < 64; ++i)
    {
        binary += "<" + std::string(3000, 'h') + "\x01\xea>";
        // Both the opcode name and the values are far longer than a message may show. The 0xff in
        // front of loop_mode's value is not valid UTF-8 and has to come out as '?'.
        binary += "<region> " + std::string(3000, 'o') + "=1 sample=a.wav trigger=" + std::string(2000, 'x') + "\x02 loop_mode=\xff" + std::string(2000, 'y');
        for (int k = 0; k < 200; ++k)
            binary += (char) random.nextInt(256);
        binary += "\n";
    }
    const auto r = parse("#include \"sound.bin\"\n#include \"" + std::string(500, 'n') + "\x07\"\n", { { "sound.bin", binary } });
    ASSERT_FALSE(r.warnings.isEmpty());
    for (const auto& w : r.warnings)
    {
        SCOPED_TRACE(w.substring(0, 200));
        // The length is counted in characters, not bytes, so the ellipsis of a cut text counts as
        // one.
        EXPECT_LE(w.length(), 140);
        for (auto c : w)
            EXPECT_TRUE(c >= 32 && c != 127);
    }
    // Short and printable would also hold for an empty message, so the beginnings are checked as
    // well. They show that the readable part of the input survives.
    for (const char* shown : { "Unsupported header <hhhh", "Unsupported opcode 'oooo", "trigger=xxxx", "Unknown loop_mode '?yyy",
                               "Included file not found: 'nnnn" })
        EXPECT_TRUE(std::any_of(r.warnings.begin(), r.warnings.end(), [&](const juce::String& w) { return w.startsWith(shown); }))
            << shown;
}

TEST(SfzReader, ExcerptsKeepCharactersAndCutLongText)
{
    // The limit is 40 characters, not bytes: 39 letters and "é" take 41 bytes but still fit, and
    // the "!" after them is replaced by an ellipsis. Control characters and bytes that are not
    // valid UTF-8 become one '?' each, so the overlong pair gives two.
    const std::pair<std::string, std::string> cases[] = {
        { "Klänge", "Klänge" },
        { "tab\there", "tab?here" },
        { "caf\xe9", "caf?" },
        { "over\xc0\x8flong", "over??long" },
        { std::string(45, 'a'), std::string(40, 'a') + "\xe2\x80\xa6" },
        { std::string(39, 'a') + "é!", std::string(39, 'a') + "é\xe2\x80\xa6" },
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(excerpt(in), want) << in;
}
