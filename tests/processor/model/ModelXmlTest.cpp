/*
 * Checks how a model is written to XML and read back. richModel supplies a model with many fields
 * set, toXml writes it, fromXml reads it into a model and a list of sample references, and
 * expectSameModel compares the two models. Further tests pin the text format, the relative paths,
 * the reading of odd or missing attributes, the caps and the independence from the locale. Reading
 * also repairs the model, so expected values are those after ids are renumbered and ranges
 * applied.
 */
#include "processor/model/ModelXml.h"
#include <gtest/gtest.h>
#include <clocale>
#include <cmath>

using namespace mvx;

namespace
{
// Returns the same model on each call, which the locale test relies on when it compares two
// outputs. No slot has audio, so positions aren't cut to a sample length.
InstrumentModel richModel()
{
    InstrumentModel m;
    m.name = juce::String::fromUTF8("Kit \xc3\xa9 <1> & \"2\"");
    m.mode = (int32_t) PlayMode::slice;
    m.sliceBaseKey = 48;

    SampleSlot a;
    a.id = 1;
    a.name = "kick";
    a.path = "/Users/me/Kits/kick.wav";
    a.normalise = true;
    // Has more digits than a float can hold, so writing it with float precision would fail the
    // comparison.
    a.bpm = 123.456789012345;
    a.slices = { 0, 100, 2500 };
    a.sliceSensitivity = 0.3f;
    a.sliceGrid = 16;

    SampleSlot b;
    b.id = 3000000000u;   // above 2^31
    b.name = "piano";
    b.path = "/Users/me/sf/piano.sf2#3:12";
    b.sliceSensitivity = 0.7f;

    SampleSlot c;
    c.id = 7;
    c.name = "saw";
    c.path = "factory:saw-60";
    m.samples = { a, b, c };

    ZoneModel z1;
    z1.sample = 1;
    z1.zone.id = 10;
    z1.zone.loKey = 36;
    z1.zone.hiKey = 40;
    z1.zone.rootKey = 38;
    z1.zone.loVel = 20;
    z1.zone.hiVel = 90;
    z1.zone.tune = 0.1f;
    z1.zone.gain = -3.25f;
    z1.zone.pan = -0.4f;
    z1.zone.start = 10;
    z1.zone.end = 5000;
    z1.zone.fadeIn = 12;
    z1.zone.fadeOut = 30;
    z1.zone.loopMode = (int32_t) LoopMode::forward;
    z1.zone.loopStart = 1000;
    z1.zone.loopEnd = 4000;
    // Within its limits, so it's kept: the loop starts 990 frames after the zone's start, and half
    // the loop is 1500 frames.
    z1.zone.loopXfade = 200;
    z1.zone.reverse = true;
    z1.zone.trigger = (int32_t) TriggerMode::oneShot;
    z1.zone.keyTrack = false;
    z1.zone.seqLength = 3;
    z1.zone.seqPosition = 2;
    z1.zone.chokeGroup = 5;
    z1.zone.bpm = 97.5;

    ZoneModel z2;
    z2.sample = 3000000000u;
    z2.zone.id = 3000000000u;   // above 2^31, still a model id
    z2.zone.loopMode = (int32_t) LoopMode::pingPong;
    z2.zone.loopStart = 50;
    z2.zone.loopEnd = 70;

    ZoneModel z3;
    z3.sample = 7;
    z3.zone.id = 11;
    m.zones = { z1, z2, z3 };
    // fromXml returns a repaired model, so the original has to be in that form too. Otherwise a
    // difference could come from the repair and not from the XML.
    model::sanitise(m);
    return m;
}

// Compares the fields that go through the XML, with exact equality even for floating point, since
// the text must carry full precision. Audio and loop correlation aren't compared. The size asserts
// protect the indexing and leave only this helper, not the calling test.
void expectSameModel(const InstrumentModel& a, const InstrumentModel& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.sliceBaseKey, b.sliceBaseKey);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i)
    {
        SCOPED_TRACE("slot " + std::to_string(i));
        const auto &x = a.samples[i], &y = b.samples[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.path, y.path);
        EXPECT_EQ(x.normalise, y.normalise);
        EXPECT_EQ(x.bpm, y.bpm);
        EXPECT_EQ(x.slices, y.slices);
        EXPECT_EQ(x.sliceSensitivity, y.sliceSensitivity);
        EXPECT_EQ(x.sliceGrid, y.sliceGrid);
    }
    ASSERT_EQ(a.zones.size(), b.zones.size());
    for (size_t i = 0; i < a.zones.size(); ++i)
    {
        SCOPED_TRACE("zone " + std::to_string(i));
        const auto &x = a.zones[i].zone, &y = b.zones[i].zone;
        EXPECT_EQ(a.zones[i].sample, b.zones[i].sample);
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.loKey, y.loKey);
        EXPECT_EQ(x.hiKey, y.hiKey);
        EXPECT_EQ(x.rootKey, y.rootKey);
        EXPECT_EQ(x.loVel, y.loVel);
        EXPECT_EQ(x.hiVel, y.hiVel);
        EXPECT_EQ(x.tune, y.tune);
        EXPECT_EQ(x.gain, y.gain);
        EXPECT_EQ(x.pan, y.pan);
        EXPECT_EQ(x.start, y.start);
        EXPECT_EQ(x.end, y.end);
        EXPECT_EQ(x.fadeIn, y.fadeIn);
        EXPECT_EQ(x.fadeOut, y.fadeOut);
        EXPECT_EQ(x.loopMode, y.loopMode);
        EXPECT_EQ(x.loopStart, y.loopStart);
        EXPECT_EQ(x.loopEnd, y.loopEnd);
        EXPECT_EQ(x.loopXfade, y.loopXfade);
        EXPECT_EQ(x.reverse, y.reverse);
        EXPECT_EQ(x.trigger, y.trigger);
        EXPECT_EQ(x.keyTrack, y.keyTrack);
        EXPECT_EQ(x.seqLength, y.seqLength);
        EXPECT_EQ(x.seqPosition, y.seqPosition);
        EXPECT_EQ(x.chokeGroup, y.chokeGroup);
        EXPECT_EQ(x.bpm, y.bpm);
    }
}

