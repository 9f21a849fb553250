/*
 * Publishes a small synthetic instrument into a processor, runs zone and sample commands on it,
 * and checks the model, message, selection and undo history they leave. A command that changes
 * something puts a new model object in place, so the checks compare model pointers: the same
 * pointer means nothing was written, and undo must bring back the very object that was there
 * before. Within a test the commands share one processor, so their order matters. Expected loops,
 * trims and onsets come from calling the analysis directly on the same audio, which tests how
 * results reach the model rather than how good they are.
 */
#include "factory/Factory.h"
#include "import/Analysis.h"
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include "processor/ModelEdit.h"
#include "processor/ServicesTestAccess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

using namespace mvx;

namespace
{
constexpr double kRate = 48000.0;

// Only the left channel is filled. The three lengths are cut to whole frames separately and then
// added, so tone(220.0, 0.5, 0.25, 0.25) has 12000 + 24000 + 12000 = 48000 frames, with sound from
// frame 12000 up to 36000.
SampleBufferPtr tone(double hz, double seconds, double silenceBefore = 0.0, double silenceAfter = 0.0)
{
    auto b = std::make_shared<SampleBuffer>();
    b->sampleRate = kRate;
    const int pre = (int) (silenceBefore * kRate), body = (int) (seconds * kRate), post = (int) (silenceAfter * kRate);
    b->numFrames = pre + body + post;
    b->left.assign((size_t) b->numFrames, 0.0f);
    for (int i = 0; i < body; ++i)
        b->left[(size_t) (pre + i)] = 0.5f * (float) std::sin(2.0 * M_PI * hz * i / kRate);
    return b;
}

SampleBufferPtr noise(double seconds)
{
    auto b = std::make_shared<SampleBuffer>();
    b->sampleRate = kRate;
    b->numFrames = (int) (seconds * kRate);
    // The fixed seed gives the same burst on each run, so the "no pitch" and "no loop" results
    // can't change by chance. The decay is exp(-40 t): after 0.5 s the level is down to e^-20,
    // while the 0.002 s click is 96 frames long and has hardly decayed.
    juce::Random random(7);
    for (int i = 0; i < b->numFrames; ++i)
        b->left.push_back((random.nextFloat() * 2.0f - 1.0f) * std::exp(-40.0f * (float) i / (float) kRate));
    return b;
}

// A null data pointer makes a slot whose audio is missing: it keeps its name, path and gain, but
// there is nothing to analyse. The gain goes into the report, where the normalise message takes
// its number from.
SampleSlot slot(uint32_t id, const juce::String& name, SampleBufferPtr data, float gainDb = 0.0f)
{
    SampleSlot s;
    s.id = id;
    s.name = name;
    s.path = "/samples/" + name + ".wav";
    s.data = std::move(data);
    s.report.gainDb = gainDb;
    return s;
}

ZoneModel zoneOn(uint32_t id, uint32_t sample, int loKey = 0, int hiKey = 127)
{
    ZoneModel z;
    z.zone.id = id;
    z.sample = sample;
    z.zone.loKey = loKey;
    z.zone.hiKey = hiKey;
    // INT_MAX stands for "to the end of the sample", since the helper doesn't know how long the
    // audio is. A zone on a slot without audio keeps this value, as the test of new zones shows.
    z.zone.end = INT_MAX;
    return z;
}

// Slot 1: A3 (440 Hz), 1 s; 2: missing; 3: a tone between silences; 4: a decaying noise burst;
// 5: a click too short to hold a loop.
ModelPtr fixtureModel()
{
    auto m = std::make_shared<InstrumentModel>();
    m->name = "fixture";
    m->samples = { slot(1, "a440", tone(440.0, 1.0), 3.5f), slot(2, "gone", nullptr, -2.25f),
                   slot(3, "padded", tone(220.0, 0.5, 0.25, 0.25)), slot(4, "burst", noise(0.5)), slot(5, "click", noise(0.002)) };
    // The five key ranges join without gap or overlap from 0 to 127, and each zone has the same id
    // as its sample. A test can therefore use one number for both, but must still mind which of
    // the two a command takes.
    m->zones = { zoneOn(1, 1, 0, 63), zoneOn(2, 2, 64, 80), zoneOn(3, 3, 81, 100), zoneOn(4, 4, 101, 120),
                 zoneOn(5, 5, 121, 127) };
    // The zones are built by hand, so the model is put through sanitise before it is published.
    model::sanitise(*m);
    return m;
}

class ZoneCommands : public ::testing::Test
{
protected:
    // Declared before the processor so that the isolated folders exist when it is constructed and
    // are still there when it is destroyed.
    test::IsolatedFolders isolated { "mvx-zones" };
    Processor p;
    ServicesTestAccess a { p };

