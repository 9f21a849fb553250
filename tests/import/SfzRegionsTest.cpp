/*
 * Pins down how the opcodes of a region become a zone, and when a region is dropped instead. The
 * large table describes a zone as changes to a default one, so a field that an opcode should not
 * touch is checked as well. The other tests deal with what depends on several regions together:
 * samples that are shared, choke groups, the choice among key switches and the limit on zones.
 * They all go through the local parse and compare zones, samples and warnings of one result.
 */
#include "import/SfzReader.h"
#include "import/SfzWarnings.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::importer;
using mvx::test::warningsOf;

namespace
{
// No include reader is given, so a text here is complete in itself.
ImportResult parse(const std::string& text) { return parseSfzImpl(text, {}); }
} // namespace

TEST(SfzRegions, OpcodesBecomeZoneFields)
{
    struct Case
    {
        const char* name;
        std::string text;   // one region, or none when skipped
        std::function<void(Zone&)> want;   // applied to the defaults; empty: skipped
        std::string warning;
    };
    // Hands the edit back unchanged. It makes the table easy to read: an entry with zone(...)
    // expects a zone, even if the edit changes nothing, and an entry with skipped expects none.
    auto zone = [](std::function<void(Zone&)> edit) { return edit; };
    // An empty std::function converts to false, and the loop below tells a dropped region by that.
    const std::function<void(Zone&)> skipped;
    // Note names count from c-1 = 0, so c4 is 60 and c#4 and db4 are both 61. The octave offset
    // adds 12: 60 becomes 72, while 120 would become 132 and stops at 127. A key that cannot be
    // read leaves the defaults in place, but an empty key or velocity range drops the region.
    const Case cases[] = {
        { "key=c4", "key=c4", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 60; }), "" },
        { "key=c#4", "key=c#4", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 61; }), "" },
        { "key=db4", "key=db4", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 61; }), "" },
        { "key=a0", "key=a0", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 21; }), "" },
        { "key=G9 in capitals", "KEY=G9", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 127; }), "" },
        { "key=c-1", "key=c-1", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 0; }), "" },
        { "key=60", "key=60", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 60; }), "" },
        { "key=cb", "key=cb", zone([](Zone&) {}), "Some key values could not be read." },
        { "lokey=-1 hikey=-1", "lokey=-1 hikey=-1", skipped, "Regions without a key range were skipped." },
        { "lokey=-1 alone", "lokey=-1", zone([](Zone&) {}), "" },
        { "lokey=72 hikey=60", "lokey=72 hikey=60", skipped, "Regions with an empty key range were skipped." },
        { "keycenter=sample with key=48", "key=48 pitch_keycenter=sample",
          zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 48; }), "pitch_keycenter=sample is not read from the file; C4 (60) is used." },
        { "octave offset", "key=60", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 72; }), "" },
        { "octave offset past the top", "key=120", zone([](Zone& z) { z.loKey = z.hiKey = z.rootKey = 127; }), "" },
        { "transpose", "key=60 transpose=12", zone([](Zone& z) { z.loKey = z.hiKey = 60; z.rootKey = 48; }), "" },
        { "velocities limited", "lovel=0 hivel=300", zone([](Zone&) {}), "" },
        { "empty velocity range", "lovel=100 hivel=20", skipped, "Regions with an empty velocity range were skipped." },
        { "levels", "tune=-50 volume=30 pan=-250", zone([](Zone& z) { z.tune = -50; z.gain = 24; z.pan = -1; }), "" },
        { "tune beyond an octave moves into the root key", "key=60 tune=2400",
          zone([](Zone& z) { z.loKey = z.hiKey = 60; z.rootKey = 48; z.tune = 1200; }), "" },
        { "tune below an octave", "key=60 transpose=-2 tune=-1550",
          zone([](Zone& z) { z.loKey = z.hiKey = 60; z.rootKey = 66; z.tune = -1150; }), "" },
        { "tune the root key cannot take", "key=5 tune=2400",
          zone([](Zone& z) { z.loKey = z.hiKey = 5; z.rootKey = 0; z.tune = 1200; }),
          "Tunings beyond 1200 cents that the root key could not take were limited." },
        { "tune without key tracking", "pitch_keytrack=0 tune=1300",
          zone([](Zone& z) { z.keyTrack = false; z.tune = 1200; }),
          "Tunings beyond 1200 cents that the root key could not take were limited." },
        { "end before offset", "offset=100 end=50", zone([](Zone& z) { z.start = 100; z.end = 0; }), "" },
        { "end=-1", "end=-1", skipped, "Regions with end=-1 (silent) were skipped." },
        { "loop widens start and end", "loop_mode=loop_continuous loop_start=100 loop_end=199 offset=150 end=180",
          zone([](Zone& z) { z.loopMode = 1; z.loopStart = 100; z.loopEnd = 200; z.start = 100; z.end = 200; }), "" },
        { "old loop names", "loopmode=loop_sustain loopstart=10 loopend=19",
          zone([](Zone& z) { z.loopMode = 1; z.loopStart = 10; z.loopEnd = 20; }), "loop_mode=loop_sustain is played as loop_continuous." },
        // the import takes the file's loop, or loops the whole region
        { "loop without points", "loop_mode=loop_continuous loop_start=10", zone([](Zone& z) { z.loopMode = 1; }), "" },
        { "one shot", "loop_mode=one_shot loop_start=1 loop_end=9", zone([](Zone& z) { z.trigger = 1; }), "" },
        { "no loop", "loop_mode=no_loop", zone([](Zone&) {}), "" },
        { "unknown loop mode", "loop_mode=Bounce", zone([](Zone&) {}), "Unknown loop_mode 'bounce' was ignored." },
        { "round robin", "seq_length=2 seq_position=3", zone([](Zone& z) { z.seqLength = 2; z.seqPosition = 1; }), "" },
        { "round robin length limited", "seq_length=500 seq_position=0", zone([](Zone& z) { z.seqLength = 100; }), "" },
        { "key tracking off", "pitch_keytrack=0", zone([](Zone& z) { z.keyTrack = false; }), "" },
        { "key tracking 50", "pitch_keytrack=50", zone([](Zone&) {}), "pitch_keytrack other than 0 or 100 is played as 100." },
        { "release trigger", "trigger=release", skipped, "Release-triggered regions were skipped." },
        { "legato trigger", "trigger=legato", zone([](Zone&) {}), "trigger=legato is played as trigger=attack." },
        { "generator", "sample=*sine", skipped, "Built-in generator '*sine' is not supported; its regions were skipped." },
        { "no sample", "sample=", skipped, "Regions without a sample were skipped." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The offset depends on the case's name: rfind with position 0 matches only at the start.
        // Renaming a case to or from "octave offset" therefore changes what it tests.
        const std::string control = std::string(c.name).rfind("octave offset", 0) == 0 ? "<control> octave_offset=1\n" : "";
        // Cases about something else get a sample, since a region without one would be skipped. A
        // case that sets sample= itself is left alone, including the one with an empty value.
        const std::string sample = c.text.find("sample=") == std::string::npos ? " sample=a.wav" : "";
        // The text ends in "\r\n" so that the carriage return is also shown not to stick to the
        // last value; "sample=" has to count as empty despite it.
        const auto r = parse(control + "<region> " + c.text + sample + "\r\n");
        EXPECT_EQ(warningsOf(r), c.warning.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.warning });
        if (!c.want)
        {
            // The dropped region was the only one, so the whole import has nothing to play and
            // fails.
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.zones.empty());
            continue;
        }
        ASSERT_EQ(r.zones.size(), 1u);
        // The expected zone starts from the defaults, so the fields an edit does not mention must
        // still have their default values.
        Zone want;
        c.want(want);
        const auto& z = r.zones[0].zone;
        EXPECT_EQ(z.loKey, want.loKey);
        EXPECT_EQ(z.hiKey, want.hiKey);
        // transpose raises the pitch by lowering the root key: 60 - 12 = 48. The key range stays
        // where it is, since the same keys are to play the region.
        EXPECT_EQ(z.rootKey, want.rootKey);
        EXPECT_EQ(z.loVel, want.loVel);
        EXPECT_EQ(z.hiVel, want.hiVel);
        // What goes beyond 1200 cents is moved into the root key in whole semitones. For
        // tune=-1550 and transpose=-2 the root is first 62; four semitones more make it 66 and
        // leave -1550 + 400 = -1150. With key=5 and tune=2400 the root can fall by five at most,
        // which leaves 1900 cents, and these are limited to 1200.
        EXPECT_FLOAT_EQ(z.tune, want.tune);
        EXPECT_FLOAT_EQ(z.gain, want.gain);
        EXPECT_FLOAT_EQ(z.pan, want.pan);
        EXPECT_EQ(z.start, want.start);
        // An end that lies before the offset is given up and becomes 0.
        EXPECT_EQ(z.end, want.end);
        EXPECT_EQ(z.loopMode, want.loopMode);
        EXPECT_EQ(z.loopStart, want.loopStart);
        // loop_end names the last sample of the loop, while the zone stores the position after it,
        // so 199 becomes 200. Start and end are widened to take in the loop: an offset of 150
        // moves back to 100 and an end at 180 moves out to 200.
        EXPECT_EQ(z.loopEnd, want.loopEnd);
        EXPECT_EQ(z.trigger, want.trigger);
        EXPECT_EQ(z.keyTrack, want.keyTrack);
        EXPECT_EQ(z.seqLength, want.seqLength);
        // A position beyond the length wraps around: 3 in a round of 2 is 1 again.
        EXPECT_EQ(z.seqPosition, want.seqPosition);
        // The table sets no groups, and the parser itself gives out no ids and loads no sample
        // data, so these fields stay empty.
        EXPECT_EQ(z.chokeGroup, 0);
        EXPECT_EQ(z.id, 0u);
        EXPECT_EQ(z.data, nullptr);
    }
}

