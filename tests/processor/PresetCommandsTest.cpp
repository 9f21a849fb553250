/*
 * Drives the preset commands of Processor from listing to loading, stepping, saving and undo, and
 * checks the visible state after each: message, name, index, dirty mark, model and log. Factory
 * presets take indices 0 to 31, user files follow from 32, and -1 stands for Init. The fixture
 * supplies a private preset folder and log file; files planted by a test must be there before the
 * Processor is built, or they wait for a rescan. The later tests break the disk or kill the
 * process during a save and expect the old file to survive.
 */
#include "factory/Presets.h"
#include "import/AudioFixtures.h"
#include "processor/HostStateTestAccess.h"
#include "processor/ServicesTestAccess.h"
#include "processor/model/ModelXml.h"
#include "import/FileWrite.h"
#include "import/RegularFile.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/SpecialFiles.h"
#include <gtest/gtest.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

using namespace mvx;

namespace
{
// Gives each test its own folders and log. The presets folder is not made in SetUp: it appears
// when userPreset or a save needs it, which lets tests check behaviour without one and prove that
// a refused save creates nothing.
class PresetCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        isolated.folder.createDirectory();
        isolated.env.set("MVX_LOG_FILE", logFile().getFullPathName());
    }

    juce::File presetsFolder() const { return isolated.folder.getChildFile("presets"); }
    juce::File logFile() const { return isolated.folder.getChildFile("test.log"); }

    // Returns the messages without their stamps by keeping what follows the first two blanks, so
    // tests can compare exact text. A line without two blanks in a row comes back empty, so
    // continuation lines of a message are not usable here.
    juce::StringArray logLines() const
    {
        juce::StringArray lines;
        lines.addLines(logFile().loadFileAsString());
        lines.removeEmptyStrings();
        for (auto& l : lines)
            l = l.fromFirstOccurrenceOf("  ", false, false);
        return lines;
    }

    // Writes the file directly, behind the Processor's back. One that already exists does not list
    // it until rescanUserPresets() is called.
    juce::File userPreset(const juce::String& name, const juce::String& text = "<MorvessaPreset/>")
    {
        presetsFolder().createDirectory();
        auto f = presetsFolder().getChildFile(name + ".mvxpreset");
        f.replaceWithText(text);
        return f;
    }

    // Gives the first entry with exactly this name, case included, or -1. Factory entries come
    // first, so a user preset that shared a factory name would not be found.
    static int indexOf(Processor& p, const juce::String& name)
    {
        for (int i = 0; i < p.getNumPresets(); ++i)
            if (p.getPreset(i).name == name)
                return i;
        return -1;
    }

    test::IsolatedFolders isolated { "mvx-presets" };
};

// Zones of samples with long paths: some 750 bytes of preset a zone.
std::shared_ptr<InstrumentModel> manyZones(int count)
{
    // Sample i and zone i share the id i, counted from 1, so each zone has a sample of its own.
    // The files do not exist; the model is wanted for its size when saved.
    auto m = std::make_shared<InstrumentModel>();
    for (uint32_t i = 1; i <= (uint32_t) count; ++i)
    {
        SampleSlot s;
        s.id = i;
        s.path = "/samples/a long folder name for the test/sample number " + juce::String(i) + ".wav";
        m->samples.push_back(s);
        ZoneModel z;
        z.zone.id = i;
        z.sample = i;
        m->zones.push_back(z);
    }
    model::sanitise(*m);
    return m;
}

// Takes the value in the parameter's own units, such as -5 for transpose, unlike
// setValueNotifyingHost, which takes 0 to 1.
void setValue(Processor& p, const char* id, float v)
{
    param::setExact(p.getParameterTree(), paramIndex(id), v);
}

// The id must exist: the tree returns a null pointer for an unknown one, and it is dereferenced
// here.
float valueOf(Processor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue(id)->load();
}