    void SetUp() override { a.publish(fixtureModel()); }
    // Looks in the model that is current at the time of the call. Commands replace the model
    // instead of editing it, so a reference taken earlier keeps showing the old values and the
    // tests call this again after a command. An unknown id fails the test but still returns an
    // empty zone, so that the remaining checks can run without a null pointer.
    const ZoneModel& zone(uint32_t id)
    {
        const auto* z = model::findZone(*p.getModel(), id);
        EXPECT_NE(z, nullptr) << id;
        static ZoneModel none;
        return z != nullptr ? *z : none;
    }
    const SampleSlot& sample(uint32_t id)
    {
        const auto* s = model::findSlot(*p.getModel(), id);
        EXPECT_NE(s, nullptr) << id;
        static SampleSlot none;
        return s != nullptr ? *s : none;
    }
};
} // namespace

// Every command is one undo step or none; its message is the Part's sentence. A message ending in
// "*" is matched up to the star (its numbers come from the analysis).
TEST_F(ZoneCommands, MessagesAndUndoSteps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The message and the undo step are independent: detecting the same root twice reports it
    // twice but adds a step only the first time.
    struct Case
    {
        const char* name;
        std::function<void(Processor&)> run;
        const char* message;   // nullptr: no message set
        bool isError;
        int steps;
    };
    // The rows build on each other and can't be reordered freely. "Trim again" finds nothing
    // because the row before it trimmed, and slicing at 0.5 adds no step because NaN was stored as
    // 0.5 just before. A grid of 1 is raised to 4, so asking for 4 next changes nothing. The
    // hand-set list loses its duplicate, its negative value and the one past the 48000 frames,
    // leaving { 0, 300 }, which { 300, 0 } equals once sorted.
    const Case cases[] = {
        { "normalise on", [](Processor& p) { p.setNormalise(1, true); }, "Normalize on: +3.5 dB.", false, 1 },
        { "normalise on again", [](Processor& p) { p.setNormalise(1, true); }, nullptr, false, 0 },
        { "normalise off", [](Processor& p) { p.setNormalise(1, false); }, "Normalize off.", false, 1 },
        { "normalise a negative gain", [](Processor& p) { p.setNormalise(2, true); }, "Normalize on: -2.2 dB.", false, 1 },
        { "normalise an unknown sample", [](Processor& p) { p.setNormalise(99, true); }, nullptr, false, 0 },
        { "root of A3", [](Processor& p) { p.detectRoot(1); }, "Root set to A3 (+0 ct).", false, 1 },
        { "root again changes nothing", [](Processor& p) { p.detectRoot(1); }, "Root set to A3 (+0 ct).", false, 0 },
        { "root of a missing sample", [](Processor& p) { p.detectRoot(2); }, "The sample of this zone is missing.", true, 0 },
        { "root of noise", [](Processor& p) { p.detectRoot(4); }, "No clear pitch found.", false, 0 },
        { "root of an unknown zone", [](Processor& p) { p.detectRoot(77); }, nullptr, false, 0 },
        { "loop of a tone", [](Processor& p) { p.findLoop(1); }, "Loop set: *", false, 1 },
        { "loop of a missing sample", [](Processor& p) { p.findLoop(2); }, "The sample of this zone is missing.", true, 0 },
        { "loop of a click", [](Processor& p) { p.findLoop(5); }, "No stable loop found.", false, 0 },
        { "trim between silences", [](Processor& p) { p.autoTrim(3); }, "Trimmed *", false, 1 },
        { "trim again", [](Processor& p) { p.autoTrim(3); }, "Nothing to trim.", false, 0 },
        { "trim of a missing sample", [](Processor& p) { p.autoTrim(2); }, "The sample of this zone is missing.", true, 0 },
        { "slice by onsets, NaN", [nan](Processor& p) { p.autoSlice(4, nan); }, "*", false, 1 },
        { "slice the same again", [](Processor& p) { p.autoSlice(4, 0.5f); }, "*", false, 0 },
        { "slice a missing sample", [](Processor& p) { p.autoSlice(2, 0.5f); }, "This sample is missing.", true, 0 },
        { "grid of 1 is 4", [](Processor& p) { p.gridSlice(1, 1); }, "Sliced into 4 equal parts.", false, 1 },
        { "grid of 4 again", [](Processor& p) { p.gridSlice(1, 4); }, "Sliced into 4 equal parts.", false, 0 },
        { "grid of 100 is 64", [](Processor& p) { p.gridSlice(1, 100); }, "Sliced into 64 equal parts.", false, 1 },
        { "grid of a missing sample", [](Processor& p) { p.gridSlice(2, 8); }, "This sample is missing.", true, 0 },
        { "grid of an unknown sample", [](Processor& p) { p.gridSlice(42, 8); }, nullptr, false, 0 },
        { "hand-set slices clear the grid", [](Processor& p) { p.setSlices(1, { 0, 300, 300, -4, 99999999 }); }, nullptr, false, 1 },
        { "the same slices again", [](Processor& p) { p.setSlices(1, { 300, 0 }); }, nullptr, false, 0 },
        { "mode 2 is ignored", [](Processor& p) { p.setMode((PlayMode) 2); }, nullptr, false, 0 },
        { "mode -1 is ignored", [](Processor& p) { p.setMode((PlayMode) -1); }, nullptr, false, 0 },
        { "slice mode", [](Processor& p) { p.setMode(PlayMode::slice); }, nullptr, false, 1 },
        { "slice mode again", [](Processor& p) { p.setMode(PlayMode::slice); }, nullptr, false, 0 },
        { "base key 200", [](Processor& p) { p.setSliceBaseKey(200); }, nullptr, false, 1 },
        { "base key 127 again", [](Processor& p) { p.setSliceBaseKey(127); }, nullptr, false, 0 },
        { "tempo 10", [](Processor& p) { p.setSampleBpm(1, 10.0); }, nullptr, false, 1 },
        { "remove a zone", [](Processor& p) { p.removeZone(4); }, nullptr, false, 1 },
        { "remove it again", [](Processor& p) { p.removeZone(4); }, nullptr, false, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = p.getModel();
        const int version = p.getModelVersion();
        const auto undoSteps = a.undoSize();
        // The serial counts messages, so it tells a repeated message with the same text from no
        // message at all.
        const auto serial = p.getMessage().serial;
        c.run(p);
        const auto m = p.getMessage();
        if (c.message == nullptr)
            EXPECT_EQ(m.serial, serial);
        else
        {
            // Exactly one more: a command that reported twice would fail here even if its last
            // text were right.
            EXPECT_EQ(m.serial, serial + 1);
            const juce::String expected(c.message);
            if (expected.endsWithChar('*'))
                EXPECT_TRUE(m.text.startsWith(expected.dropLastCharacters(1))) << m.text;
            else
                EXPECT_EQ(m.text, expected);
            EXPECT_EQ(m.isError, c.isError);
        }
        EXPECT_EQ(a.undoSize(), undoSteps + (size_t) c.steps);
        if (c.steps == 0)
        {
            // This compares pointers, not contents: a command without effect must not publish even
            // an equal copy.
            EXPECT_EQ(p.getModel(), before);
            EXPECT_EQ(p.getModelVersion(), version);
            continue;
        }
        // one step, and undo and redo bring back the very same objects
        const auto after = p.getModel();
        EXPECT_NE(after, before);
        // The redo at the end puts the command's result back, so the next row starts from it and
        // not from the undone state.
        p.undo();
        EXPECT_EQ(p.getModel(), before);
        p.redo();
        EXPECT_EQ(p.getModel(), after);
    }
    // what the table left behind
    EXPECT_EQ(p.getModel()->mode, (int32_t) PlayMode::slice);
    // The command was given 200, which is limited to the highest key, 127.
    EXPECT_EQ(p.getModel()->sliceBaseKey, 127);
    EXPECT_EQ(sample(1).slices, (std::vector<int32_t> { 0, 300 }));
    // The grid row had left 64 here. Hand-set slices no longer follow a grid, so the count goes
    // back to 0.
    EXPECT_EQ(sample(1).sliceGrid, 0);
    // A tempo of 10 was raised to the lowest one kept, 20.
    EXPECT_EQ(sample(1).bpm, 20.0);
    // Key 69 is 440 Hz. The messages call it A3, so in their octave numbering middle C, key 60, is
    // C3.
    EXPECT_EQ(zone(1).zone.rootKey, 69);
    EXPECT_EQ(zone(1).zone.loopMode, (int32_t) LoopMode::forward);
    EXPECT_EQ(model::findSlot(*p.getModel(), 4), nullptr);   // its only zone went
}

TEST_F(ZoneCommands, AnalysisResultsLandInTheModel)
{
    // A shared pointer of its own keeps the buffer alive whatever the command does to the model.
    const auto data1 = sample(1).data;
    p.findLoop(1);
    // The same analysis over the zone's own span gives the expected points, so the test holds even
    // if the loop search is tuned differently later.
    const auto loop = analysis::findLoop(*data1, { zone(1).zone.start, zone(1).zone.end });
    ASSERT_TRUE(loop.found);
    EXPECT_EQ(zone(1).zone.loopStart, loop.start);
    EXPECT_EQ(zone(1).zone.loopEnd, loop.end);
    EXPECT_TRUE(p.getMessage().text.startsWith("Loop set: ")) << p.getMessage().text;

    const auto data3 = sample(3).data;
    const auto audible = analysis::findTrim(*data3);
    // Read before the trim, which overwrites both. Trimming may only narrow a zone: the later of
    // the two starts and the earlier of the two ends win.
    const int start = zone(3).zone.start, end = zone(3).zone.end;
    p.autoTrim(3);
    EXPECT_EQ(zone(3).zone.start, std::max(start, audible.start));
    EXPECT_EQ(zone(3).zone.end, std::min(end, audible.end));
    EXPECT_NEAR(zone(3).zone.start, 12000, 100);   // 0.25 s of silence at each end
    EXPECT_NEAR(zone(3).zone.end, 36000, 100);
    EXPECT_TRUE(p.getMessage().text.endsWith(" ms of silence.")) << p.getMessage().text;

    p.autoSlice(4, 3.0f);
    // Sensitivity is kept within a top of 1, so 3 becomes 1. NaN can't be clamped by comparing and
    // falls back to 0.5, as checked below.
    EXPECT_EQ(sample(4).sliceSensitivity, 1.0f);
    p.autoSlice(4, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(sample(4).sliceSensitivity, 0.5f);

    p.gridSlice(3, 4);   // over the trimmed span of its zone
    ASSERT_EQ(sample(3).slices.size(), 4u);
    // Taken after the trim, because the grid divides what is left of the zone. The product comes
    // before the division, so rounding doesn't add up from slice to slice: with a start of 12000
    // and a length of 24000 the slices begin at 12000, 18000, 24000 and 30000.
    const int s = zone(3).zone.start, length = zone(3).zone.end - s;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(sample(3).slices[(size_t) k], s + k * length / 4) << k;
    EXPECT_EQ(sample(3).sliceGrid, 4);
}

// The message gives how far the sample is from the key, and the zone's tune is the correction, so
// the two have opposite signs: a note 7 cents sharp gets a tune of -7.
TEST_F(ZoneCommands, RootMessagesCarryTheSignedCents)
{
    struct Case
    {
        double cents;   // sharp of key 57 (A2)
        const char* message;
        float tune;
    };
    const Case cases[] = {
        { 7.0, "Root set to A2 (+7 ct).", -7.0f },
        { -20.0, "Root set to A2 (-20 ct).", 20.0f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.cents);
        auto m = std::make_shared<InstrumentModel>();
        // 1200 cents make an octave, so 7 cents above 220 Hz is about 220.89 Hz and 20 cents below
        // it about 217.47 Hz. Both are nearest to key 57.
        m->samples = { slot(1, "a2", tone(220.0 * std::pow(2.0, c.cents / 1200.0), 1.0)) };
        m->zones = { zoneOn(1, 1) };
        model::sanitise(*m);
        a.publish(m);
        p.detectRoot(1);
        EXPECT_EQ(p.getMessage().text, c.message);
        EXPECT_EQ(zone(1).zone.rootKey, 57);
        EXPECT_NEAR(zone(1).zone.tune, c.tune, 1.0f);
    }
}

TEST_F(ZoneCommands, SetZoneComparesEverySettingButTheDerivedOnes)
{
    // A copy, not a reference, so it stays as it was while the commands replace the model.
    const auto stored = zone(1).zone;
    const auto undoSteps = a.undoSize();
    Zone same = stored;
    // Correlation and audio are derived, so a zone that differs in these two alone counts as
    // unchanged and adds no undo step.
    same.loopCorrelation = 0.9f;
    same.data = tone(100.0, 0.1);
    p.setZone(same);
    EXPECT_EQ(a.undoSize(), undoSteps);

    // Still carries the other correlation and the foreign audio, to show what becomes of them once
    // a real setting differs.
    Zone changed = same;
    changed.gain = -3.0f;
    changed.hiKey = 500;   // clamped
    p.setZone(changed);
    EXPECT_EQ(a.undoSize(), undoSteps + 1);
    EXPECT_EQ(zone(1).zone.gain, -3.0f);
    EXPECT_EQ(zone(1).zone.hiKey, 127);
    EXPECT_EQ(zone(1).zone.data, sample(1).data);   // never the argument's audio
    EXPECT_EQ(zone(1).zone.loopCorrelation, 0.9f);   // taken with the rest once something else changed

    Zone nanTune = zone(1).zone;
    // No zone has this id, so the call must neither add one nor make an undo step.
    nanTune.id = 9999;
    p.setZone(nanTune);
    EXPECT_EQ(a.undoSize(), undoSteps + 1);
}

TEST_F(ZoneCommands, SampleTempoKeepsTwentyToNineNineNine)
{
    struct Case
    {
        double bpm, stored;
    };
    // Zero means no tempo. Negative, infinite and NaN input all end there, while a positive tempo
    // outside the range moves to its nearer end: 10 becomes 20 and 999.5 becomes 999.
    const Case cases[] = { { 120.0, 120.0 },  { 0.0, 0.0 },     { -3.0, 0.0 },
                           { INFINITY, 0.0 }, { NAN, 0.0 },     { 10.0, 20.0 },
                           { 1200.0, 999.0 }, { 999.5, 999.0 } };
    for (auto& c : cases)
    {
        p.setSampleBpm(1, c.bpm);
        EXPECT_EQ(sample(1).bpm, c.stored) << c.bpm;
    }
}

TEST_F(ZoneCommands, NewZonesStopAt512AndAreSelected)
{
    const auto first = p.addZone(1, 40, 50, 45);
    // The fixture's highest zone id is 5, so the new one is 6. A return of 0 means that no zone
    // was made, as for the unknown sample 99 below.
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(p.getSelectedZone(), 6u);
    EXPECT_EQ(zone(6).zone.loKey, 40);
    // The sample is 1 s long at 48000 frames a second, so the new zone spans all of it.
    EXPECT_EQ(zone(6).zone.end, 48000);
    EXPECT_EQ(p.addZone(99, 0, 127, 60), 0u);

    const auto missing = p.addZone(2, 0, 127, 60);   // a slot without audio still gets a zone
    EXPECT_EQ(zone(missing).zone.end, INT_MAX);

    const auto copy = p.duplicateZone(3);
    EXPECT_EQ(p.getSelectedZone(), copy);
    EXPECT_EQ(zone(copy).sample, 3u);
    EXPECT_EQ(zone(copy).zone.data, zone(3).zone.data);
    EXPECT_EQ(zone(copy).zone.loKey, zone(3).zone.loKey);
    EXPECT_EQ(p.duplicateZone(12345), 0u);

    // Eight zones exist by now, five from the fixture and three added above. The assertion in the
    // loop ends the test if a copy is refused early, since the count would then never reach 511.
    while (p.getModel()->zones.size() < 511)
        ASSERT_NE(p.duplicateZone(1), 0u);
    EXPECT_NE(p.addZone(1, 0, 127, 60), 0u);   // the 512th
    const int version = p.getModelVersion();
    EXPECT_EQ(p.addZone(1, 0, 127, 60), 0u);
    EXPECT_EQ(p.duplicateZone(1), 0u);
    // A refused zone leaves the model version alone, so nothing is redrawn or recorded for it.
    EXPECT_EQ(p.getModelVersion(), version);
}

TEST_F(ZoneCommands, ANewIdNeverNamesAnotherZone)
{
    struct Case
    {
        std::vector<uint32_t> ids;
        uint32_t expected;
    };
    // The new id is one above the highest in use, whatever gaps lie below, so { 7 } gives 8. Once
    // 0xEFFFFFFF is taken there is no room above, and the lowest free id is used: { 1, 2,
    // 0xEFFFFFFF } gives 3, and { 2, 0xEFFFFFFF } gives 1.
    const Case cases[] = {
        { {}, 1 }, { { 1, 2, 3 }, 4 }, { { 7 }, 8 }, { { 0xEFFFFFFE }, 0xEFFFFFFF },
        { { 0xEFFFFFFF }, 1 }, { { 1, 2, 0xEFFFFFFF }, 3 }, { { 2, 0xEFFFFFFF }, 1 },
    };
    for (auto& c : cases)
    {
        InstrumentModel m;
        for (auto id : c.ids)
            m.zones.push_back(zoneOn(id, 1));
        EXPECT_EQ(model::newZoneId(m), c.expected) << c.ids.size();
    }

    // through the command: zones 1 and 0xEFFFFFFF, the new one is 2 and stays selected
    auto m = std::make_shared<InstrumentModel>(*p.getModel());
    m->zones = { zoneOn(1, 1), zoneOn(0xEFFFFFFF, 1) };
    a.publish(m);
    const auto added = p.duplicateZone(0xEFFFFFFF);
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(p.getSelectedZone(), 2u);
    EXPECT_EQ(p.getModel()->zones.back().zone.id, 2u);
}

TEST_F(ZoneCommands, SelectionAndRemoval)
{
    p.selectZone(3);
    EXPECT_EQ(p.getSelectedZone(), 3u);
    // An unknown id leaves the selection where it was, unlike 0, which clears it.
    p.selectZone(999);
    EXPECT_EQ(p.getSelectedZone(), 3u);
    p.selectZone(0);   // the editor clears the selection
    EXPECT_EQ(p.getSelectedZone(), 0u);
    const int version = p.getModelVersion();
    EXPECT_EQ(p.getModelVersion(), version);

    p.selectZone(3);
    p.removeZone(3);
    // Removing the selected zone moves the selection to zone 1, the first in the model, instead of
    // leaving it on an id that is gone.
    EXPECT_EQ(p.getSelectedZone(), 1u);
    EXPECT_EQ(model::findSlot(*p.getModel(), 3), nullptr);
    for (uint32_t id : { 1u, 2u, 4u, 5u })
        p.removeZone(id);
    EXPECT_EQ(p.getSelectedZone(), 0u);
    // A slot goes with its last zone, also the slot whose audio was missing.
    EXPECT_TRUE(p.getModel()->samples.empty());
}

TEST_F(ZoneCommands, NothingWrittenIsNoSuccess)
{
    struct Case
    {
        const char* name;
        std::function<void(Processor&)> run;
        const char* message;
    };
    // The model is emptied between the analysis and the write. Each command must then look its
    // target up again and report that it is gone, not announce the result it computed for the old
    // model.
    const Case cases[] = {
        { "root", [](Processor& p) { p.detectRoot(1); }, "The zone no longer exists." },
        { "loop", [](Processor& p) { p.findLoop(1); }, "The zone no longer exists." },
        { "trim", [](Processor& p) { p.autoTrim(3); }, "The zone no longer exists." },
        { "grid", [](Processor& p) { p.gridSlice(1, 8); }, "This sample is missing." },
        { "onsets", [](Processor& p) { p.autoSlice(1, 0.5f); }, "No slices found." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case before left an empty instrument, so each one starts from a new fixture.
        a.publish(fixtureModel());
        // the editor's timer replaces the instrument while the analysis runs
        a.afterAnalysis([this] {
            auto other = std::make_shared<InstrumentModel>();
            a.publish(other);
        });
        const auto undoSteps = a.undoSize();
        c.run(p);
        // The hook would otherwise stay set and empty the model again in later commands.
        a.afterAnalysis(nullptr);
        EXPECT_EQ(p.getMessage().text, c.message);
        // The model published by the hook adds no undo step either, so the count must be exactly
        // the same.
        EXPECT_EQ(a.undoSize(), undoSteps);
        // Shows both that the hook ran and that the command didn't bring back the model it had
        // started from.
        EXPECT_TRUE(p.getModel()->zones.empty());
    }
}

TEST_F(ZoneCommands, AutoMapAllLaysOutEverySample)
{
    auto empty = std::make_shared<InstrumentModel>();
    a.publish(empty);
    p.autoMapAll();
    EXPECT_EQ(p.getMessage().text, "No samples to map.");

    // three pitched notes become a multisample on new ids 1..3
    auto m = std::make_shared<InstrumentModel>();
    int id = 1;
    // These are keys 48, 60 and 72, an octave apart, so the three roots are clearly different.
    for (double hz : { 130.81, 261.63, 523.25 })
    {
        auto s = slot((uint32_t) id, "note" + juce::String(id), tone(hz, 1.0));
        // A full analysis replaces the nearly empty report that slot() makes, as the mapping needs
        // to know about each note.
        s.report = analysis::analyse(*s.data);
        m->samples.push_back(s);
        ++id;
    }
    // The old ids start at 40, so the check for 1 to 3 shows that the zones were made anew and not
    // just moved.
    m->zones = { zoneOn(40, 1), zoneOn(41, 2), zoneOn(42, 3) };
    model::sanitise(*m);
    a.publish(m);
    const auto undoSteps = a.undoSize();
    p.autoMapAll();
    const auto now = p.getModel();
    ASSERT_EQ(now->zones.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(now->zones[i].zone.id, (uint32_t) i + 1);
    EXPECT_EQ(a.undoSize(), undoSteps + 1);
    EXPECT_FALSE(p.getMessage().isError);
    EXPECT_TRUE(p.getMessage().text.isNotEmpty());
    p.undo();
    EXPECT_EQ(p.getModel(), m);
}

TEST_F(ZoneCommands, ABuiltInDrumLoopIsSlicedWhereTheAnalysisFindsOnsets)
{
    const auto loop = factory::makeSample("loop-120");
    ASSERT_NE(loop, nullptr);
    auto m = std::make_shared<InstrumentModel>();
    m->samples = { slot(1, "loop-120", loop) };
    m->samples[0].path = "factory:loop-120";
    m->zones = { zoneOn(1, 1) };
    model::sanitise(*m);
    a.publish(m);
    p.autoSlice(1, 0.5f);
    // Repeats by hand what the command should do: find the onsets over the whole loop at the same
    // sensitivity, then clean the list.
    const auto expected = model::cleanSlices(analysis::detectOnsets(*loop, { 0, loop->numFrames }, 0.5f), loop->numFrames);
    // Without a lower bound, two empty lists would agree and the test would pass with no onset
    // found.
    EXPECT_GE(expected.size(), 4u);
    EXPECT_EQ(sample(1).slices, expected);
    EXPECT_EQ(p.getMessage().text, "Found " + juce::String((int) expected.size()) + " slices.");
}

TEST_F(ZoneCommands, APianoNoteOfTimGM6mbGetsTheRootFluidSynthPlaysItAt)
{
    const juce::File soundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (!soundFont.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    // preset 0 is the acoustic grand; the zone that plays key 60
    const auto bundle = loader::importSf2(soundFont, 0, {}, {});
    ASSERT_TRUE(bundle.ok) << bundle.error;
    // Points into the bundle, which must stay alive until the last use below.
    const Zone* sf2Zone = nullptr;
    int index = -1;
    // Each entry pairs a sample's index with its zone. The first zone that holds key 60 is taken,
    // even if others overlap it.
    for (auto& [i, z] : bundle.zones)
        if (z.loKey <= 60 && z.hiKey >= 60)
        {
            sf2Zone = &z;
            index = i;
            break;
        }
    ASSERT_NE(sf2Zone, nullptr);
    // the file's root and pitch correction are what FluidSynth plays the sample by
    const double fluidCents = 100.0 * sf2Zone->rootKey - sf2Zone->tune;

    auto m = std::make_shared<InstrumentModel>();
    SampleSlot s = bundle.samples[(size_t) index];
    // The slot is renumbered because the zone made below refers to sample 1.
    s.id = 1;
    m->samples = { s };
    ZoneModel z = zoneOn(1, 1);
    // Only the span comes from the file. Its root and tune are left out, so the detection can't
    // simply hand them back.
    z.zone.start = sf2Zone->start;
    z.zone.end = sf2Zone->end;
    m->zones = { z };
    model::sanitise(*m);
    a.publish(m);
    p.detectRoot(1);
    ASSERT_TRUE(p.getMessage().text.startsWith("Root set to ")) << p.getMessage().text;
    // Root and tune are joined into one pitch in cents, because the same pitch can be split in two
    // ways: root 60 with tune -50 and root 61 with tune +50 are both 6050.
    const double ours = 100.0 * zone(1).zone.rootKey - zone(1).zone.tune;
    EXPECT_NEAR(ours, fluidCents, 10.0) << p.getMessage().text;
    RecordProperty("centsFromTheFile", juce::String(ours - fluidCents, 2).toStdString());
}
