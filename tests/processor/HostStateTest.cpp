/*
 * Saves and restores the processor's host state and checks what comes back, what is refused and
 * what is logged. Most tests build a blob, either from a live processor with saved() or from
 * handwritten XML with blobOf(), pass it through restore() and compare values, model, display and
 * history. The fixture sends log, settings and presets to a temporary folder, so a test can read
 * exactly the lines it caused. Further tests cover a restore that overtakes background work or
 * another restore, and check that a restored state saves to the same text again.
 */
#include "processor/HostStateTestAccess.h"
#include "processor/SwapTestAccess.h"
#include "processor/Log.h"
#include "processor/model/ModelXml.h"
#include "import/Sf2Loader.h"
#include "support/ScopedEnv.h"
#include "support/Sf2Builder.h"
#include "support/StateBlob.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace mvx;

namespace
{
juce::MemoryBlock blobOf(const juce::String& xmlText) { return test::stateBlob(xmlText); }

juce::MemoryBlock saved(Processor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

void restore(Processor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation(b.getData(), (int) b.getSize());
}

// The text sits between an eight-byte header and one closing zero byte, hence the offset of 8 and
// the length of size minus 9. The blob has to be at least nine bytes long.
juce::String xmlTextOf(const juce::MemoryBlock& b)
{
    return juce::String::fromUTF8(static_cast<const char*>(b.getData()) + 8, (int) b.getSize() - 9);
}

void setValue(Processor& p, const char* id, float v)
{
    param::setExact(p.getParameterTree(), paramIndex(id), v);
}

// Reads the plain value the parameter tree holds, not the normalised 0..1 one, so it can be
// compared with numbers written in the XML.
float valueOf(Processor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue(id)->load();
}

// Stricter than comparing floats with ==: 0 and -0 count as different, and a NaN equals an
// identical NaN. Sizes are compared first, so memcmp never reads past the shorter vector.
bool bitwiseEqual(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Lets two models be compared by content. A restore builds a new object, so comparing pointers
// would fail even for a perfect round trip. A null model gives "none", which keeps it apart from
// an empty one.
juce::String modelText(const ModelPtr& m)
{
    return m == nullptr ? juce::String("none") : model::toXml(*m, juce::File())->toString(juce::XmlElement::TextFormat().singleLine());
}

// A model of built-in samples, one zone each, resolved the way a restore resolves them.
ModelPtr factoryModel(const juce::String& name, const juce::StringArray& ids)
{
    presets::Contents c;
    c.model.name = name;
    for (int i = 0; i < ids.size(); ++i)
    {
        SampleSlot s;
        // Ids start at 1, and each zone refers to its sample by this id, not by its position in
        // the list.
        s.id = (uint32_t) i + 1;
        s.name = ids[i];
        s.path = "factory:" + ids[i];
        c.model.samples.push_back(s);
        ZoneModel z;
        z.sample = s.id;
        z.zone.id = (uint32_t) i + 1;
        // Each zone gets one key of its own, counting up from 36, so three ids cover 36, 37 and
        // 38.
        z.zone.loKey = z.zone.hiKey = z.zone.rootKey = 36 + i;
        z.zone.end = 1 << 30;
        // The first zone is written as a plain 0 because -1.5 * 0 would give a minus zero. The
        // next ones get -1.5, -3 and so on, so that swapped zones show up in modelText().
        z.zone.gain = i == 0 ? 0.0f : -1.5f * (float) i;
        c.model.zones.push_back(z);
    }
    // Works on the contents in place, so it has to run before the model is moved out in the next
    // line.
    Processor::resolveContents(c, juce::File());
    return std::make_shared<const InstrumentModel>(std::move(c.model));
}

// Writes a mono 24-bit file at 48 kHz holding a 220 Hz sine at half level. The writer owns the
// stream and finishes the file when it is destroyed at the end of this function, so the file is
// complete once the call returns. A failed assertion here ends this helper, not the calling test.
void writeWav(const juce::File& file, int frames)
{
    juce::WavAudioFormat wav;
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.5f * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// Each test creates its processors in its own body, not as fixture members, because members would
// be constructed before SetUp() has set the environment. They are also gone again before
// TearDown() deletes the folder.
class HostStateRestore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = test::uniqueTempFolder("mvx-hoststate");
        folder.createDirectory();
        logFile = folder.getChildFile("test.log");
        env.set("MVX_LOG_FILE", logFile.getFullPathName());
        env.set("MVX_SETTINGS_DIR", folder.getChildFile("settings").getFullPathName());
        env.set("MVX_PRESET_DIR", folder.getChildFile("presets").getFullPathName());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Returns the log lines without their time stamps, so tests can compare whole lines. A line
    // without two blanks in a row would come out empty, since the text is taken from after the
    // first such pair. Before anything is logged, the list is empty.
    juce::StringArray logLines() const
    {
        juce::StringArray lines;
        lines.addLines(logFile.loadFileAsString());
        lines.removeEmptyStrings();
        // drop the time stamp
        for (auto& l : lines)
            l = l.fromFirstOccurrenceOf("  ", false, false);
        return lines;
    }

    test::ScopedEnv env;
    juce::File folder;
    juce::File logFile;
};
} // namespace

TEST_F(HostStateRestore, NewInstanceRestoresIntoAnotherAsCleanInit)
{
    Processor fresh;
    const auto blob = saved(fresh);

    // the header the host sees: magic, the text's length, one line of XML, a zero byte
    ASSERT_GT(blob.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*>(blob.getData());
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The length field counts the text alone: the whole blob less four bytes of magic, four of
    // length and the closing zero.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), (uint32_t) blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);
    const auto text = xmlTextOf(blob);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MorvessaProState formatVersion=\"1\" pluginVersion=\"0.2.0\""))
        << text.substring(0, 200);
    EXPECT_FALSE(text.containsChar('\n'));

    Processor other;
    HostStateTestAccess a { other };
    // From here on, each part of the state is moved away from its initial value, so a part that
    // the restore forgets shows up below.
    setValue(other, "volume", -17.25f);
    setValue(other, "filtType", 7.0f);
    other.publishModel(factoryModel("Busy", { "kick-e" }));
    other.setUiScale(1.4f);
    // The number is the active slot, and the snapshot goes into the other one. Here B is active
    // and A is filled, so the restore has to change both.
    a.setAB(1, { param::capture(other.getParameterTree()), other.getModel() });
    PresetDisplay shown;
    shown.name = "Something";
    shown.isFactory = true;
    shown.factoryIndex = 3;
    a.setDisplay(shown);
    a.addUndoStep();
    const auto revision = a.historyRevision();

    restore(other, blob);

    EXPECT_TRUE(bitwiseEqual(param::capture(other.getParameterTree()), param::capture(fresh.getParameterTree())));
    EXPECT_EQ(other.getCurrentPresetName(), "Init");
    EXPECT_EQ(other.getCurrentPresetCategory(), "Init");
    EXPECT_FALSE(other.isPresetDirty());
    EXPECT_FALSE(a.display().isFactory);
    EXPECT_EQ(a.display().factoryIndex, -1);
    EXPECT_EQ(other.getABSlot(), 0);
    EXPECT_TRUE(a.slot(0).empty());
    EXPECT_TRUE(a.slot(1).empty());
    ASSERT_NE(other.getModel(), nullptr);
    EXPECT_EQ(other.getModel()->name, "Init");
    EXPECT_TRUE(other.getModel()->samples.empty());
    EXPECT_TRUE(other.getModel()->zones.empty());
    EXPECT_EQ(other.getUiScale(), 1.0f);
    // Both sides of the history have to be gone, since the old steps describe a state that no
    // longer exists. The revision still moves on, which tells anyone watching it that something
    // changed.
    EXPECT_EQ(a.undoSteps(), 0u);
    EXPECT_FALSE(other.canUndo());
    EXPECT_GT(a.historyRevision(), revision);
    // Saving again gives the text of the fresh instance, which also covers fields not checked one
    // by one above.
    EXPECT_EQ(xmlTextOf(saved(other)), text);
    EXPECT_TRUE(logLines().contains("State loaded: 0 samples"));
}

TEST_F(HostStateRestore, ModifiedStateRoundTrips)
{
    Processor first;
    HostStateTestAccess a { first };
    // Values with many digits show whether the XML keeps enough of them to give back the same
    // float bit for bit.
    setValue(first, "volume", -7.123456f);
    setValue(first, "filtType", 7.0f);
    setValue(first, "voices", 10.0f);
    setValue(first, "revOn", 1.0f);
    setValue(first, "filtCutoff", 1234.567f);
    first.publishModel(factoryModel("Kit", { "kick-e", "snare-e", "wave-saw" }));
    const auto firstValues = param::capture(first.getParameterTree());

    Snapshot other;
    // The stored slot differs from the live state in volume and in its model, so mixing up the two
    // would be noticed.
    other.params = firstValues;
    other.params[(size_t) paramIndex("volume")] = -3.5f;
    other.model = factoryModel("Other", { "clap-e" });
    a.setAB(0, other);
    first.setUiScale(1.25f);
    first.getLibrary()->setBrowserOpen(true);
    first.getLibrary()->setHotSwap(true);
    ASSERT_TRUE(first.isPresetDirty());

    const auto blob = saved(first);

    Processor second;
    HostStateTestAccess b { second };
    // Gives the second processor a history of its own, so that the check for no undo steps proves
    // it was cleared.
    b.addUndoStep();
    restore(second, blob);

    EXPECT_TRUE(bitwiseEqual(param::capture(second.getParameterTree()), firstValues));
    EXPECT_EQ(modelText(second.getModel()), modelText(first.getModel()));
    // Equal text proves just that the paths match. This checks that the audio behind them was
    // loaded as well.
    for (auto& slot : second.getModel()->samples)
        EXPECT_NE(slot.data, nullptr) << slot.path;
    // The restore selects the first zone of the model, whose id is 1 here.
    EXPECT_EQ(second.getSelectedZone(), 1u);
    EXPECT_EQ(second.getABSlot(), 0);
    EXPECT_TRUE(b.slot(0).empty());
    EXPECT_TRUE(bitwiseEqual(b.slot(1).params, other.params));
    EXPECT_EQ(modelText(b.slot(1).model), modelText(other.model));
    EXPECT_EQ(second.getUiScale(), 1.25f);
    EXPECT_TRUE(second.getLibrary()->getBrowserOpen());
    EXPECT_TRUE(second.getLibrary()->getHotSwap());
    EXPECT_TRUE(second.isPresetDirty());   // saved as changed, restored as changed
    EXPECT_EQ(b.undoSteps(), 0u);
    EXPECT_EQ(second.getNumMissingSamples(), 0);

    // and it saves to the very same bytes
    const auto again = saved(second);
    EXPECT_EQ(xmlTextOf(again), xmlTextOf(blob));
    EXPECT_TRUE(logLines().contains("State loaded: 3 samples"));
}

// An SF2 instrument saved before the import took 0.4 of the file's attenuation keeps the gains it
// stored: the restore reads the samples of the file, never its zones again.
TEST_F(HostStateRestore, SoundFontZonesKeepTheGainsTheyWereSavedWith)
{
    using B = test::Sf2Builder;
    // Generator 48 is the initial attenuation in centibels and 53 the sample index. 300 cB are 30
    // dB, of which the import takes 0.4, so the gain checked below is -12.
    const auto bytes = B::simple({ { B::gen(48, 300), B::gen(53, 0) } }).build();
    const auto sf2 = folder.getChildFile("Old.sf2");
    ASSERT_TRUE(sf2.replaceWithData(bytes.data(), bytes.size()));
    const auto bundle = loader::importSf2(sf2, 0, {}, {});
    ASSERT_TRUE(bundle.ok) << bundle.error;
    ASSERT_FLOAT_EQ(bundle.zones[0].second.gain, -12.0f);

    InstrumentModel old;
    old.name = "Old";
    old.samples.push_back(bundle.samples[0]);
    // The zone finds its sample by this id, so both have to be 1.
    old.samples[0].id = 1;
    ZoneModel z;
    z.sample = 1;
    z.zone = bundle.zones[0].second;
    z.zone.id = 1;
    // Differs from the -12 a new import gives, so reading the zones from the file again would
    // change the gain and fail the check below.
    z.zone.gain = -30.0f;   // what the import made of 300 cB before
    old.zones.push_back(z);
    Processor first;
    first.publishModel(std::make_shared<const InstrumentModel>(old));
    const auto blob = saved(first);

    Processor second;
    restore(second, blob);
    ASSERT_EQ(second.getModel()->zones.size(), 1u);
    EXPECT_FLOAT_EQ(second.getModel()->zones[0].zone.gain, -30.0f);
    EXPECT_NE(second.getModel()->samples[0].data, nullptr);
    EXPECT_FLOAT_EQ(valueOf(second, "velAmp"), 0.7f);
}

TEST_F(HostStateRestore, UnreadableBlobKeepsTheStateAndLogsWhy)
{
    Processor p;
    setValue(p, "volume", -5.0f);
    p.publishModel(factoryModel("Keep", { "kick-e" }));

    // The damaged blobs carry this processor's own text. If one were accepted by mistake, volume
    // and model name would look unchanged, so the log line is what gives it away.
    const auto good = xmlTextOf(saved(p));
    auto wrongMagic = blobOf(good);
    static_cast<char*>(wrongMagic.getData())[2] = '3';
    auto zeroLength = blobOf(good);
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = blobOf(good);
    // All bits set read as a signed 32-bit number are -1, which the log has to report as such.
    std::memset(static_cast<char*>(negativeLength.getData()) + 4, 0xff, 4);
    // A complete header that announces five bytes of text, with nothing after it.
    juce::MemoryBlock eight("VC2!\x05\0\0\0", 8);
    auto emptyText = blobOf("<MorvessaProState/>");
    // A zero in the first byte of text ends the string at once, although the length field still
    // announces more.
    static_cast<char*>(emptyText.getData())[8] = 0;

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        // A part of the log line that names the reason, so a blob refused for the wrong reason
        // fails too.
        const char* why;
    };
    const Case cases[] = {
        { "empty", {}, "empty" },
        { "eight bytes", eight, "8 bytes" },
        { "wrong magic", wrongMagic, "mark" },
        { "zero length", zeroLength, "length field is 0" },
        { "negative length", negativeLength, "length field is -1" },
        { "not XML", blobOf("this is not XML"), "does not parse" },
        { "empty text", emptyText, "does not parse" },
        { "foreign root", blobOf("<OtherSynthState presetName=\"X\"/>"), "'OtherSynthState'" },
    };