InstrumentModel read(const char* xmlText, std::vector<model::SampleRef>* refsOut = nullptr)
{
    auto xml = juce::parseXML(juce::String::fromUTF8(xmlText));
    // An EXPECT, because an ASSERT can't be used in a function that returns a value. Text that
    // doesn't parse fails here and gives back a default model.
    EXPECT_NE(xml, nullptr);
    InstrumentModel m;
    std::vector<model::SampleRef> refs;
    if (xml != nullptr)
        model::fromXml(*xml, m, refs);
    if (refsOut != nullptr)
        *refsOut = refs;
    return m;
}
} // namespace

TEST(ModelXml, RoundTripKeepsEveryStoredField)
{
    const auto original = richModel();
    // Confirms that sanitise neither dropped a zone nor renumbered the large id before the round
    // trip starts.
    ASSERT_EQ(original.zones.size(), 3u);
    ASSERT_EQ(original.zones[1].zone.id, 3000000000u);

    // through text, as the host state and preset files store it
    const auto text = model::toXml(original, {})->toString();
    auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    InstrumentModel back;
    std::vector<model::SampleRef> refs;
    model::fromXml(*xml, back, refs);
    expectSameModel(original, back);

    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[1].id, 3000000000u);
    EXPECT_EQ(refs[1].path, juce::String("/Users/me/sf/piano.sf2#3:12"));
    // toXml was given no folder, so there was nothing to make a path relative to.
    for (auto& r : refs)
        EXPECT_TRUE(r.rel.isEmpty());
}