std::vector<float> values(Processor& p)
{
    return param::capture(p.getParameterTree());
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, and a NaN equals itself if its bits
// match. The sizes are compared first so memcmp cannot read past the shorter vector.
bool bitwiseEqual(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Puts each zone on one line so two models can be compared by content, and a mismatch can be read
// in the test output. The order of zones counts. A zone field that is not written here is not
// compared, so a new one has to be added.
juce::String zonesText(const InstrumentModel& m)
{
    juce::String out;
    for (const auto& z : m.zones)
    {
        const auto& v = z.zone;
        out << (int) z.sample << " " << (int) v.id << " " << v.loKey << "-" << v.hiKey << " r" << v.rootKey << " v" << v.loVel
            << "-" << v.hiVel << " " << model::floatText(v.tune) << " " << model::floatText(v.gain) << " "
            << model::floatText(v.pan) << " " << v.start << ":" << v.end << " f" << v.fadeIn << "/" << v.fadeOut << " l"
            << v.loopMode << " " << v.loopStart << ":" << v.loopEnd << " x" << v.loopXfade << " rev" << (int) v.reverse
            << " t" << v.trigger << " k" << (int) v.keyTrack << " s" << v.seqLength << "/" << v.seqPosition << " c"
            << v.chokeGroup << "\n";
    }
    return out;
}

// The cheapest factory preset to resolve: the fewest sample slots.
int smallFactoryPreset()
{
    int best = 0;
    size_t fewest = SIZE_MAX;
    for (int i = 0; i < factory::kNumPresets; ++i)
    {
        const auto n = factory::makePreset(i).model.samples.size();
        // Presets without samples are passed over, because callers go on to use the preset's
        // zones. On a tie the lower index wins.
        if (n > 0 && n < fewest)
        {
            fewest = n;
            best = i;
        }
    }
    return best;
}
} // namespace

TEST_F(PresetCommands, ListIsTheFactoryThenUserFilesInNaturalOrder)
{
    {
        // Its own scope, so this Processor is gone before the user files are written.
        Processor p;   // no user folder at all
        ASSERT_EQ(p.getNumPresets(), Processor::kNumFactoryPresets);
        // One past the end is allowed and gives an empty entry.
        EXPECT_TRUE(p.getPreset(32).name.isEmpty());
        EXPECT_FALSE(p.getPreset(32).isFactory);
        for (int i = 0; i < 32; ++i)
        {
            const auto e = p.getPreset(i);
            const auto f = factory::makePreset(i);
            EXPECT_EQ(e.name, f.name);
            EXPECT_EQ(e.category, f.category);
            EXPECT_EQ(e.description, f.description);
            EXPECT_TRUE(e.isFactory);
        }
    }
    // Natural order ignores case and compares numbers by value. A plain sort would put "Pad 10"
    // before "pad 2".
    for (auto name : { "Pad 10", "pad 2", "Pad 1" })
        userPreset(name);
    // Subfolders are not searched and other extensions do not count. Six files end up on disk, but
    // only four join the 32 factory entries, hence 36.
    presetsFolder().getChildFile("sub").createDirectory();
    presetsFolder().getChildFile("sub/Deep.mvxpreset").replaceWithText("<MorvessaPreset/>");
    presetsFolder().getChildFile("Other.xml").replaceWithText("<MorvessaPreset/>");
    // the list shows file names, never the name inside the file
    userPreset("Shown", "<MorvessaPreset name=\"Hidden\"/>");

    Processor p;
    ASSERT_EQ(p.getNumPresets(), 36);
    const char* expected[] = { "Pad 1", "pad 2", "Pad 10", "Shown" };
    for (int i = 0; i < 4; ++i)
    {
        const auto e = p.getPreset(32 + i);
        EXPECT_EQ(e.name, expected[i]);
        EXPECT_EQ(e.category, "User");
        EXPECT_TRUE(e.description.isEmpty());
        EXPECT_FALSE(e.isFactory);
    }

    // files that appear later are listed at the next rescan
    userPreset("Late");
    // The list is a snapshot: the new file is not counted until the rescan.
    EXPECT_EQ(p.getNumPresets(), 36);
    p.rescanUserPresets();
    EXPECT_EQ(p.getNumPresets(), 37);
}

TEST_F(PresetCommands, SavedPresetLoadsBackBitIdentical)
{
    Processor p;
    const int factoryIndex = smallFactoryPreset();
    p.loadPreset(factoryIndex);
    // Values with many digits, so any rounding on the way through the file would show in the
    // bitwise comparison.
    setValue(p, "volume", -7.123456f);
    setValue(p, "transpose", -5.0f);
    setValue(p, "filtCutoff", 1234.567f);
    const auto savedValues = values(p);
    const auto savedModel = p.getModel();
    ASSERT_FALSE(savedModel->zones.empty());

    // Blanks around the name are trimmed before the file name is built.
    ASSERT_EQ(p.saveUserPreset("  My Keys  ", false), UiHost::SaveResult::saved);
    const auto file = presetsFolder().getChildFile("My Keys.mvxpreset");
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(p.getMessage().text, "Saved 'My Keys'.");
    EXPECT_FALSE(p.getMessage().isError);
    EXPECT_FALSE(p.isPresetDirty());
    EXPECT_EQ(p.getCurrentPresetName(), "My Keys");
    EXPECT_EQ(p.getCurrentPresetCategory(), "User");
    // A save through the Processor lists the new file by itself, with no rescan, and makes it the
    // current entry.
    const int entry = indexOf(p, "My Keys");
    ASSERT_EQ(entry, 32);
    EXPECT_EQ(p.getCurrentPresetIndex(), entry);
    EXPECT_TRUE(logLines().contains("Preset saved: " + file.getFullPathName()));

    // Empties the instrument first, so that what is checked next can only have come from the file.
    p.loadInit();
    EXPECT_EQ(p.getModel()->zones.size(), 0u);
    p.loadPreset(entry);
    EXPECT_TRUE(bitwiseEqual(values(p), savedValues));
    // Loading builds a new model, so the two are compared by content and not by pointer.
    EXPECT_EQ(zonesText(*p.getModel()), zonesText(*savedModel));
    EXPECT_EQ(p.getModel()->samples.size(), savedModel->samples.size());
    // A slot can exist without audio; non-null data shows that the paths stored in the file led
    // back to the samples.
    for (const auto& s : p.getModel()->samples)
        EXPECT_NE(s.data, nullptr) << s.path;
    EXPECT_EQ(p.getMessage().text, "Loaded 'My Keys'.");
    EXPECT_FALSE(p.isPresetDirty());
    EXPECT_EQ(p.getCurrentPresetIndex(), entry);
    EXPECT_TRUE(logLines().contains("Preset loaded: My Keys"));

    // saved again the file is the same bytes
    juce::MemoryBlock first, second;
    ASSERT_TRUE(file.loadFileAsData(first));
    // Overwriting must be allowed now that the file exists. Equal bytes mean that loading lost
    // nothing and that the file holds nothing that varies from save to save, such as a time.
    ASSERT_EQ(p.saveUserPreset("My Keys", true), UiHost::SaveResult::saved);
    ASSERT_TRUE(file.loadFileAsData(second));
    EXPECT_EQ(first, second);
}

TEST_F(PresetCommands, FactoryPresetTakesItsLevelAndDescription)
{
    Processor p;
    HostStateTestAccess access { p };
    const int i = smallFactoryPreset();
    const auto before = access.undoSteps();
    p.loadPreset(i);
    const auto f = factory::makePreset(i);
    // the nearest value the host parameter can hold
    EXPECT_NEAR(valueOf(p, "volume"), factory::kVolume[i], 1e-5f);
    // A factory preset shows its description where a user preset shows "Loaded '...'.".
    EXPECT_EQ(p.getMessage().text, f.description);
    EXPECT_FALSE(p.getMessage().isError);
    EXPECT_EQ(p.getCurrentPresetName(), f.name);
    EXPECT_EQ(p.getCurrentPresetCategory(), f.category);
    EXPECT_EQ(p.getCurrentPresetIndex(), i);
    // Model and parameters change together but count as one step, so a single undo takes back the
    // whole load.
    EXPECT_EQ(access.undoSteps(), before + 1);
    EXPECT_FALSE(p.isPresetDirty());
    EXPECT_EQ(p.getSelectedZone(), p.getModel()->zones.front().zone.id);
    const auto d = access.display();
    EXPECT_TRUE(d.isFactory);
    EXPECT_EQ(d.factoryIndex, i);
    EXPECT_TRUE(d.file.isEmpty());

    // an edit makes it dirty, the same value again clean
    const float v = valueOf(p, "volume");
    // Dirty is a comparison with the loaded state and not a flag set by edits, so returning to the
    // old value clears it.
    setValue(p, "volume", v - 1.0f);
    EXPECT_TRUE(p.isPresetDirty());
    setValue(p, "volume", v);
    EXPECT_FALSE(p.isPresetDirty());
}

TEST_F(PresetCommands, StepsWrapAndCrossIntoUserPresets)
{
    userPreset("A user");
    userPreset("B user");
    Processor p;
    const int last = p.getNumPresets() - 1;
    ASSERT_EQ(last, 33);

    struct Case { const char* name; int from; int delta; int expected; };
    // With two user files the indices run from 0 to 33. The size of delta is ignored: -7 from 32
    // goes to 31, and 5 from 32 goes to 33.
    const Case cases[] = {
        { "from Init forwards: the first", -1, 1, 0 },
        { "from Init backwards: the last", -1, -1, last },
        { "last forwards wraps", last, 1, 0 },
        { "first backwards wraps", 0, -1, last },
        { "last factory into the first user preset", 31, 1, 32 },
        { "first user preset back to the last factory one", 32, -7, 31 },
        { "only the sign counts", 32, 5, 33 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.from < 0)
            p.loadInit();
        else
            p.loadPreset(c.from);
        // Makes sure the starting point was really reached, or the step could pass from the wrong
        // place.
        ASSERT_EQ(p.getCurrentPresetIndex(), c.from);
        p.stepPreset(c.delta);
        EXPECT_EQ(p.getCurrentPresetIndex(), c.expected);
    }
    // A step of 0 loads nothing; a reload of the current preset would have raised the version.
    const auto version = p.getModelVersion();
    p.stepPreset(0);
    EXPECT_EQ(p.getModelVersion(), version);
}

TEST_F(PresetCommands, SaveResults)
{
    Processor p;
    setValue(p, "volume", -2.0f);
    // A name that holds a path separator is refused before anything is created, even when
    // overwriting is allowed. Otherwise "../x" would write outside the presets folder.
    EXPECT_EQ(p.saveUserPreset("a/b", false), UiHost::SaveResult::invalidName);
    EXPECT_EQ(p.saveUserPreset("../x", true), UiHost::SaveResult::invalidName);
    EXPECT_FALSE(presetsFolder().exists());
    EXPECT_FALSE(isolated.folder.getChildFile("x.mvxpreset").exists());

    const auto file = userPreset("Taken", "old");
    // Without permission to overwrite, the old text stays and the current preset is still Init, so
    // the caller can ask the user and call again with true.
    EXPECT_EQ(p.saveUserPreset("Taken", false), UiHost::SaveResult::exists);
    EXPECT_EQ(file.loadFileAsString(), "old");
    EXPECT_EQ(p.getCurrentPresetName(), "Init");
    EXPECT_EQ(p.saveUserPreset("Taken", true), UiHost::SaveResult::saved);
    EXPECT_TRUE(file.loadFileAsString().contains("<MorvessaPreset"));
    EXPECT_EQ(p.getCurrentPresetIndex(), indexOf(p, "Taken"));

    // the folder cannot be made: a file stands where it would be
    isolated.env.set("MVX_PRESET_DIR", isolated.folder.getChildFile("blocked/presets").getFullPathName());
    // With a plain file named "blocked" in the way, "blocked/presets" cannot be created, whoever
    // runs the test.
    isolated.folder.getChildFile("blocked").replaceWithText("a file");
    const auto message = p.getMessage();
    EXPECT_EQ(p.saveUserPreset("Nowhere", false), UiHost::SaveResult::writeFailed);
    // A failed save is reported by its result alone: no new message appears, and the last good
    // preset stays current.
    EXPECT_EQ(p.getMessage().serial, message.serial);
    EXPECT_EQ(p.getCurrentPresetName(), "Taken");
}

// Saving over a preset that is a link writes the file it names and keeps the link; a FIFO or a
// device in a preset's place is refused at once, stays what it is and gets no byte.
TEST_F(PresetCommands, SavingOverALinkWritesItsFileAndOverAFifoOrADeviceIsRefused)
{
    using test::Odd;
    struct Case
    {
        const char* name;
        Odd kind;
        UiHost::SaveResult result;
    };
    const Case cases[] = {
        { "a link into another folder", Odd::link, UiHost::SaveResult::saved },
        { "a FIFO with a reader", Odd::fifo, UiHost::SaveResult::writeFailed },
        { "a device", Odd::device, UiHost::SaveResult::writeFailed },
    };
    const auto elsewhere = isolated.folder.getChildFile("elsewhere");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each round rebuilds both folders and drops the log, since the checks below compare
        // complete listings and the complete log.
        presetsFolder().deleteRecursively();
        elsewhere.deleteRecursively();
        ASSERT_TRUE(presetsFolder().createDirectory() && elsewhere.createDirectory());
        logFile().deleteFile();
        const auto file = presetsFolder().getChildFile("Odd.mvxpreset");
        const auto linked = elsewhere.getChildFile("Real.mvxpreset");
        ASSERT_TRUE(linked.replaceWithText("old"));
        // Creating a device may not be possible where the test runs, so that case may be skipped.
        // Failure for a link or a FIFO is a real error.
        if (!test::makeOdd(c.kind, file, linked, c.name))
        {
            ASSERT_EQ(c.kind, Odd::device);
            continue;
        }
        std::unique_ptr<test::FifoReader> reader;
        // With a reader attached, opening the FIFO for writing would succeed. The refusal
        // therefore has to come from the file's kind, and the reader can prove that no byte
        // arrived.
        if (c.kind == Odd::fifo)
            reader = std::make_unique<test::FifoReader>(file);

        Processor p;
        setValue(p, "volume", -3.0f);
        EXPECT_EQ(p.saveUserPreset("Odd", true), c.result);
        EXPECT_TRUE(test::isStill(c.kind, file));
        if (c.kind == Odd::link)
        {
            EXPECT_EQ(file.getLinkedTarget(), linked);
            EXPECT_TRUE(linked.loadFileAsString().contains("<MorvessaPreset"));
            EXPECT_EQ(p.getCurrentPresetIndex(), indexOf(p, "Odd"));
            EXPECT_FALSE(p.isPresetDirty());
            // Nothing but the target may remain beside it, so a temporary file from the save would
            // fail here.
            EXPECT_EQ(test::namesIn(elsewhere), juce::StringArray("Real.mvxpreset"));
            continue;
        }
        EXPECT_EQ(linked.loadFileAsString(), "old");
        if (reader != nullptr)
        {
            EXPECT_EQ(reader->taken(), "");
        }
        EXPECT_EQ(p.getCurrentPresetName(), "Init");
        const auto why = c.kind == Odd::fifo ? "it is a FIFO, not a regular file" : "it is a device, not a regular file";
        // Compares the whole log: one line that names the file and the reason, and nothing else.
        EXPECT_EQ(logLines(), juce::StringArray("Preset not saved: " + file.getFullPathName() + " (" + why + ")"));
        EXPECT_EQ(test::namesIn(presetsFolder()), juce::StringArray("Odd.mvxpreset"));
    }
}

