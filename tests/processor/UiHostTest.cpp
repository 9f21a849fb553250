/*
 * Tests the Processor as the editor and the library see it: notes played from the UI, status
 * reads, UI scale, the preset list and its dirty flag, and swap targets. UI notes go through a
 * queue that the audio side collects, with a bit mask for note-offs that find it full;
 * HostStateTestAccess plays the audio side. Other tests set a value or publish a model and read
 * the state back at once, without waiting for the loader. The last test checks that notes and
 * status reads are fit for a realtime thread.
 */
#include "processor/HostStateTestAccess.h"
#include "support/RealtimeGuard.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace mvx;

namespace
{
class UiHostOps : public ::testing::Test
{
protected:
    test::IsolatedFolders isolated { "mvx-uihost" };
    // Refers to a member of isolated, which must therefore stay declared first.
    juce::File& folder = isolated.folder;
};

// Builds a model whose zones share one slot with a path but no audio. It is not sanitised, so it
// suits tests that look at ids and paths and not at sound.
ModelPtr zonesModel(PlayMode mode, std::initializer_list<uint32_t> zoneIds)
{
    auto m = std::make_shared<InstrumentModel>();
    m->mode = (int32_t) mode;
    SampleSlot s;
    s.id = 1;
    s.path = "/samples/loop.wav";
    m->samples.push_back(s);
    for (auto id : zoneIds)
    {
        ZoneModel z;
        z.sample = 1;
        z.zone.id = id;
        m->zones.push_back(z);
    }
    return m;
}
} // namespace

TEST_F(UiHostOps, NoteOnVelocityIsClampedAndNonPositiveMeansNoteOff)
{
    struct Case
    {
        const char* name;
        int key;
        float velocity;
        // Zero means the key is rejected; the row's type and value are then not looked at.
        int expectedEvents;
        uint8_t type;
        float value;
    };
    // Infinity is not clamped to 1 like 1.5 is: a velocity that is not finite counts as note-off.
    const Case cases[] = {
        { "above one", 60, 1.5f, 1, MidiEvent::noteOn, 1.0f },
        { "half", 61, 0.5f, 1, MidiEvent::noteOn, 0.5f },
        { "zero", 60, 0.0f, 1, MidiEvent::noteOff, 0.0f },
        { "negative", 60, -1.0f, 1, MidiEvent::noteOff, 0.0f },
        { "NaN", 60, std::numeric_limits<float>::quiet_NaN(), 1, MidiEvent::noteOff, 0.0f },
        { "infinite", 60, std::numeric_limits<float>::infinity(), 1, MidiEvent::noteOff, 0.0f },
        { "key 128", 128, 0.5f, 0, 0, 0.0f },
        { "key -1", -1, 0.5f, 0, 0, 0.0f },
    };
    Processor p;
    HostStateTestAccess a { p };
    const juce::MidiBuffer none;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.uiNoteOn(c.key, c.velocity);
        // Collecting after each call empties the queue, so every row sees just its own event.
        const int n = a.collect(none, 64);
        ASSERT_EQ(n, c.expectedEvents);
        if (n == 1)
        {
            EXPECT_EQ(a.event(0).type, c.type);
            EXPECT_EQ(a.event(0).number, c.key);
            EXPECT_EQ(a.event(0).value, c.value);
            EXPECT_EQ(a.event(0).offset, 0);
        }
    }
    // Note-offs just outside the range 0 to 127 must vanish in the same way.
    p.uiNoteOff(-1);
    p.uiNoteOff(128);
    EXPECT_EQ(a.collect(none, 64), 0);
}

TEST_F(UiHostOps, FullQueueDropsNoteOnButKeepsNoteOffInTheMask)
{
    Processor p;
    HostStateTestAccess a { p };
    // Fills the queue to its limit with keys 0 to 63, which leaves keys 70 and 90 unique to the
    // calls below.
    for (int i = 0; i < 255; ++i)
        p.uiNoteOn(i % 64, 0.8f);
    ASSERT_EQ(a.noteQueueSize(), 255u);

    p.uiNoteOn(90, 0.8f);   // dropped
    p.uiNoteOff(70);
    EXPECT_EQ(a.noteQueueSize(), 255u);
    // Key 70 = 2 * 32 + 6, so it is bit 6 of word 2. A lost note-off would leave a note hanging,
    // which is why it is kept here when the queue has no room.
    EXPECT_EQ(a.maskWord(2), 1u << 6);
    EXPECT_EQ(a.maskWord(0) | a.maskWord(1) | a.maskWord(3), 0u);

    // the next block plays the 255 queued notes, then releases key 70
    const juce::MidiBuffer none;
    // 255 queued notes plus the one release from the mask. The release comes last, so it cannot
    // overtake a note-on queued earlier.
    ASSERT_EQ(a.collect(none, 64), 256);
    EXPECT_EQ(a.event(254).type, MidiEvent::noteOn);
    EXPECT_EQ(a.event(255).type, MidiEvent::noteOff);
    EXPECT_EQ(a.event(255).number, 70);
    EXPECT_EQ(a.maskWord(2), 0u);
    for (int i = 0; i < 255; ++i)
        ASSERT_NE(a.event(i).number, 90) << i;
}