TEST(SfzRegions, SamplePaths)
{
    // The backslashes are doubled for C++ and single in the text. Piano.wav and piano.wav are kept
    // apart, because on some file systems they are different files.
    const auto r = parse("<control> default_path=kit\\\n<region> sample=..\\drums\\kick.wav\n<region> sample=./././a.wav\n"
                         "<region> sample=C:\\x.wav\n<region> sample=Piano.wav\n<region> sample=piano.wav\n<region> sample=Piano.wav\n");
    ASSERT_EQ(r.zones.size(), 6u);
    std::vector<std::string> paths;
    for (const auto& s : r.samples)
        paths.push_back(s.path.toStdString());
    // Six regions give five samples, in the order of their first use. The path with a drive letter
    // is absolute and does not get the default path in front.
    EXPECT_EQ(paths, (std::vector<std::string> { "kit/../drums/kick.wav", "kit/./././a.wav", "C:/x.wav", "kit/Piano.wav", "kit/piano.wav" }));
    // The repeated name points to the sample that already exists.
    EXPECT_EQ(r.zones[5].sample, r.zones[3].sample);
    EXPECT_EQ(r.samples[0].name, "kick");

    // A leading "./" is dropped when no default path comes before it; after "kit/" it stays.
    const auto plain = parse("<region> sample=./././a.wav");
    EXPECT_EQ(plain.samples[0].path, "a.wav");
}

