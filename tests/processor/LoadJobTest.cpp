/*
 * Loads files into a processor and checks the published model, message, log, undo history and
 * parameters that result. The fixture gives each test its own folder and log file, and its helpers
 * write the WAV, SFZ and preset files that the test then loads. Most tests use load, which starts
 * the job, waits until the loader is idle and applies the result; the test on stale results takes
 * these steps apart. Models are compared by pointer where a failed load or an undo must leave or
 * bring back the very same object. The last test also renders a note on each loaded instrument.
 */
#include "import/AudioFixtures.h"
#include "import/AudioImport.h"
#include "import/AudioReader.h"
#include "import/PathExpansion.h"
#include "import/Sf2Loader.h"
#include "processor/HostStateTestAccess.h"
#include "processor/LoadTestAccess.h"
#include "support/RealtimeGuard.h"
#include "support/ScopedEnv.h"
#include "support/Sf2Builder.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx;
using Target = UiHost::LoadTarget;

namespace
{
// The two tests that read this SoundFont skip themselves when it is not installed, so the others
// run without it.
const juce::File kTimGM("/usr/share/sounds/sf2/TimGM6mb.sf2");

// Fixture that keeps all files of a test below one isolated folder. A test constructs its
// Processor in its own body, so the folder and the log variable are in place before the processor
// exists.
class LoadJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Made here because text() and wav() only create the parent of the file they write, and
        // the log needs the folder as well.
        isolated.folder.createDirectory();
        isolated.env.set("MVX_LOG_FILE", logFile().getFullPathName());
    }

    // Only builds a path and creates nothing, so tests also use it to name files that must not
    // exist, such as gone.sfz or none.sf2.
    juce::File file(const juce::String& name) const { return isolated.folder.getChildFile(name); }
    juce::File logFile() const { return file("test.log"); }

    // Writes a mono 16-bit sine at 48 kHz. The defaults give half a second (24000 / 48000) of
    // middle C. The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value.
    juce::File wav(const juce::String& name, double hz = 261.6256, int frames = 24000,
                   const juce::StringPairArray& meta = {})
    {
        const auto f = file(name);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE(test::writeWav(f, 48000.0, 1, 16, frames, test::sine(hz, 48000.0), meta));
        return f;
    }

    // Replaces a file of the same name, and makes its folder first since replaceWithText needs one
    // to write into.
    juce::File text(const juce::String& name, const juce::String& contents)
    {
        const auto f = file(name);
        f.getParentDirectory().createDirectory();
        f.replaceWithText(contents);
        return f;
    }

    // An SFZ of n regions on consecutive keys from 0, all on one wave file.
    juce::File regionsOnOneWave(const juce::String& name, int n)
    {
        // The wave lands next to the SFZ, where the relative name in each region finds it. Past
        // 128 regions the keys start over on the next velocity, so no two regions cover the same
        // spot: region 300 gets key 44 and velocity 3.
        wav("one.wav");
        juce::String sfz;
        for (int i = 0; i < n; ++i)
            sfz << "<region> sample=one.wav lokey=" << (i % 128) << " hikey=" << (i % 128) << " pitch_keycenter=60 lovel="
                << 1 + i / 128 << " hivel=" << 1 + i / 128 << "\n";
        return text(name, sfz);
    }

    test::IsolatedFolders isolated { "mvx-load" };
};

// Builds a model of n zones directly, without the loader, for tests that need an instrument
// already in place. Its one slot carries no audio data.
ModelPtr modelWithZones(int n)
{
    auto m = std::make_shared<InstrumentModel>();
    m->name = "Many";
    SampleSlot s;
    s.id = 1;
    s.name = "slot";
    s.path = "factory:sub";
    m->samples.push_back(s);
    for (int i = 0; i < n; ++i)
    {
        ZoneModel z;
        z.sample = 1;
        // Ids run from 1 to n, so zone id 2 is zones[1] and the first free id after
        // modelWithZones(2) is 3. Tests below rely on both.
        z.zone.id = (uint32_t) i + 1;
        // Keys wrap at 128 to stay in the MIDI range: the last of 510 zones has index 509 and
        // lands on key 125.
        z.zone.loKey = z.zone.hiKey = i % 128;
        m->zones.push_back(z);
    }
    return m;
}