TEST(ModelXml, NumbersAreWrittenInTheFixedFormat)
{
    InstrumentModel m;
    m.samples = { SampleSlot() };
    m.samples[0].id = 1;
    m.samples[0].bpm = 120.0;
    ZoneModel z;
    z.sample = 1;
    z.zone.id = 1;
    z.zone.tune = 0.1f;
    // This model skips sanitise, so the NaN reaches the writer, which has to turn it into 0
    // itself.
    z.zone.gain = NAN;
    m.zones = { z };
    auto xml = model::toXml(m, {});
    auto* zone = xml->getChildByName("Zone");
    auto* sample = xml->getChildByName("Sample");
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(zone->getStringAttribute("tune"), juce::String("0.100000001"));
    EXPECT_EQ(zone->getStringAttribute("gain"), juce::String("0"));
    EXPECT_EQ(sample->getStringAttribute("bpm"), juce::String("120"));
    EXPECT_EQ(sample->getStringAttribute("slices"), juce::String(""));
    EXPECT_EQ(xml->getAttributeName(0), juce::String("name"));
    EXPECT_EQ(zone->getAttributeName(0), juce::String("id"));
    // Attributes are numbered in the order they were added, so bpm must be the 25th. A new
    // attribute placed ahead of it shifts the index and fails here.
    EXPECT_EQ(zone->getAttributeName(24), juce::String("bpm"));
}