TEST_F(PresetCommands, UnreadablePresetChangesNothing)
{
    // Has to exist while the Processor builds its list; it is deleted in the loop, once its index
    // is known.
    const auto gone = userPreset("Gone");
    userPreset("Foreign", "<SomethingElse/>");
    userPreset("Broken", "no XML here");
    // special files and one too large are not read: each returns at once
    const auto fifo = presetsFolder().getChildFile("Fifo.mvxpreset");
    // The FIFO has no writer, so a plain blocking open for reading would hang the test. The link
    // to /dev/zero would supply bytes without end.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(presetsFolder().getChildFile("Zero.mvxpreset"), true));
    {
        // Writes the opening tag, jumps past the size limit and writes the closing tag, so the
        // file is too large without all of it being written. The scope closes the stream before
        // the file is used.
        juce::FileOutputStream huge(presetsFolder().getChildFile("Huge.mvxpreset"));
        ASSERT_TRUE(huge.openedOk());
        huge.writeText("<MorvessaPreset name=\"Huge\">", false, false, nullptr);
        ASSERT_TRUE(huge.setPosition(presets::kMaxFileBytes + 1));
        huge.writeText("</MorvessaPreset>", false, false, nullptr);
    }
    Processor p;
    HostStateTestAccess access { p };
    setValue(p, "volume", -4.0f);
    for (auto name : { "Gone", "Foreign", "Broken", "Fifo", "Zero", "Huge" })
    {
        SCOPED_TRACE(name);
        const int index = indexOf(p, name);
        ASSERT_GE(index, 0);
        // Matters in the first round; afterwards the file is already gone and the call does
        // nothing.
        gone.deleteFile();
        const auto model = p.getModel();
        const auto steps = access.undoSteps();
        p.loadPreset(index);
        EXPECT_EQ(p.getMessage().text, "Could not read the preset '" + juce::String(name) + "'.");
        EXPECT_TRUE(p.getMessage().isError);
        // The pointers are compared: the model must be the very same object, not an equal one
        // built anew.
        EXPECT_EQ(p.getModel(), model);
        EXPECT_EQ(valueOf(p, "volume"), -4.0f);
        EXPECT_EQ(access.undoSteps(), steps);
        EXPECT_EQ(p.getCurrentPresetName(), "Init");

        // dropped as a file: the load job says the same and ends
        p.loadFiles({ presetsFolder().getChildFile(juce::String(name) + ".mvxpreset").getFullPathName() },
                    UiHost::LoadTarget::replaceInstrument, 0, -1);
        ServicesTestAccess jobs { p };
        // loadFiles hands the work to a job. The test waits for it to end, and takeFinished() then
        // brings its result into the Processor, so the message cannot be checked before that.
        ASSERT_TRUE(jobs.waitIdle());
        p.takeFinished();
        // A dropped file is named with its extension, a list entry without it.
        EXPECT_EQ(p.getMessage().text, "Could not read the preset '" + juce::String(name) + ".mvxpreset'.");
        EXPECT_EQ(p.getModel(), model);
    }
    const auto serial = p.getMessage().serial;
    // Indices outside the list are ignored without a message, which the unchanged serial shows.
    p.loadPreset(99);
    p.loadPreset(-1);
    EXPECT_EQ(p.getMessage().serial, serial);
}