TEST_F(UiHostOps, UiScaleIsClampedAndNonFiniteIgnored)
{
    Processor p;
    EXPECT_EQ(p.getUiScale(), 1.0f);
    struct Case
    {
        float set;
        float expected;
    };
    // The rows depend on their order: infinity and NaN must leave the 1.2 set by the row before
    // them. The limits are 0.75 and 1.5.
    const Case cases[] = { { 2.0f, 1.5f }, { 0.5f, 0.75f }, { 1.2f, 1.2f }, { std::numeric_limits<float>::infinity(), 1.2f },
                           { std::numeric_limits<float>::quiet_NaN(), 1.2f }, { 0.75f, 0.75f } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.set);
        p.setUiScale(c.set);
        EXPECT_EQ(p.getUiScale(), c.expected);
    }
}

// What an editor reads from a Processor that has not yet processed a block or loaded anything.
TEST_F(UiHostOps, StatusReadsStartAtTheirResetValues)
{
    Processor p;
    EXPECT_EQ(p.getHostBpm(), 120.0);
    EXPECT_FALSE(p.isHostPlaying());
    const auto engine = p.getEngineStatus();
    EXPECT_EQ(engine.activeVoices, 0);
    EXPECT_EQ(engine.numEntries, 0);
    EXPECT_EQ(engine.notesLow | engine.notesHigh, 0u);
    const auto fx = p.getFxStatus();
    EXPECT_EQ(fx.limReductionDb, 0.0f);
    EXPECT_NE(p.getLibrary(), nullptr);
    EXPECT_EQ(p.getModelVersion(), 2);
    EXPECT_EQ(p.getSelectedZone(), 0u);
    EXPECT_EQ(p.getCurrentPresetName(), "Init");
    EXPECT_FALSE(p.isPresetDirty());
    EXPECT_FALSE(p.getLoadState().busy);
    EXPECT_TRUE(p.hasEditor());
}

TEST_F(UiHostOps, PresetDirtyFollowsValuesAndModelIdentity)
{
    Processor p;
    ASSERT_FALSE(p.isPresetDirty());
    param::setExact(p.getParameterTree(), paramIndex("volume"), -4.0f);
    EXPECT_TRUE(p.isPresetDirty());
    // Back at the default the preset is clean again, so the flag comes from comparing values and
    // does not stick after a change.
    param::setExact(p.getParameterTree(), paramIndex("volume"), param::defaultValue(paramIndex("volume")));
    EXPECT_FALSE(p.isPresetDirty());
    // an equal copy of the model is still another model
    p.publishModel(std::make_shared<InstrumentModel>(*p.getModel()));
    EXPECT_TRUE(p.isPresetDirty());
}

TEST_F(UiHostOps, SwapTargetFollowsTheLastSwappedZone)
{
    Processor p;
    p.publishModel(zonesModel(PlayMode::classic, { 4, 9 }));
    p.librarySwap(9, "/samples/snare.wav");
    // Read straight after the request; takeFinished is not called in this test, so the target has
    // not been cleared by a finished swap.
    EXPECT_EQ(p.librarySwapTarget(9), "/samples/snare.wav");
    EXPECT_TRUE(p.librarySwapTarget(4).isEmpty());
    p.librarySwap(77, "/samples/other.wav");   // no such zone: nothing is recorded
    EXPECT_EQ(p.librarySwapTarget(9), "/samples/snare.wav");
    // An empty path is refused and must not wipe the recorded target.
    p.librarySwap(9, "");
    EXPECT_EQ(p.librarySwapTarget(9), "/samples/snare.wav");

    // slice zones all come from the first zone's sample
    p.publishModel(zonesModel(PlayMode::slice, { 5, 6 }));
    p.librarySwap(6, "/samples/break.wav");
    // In slice mode the id does not matter, not even 123, which the model does not have.
    for (uint32_t zone : { 5u, 6u, 123u, kSliceZoneIdBase + 3 })
        EXPECT_EQ(p.librarySwapTarget(zone), "/samples/break.wav") << zone;
}