    const auto version = p.getModelVersion();
    const auto serial = p.getMessage().serial;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = logLines().size();
        // The empty case passes a null pointer with size 0, so the size has to be checked before
        // the data is read.
        p.setStateInformation(c.blob.getSize() > 0 ? c.blob.getData() : nullptr, (int) c.blob.getSize());
        EXPECT_EQ(valueOf(p, "volume"), -5.0f);
        EXPECT_EQ(p.getModelVersion(), version);
        EXPECT_EQ(p.getModel()->name, "Keep");
        // An unchanged serial means the user was shown no message; the reason goes to the log
        // alone.
        EXPECT_EQ(p.getMessage().serial, serial);
        const auto lines = logLines();
        // Exactly one new line per blob. The log grows from case to case, so each case counts from
        // where it started.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(lines[before].startsWith("The host's saved state was not read: ")) << lines[before];
        EXPECT_TRUE(lines[before].contains(c.why)) << lines[before];
    }
}

TEST_F(HostStateRestore, RootNameIsMatchedWithoutLetterCase)
{
    Processor p;
    // Besides the root, the names of the params and p elements are in lower case here and are
    // still found.
    restore(p, blobOf("<morvessaPROstate presetName=\"Lower\"><params><p id=\"volume\" v=\"-9\"/></params></morvessaPROstate>"));
    EXPECT_EQ(p.getCurrentPresetName(), "Lower");
    EXPECT_NEAR(valueOf(p, "volume"), -9.0f, 1e-4f);
}