TEST_F(PresetCommands, MissingSamplesAreCountedInTheMessageAndLog)
{
    const auto wav = isolated.folder.getChildFile("here.wav");
    ASSERT_TRUE(test::writeWav(wav, 48000.0, 1, 16, 4800, test::sine(440.0, 48000.0)));
    // The inner name "Inner" and category "Keys" differ from the file name and "User" on purpose,
    // so the checks below can tell which pair is shown.
    juce::String text = "<MorvessaPreset name=\"Inner\" category=\"Keys\"><Model name=\"Two gone\">";
    const char* paths[] = { "/nowhere/a.wav", "/nowhere/b.wav" };
    text << "<Sample id=\"1\" name=\"a\" path=\"" << paths[0] << "\"/>"
         << "<Sample id=\"2\" name=\"b\" path=\"" << paths[1] << "\"/>"
         << "<Sample id=\"3\" name=\"here\" path=\"" << wav.getFullPathName() << "\"/>";
    // One zone per sample on keys 41, 42 and 43. All three must survive the load, although two
    // have no audio.
    for (int i = 1; i <= 3; ++i)
        text << "<Zone id=\"" << i << "\" sample=\"" << i << "\" loKey=\"" << 40 + i << "\" hiKey=\"" << 40 + i << "\" rootKey=\"" << 40 + i << "\"/>";
    text << "</Model></MorvessaPreset>";
    userPreset("Patchy", text);

    Processor p;
    p.loadPreset(indexOf(p, "Patchy"));
    EXPECT_EQ(p.getMessage().text, "Loaded 'Patchy'; 2 samples are missing.");
    // The preset is loaded all the same; the message is marked as an error so that the gaps are
    // noticed.
    EXPECT_TRUE(p.getMessage().isError);
    EXPECT_EQ(p.getNumMissingSamples(), 2);
    EXPECT_EQ(p.getModel()->zones.size(), 3u);
    // a user preset keeps its list entry's name and category
    EXPECT_EQ(p.getCurrentPresetName(), "Patchy");
    EXPECT_EQ(p.getCurrentPresetCategory(), "User");
    EXPECT_TRUE(logLines().contains("Preset loaded: Patchy (2 missing)"));
    EXPECT_TRUE(logLines().contains("Sample missing: 'a'."));
}