TEST(SfzRegions, GroupsAndOffByBecomeChokeGroups)
{
    // Groups 1 and 2 cut each other, so a and b share a choke group, and e joins them through
    // group 1. Group 3 has no off_by and nothing cuts it, so c gets none. Group 5 cuts itself and
    // becomes the second one. The numbers are given out anew: d has 2, not 5.
    const auto r = parse("<region> sample=a.wav group=1 off_by=2\n<region> sample=b.wav group=2 off_by=1\n"
                         "<region> sample=c.wav group=3\n<region> sample=d.wav group=5 off_by=5\n<region> sample=e.wav group=1\n");
    ASSERT_EQ(r.zones.size(), 5u);
    EXPECT_EQ(r.zones[0].zone.chokeGroup, 1);
    EXPECT_EQ(r.zones[1].zone.chokeGroup, 1);
    EXPECT_EQ(r.zones[2].zone.chokeGroup, 0);
    EXPECT_EQ(r.zones[3].zone.chokeGroup, 2);
    EXPECT_EQ(r.zones[4].zone.chokeGroup, 1);
}

TEST(SfzRegions, OffByWithoutAGroupIsReportedWhereSomethingWouldCutIt)
{
    // Notes in one choke group cut each other. A region that has off_by but no group does not ask
    // for that among its own notes, so it is left without a choke group.
    const std::string cut = "off_by on regions without a group was ignored: as a choke group their own notes would cut each other.";
    struct Case
    {
        const char* name;
        std::string text;
        std::string warning;
    };
    // The warning depends on whether the named group occurs at all. In the last case no region
    // belongs to group 7, so ignoring off_by changes nothing and stays silent.
    const Case cases[] = {
        { "group 1 would cut it", "<region> sample=a.wav off_by=1\n<region> sample=b.wav group=1", cut },
        { "group=0 is no group", "<region> sample=a.wav group=0 off_by=1\n<region> sample=b.wav group=1", cut },
        { "no region of group 7: nothing to cut it", "<region> sample=a.wav off_by=7\n<region> sample=b.wav group=1", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.text);
        ASSERT_EQ(r.zones.size(), 2u);
        EXPECT_EQ(warningsOf(r), c.warning.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.warning });
        EXPECT_EQ(r.zones[0].zone.chokeGroup, 0);
        // Group 1 alone does not make a choke group either: no region within a group names it in
        // off_by.
        EXPECT_EQ(r.zones[1].zone.chokeGroup, 0);
    }
}