TEST_F(UiHostOps, LibraryOwnerReadsTheProcessorsState)
{
    Processor p;
    const auto model = zonesModel(PlayMode::classic, { 3 });
    p.publishModel(model);
    // Calls go through the base class, the way the library reaches the Processor.
    Library::Owner& owner = p;
    EXPECT_EQ(owner.libraryModel(), p.getModel());
    // No zone was selected by hand; after publishing, the model's one zone is the selected one.
    EXPECT_EQ(owner.librarySelectedZone(), 3u);
    EXPECT_EQ(owner.libraryModelVersion(), p.getModelVersion());
    EXPECT_EQ(owner.libraryUserPresetFolder(), folder.getChildFile("presets"));
    EXPECT_EQ(p.getUserPresetFolder(), folder.getChildFile("presets"));
}

TEST_F(UiHostOps, PresetListHoldsUserPresetsInNaturalOrder)
{
    const auto presets = folder.getChildFile("presets");
    presets.createDirectory();
    // Written before the Processor is created, so the list can include them from the start.
    for (auto name : { "Pad 10", "Pad 9", "bass" })
        presets.getChildFile(juce::String(name) + ".mvxpreset").replaceWithText("<MorvessaPreset/>");
    // If this were listed it would sort between "bass" and "Pad 9" and shift the entries checked
    // below.
    presets.getChildFile("notes.txt").replaceWithText("x");
    Processor p;
    const int n = p.getNumPresets();
    ASSERT_GE(n, 3);
    // User presets come last, so they are counted back from n. Case is ignored and numbers compare
    // by value; plain text order would put "Pad 10" before "Pad 9" and "bass" after both.
    EXPECT_EQ(p.getPreset(n - 3).name, "bass");
    EXPECT_EQ(p.getPreset(n - 2).name, "Pad 9");
    EXPECT_EQ(p.getPreset(n - 1).name, "Pad 10");
    EXPECT_EQ(p.getPreset(n - 1).category, "User");
    EXPECT_FALSE(p.getPreset(n - 1).isFactory);
    // Indexes just outside the list give an empty preset.
    EXPECT_TRUE(p.getPreset(n).name.isEmpty());
    EXPECT_TRUE(p.getPreset(-1).name.isEmpty());
    EXPECT_EQ(p.getCurrentPresetIndex(), -1);
}

TEST_F(UiHostOps, SupportedFilesAreAudioSfzSf2AndPresets)
{
    Processor p;
    // None of these files exists: the decision rests on the last extension, whatever its case, so
    // "x.wav.bak" is refused.
    for (auto path : { "/a/x.wav", "/a/x.FLAC", "/a/x.sfz", "/a/x.sf2", "/a/x.sf3", "/a/x.mvxpreset", "/a/x.aiff" })
        EXPECT_TRUE(p.isSupportedFile(path)) << path;
    for (auto path : { "/a/x.txt", "/a/x", "/a/x.wav.bak" })
        EXPECT_FALSE(p.isSupportedFile(path)) << path;
}

TEST_F(UiHostOps, NotesAndStatusReadsNeitherAllocateNorLock)
{
    Processor p;
    p.getEngineStatus();   // any first-use setup happens outside the guard
    const auto report = test::runRealtime([&] {
        // Nothing collects in between, so 600 note calls overrun the 255 places of the queue and
        // the full-queue path runs under the guard too.
        for (int i = 0; i < 300; ++i)
        {
            p.uiNoteOn(i % 128, 0.7f);
            p.uiNoteOff(i % 128);
        }
        // The volatile sink keeps the compiler from dropping reads whose results are otherwise
        // unused.
        volatile double sink = p.getHostBpm() + (p.isHostPlaying() ? 1.0 : 0.0) + p.getUiScale() + p.getModelVersion()
                             + p.getSelectedZone() + p.getEngineStatus().activeVoices + p.getFxStatus().limReductionDb;
        (void) sink;
        p.setUiScale(1.1f);
    });
    EXPECT_TRUE(report.clean()) << report;
}