TEST_F(PresetCommands, InitIsEmptyAtDefaultsAndKeepsNoZone)
{
    Processor p;
    // Loads zones and moves a control first, so there is something for Init to clear.
    p.loadPreset(smallFactoryPreset());
    setValue(p, "transpose", 7.0f);
    p.loadInit();
    EXPECT_EQ(p.getMessage().text, "Init: empty instrument, all controls at their defaults.");
    EXPECT_FALSE(p.getMessage().isError);
    EXPECT_EQ(p.getModel()->name, "Init");
    EXPECT_TRUE(p.getModel()->zones.empty());
    EXPECT_EQ(p.getCurrentPresetName(), "Init");
    EXPECT_EQ(p.getCurrentPresetCategory(), "Init");
    EXPECT_EQ(p.getCurrentPresetIndex(), -1);
    EXPECT_FALSE(p.isPresetDirty());
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(values(p)[(size_t) i], param::defaultValue(i)) << kParamInfo[i].id;
}

// Linux file names tell "Pad" from "pad": both are listed, and the current entry is the first
// whose path matches ignoring case, so loading the second one shows the first as current.
TEST_F(PresetCommands, NamesDifferingInCaseOnlyBothListAndShareTheCurrentMark)
{
    // The transpose values tell the two files apart after loading.
    userPreset("Pad", "<MorvessaPreset><Params><P id=\"transpose\" v=\"1\"/></Params></MorvessaPreset>");
    userPreset("pad", "<MorvessaPreset><Params><P id=\"transpose\" v=\"2\"/></Params></MorvessaPreset>");
    Processor p;
    ASSERT_EQ(p.getNumPresets(), 34);
    const auto a = p.getPreset(32).name, b = p.getPreset(33).name;
    // Either spelling may come first in the list, so the test takes the names as listed and does
    // not assume an order.
    EXPECT_TRUE(a.equalsIgnoreCase("pad") && b.equalsIgnoreCase("pad") && a != b);

    p.loadPreset(33);
    EXPECT_EQ(p.getCurrentPresetName(), b);
    // Shows that the file with the chosen spelling was read, even though the index below points at
    // its neighbour.
    EXPECT_EQ(valueOf(p, "transpose"), b == "Pad" ? 1.0f : 2.0f);
    EXPECT_EQ(p.getCurrentPresetIndex(), 32);
}