TEST(ModelXml, RelativePathsBetweenFolders)
{
    // Supplies an unused path, which is then made into a folder. The folder is no longer empty at
    // the end, so it needs the recursive delete on the last line.
    juce::TemporaryFile tmp;
    const auto root = tmp.getFile();
    ASSERT_TRUE(root.createDirectory());
    const auto presets = root.getChildFile("Presets");
    const auto kits = root.getChildFile("Kits");
    ASSERT_TRUE(presets.createDirectory());
    ASSERT_TRUE(kits.createDirectory());

    struct Case { const char* name; juce::String path; juce::File folder; juce::String rel; };
    const juce::String kick = kits.getChildFile("kick.wav").getFullPathName();
    // A relative path is written only when the sample's path is absolute and a folder is given. An
    // SF2 suffix is set aside while the path is worked out and then put back. The sample files are
    // never created, so the result comes from the path text alone.
    const Case cases[] = {
        { "file in a sibling folder", kick, presets, "../Kits/kick.wav" },
        { "SF2 reference keeps its suffix", root.getChildFile("sf/piano.sf2").getFullPathName() + "#3:12", presets,
          "../sf/piano.sf2#3:12" },
        { "file below the folder", presets.getChildFile("Samples/a.wav").getFullPathName(), presets, "Samples/a.wav" },
        { "relative path", "Kits/kick.wav", presets, "" },
        { "factory sample", "factory:saw-60", presets, "" },
        { "no folder", kick, juce::File(), "" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstrumentModel m;
        m.samples = { SampleSlot() };
        m.samples[0].id = 1;
        m.samples[0].path = c.path;
        auto xml = model::toXml(m, c.folder);
        auto* s = xml->getChildByName("Sample");
        ASSERT_NE(s, nullptr);
        // Without a relative path the attribute is left out, not written empty.
        EXPECT_EQ(s->hasAttribute("rel"), c.rel.isNotEmpty());
        EXPECT_EQ(s->getStringAttribute("rel"), c.rel);

        InstrumentModel back;
        std::vector<model::SampleRef> refs;
        model::fromXml(*xml, back, refs);
        ASSERT_EQ(refs.size(), 1u);
        EXPECT_EQ(refs[0].rel, c.rel);
        EXPECT_EQ(refs[0].path, c.path);
    }
    root.deleteRecursively();
}

TEST(ModelXml, ElementTagAndReadingRules)
{
    struct Case
    {
        const char* name;
        const char* xml;
        void (*check)(const InstrumentModel&, const std::vector<model::SampleRef>&);
    };
    const Case cases[] = {
        { "lower-case tag is accepted", "<model name='x' mode='7' sliceBaseKey='200'/>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) {
              EXPECT_EQ(m.name, juce::String("x"));
              // Reading takes the nearest mode for 7, while sanitise alone would reset an unknown
              // mode to 0.
              EXPECT_EQ(m.mode, (int32_t) PlayMode::slice);
              EXPECT_EQ(m.sliceBaseKey, 127);
          } },
        { "absent base key is 36, negative mode classic", "<MODEL mode='-2'/>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) {
              EXPECT_EQ(m.mode, (int32_t) PlayMode::classic);
              EXPECT_EQ(m.sliceBaseKey, 36);
          } },
        { "slices text keeps plain digits only", "<Model><Sample id='1' slices='100 200 -5 3.5 300  +7 x9'/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) {
              ASSERT_EQ(m.samples.size(), 1u);
              // A token counts only if all of it is digits: 3.5 and +7 are skipped whole, not read
              // as 3 and 7. The double space adds no entry.
              EXPECT_EQ(m.samples[0].slices, (std::vector<int32_t> { 100, 200, 300 }));
          } },
        { "negative slot id gets a fresh id and its zones go",
          "<Model><Sample id='-4' path='a.wav'/><Sample id='2'/><Zone id='3' sample='-4'/><Zone id='4' sample='2'/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>& refs) {
              ASSERT_EQ(m.samples.size(), 2u);
              // The id -4 reads as 0, so the slot is given 1, the lowest free id. The first zone's
              // sample also reads as 0 and isn't redirected to the new id, so that zone is
              // dropped. The reference keeps 0.
              EXPECT_EQ(m.samples[0].id, 1u);
              ASSERT_EQ(refs.size(), 2u);
              EXPECT_EQ(refs[0].id, 0u);
              ASSERT_EQ(m.zones.size(), 1u);
              EXPECT_EQ(m.zones[0].zone.id, 4u);
          } },
        { "a zone without attributes reads the defaults and is dropped", "<Model><Sample id='1'/><Zone/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) { EXPECT_TRUE(m.zones.empty()); } },
        { "zone defaults when attributes are absent", "<Model><Sample id='1'/><Zone sample='1'/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) {
              ASSERT_EQ(m.zones.size(), 1u);
              const auto& z = m.zones[0].zone;
              EXPECT_EQ(z.id, 1u);
              EXPECT_EQ(z.loKey, 0);
              EXPECT_EQ(z.hiKey, 127);
              EXPECT_EQ(z.rootKey, 60);
              EXPECT_EQ(z.loVel, 1);
              EXPECT_EQ(z.hiVel, 127);
              EXPECT_TRUE(z.keyTrack);
              EXPECT_EQ(z.seqLength, 1);
              EXPECT_EQ(z.end, 0x7FFFFFFF);
          } },
        { "duplicate slot ids: fresh id, the reference keeps the id as read",
          "<Model><Sample id='5' path='a'/><Sample id='5' path='b'/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>& refs) {
              ASSERT_EQ(m.samples.size(), 2u);
              // The second slot no longer has the id its reference holds. References follow the
              // order of the slots, so match the two by position and not by id.
              EXPECT_EQ(m.samples[1].id, 1u);
              EXPECT_EQ(refs[1].id, 5u);
              EXPECT_EQ(refs[1].path, juce::String("b"));
          } },
        { "sample fields: bpm, sensitivity, grid, normalise",
          "<Model><Sample id='1' bpm='1500' sliceSensitivity='7' sliceGrid='3' normalise='2'/>"
          "<Sample id='2' bpm='nan' sliceGrid='64'/><Sample id='3' sliceSensitivity='inf' bpm='-1'/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) {
              ASSERT_EQ(m.samples.size(), 3u);
              // Tempo and sensitivity are held to their ranges, so 7 becomes 1, but a grid of 3
              // isn't allowed and becomes 0. A sensitivity that isn't finite takes the default
              // 0.5, and a normalise of 2 counts as true.
              EXPECT_EQ(m.samples[0].bpm, 999.0);
              EXPECT_EQ(m.samples[0].sliceSensitivity, 1.0f);
              EXPECT_EQ(m.samples[0].sliceGrid, 0);
              EXPECT_TRUE(m.samples[0].normalise);
              EXPECT_EQ(m.samples[1].bpm, 0.0);
              EXPECT_EQ(m.samples[1].sliceSensitivity, 0.5f);
              EXPECT_EQ(m.samples[1].sliceGrid, 64);
              EXPECT_EQ(m.samples[2].sliceSensitivity, 0.5f);
              EXPECT_EQ(m.samples[2].bpm, 0.0);
          } },
        { "integers read like atoi, saturating on overflow",
          "<Model><Sample id=' 12abc'/><Zone sample='12' id='99999999999999999999999' loKey='  +5x' hiKey='' "
          "start='99999999999999999999' end='-99999999999999999999' trigger='9' loopMode='7' tune='1e3'/></Model>",
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) {
              ASSERT_EQ(m.samples.size(), 1u);
              EXPECT_EQ(m.samples[0].id, 12u);
              ASSERT_EQ(m.zones.size(), 1u);
              const auto& z = m.zones[0].zone;
              EXPECT_EQ(z.id, 1u);   // 4294967295 is in the slice range: renumbered
              // loKey reads as 5, because the sign is accepted and the x ends the number. It then
              // changes places with the 0 of hiKey.
              EXPECT_EQ(z.loKey, 0);
              EXPECT_EQ(z.hiKey, 5);   // present but empty reads 0; then swapped
              // Both positions saturate first. Start is then held to 2147483645, which leaves room
              // after it, and the negative end opens the zone to the maximum instead of giving
              // start + 1.
              EXPECT_EQ(z.start, 2147483645);
              EXPECT_EQ(z.end, 2147483647);
              // Trigger 9 and loop mode 7 take the highest legal value when read, where clampZone
              // alone would reset them to 0.
              EXPECT_EQ(z.trigger, 1);
              EXPECT_EQ(z.loopMode, 2);
              EXPECT_EQ(z.tune, 1000.0f);
          } },
        { "a name of 300 characters keeps 200", nullptr,
          [](const InstrumentModel& m, const std::vector<model::SampleRef>&) { EXPECT_EQ(m.name.length(), 200); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<model::SampleRef> refs;
        InstrumentModel m;
        if (c.xml == nullptr)
        {
            juce::XmlElement e("Model");
            e.setAttribute("name", juce::String::repeatedString("n", 300));
            model::fromXml(e, m, refs);
        }
        else
            m = read(c.xml, &refs);
        c.check(m, refs);
    }
}