TEST(SfzRegions, KeySwitchedFilesKeepTheArticulationAPlayerStartsWith)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> samples;   // of the zones, in order
        std::string warning;
    };
    // The switch to keep is sw_default if some region uses it, otherwise the first one in the
    // text. Regions without a switch stay in any case, like all.wav. In the first case 49 keeps
    // b.wav, and a, c and d make up the three left out. The octave offset of the last case does
    // not move switches, so c3 and 48 still mean the same one.
    const Case cases[] = {
        { "sw_default", "<group> sw_lokey=48 sw_hikey=50 sw_default=49\n<region> sample=a.wav sw_last=48\n"
                        "<region> sample=b.wav sw_last=49\n<region> sample=c.wav sw_last=50\n<region> sample=d.wav sw_last=50\n"
                        "<group>\n<region> sample=all.wav\n",
          { "b.wav", "all.wav" },
          "Key switches are not played: the region of key switch C#3 (49) was kept, and the 3 regions of key switches C3 (48) "
          "and D3 (50) were left out." },
        { "else the first the file names", "<region> sample=a.wav sw_down=50\n<region> sample=b.wav sw_down=48\n"
                                           "<region> sample=c.wav sw_down=50 key=70\n",
          { "a.wav", "c.wav" },
          "Key switches are not played: the regions of key switch D3 (50) were kept, and the region of key switch C3 (48) "
          "was left out." },
        { "a default no region uses", "<global> sw_default=60\n<region> sample=a.wav sw_last=c3\n<region> sample=b.wav sw_last=49\n",
          { "a.wav" },
          "Key switches are not played: the region of key switch C3 (48) was kept, and the region of key switch C#3 (49) "
          "was left out." },
        { "note names and numbers name one switch", "<control> octave_offset=1\n<group> sw_default=c3\n"
                                                    "<region> sample=a.wav sw_last=49\n<region> sample=b.wav sw_last=48\n",
          { "b.wav" },
          "Key switches are not played: the region of key switch C3 (48) was kept, and the region of key switch C#3 (49) "
          "was left out." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = parse(c.text);
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<std::string> samples;
        // The paths are collected through the zones and not taken from the sample list, so the
        // order and the number of the zones are checked too.
        for (const auto& z : r.zones)
            samples.push_back(r.samples[(size_t) z.sample].path.toStdString());
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(warningsOf(r), std::vector<std::string> { c.warning });
    }
}

TEST(SfzRegions, AtMost512Zones)
{
    // The 600 regions take turns with three names, so the limit on zones can be told apart from
    // the sharing of samples: 512 zones remain, and they refer to three samples.
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "<region> sample=s" + std::to_string(i % 3) + ".wav\n";
    const auto r = parse(text);
    EXPECT_EQ(r.zones.size(), 512u);
    EXPECT_EQ(r.samples.size(), 3u);
    EXPECT_EQ(warningsOf(r), std::vector<std::string> { "Only the first 512 regions were kept." });
}