TEST_F(PresetCommands, UndoBringsBackTheCleanPresetAndItsDisplay)
{
    Processor p;
    ServicesTestAccess access { p };
    const int i = smallFactoryPreset();
    p.loadPreset(i);
    const auto name = p.getCurrentPresetName();
    const auto loaded = p.getModel();
    EXPECT_FALSE(p.isPresetDirty());

    // a model command
    access.beginFull();
    access.publish(std::make_shared<InstrumentModel>(*loaded));
    access.endFull();
    EXPECT_TRUE(p.isPresetDirty());
    p.undo();
    EXPECT_EQ(p.getModel(), loaded);
    EXPECT_FALSE(p.isPresetDirty());

    // a knob turned in one gesture
    auto* volume = p.getParameterTree().getParameter("volume");
    // Begin and end of the gesture bracket the change as a host or a dragged knob would, so one
    // undo takes it back. The 0.2 is the normalised value, not decibels.
    volume->beginChangeGesture();
    volume->setValueNotifyingHost(0.2f);
    volume->endChangeGesture();
    EXPECT_TRUE(p.isPresetDirty());
    p.undo();
    EXPECT_FALSE(p.isPresetDirty());

    // Init and back: name, index and clean state return with the undo
    p.loadInit();
    EXPECT_EQ(p.getCurrentPresetName(), "Init");
    p.undo();
    EXPECT_EQ(p.getCurrentPresetName(), name);
    EXPECT_EQ(p.getCurrentPresetIndex(), i);
    EXPECT_EQ(p.getModel(), loaded);
    EXPECT_FALSE(p.isPresetDirty());
    // Redo restores the display too: Init is clean again, not merely empty.
    p.redo();
    EXPECT_EQ(p.getCurrentPresetName(), "Init");
    EXPECT_FALSE(p.isPresetDirty());
}

