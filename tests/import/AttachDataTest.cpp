/*
 * Checks how data read from a sample file is combined with measured analysis in a Report and a
 * SampleSlot. The applyMeta tests feed file values straight into a report, with limits and empty
 * input. The attachData tests go through the whole path, which the last test splits into
 * attachAudio, which leaves the slot pending, and finishAnalysis, which fills the overview and
 * report and can be stopped by a callback. Each test builds its own slots and reports, and sounds
 * are generated in memory, so no audio files are needed.
 */
#include "import/AnalysisTestSupport.h"
#include "import/AttachData.h"
#include "import/ReportText.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::analysis;
using mvx::testing::monoBuffer;
using mvx::testing::sine;

// readFileMeta keeps the detune as written, -20, and applyMeta turns it round to +20 cents. The
// frequency follows from key and cents together: 62 plus 0.2 is 6.8 semitones below key 69, about
// 297 Hz.
TEST(ApplyMeta, AiffDetuneBecomesOppositeCents)
{
    juce::StringPairArray values;
    values.set("MetaDataSource", "AIFF");
    values.set("MidiUnityNote", "62");
    values.set("Detune", "-20");
    const loader::FileMeta meta = loader::readFileMeta(values, 48000, 48000.0);
    ASSERT_FLOAT_EQ(meta.tune, -20.0f);

    Report r;
    loader::applyMeta(r, monoBuffer(std::vector<float>(48000, 0.1f)), meta);
    EXPECT_TRUE(r.pitch.found);
    EXPECT_EQ(r.pitch.rootKey, 62);
    EXPECT_FLOAT_EQ(r.pitch.cents, 20.0f);
    EXPECT_NEAR(r.pitch.frequency, 440.0 * std::pow(2.0, (0.2 + 62 - 69) / 12.0), 1e-9);
    EXPECT_FLOAT_EQ(r.pitch.confidence, 1.0f);
}

// A tune of 80 turns into -80 cents and is then held at -50. Of the four kinds tried, texture is
// the one that changes, since a root key in the file marks the sound as pitched.
TEST(ApplyMeta, RootKeyTurnsATextureIntoANoteOnly)
{
    loader::FileMeta meta;
    meta.hasRoot = true;
    meta.rootKey = 48;
    meta.tune = 80.0f;   // limited to -50 cents
    struct Case { SampleKind before, after; };
    for (const auto& c : { Case { SampleKind::texture, SampleKind::note }, Case { SampleKind::oneShot, SampleKind::oneShot },
                           Case { SampleKind::loop, SampleKind::loop }, Case { SampleKind::note, SampleKind::note } })
    {
        SCOPED_TRACE((int) c.before);
        Report r;
        r.kind = (int32_t) c.before;
        loader::applyMeta(r, monoBuffer(std::vector<float>(10, 0.1f)), meta);
        EXPECT_EQ(r.kind, (int32_t) c.after);
        EXPECT_FLOAT_EQ(r.pitch.cents, -50.0f);
    }
}

TEST(ApplyMeta, LoopAndTempoFromTheFile)
{
    struct Case { const char* name; int32_t start, end; int32_t wantStart, wantEnd; };
    // The start is held within 0 to 47999 and the end within start + 1 to 48000, so a loop has at
    // least one frame and stays inside the buffer. A start of 60000 becomes 47999, and its end of
    // 70000 becomes 48000.
    const Case cases[] = {
        { "inside", 1000, 2000, 1000, 2000 },
        { "end not after start", 3000, 3000, 3000, 3001 },
        { "end past the buffer", 1000, 90000, 1000, 48000 },
        { "start past the buffer", 60000, 70000, 47999, 48000 },
        { "negative start", -5, 100, 0, 100 },
    };
    // At 24000 the 48000 frames last 2 s, so a beat count worked out from an assumed 48000 would
    // be wrong here.
    const SampleBuffer b = monoBuffer(std::vector<float>(48000, 0.1f), 24000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        loader::FileMeta meta;
        meta.hasLoop = true;
        meta.loopStart = c.start;
        meta.loopEnd = c.end;
        meta.bpm = 90.0;
        Report r;
        // A value left by an earlier analysis, to show that the file's loop resets the crossfade.
        r.loop.crossfade = 77;
        loader::applyMeta(r, b, meta);
        EXPECT_TRUE(r.loop.found);
        EXPECT_EQ(r.loop.start, c.wantStart);
        EXPECT_EQ(r.loop.end, c.wantEnd);
        EXPECT_EQ(r.loop.crossfade, 0);
        EXPECT_FLOAT_EQ(r.loop.quality, 1.0f);
        EXPECT_TRUE(r.tempo.found);
        EXPECT_DOUBLE_EQ(r.tempo.bpm, 90.0);
        EXPECT_DOUBLE_EQ(r.tempo.beats, 3.0);   // 2 s at 90 bpm
        EXPECT_FALSE(r.pitch.found);
    }

    // With a buffer of no frames there is nothing to place a loop or tempo on, so even a full set
    // of file values leaves the report as it was.
    Report untouched;
    loader::FileMeta everything;
    everything.hasRoot = everything.hasLoop = true;
    everything.bpm = 120.0;
    loader::applyMeta(untouched, SampleBuffer(), everything);
    EXPECT_FALSE(untouched.pitch.found);
    EXPECT_FALSE(untouched.loop.found);
    EXPECT_FALSE(untouched.tempo.found);
}