TEST_F(HostStateRestore, AttributesAreReadByTheirRules)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    struct Case
    {
        const char* name;
        juce::String attributes;
        std::function<void(Processor&, HostStateTestAccess&)> check;
    };
    // Numbers are read from the front of the text and then limited. An abSlot of 2 becomes 1 and
    // -1 becomes 0, and a uiScale of 3 becomes 1.5. Text without a number reads as 0, so "abc"
    // ends at the lower limit of 0.75, while an absent uiScale gives 1.0. Flags are on for
    // anything but 0, so 7 and -2 both count.
    const std::vector<Case> cases = {
        { "name and category are cut",
          "presetName=\"" + juce::String::repeatedString("n", 300) + "\" presetCategory=\"" + juce::String::repeatedString("c", 100) + "\"",
          [](Processor& p, HostStateTestAccess&) {
              EXPECT_EQ(p.getCurrentPresetName().length(), 200);
              EXPECT_EQ(p.getCurrentPresetCategory().length(), 60);
          } },
        { "absent name and category", "",
          [](Processor& p, HostStateTestAccess& a) {
              EXPECT_EQ(p.getCurrentPresetName(), "Init");
              EXPECT_EQ(p.getCurrentPresetCategory(), "Init");
              EXPECT_EQ(p.getUiScale(), 1.0f);
              EXPECT_EQ(p.getABSlot(), 0);
              EXPECT_FALSE(p.isPresetDirty());
              EXPECT_TRUE(a.display().file.isEmpty());
          } },
        { "factory 32", "presetFactory=\"32\"",
          [](Processor&, HostStateTestAccess& a) {
              // An index outside the factory list is treated like none at all: no factory flag,
              // index -1 and no description.
              EXPECT_FALSE(a.display().isFactory);
              EXPECT_EQ(a.display().factoryIndex, -1);
              EXPECT_TRUE(a.display().description.isEmpty());
          } },
        { "factory -3", "presetFactory=\"-3\"",
          [](Processor&, HostStateTestAccess& a) {
              EXPECT_FALSE(a.display().isFactory);
              EXPECT_EQ(a.display().factoryIndex, -1);
          } },
        { "abSlot 2", "abSlot=\"2\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getABSlot(), 1); } },
        { "abSlot with blank and sign", "abSlot=\"  +1x\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getABSlot(), 1); } },
        { "abSlot 0", "abSlot=\"0\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getABSlot(), 0); } },
        { "abSlot -1", "abSlot=\"-1\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getABSlot(), 0); } },
        { "abSlot x", "abSlot=\"x\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getABSlot(), 0); } },
        { "uiScale 3", "uiScale=\"3\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getUiScale(), 1.5f); } },
        { "uiScale abc", "uiScale=\"abc\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getUiScale(), 0.75f); } },
        { "uiScale 1.1", "uiScale=\"1.1\"", [](Processor& p, HostStateTestAccess&) { EXPECT_EQ(p.getUiScale(), 1.1f); } },
        { "relative file", "presetFile=\"Presets/Warm.mvxpreset\"",
          [](Processor&, HostStateTestAccess& a) { EXPECT_TRUE(a.display().file.isEmpty()); } },
        { "absolute file", "presetFile=\"/data/Warm.mvxpreset\"",
          [](Processor&, HostStateTestAccess& a) { EXPECT_EQ(a.display().file, "/data/Warm.mvxpreset"); } },
        { "home file", "presetFile=\"~/Warm.mvxpreset\"",
          [home](Processor&, HostStateTestAccess& a) {
              // A leading ~ stands for the user's home folder, so the path counts as absolute,
              // unlike the relative one, which is dropped.
              EXPECT_EQ(a.display().file, home.getChildFile("Warm.mvxpreset").getFullPathName());
          } },
        { "dirty", "presetDirty=\"7\"", [](Processor& p, HostStateTestAccess&) { EXPECT_TRUE(p.isPresetDirty()); } },
        { "browser and hot swap", "browserOpen=\"1\" hotSwap=\"-2\"",
          [](Processor& p, HostStateTestAccess&) {
              EXPECT_TRUE(p.getLibrary()->getBrowserOpen());
              EXPECT_TRUE(p.getLibrary()->getHotSwap());
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        HostStateTestAccess a { p };
        // Starts from a scale that no case expects, so a restore that leaves the scale alone
        // cannot pass for one that sets it.
        p.setUiScale(1.3f);
        restore(p, blobOf("<MorvessaProState " + c.attributes + "/>"));
        c.check(p, a);
    }
}

TEST_F(HostStateRestore, FactoryIndexMarksTheDisplayOnly)
{
    Processor::PresetItem five;
    // Without built-in presets there is no description to compare with, so the test is skipped and
    // not failed.
    if (!Processor::factoryPresetInfo(5, five))
        GTEST_SKIP() << "the factory presets are not built in";
    Processor p;
    HostStateTestAccess a { p };
    restore(p, blobOf("<MorvessaProState presetName=\"Mine\" presetFactory=\"5\"><Params><P id=\"volume\" v=\"-2\"/></Params></MorvessaProState>"));
    EXPECT_TRUE(a.display().isFactory);
    EXPECT_EQ(a.display().factoryIndex, 5);
    // The description is not in the state. It is looked up by the index, while the name comes from
    // the state and may differ from the preset's.
    EXPECT_EQ(a.display().description, five.description);
    EXPECT_FALSE(a.display().description.isEmpty());
    EXPECT_EQ(p.getCurrentPresetName(), "Mine");
    EXPECT_EQ(valueOf(p, "volume"), -2.0f);   // the values come from the state, not the preset
    // The state has no model element, so the instrument is empty and no zones are taken from the
    // preset.
    EXPECT_TRUE(p.getModel()->zones.empty());
}

TEST_F(HostStateRestore, ParametersMissingFromTheStateReturnToDefaults)
{
    Processor p;
    setValue(p, "volume", -20.0f);
    setValue(p, "filtType", 3.0f);
    setValue(p, "voices", 5.0f);
    // Volume is absent, voices appears twice, one id is unknown and filtType has no value. The
    // unknown id must not disturb the others, and 12.6 becomes 13 because voices is a whole
    // number.
    restore(p, blobOf("<MorvessaProState><Params><P id=\"voices\" v=\"12.6\"/><P id=\"voices\" v=\"3\"/>"
                      "<P id=\"nonsense\" v=\"1\"/><P id=\"filtType\"/></Params></MorvessaProState>"));
    EXPECT_EQ(valueOf(p, "volume"), param::defaultValue(paramIndex("volume")));
    EXPECT_EQ(valueOf(p, "filtType"), param::defaultValue(paramIndex("filtType")));   // a P without v changes nothing
    EXPECT_EQ(valueOf(p, "voices"), 13.0f);   // the first P of an id counts, rounded
}

TEST_F(HostStateRestore, MissingSamplesAreCountedLoggedAndShown)
{
    const auto a = folder.getChildFile("a.wav"), b = folder.getChildFile("b.wav");
    writeWav(a, 4800);
    writeWav(b, 2400);
    // Builds a state with one sample and one zone for each path. Zone ids start at 10 and sample
    // ids at 1, so using one in place of the other shows up in the checks.
    auto stateWith = [&](const juce::StringArray& paths) {
        juce::String xml = "<MorvessaProState><Model name=\"Files\">";
        for (int i = 0; i < paths.size(); ++i)
            xml << "<Sample id=\"" << (i + 1) << "\" name=\"s" << i << "\" path=\"" << paths[i] << "\"/>";
        for (int i = 0; i < paths.size(); ++i)
            xml << "<Zone id=\"" << (i + 10) << "\" sample=\"" << (i + 1) << "\" loKey=\"" << (40 + i) << "\" hiKey=\"" << (40 + i)
                << "\" rootKey=\"60\" end=\"100000\"/>";
        return blobOf(xml + "</Model></MorvessaProState>");
    };
    const auto gone = folder.getChildFile("gone.wav").getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray paths;
        const char* logLine;
        const char* message;   // empty: no new message
        int missing;
    };
    const Case cases[] = {
        { "one missing", { a.getFullPathName(), b.getFullPathName(), gone }, "State loaded: 3 samples, 1 missing",
          "1 sample is missing. Use Locate to find them.", 1 },
        { "two missing", { a.getFullPathName(), gone, gone + "x" }, "State loaded: 3 samples, 2 missing",
          "2 samples are missing. Use Locate to find them.", 2 },
        { "none missing", { a.getFullPathName() }, "State loaded: 1 sample", "", 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        const auto serial = p.getMessage().serial;
        restore(p, stateWith(c.paths));
        // Compares whole lines, so the case without missing samples also proves that no count of
        // missing ones was added.
        EXPECT_TRUE(logLines().contains(c.logLine)) << logLines().joinIntoString("\n");
        if (juce::String(c.message).isEmpty())
            EXPECT_EQ(p.getMessage().serial, serial);
        else
        {
            EXPECT_EQ(p.getMessage().text, c.message);
            EXPECT_TRUE(p.getMessage().isError);
        }
        EXPECT_EQ(p.getNumMissingSamples(), c.missing);
        // The first zone is selected even if samples are missing.
        EXPECT_EQ(p.getSelectedZone(), 10u);
        // The first path exists in all cases, so one missing file must not keep the others from
        // loading.
        EXPECT_NE(p.getModel()->samples.front().data, nullptr);
    }
}

TEST_F(HostStateRestore, RestoreMakesBackgroundWorkStale)
{
    Processor p;
    HostStateTestAccess a { p };
    p.publishModel(factoryModel("Swap", { "kick-e" }));
    // the swap job waits behind this one, so the request stays pending until the restore
    auto gate = SwapTestAccess { p }.holdLoader();
    p.librarySwap(1, "/samples/kick.wav");
    ASSERT_EQ(p.librarySwapTarget(1), "/samples/kick.wav");
    ASSERT_TRUE(a.hasPendingSwap());
    // Taken just before the restore, so the exact steps of one below belong to it.
    const auto ticket = a.jobTicket(), serial = a.swapSerial();

    // Restores the processor's own state. The content is the same, yet running jobs and the
    // pending swap have to be dropped, since they were started for the model before it.
    restore(p, saved(p));

    EXPECT_EQ(a.jobTicket(), ticket + 1);
    EXPECT_EQ(a.swapSerial(), serial + 1);
    EXPECT_FALSE(a.hasPendingSwap());
    EXPECT_TRUE(p.librarySwapTarget(1).isEmpty());
    // Lets the held loader go on once the checks are done. Releasing it earlier would allow the
    // swap job to run before the restore, and nothing would be pending any more.
    gate->set_value();
}

TEST_F(HostStateRestore, ConcurrentRestoresLetTheLaterStartWin)
{
    Processor p;
    HostStateTestAccess a { p };
    const auto early = blobOf("<MorvessaProState presetName=\"Early\"><Params><P id=\"volume\" v=\"-30\"/></Params></MorvessaProState>");
    const auto late = blobOf("<MorvessaProState presetName=\"Late\"><Params><P id=\"volume\" v=\"-3\"/></Params></MorvessaProState>");

    // the early restore finishes its slow part, then waits until the late one has been applied
    std::atomic<bool> earlyResolved { false }, lateApplied { false };
    std::atomic<uint64_t> firstNumber { 0 };
    // Called by a restore after its slow part. The first caller is the early one and waits here;
    // the late one sees a number already stored and passes straight through. Zero means that none
    // has come yet, so this relies on restore numbers above 0.
    a.onRestoreResolved([&](uint64_t number) {
        if (firstNumber.load() != 0)
            return;
        // Stored before earlyResolved is set, because the main thread starts the late restore as
        // soon as it sees that flag, and its call must then find the number.
        firstNumber.store(number);
        earlyResolved.store(true);
        while (!lateApplied.load())
            std::this_thread::yield();
    });
    std::thread earlyThread([&] { restore(p, early); });
    while (!earlyResolved.load())
        std::this_thread::yield();
    // Starts second but is applied first. When the early restore is let go, it has to notice that
    // a later one has begun and drop its own result.
    restore(p, late);
    lateApplied.store(true);
    earlyThread.join();

    EXPECT_EQ(p.getCurrentPresetName(), "Late");
    EXPECT_EQ(valueOf(p, "volume"), -3.0f);

    // in order, the later one wins as well
    a.onRestoreResolved({});
    // The hook is removed by now, so nothing waits, and the two restores run one after the other
    // on this thread.
    restore(p, early);
    restore(p, late);
    EXPECT_EQ(p.getCurrentPresetName(), "Late");
}

// A zero is written "0", never "-0" (a zone of an SF2 preset without attenuation, a WAV whose
// sampler chunk has a pitch fraction of 0): a restored state saves to the same bytes.
TEST_F(HostStateRestore, ARestoredStateOfLoadedFilesSavesToTheSameBytes)
{
    const auto wav = folder.getChildFile("tuned.wav");
    {
        juce::StringPairArray meta;
        meta.set("MidiUnityNote", "60");
        // A pitch fraction of 0 is the value under test: turned round on its way into a tuning, it
        // could become a minus zero.
        meta.set("MidiPitchFraction", "0");
        meta.set("NumSampleLoops", "0");
        juce::AudioBuffer<float> audio(1, 4800);
        for (int i = 0; i < 4800; ++i)
            audio.setSample(0, i, 0.3f * (float) std::sin(0.05 * i));
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 1, 16, meta, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(audio, 0, 4800);
    }
    struct Case
    {
        const char* name;
        juce::String path;
    };
    const juce::File soundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");
    const Case cases[] = {
        { "a WAV with a pitch fraction of 0", wav.getFullPathName() },
        { "an SF2 preset", soundFont.getFullPathName() + "#0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sound font belongs to the system and may not be installed. GTEST_SKIP would end the
        // whole test, so the case alone is passed over with a printed note.
        if (c.path.contains(".sf2") && !soundFont.existsAsFile())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << soundFont.getFullPathName() << " is not installed\n";
            continue;
        }
        Processor first;
        SwapTestAccess jobs { first };
        first.loadFiles({ c.path }, UiHost::LoadTarget::replaceInstrument, 0, -1);
        // Loading runs in the background. Waiting for it and then calling takeFinished() puts the
        // result into the processor, so the model can be checked only after both.
        ASSERT_TRUE(jobs.waitIdle());
        first.takeFinished();
        ASSERT_FALSE(first.getModel()->zones.empty()) << first.getMessage().text;
        const auto blob = saved(first);
        // The quotes are part of the search, so a value such as -0.5 is not mistaken for a minus
        // zero.
        EXPECT_FALSE(xmlTextOf(blob).contains("\"-0\""));

        Processor second;
        restore(second, blob);
        EXPECT_EQ(xmlTextOf(saved(second)), xmlTextOf(blob));
    }
}