// A preset saved over an existing one on a nearly full disk: the save fails and the old file stays
// whole, whether the disk is a small file system or writes come out short.
TEST_F(PresetCommands, ASaveOnAFullDiskFailsAndKeepsTheOldPreset)
{
    struct Case
    {
        const char* name;
        bool smallFileSystem;
        int pagesShort;   // free pages: this many fewer than the preset takes
    };
    const Case cases[] = {
        { "a 2 MiB file system a page short", true, 1 },
        { "a 2 MiB file system two pages short", true, 2 },
        { "writes cut short a page before the end", false, 1 },
        { "no room at all", false, 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::SmallDisk disk;
        // A small file system may not be available where the test runs; that case is then skipped
        // and the others still run.
        if (!disk.availableFor(c.smallFileSystem, c.name))
            continue;
        const auto folder = c.smallFileSystem ? disk.folder : presetsFolder();
        // Set before the Processor is built, so its list and its saves both use this round's
        // folder.
        isolated.env.set("MVX_PRESET_DIR", folder.getFullPathName());
        Processor p;
        ServicesTestAccess a { p };
        // about 23 KB of preset: written in a 16 KB piece and a last one that comes out short
        a.publish(manyZones(31));
        ASSERT_EQ(p.saveUserPreset("Keep", true), UiHost::SaveResult::saved);
        const auto file = folder.getChildFile("Keep.mvxpreset");
        juce::MemoryBlock old;
        ASSERT_TRUE(file.loadFileAsData(old));
        // Rounds up to whole 4096-byte pages: 23000 bytes take 6. One page short leaves 5, or
        // 20480 bytes, so the save starts well and fails near its end. A shortage of 1000 is held
        // at 0 by std::max.
        const int pages = (int) ((old.getSize() + 4095) / 4096);
        const int freePages = std::max(0, pages - c.pagesShort);

        // Makes the second save differ from the first, so an overwritten file would be noticed,
        // and leaves the preset dirty for the check below.
        setValue(p, "aenvAttack", 250.0f);
        const auto message = p.getMessage().serial;
        UiHost::SaveResult result;
        if (c.smallFileSystem)
        {
            ASSERT_TRUE(disk.leaveFree(freePages));
            result = p.saveUserPreset("Keep", true);
        }
        else
        {
            // In effect until the end of this block, so only the save is cut short and not the
            // reads that follow.
            test::ShortWrites cut((int64_t) freePages * 4096);
            result = p.saveUserPreset("Keep", true);
        }
        EXPECT_EQ(result, UiHost::SaveResult::writeFailed);
        EXPECT_EQ(p.getMessage().serial, message);
        juce::MemoryBlock now;
        ASSERT_TRUE(file.loadFileAsData(now));
        EXPECT_TRUE(now == old) << now.getSize() << " bytes of " << old.getSize();
        presets::Contents back;
        EXPECT_TRUE(presets::readFile(file, back));
        // A failed save must not mark the edit as stored, or the user could lose it without a
        // warning.
        EXPECT_TRUE(p.isPresetDirty());
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*"))
            EXPECT_TRUE(f.getFileName() == "Keep.mvxpreset" || f.getFileName() == ".filler") << f.getFileName();
        // The old preset is still listed, and listed once: at 32, with 33 entries in all.
        EXPECT_EQ(indexOf(p, "Keep"), Processor::kNumFactoryPresets);
        EXPECT_EQ(p.getNumPresets(), Processor::kNumFactoryPresets + 1);
    }
}


// Run in a child process by AKilledSaveLeavesNothingThatIsListed: saves over one preset until killed.
TEST(PresetSave, DISABLED_SavesUntilKilled)
{
    // Without this variable the loop below would never end, for instance when someone runs all
    // disabled tests.
    const char* started = std::getenv("MVX_TEST_SAVE_STARTED");
    if (started == nullptr)
        GTEST_SKIP() << "run by AKilledSaveLeavesNothingThatIsListed";
    Processor p;
    ServicesTestAccess a { p };
    a.publish(manyZones(512));   // some 300 KB a save: long enough to be killed half-way
    // The volume runs from 0 down to -39 and round again, so each save writes something different
    // from the one before.
    for (int i = 0;; ++i)
    {
        setValue(p, "volume", -(float) (i % 40));
        ASSERT_EQ(p.saveUserPreset("Keep", true), UiHost::SaveResult::saved);
        // Created after the first save is complete. The parent waits for it, so a whole "Keep"
        // exists before the kill.
        if (i == 0)
            juce::File(started).create();
    }
}

// A process killed while it saves leaves the old preset or the new one whole, and nothing a
// preset list or a folder listing takes; what it left goes at the next save into the folder.
TEST_F(PresetCommands, AKilledSaveLeavesNothingThatIsListed)
{
    // The child runs this same test program again. The path is made before the fork, so the child
    // can use it as it is.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto folder = presetsFolder();
    folder.createDirectory();
    const auto started = isolated.folder.getChildFile("started");
    int leftBehind = 0;
    for (int round = 0; round < 16; ++round)
    {
        SCOPED_TRACE(round);
        started.deleteFile();
        // The child replaces itself by a fresh run of the program, limited to the saving test. The
        // flag for disabled tests is needed beside the filter, because that test's name starts
        // with DISABLED_. If the program cannot be started, exit code 127 makes the WIFSIGNALED
        // check fail.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::setenv("MVX_TEST_SAVE_STARTED", started.getFullPathName().toRawUTF8(), 1);
            const char* args[] = { self.c_str(), "--gtest_filter=PresetSave.DISABLED_SavesUntilKilled",
                                   "--gtest_also_run_disabled_tests", nullptr };
            ::execv(self.c_str(), const_cast<char* const*>(args));
            ::_exit(127);
        }
        // Waits at most 6000 times 5 ms, 30 seconds, so a child that never starts saving cannot
        // hang the test.
        for (int i = 0; i < 6000 && !started.exists(); ++i)
            juce::Thread::sleep(5);
        // Spreads the kills over different moments of a save: 1, 8, 15, 22, 6 ms and so on. The 16
        // rounds give 16 different delays between 1 and 23 ms.
        juce::Thread::sleep(1 + (round * 7) % 23);
        ::kill(child, SIGKILL);
        int status = 0;
        // Collects the child before the folder is examined, so it can no longer write, and leaves
        // no zombie behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own";
        ASSERT_TRUE(started.exists());

        presets::Contents back;
        EXPECT_TRUE(presets::readFile(folder.getChildFile("Keep.mvxpreset"), back));
        // Temporary files are allowed after a kill and are counted for the printed summary, not
        // failed. Any other name beside the preset is an error.
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*"))
            if (loader::isTemporaryName(f.getFileName()))
                ++leftBehind;
            else
                EXPECT_EQ(f.getFileName(), "Keep.mvxpreset");
    }
    std::cout << "[          ] " << leftBehind << " temporary files found after 16 kills\n";

    // A fresh Processor reads the folder as the next start of the program would, with whatever the
    // last kill left in it.
    Processor p;
    juce::StringArray user;
    for (int i = Processor::kNumFactoryPresets; i < p.getNumPresets(); ++i)
        user.add(p.getPreset(i).name);
    EXPECT_EQ(user, juce::StringArray("Keep"));
    juce::StringArray listed;
    for (const auto& entry : loader::listFolder(folder))
        listed.add(entry.file.getFileName());
    EXPECT_EQ(listed, juce::StringArray("Keep.mvxpreset"));

    // One ordinary save also clears the leftovers, so the folder must then hold the preset alone.
    ASSERT_EQ(p.saveUserPreset("Keep", true), UiHost::SaveResult::saved);
    const auto all = folder.findChildFiles(juce::File::findFiles, false, "*");
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].getFileName(), "Keep.mvxpreset");
}