TEST(AttachData, SlotGetsBufferOverviewAndReport)
{
    SampleSlot slot;
    // The name, path, normalise flag, tempo and slices are set beforehand because attachData must
    // leave them alone.
    slot.name = "Keep";
    slot.path = "/some/where.wav";
    slot.normalise = true;
    slot.bpm = 100.0;
    slot.slices = { 5, 9 };
    auto buffer = std::make_shared<SampleBuffer>(monoBuffer(sine(440.0, 1.0, 48000.0, 0.5)));
    loader::FileMeta meta;
    meta.bpm = 120.0;
    loader::attachData(slot, buffer, meta);

    EXPECT_EQ(slot.data, buffer);
    ASSERT_NE(slot.overview, nullptr);
    // One overview entry covers 256 frames, and a part block at the end gets its own: 48000 frames
    // give 187.5 blocks, so 188 entries.
    EXPECT_EQ(slot.overview->min0.size(), (size_t) ((48000 + 255) / 256));
    EXPECT_EQ(slot.report.kind, (int32_t) SampleKind::note);
    // The file values hold no root key, so 69 is measured from the 440 Hz tone.
    EXPECT_EQ(slot.report.pitch.rootKey, 69);
    EXPECT_TRUE(slot.report.tempo.found);
    EXPECT_DOUBLE_EQ(slot.report.tempo.bpm, 120.0);
    EXPECT_EQ(slot.name, "Keep");
    EXPECT_EQ(slot.path, "/some/where.wav");
    EXPECT_TRUE(slot.normalise);
    // The file's 120 bpm goes to the report, while the slot's own tempo stays at 100.
    EXPECT_EQ(slot.bpm, 100.0);
    EXPECT_EQ(slot.slices, (std::vector<int32_t> { 5, 9 }));
}

TEST(AttachData, EmptyOrFramelessBufferLeavesNoData)
{
    struct Case { const char* name; SampleBufferPtr buffer; };
    const Case cases[] = {
        { "empty pointer", nullptr },
        { "no frames", std::make_shared<SampleBuffer>() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SampleSlot slot;
        // The slot is filled first, so the second call has to clear old data, not merely leave an
        // empty slot empty.
        loader::attachData(slot, std::make_shared<SampleBuffer>(monoBuffer(sine(440.0, 0.5))), {});
        ASSERT_NE(slot.data, nullptr);
        loader::FileMeta meta;
        meta.hasRoot = true;
        loader::attachData(slot, c.buffer, meta);
        EXPECT_EQ(slot.data, nullptr);
        EXPECT_EQ(slot.overview, nullptr);
        EXPECT_FALSE(slot.report.pitch.found);
        EXPECT_EQ(slot.report.peakDb, -120.0f);
        EXPECT_EQ(slot.report.kind, 0);
    }
}

TEST(AttachData, AStoppedFinishLeavesTheSlotWaitingAndAFullOneMatchesAttachData)
{
    auto buffer = std::make_shared<SampleBuffer>(monoBuffer(sine(220.0, 2.0, 48000.0, 0.5)));
    loader::FileMeta meta;
    meta.hasRoot = true;
    meta.rootKey = 50;
    SampleSlot full;
    loader::attachData(full, buffer, meta);
    // The text of a default report, used below to show that a stopped run wrote nothing into the
    // slot's report.
    const auto fresh = mvx::testing::exactText(analysis::Report());

    SampleSlot counted;
    loader::attachAudio(counted, buffer, meta);
    int checks = 0;
    // The callback returns false to let the work go on, and counts how often it is asked. That
    // count sets the range of the loop below.
    ASSERT_TRUE(loader::finishAnalysis(counted, [&] { ++checks; return false; }));
    EXPECT_EQ(mvx::testing::exactText(counted.report), mvx::testing::exactText(full.report));
    ASSERT_NE(counted.overview, nullptr);
    EXPECT_EQ(counted.overview->max0, full.overview->max0);
    EXPECT_FALSE(loader::analysisPending(counted));

    // stopped at any check, the last one after the report included: nothing half-filled
    for (int at = 0; at < checks; ++at)
    {
        SCOPED_TRACE(at);
        SampleSlot slot;
        loader::attachAudio(slot, buffer, meta);
        int asked = 0;
        // With `at` equal to 2 the callback answers false, false, true, so the work stops at the
        // third check. Running over each position covers a stop at each point where the work can
        // be interrupted.
        EXPECT_FALSE(loader::finishAnalysis(slot, [&] { return asked++ >= at; }));
        EXPECT_TRUE(loader::analysisPending(slot));
        // The audio stays attached after a stop, so the analysis can be run again without reading
        // the file.
        EXPECT_EQ(slot.data, buffer);
        EXPECT_EQ(slot.overview, nullptr);
        EXPECT_EQ(mvx::testing::exactText(slot.report), fresh);
    }
}