// Reads any parameter, not just those of an envelope, in its own unit (ms, Hz) rather than scaled
// to 0..1. The id must exist, since JUCE returns null for an unknown one.
float envelope(Processor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue(id)->load();
}

// One note through processBlock: finite output under the real-time guard, and silence some time after
// its release.
void playNote(Processor& p, const juce::String& what)
{
    SCOPED_TRACE(what.toStdString());
    // Stereo blocks of 512 frames, the size the calling test gives to prepareToPlay.
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Renders one block, with or without the real-time guard. An unguarded block leaves the report
    // as constructed, so only the check for finite samples has a say there.
    auto block = [&](bool guard) {
        buffer.clear();
        test::RtReport report;
        if (guard)
            report = test::runRealtime([&] { p.processBlock(buffer, midi); });
        else
            p.processBlock(buffer, midi);
        // The buffer is reused, so without this the same note event would be played again in every
        // following block.
        midi.clear();
        EXPECT_TRUE(report.clean()) << report;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite(buffer.getSample(c, i)))
                {
                    // Leaves after the first bad sample; a broken block would otherwise add up to
                    // 1024 failures.
                    ADD_FAILURE() << "not finite";
                    return;
                }
    };
    // Runs unguarded, so work done while switching instruments is not held to the real-time rules.
    block(false);   // takes the new instrument
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    // 20 blocks of 512 frames are about 213 ms of held note.
    for (int i = 0; i < 20; ++i)
        block(true);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    block(true);
    // at most the release time and the longest effects tail, then one second more
    const double tail = p.getTailLengthSeconds() + 1.0;
    // Stops as soon as no voice is active. The bound only matters for a stuck voice: a tail of 2 s
    // gives 3 s in total, or 281 blocks.
    for (int i = 0; i < (int) (tail * 48000.0 / 512.0) && p.getEngineStatus().activeVoices > 0; ++i)
        block(false);
    // Fails only if the loop above ran out of blocks with a voice still sounding.
    EXPECT_EQ(p.getEngineStatus().activeVoices, 0) << "a voice is stuck";
}
} // namespace

// Dropping a folder takes the waves in it and one level below, replaces the instrument and adds
// exactly one undo step.
TEST_F(LoadJob, FolderOfWavsBecomesANewInstrumentInOneStep)
{
    const juce::String names[] = { "Keys C2.wav", "Keys C3.wav", "sub/Keys C4.wav" };
    const double hz[] = { 65.406, 130.81, 261.63 };
    for (int i = 0; i < 3; ++i)
        wav("drop/" + names[i], hz[i]);
    file("drop/sub/deeper/Keys C5.wav").getParentDirectory().createDirectory();
    wav("drop/sub/deeper/Keys C5.wav", 523.25);   // two levels down: not loaded

    Processor p;
    HostStateTestAccess history { p };
    LoadTestAccess access { p };
    // Kept as a pointer: the load must publish another object, and undo must bring back this one
    // and not an equal copy.
    const auto before = p.getModel();
    const auto steps = history.undoSteps();
    access.load({ file("drop").getFullPathName() });

    const auto m = p.getModel();
    ASSERT_NE(m, before);
    EXPECT_EQ(history.undoSteps(), steps + 1);
    EXPECT_TRUE(p.canUndo());
    // Four files were written, but the one in sub/deeper does not count.
    ASSERT_EQ(m->samples.size(), 3u);

    // mapped as the automatic mapping maps the same files
    auto formats = loader::makeFormats();
    // The expected mapping comes from running the import functions directly on the same folder, so
    // the test holds the job to their result instead of to fixed key ranges.
    const auto expected = loader::importAudio(loader::expandPaths({ file("drop").getFullPathName() }), *formats, {}, {});
    ASSERT_EQ(m->zones.size(), expected.zones.size());
    EXPECT_EQ(m->name, expected.name);
    for (size_t i = 0; i < m->zones.size(); ++i)
    {
        const auto& z = m->zones[i].zone;
        const auto& e = expected.zones[i].second;
        EXPECT_EQ(z.loKey, e.loKey);
        EXPECT_EQ(z.hiKey, e.hiKey);
        EXPECT_EQ(z.rootKey, e.rootKey);
        // The import result refers to a sample by its index, the model by slot id, so the index is
        // translated through the slot list before comparing.
        EXPECT_EQ(m->zones[i].sample, m->samples[(size_t) expected.zones[i].first].id);
    }
    EXPECT_EQ(p.getSelectedZone(), m->zones.front().zone.id);
    EXPECT_EQ(p.getMessage().text, expected.message);
    EXPECT_FALSE(p.getMessage().isError);
    EXPECT_TRUE(logFile().loadFileAsString().contains("Loaded: " + expected.message));
    EXPECT_FALSE(p.getLoadState().busy);

    p.undo();
    EXPECT_EQ(p.getModel(), before);
    // The load was the only step, so one undo empties the history.
    EXPECT_FALSE(p.canUndo());
}