TEST(ModelXml, ForeignElementChangesNothing)
{
    InstrumentModel m;
    m.name = "kept";
    m.samples = { SampleSlot() };
    // Two entries to begin with, so the size check at the end also proves the list isn't cleared
    // for a foreign tag.
    std::vector<model::SampleRef> refs(2);
    juce::XmlElement e("Instrument");
    e.createNewChildElement("Sample")->setAttribute("id", 9);
    model::fromXml(e, m, refs);
    EXPECT_EQ(m.name, juce::String("kept"));
    EXPECT_EQ(m.samples.size(), 1u);
    EXPECT_EQ(refs.size(), 2u);
}

TEST(ModelXml, CapsSlotsAndZonesAt512)
{
    juce::XmlElement e("Model");
    for (int i = 1; i <= 600; ++i)
        e.createNewChildElement("Sample")->setAttribute("id", i);
    for (int i = 1; i <= 600; ++i)
    {
        auto* z = e.createNewChildElement("Zone");
        z->setAttribute("id", i);
        z->setAttribute("sample", 1);
    }
    InstrumentModel m;
    std::vector<model::SampleRef> refs;
    model::fromXml(e, m, refs);
    EXPECT_EQ(m.samples.size(), 512u);
    // The references stop at the same count as the slots, which keeps the two lists matched by
    // position.
    EXPECT_EQ(refs.size(), 512u);
    EXPECT_EQ(m.zones.size(), 512u);
}

TEST(ModelXml, OutputIsTheSameUnderACommaDecimalLocale)
{
    const auto before = model::toXml(richModel(), {})->toString();
    const char* names[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "nl_NL.UTF-8" };
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* found = nullptr;
    // Locale names differ between platforms. setlocale returns null and changes nothing when a
    // name isn't installed, so a skip leaves the locale as it was.
    for (auto* n : names)
        if (std::setlocale(LC_NUMERIC, n) != nullptr)
        {
            found = n;
            break;
        }
    if (found == nullptr)
        GTEST_SKIP() << "no comma-decimal locale is installed";
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
    const auto after = model::toXml(richModel(), {})->toString();
    // The locale applies to the whole process, so it's put back before the checks and can't affect
    // later tests.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_STREQ(probe, "0,5") << "locale " << found << " does not use a comma";
    EXPECT_EQ(before, after);
}