// Covers three SFZ loads on one processor: many regions on one file, more regions than the limit,
// and a kit with a missing sample and unknown opcodes.
TEST_F(LoadJob, SfzRegionsShareOneDecodeAndStopAt512)
{
    Processor p;
    LoadTestAccess access { p };
    access.load({ regionsOnOneWave("forty.sfz", 40).getFullPathName() });
    auto m = p.getModel();
    // All 40 regions name the same file, which must give one slot and not 40.
    EXPECT_EQ(m->samples.size(), 1u);
    EXPECT_EQ(m->zones.size(), 40u);
    EXPECT_EQ(p.getMessage().text, "Loaded 'forty.sfz': 40 zones from 1 samples.");

    access.load({ regionsOnOneWave("many.sfz", 600).getFullPathName() });
    m = p.getModel();
    EXPECT_EQ(m->zones.size(), 512u);
    // the reader's own cut counts as one ignored setting
    EXPECT_EQ(p.getMessage().text, "Loaded 'many.sfz': 512 zones from 1 samples. 1 unsupported settings were ignored.");
    EXPECT_TRUE(logFile().loadFileAsString().contains("    Only the first 512 regions were kept."));

    // a missing sample stays a missing slot and is counted; ignored settings are counted too
    wav("kit/a.wav");
    // gone.wav is never written. The kit names three different files, so it gives three slots, one
    // of them without audio, and its two unknown opcodes make the count of ignored settings 2.
    wav("kit/b.wav");
    const auto kit = text("kit/kit.sfz", "<region> sample=a.wav key=36 foo_unknown=1\n<region> sample=gone.wav key=37 bar_unknown=2\n"
                                         "<region> sample=b.wav key=38\n");
    access.load({ kit.getFullPathName() });
    m = p.getModel();
    ASSERT_EQ(m->samples.size(), 3u);
    EXPECT_EQ(p.getNumMissingSamples(), 1);
    EXPECT_EQ(p.getMessage().text,
              "Loaded 'kit.sfz': 3 zones from 3 samples. 1 sample is missing. 2 unsupported settings were ignored.");
    // A missing sample is mentioned in the message but does not make the load an error.
    EXPECT_FALSE(p.getMessage().isError);
    // the log line, then each problem indented by two blanks after the time stamp's two
    const auto log = logFile().loadFileAsString();
    // The earlier loads wrote to the same log, so the search starts behind the line of this one.
    const auto after = log.fromFirstOccurrenceOf("Loaded: Loaded 'kit.sfz'", false, false);
    EXPECT_TRUE(after.contains("    File not found: 'gone.wav'.")) << after;
    EXPECT_TRUE(after.contains("    Unsupported opcode 'foo_unknown' was ignored.")) << after;
}

// The limit also holds when zones are added to an existing instrument: 510 zones plus three files
// would be 513, so one file gets no zone.
TEST_F(LoadJob, AddZonesStopsAt512)
{
    Processor p;
    LoadTestAccess access { p };
    p.publishModel(modelWithZones(510));
    wav("two/x1.wav", 220.0);
    wav("two/x2.wav", 440.0);
    wav("two/x3.wav", 880.0);
    access.load({ file("two/x1.wav").getFullPathName(), file("two/x2.wav").getFullPathName(),
                  file("two/x3.wav").getFullPathName() },
                Target::addZones);
    EXPECT_EQ(p.getModel()->zones.size(), 512u);
}

// With a key given, the file gets exactly that key as its range and root. The sine is 523.25 Hz,
// which is key 72, so a root of 60 shows that the key decides and not the pitch.
TEST_F(LoadJob, AddZonesOnAKeyPlacesOneZoneThere)
{
    Processor p;
    LoadTestAccess access { p };
    p.publishModel(modelWithZones(2));
    access.load({ wav("Bell.wav", 523.25).getFullPathName() }, Target::addZones, 0, 60);
    const auto m = p.getModel();
    ASSERT_EQ(m->zones.size(), 3u);
    const auto& added = m->zones.back();
    EXPECT_EQ(added.zone.loKey, 60);
    EXPECT_EQ(added.zone.hiKey, 60);
    EXPECT_EQ(added.zone.rootKey, 60);
    // One above the highest id in use, which is 2.
    EXPECT_EQ(added.zone.id, 3u);
    EXPECT_EQ(p.getSelectedZone(), 3u);
    EXPECT_EQ(m->samples.back().name, "Bell");
    EXPECT_EQ(added.sample, m->samples.back().id);
    // Key 60 is written as C3 in messages.
    EXPECT_EQ(p.getMessage().text, "Added 'Bell' on C3.");
    // the existing zones are untouched
    EXPECT_EQ(m->zones[0].zone.loKey, 0);
    EXPECT_EQ(m->zones[1].zone.loKey, 1);
}

// A new sample under an existing zone keeps what belongs to the zone (id, keys, root, tune, gain)
// and resets what refers to frames of the old sample (start, end, loop).
TEST_F(LoadJob, ReplacingAZoneSampleKeepsItsPlaceAndDropsTheLoop)
{
    Processor p;
    LoadTestAccess access { p };
    // Works on a copy, so the zone can be edited before the model is published.
    auto m = std::make_shared<InstrumentModel>(*modelWithZones(2));
    auto& z = m->zones[1].zone;
    z.loKey = 40;
    z.hiKey = 52;
    z.rootKey = 47;
    z.tune = -12.5f;
    z.gain = -3.0f;
    z.loopMode = (int32_t) LoopMode::forward;
    z.loopStart = 100;
    z.loopEnd = 900;
    z.start = 50;
    z.end = 1000;
    p.publishModel(m);

    // 12000 frames differ from the old end of 1000, so the check on the end below shows that it
    // was taken from the new file.
    wav("new/Fresh.wav", 440.0, 12000);
    // The 2 is a zone id, which belongs to zones[1]. The path is a folder, so the sample is the
    // file found inside it.
    access.load({ file("new").getFullPathName() }, Target::replaceZoneSample, 2);
    const auto now = p.getModel();
    ASSERT_EQ(now->zones.size(), 2u);
    const auto& r = now->zones[1];
    EXPECT_EQ(r.zone.id, 2u);
    EXPECT_EQ(r.zone.loopMode, (int32_t) LoopMode::off);
    EXPECT_EQ(r.zone.start, 0);
    EXPECT_EQ(r.zone.end, 12000);
    EXPECT_EQ(r.zone.loKey, 40);
    EXPECT_EQ(r.zone.hiKey, 52);
    EXPECT_EQ(r.zone.rootKey, 47);
    EXPECT_EQ(r.zone.tune, -12.5f);
    EXPECT_EQ(r.zone.gain, -3.0f);
    // The zone refers to its slot by id, so the slot is looked up and not assumed to sit at a
    // certain index.
    const auto slot = std::find_if(now->samples.begin(), now->samples.end(), [&](const SampleSlot& s) { return s.id == r.sample; });
    ASSERT_NE(slot, now->samples.end());
    EXPECT_EQ(slot->name, "Fresh");
    EXPECT_EQ(p.getMessage().text, "Replaced the zone's sample with 'Fresh'.");
    EXPECT_EQ(p.getSelectedZone(), 2u);

    // a zone that went away in the meantime
    access.load({ file("new").getFullPathName() }, Target::replaceZoneSample, 77);
    EXPECT_EQ(p.getMessage().text, "The zone no longer exists.");
    EXPECT_TRUE(p.getMessage().isError);
    // The failed request publishes nothing: the model is still the same object.
    EXPECT_EQ(p.getModel(), now);
}

// Which of several dropped files is loaded: a preset goes before audio files, and the first SFZ
// before later ones and before audio. Drops that cannot be loaded give an error and leave the
// model alone.
TEST_F(LoadJob, ChoiceAmongTheDroppedFiles)
{
    Processor p;
    LoadTestAccess access { p };
    const auto preset = text("Chosen.mvxpreset", "<MorvessaPreset name=\"Chosen\" category=\"Bass\"><Params><P id=\"transpose\" v=\"5\"/></Params></MorvessaPreset>");
    const auto audio = wav("a.wav");

    // a preset among audio files loads the preset alone, as one step with its display
    access.load({ audio.getFullPathName(), preset.getFullPathName(), text("other.mvxpreset", "<MorvessaPreset/>").getFullPathName() });
    EXPECT_EQ(p.getCurrentPresetName(), "Chosen");
    EXPECT_EQ(p.getCurrentPresetCategory(), "Bass");
    EXPECT_EQ(envelope(p, "transpose"), 5.0f);
    EXPECT_EQ(p.getMessage().text, "Loaded 'Chosen'.");
    EXPECT_FALSE(p.isPresetDirty());

    struct Case { const char* name; juce::StringArray paths; const char* message; bool error; };
    // Building this table also writes the files made by text(). notes.txt and gone.sfz are only
    // named and never exist.
    const Case cases[] = {
        { "nothing loadable", { file("notes.txt").getFullPathName() }, "No supported files found.", true },
        { "a relative preset path is no preset", { "Chosen.mvxpreset" }, "No supported files found.", true },
        { "a foreign preset file", { text("Foreign.mvxpreset", "<Other/>").getFullPathName() }, "Could not read the preset 'Foreign.mvxpreset'.", true },
        { "an unreadable SFZ", { file("gone.sfz").getFullPathName() }, "Could not read 'gone.sfz'.", true },
        { "an SF3 file", { text("Pads.sf3", "RIFF").getFullPathName() },
          "Could not load 'Pads.sf3': its samples are compressed (SF3), which is not supported.", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taken again for each case, so every failed load is compared with the model right before
        // it.
        const auto model = p.getModel();
        access.load(c.paths);
        EXPECT_EQ(p.getMessage().text, c.message);
        EXPECT_EQ(p.getMessage().isError, c.error);
        EXPECT_EQ(p.getModel(), model);
    }

    // the first SFZ wins over the second and over audio files
    wav("s/one.wav");
    const auto first = text("s/first.sfz", "<region> sample=one.wav key=40");
    const auto second = text("s/second.sfz", "<region> sample=one.wav key=41\n<region> sample=one.wav key=42");
    access.load({ audio.getFullPathName(), first.getFullPathName(), second.getFullPathName() });
    EXPECT_EQ(p.getModel()->name, "first");
    // One zone means that second.sfz, which has two, was not merged in.
    EXPECT_EQ(p.getModel()->zones.size(), 1u);
}

// A number after # picks a preset of a SoundFont, counted from 0; a path without one loads preset
// 0.
TEST_F(LoadJob, SoundFontPresetsByNumber)
{
    if (!kTimGM.existsAsFile())
        GTEST_SKIP() << "TimGM6mb is not installed";
    Processor p;
    LoadTestAccess access { p };
    const auto names = p.getSf2PresetNames(kTimGM);
    // Asserted because names[3] is read below.
    ASSERT_GT(names.size(), 4);
    EXPECT_EQ(names, loader::sf2PresetNames(kTimGM));
    EXPECT_TRUE(p.getSf2PresetNames(file("none.sf2")).isEmpty());

    // the listing names "bank:program name"; the instrument takes the name
    auto bare = [&](int i) { return names[i].fromFirstOccurrenceOf(" ", false, false); };
    access.load({ kTimGM.getFullPathName() + "#3" });
    EXPECT_EQ(p.getModel()->name, bare(3));
    EXPECT_FALSE(p.getModel()->zones.empty());
    access.load({ kTimGM.getFullPathName() });
    EXPECT_EQ(p.getModel()->name, bare(0));
}

// A SoundFont sets velocity amount and filter when it is loaded, while a plain wave leaves the
// velocity amount as it was.
TEST_F(LoadJob, SoundFontInstrumentsSetVelocityAndTheirSharedFilter)
{
    using B = test::Sf2Builder;
    // Generator 8 is the filter cutoff in absolute cents, where 6900 is 440 Hz; generator 53 links
    // sample 0.
    const auto bytes = B::simple({ { B::gen(8, 6900), B::gen(53, 0) } }).build();
    const auto sf2 = file("Dark.sf2");
    ASSERT_TRUE(sf2.replaceWithData(bytes.data(), bytes.size()));
    Processor p;
    LoadTestAccess access { p };
    EXPECT_FLOAT_EQ(envelope(p, "velAmp"), 0.7f);
    access.load({ wav("a.wav").getFullPathName() });
    // Loading the wave first shows that the change to 1.0 below comes from the SoundFont and not
    // from loading as such.
    EXPECT_FLOAT_EQ(envelope(p, "velAmp"), 0.7f) << "audio files keep the amount";

    access.load({ sf2.getFullPathName() });
    ASSERT_EQ(p.getModel()->name, "P");
    EXPECT_FLOAT_EQ(envelope(p, "velAmp"), 1.0f);
    EXPECT_EQ(envelope(p, "filtType"), (float) FilterType::lp12);
    EXPECT_NEAR(envelope(p, "filtCutoff"), 440.0f, 0.01f);
    EXPECT_FLOAT_EQ(envelope(p, "filtReso"), 0.0f);
}

// Each request takes a new ticket, and a result whose ticket is no longer the latest is not
// applied. Checked for a job overtaken by the next request, and for one that had finished but was
// not applied yet.
TEST_F(LoadJob, ASecondDropMakesTheFirstStale)
{
    Processor p;
    LoadTestAccess access { p };
    wav("first/a.wav");
    wav("second/b.wav");
    // Neither start waits, so the second request comes while the first may still be queued or
    // running.
    access.start({ regionsOnOneWave("big.sfz", 300).getFullPathName() });
    access.start({ file("second").getFullPathName() });
    access.finish();
    EXPECT_EQ(p.getModel()->samples.size(), 1u);
    // big.sfz also has a single sample, so only the name tells which load won.
    EXPECT_EQ(p.getModel()->samples.front().name, "b");

    // a result that went stale after it was handed over is dropped when applied
    const auto model = p.getModel();
    access.start({ file("first").getFullPathName() });
    // Waits without takeFinished, so the result of this load stays ready but not applied.
    access.waitIdle();
    HostStateTestAccess state { p };
    const auto ticket = state.jobTicket();
    access.start({ file("notes.txt").getFullPathName() });   // takes a new ticket; finds nothing
    access.waitIdle();
    // Without a new ticket the result would not be stale and the checks below would prove nothing.
    ASSERT_NE(state.jobTicket(), ticket);
    p.takeFinished();
    EXPECT_EQ(p.getModel(), model);
    EXPECT_EQ(p.getMessage().text, "No supported files found.");
}

// SFZ envelope values become the amp envelope of a new instrument, within the same undo step, but
// are not taken over when zones are added to one.
TEST_F(LoadJob, SfzEnvelopeSetsTheAmpEnvelopeOnANewInstrument)
{
    Processor p;
    LoadTestAccess access { p };
    HostStateTestAccess history { p };
    wav("env/one.wav");
    const auto sfz = text("env/env.sfz", "<region> sample=one.wav ampeg_attack=0.25 ampeg_decay=1.5 ampeg_sustain=40 ampeg_release=2");
    const auto steps = history.undoSteps();
    access.load({ sfz.getFullPathName() });
    EXPECT_EQ(history.undoSteps(), steps + 1);
    // SFZ gives times in seconds and sustain in percent, the parameters hold milliseconds and
    // 0..1: 0.25 becomes 250 and 40 becomes 0.4.
    EXPECT_NEAR(envelope(p, "aenvAttack"), 250.0f, 0.01f);
    EXPECT_NEAR(envelope(p, "aenvDecay"), 1500.0f, 0.1f);
    EXPECT_NEAR(envelope(p, "aenvSustain"), 0.4f, 1e-4f);
    EXPECT_NEAR(envelope(p, "aenvRelease"), 2000.0f, 0.1f);

    // one undo takes back the instrument and the envelope together
    const auto loaded = p.getModel();
    p.undo();
    EXPECT_NE(p.getModel(), loaded);
    EXPECT_TRUE(p.getModel()->zones.empty());
    // Hold is not set by the SFZ, yet it has to be at its default after the undo like the rest.
    for (auto id : { "aenvAttack", "aenvHold", "aenvDecay", "aenvSustain", "aenvRelease" })
        EXPECT_EQ(envelope(p, id), param::defaultValue(paramIndex(id))) << id;
    p.redo();
    EXPECT_EQ(p.getModel(), loaded);
    EXPECT_NEAR(envelope(p, "aenvRelease"), 2000.0f, 0.1f);

    // adding zones leaves the envelope alone
    const float release = envelope(p, "aenvRelease");
    // Its release of 0.01 would be 10 ms, far from the 2000 that must stay.
    const auto other = text("env/other.sfz", "<region> sample=one.wav ampeg_release=0.01 key=70");
    access.load({ other.getFullPathName() }, Target::addZones);
    EXPECT_EQ(envelope(p, "aenvRelease"), release);
    EXPECT_EQ(p.getModel()->zones.size(), 2u);
}

// Loads every SFZ of the shared suite and every preset of the SoundFont, and plays one note on
// each. It checks the sound and not the load messages, so a file that fails to load leaves the
// previous instrument to be played.
TEST_F(LoadJob, WholeSfzSuiteAndEverySoundFontPresetPlay)
{
    const juce::File suite(MVX_SOURCE_DIR "/../shared/testdata/sfz-tests");
    if (!suite.isDirectory() || !kTimGM.existsAsFile())
        GTEST_SKIP() << "needs ../shared/testdata/sfz-tests and TimGM6mb";
    // One processor serves all files, so each load also replaces an instrument that has just been
    // played.
    Processor p;
    p.prepareToPlay(48000.0, 512);
    LoadTestAccess access { p };

    auto files = suite.findChildFiles(juce::File::findFiles, true, "*.sfz");
    // Directory order depends on the file system; sorting gives the same sequence of instruments
    // on each run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
    {
        access.load({ f.getFullPathName() });
        playNote(p, f.getRelativePathFrom(suite));
    }
    const auto names = p.getSf2PresetNames(kTimGM);
    for (int i = 0; i < names.size(); ++i)
    {
        access.load({ kTimGM.getFullPathName() + "#" + juce::String(i) });
        EXPECT_EQ(p.getModel()->name, names[i].fromFirstOccurrenceOf(" ", false, false));
        playNote(p, "TimGM6mb #" + juce::String(i) + " " + names[i]);
    }
}
