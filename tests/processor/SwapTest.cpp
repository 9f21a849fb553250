/*
 * Checks what happens when one zone's sample is swapped for another file or built-in sample, from
 * the request to the published model. A request goes to the loader thread, which prepares an
 * outcome; takeFinished then applies it on the test's thread, so tests request, wait for idle and
 * take, in that order. The fixture writes small WAV files into an isolated folder and builds
 * two-zone models on them. One table test covers how root, tuning, gain, fades, loop and slices
 * carry over, and the others cover coalescing, undo steps, staleness and refused requests.
 */
#include "factory/SampleInfo.h"
#include "import/AttachData.h"
#include "import/AudioFixtures.h"
#include "processor/ServicesTestAccess.h"
#include "processor/SwapTestAccess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx;

namespace
{
// Built through CharPointer_UTF8 because juce::String's plain char constructor expects ASCII.
// Spelling out the bytes also keeps the text independent of the source file's encoding.
const juce::String kOpen = juce::String(juce::CharPointer_UTF8("\xe2\x80\x9c"));
const juce::String kClose = juce::String(juce::CharPointer_UTF8("\xe2\x80\x9d"));
const juce::String kMinus = juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));

class SwapTest : public ::testing::Test
{
protected:
    void SetUp() override { isolated.folder.createDirectory(); }

    // Writes a sine to the isolated folder and returns its file. Parent folders are created first,
    // so a name such as "folder/x.wav" works. A failed write is reported but does not stop the
    // test here.
    juce::File wav(const juce::String& name, double rate, double hz, int frames, float level = 0.5f,
                   const juce::StringPairArray& meta = {})
    {
        const auto f = isolated.folder.getChildFile(name);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE(test::writeWav(f, rate, 1, 24, frames, test::sine(hz, rate, level), meta));
        return f;
    }

    // A slot holding the file's audio and analysis, as a load leaves it.
    static SampleSlot slotOf(const juce::File& f, uint32_t id)
    {
        SampleSlot s;
        s.id = id;
        s.name = f.getFileNameWithoutExtension();
        s.path = f.getFullPathName();
        auto formats = loader::makeFormats();
        loader::FileMeta meta;
        juce::String error;
        auto data = loader::readAudioLimited(f, *formats, meta, error);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_NE(data, nullptr) << error;
        loader::attachData(s, std::move(data), meta);
        return s;
    }

    // Two zones on one sample: zone 1 on keys 36..47, zone 2 (the one swapped) on 48..72.
    static ModelPtr model(const SampleSlot& slot, const std::function<void(Zone&)>& edit = {},
                          PlayMode mode = PlayMode::classic)
    {
        // Both zones point at the same slot, so swapping one of them must add a slot and leave the
        // old one for the other.
        auto m = std::make_shared<InstrumentModel>();
        m->name = "Swap";
        m->mode = (int32_t) mode;
        m->samples.push_back(slot);
        for (uint32_t id : { 1u, 2u })
        {
            ZoneModel z;
            z.sample = slot.id;
            z.zone.id = id;
            z.zone.loKey = id == 1 ? 36 : 48;
            z.zone.hiKey = id == 1 ? 47 : 72;
            z.zone.rootKey = 60;
            // Zone 1 is never edited, so a case's settings affect zone 2 alone.
            if (id == 2 && edit)
                edit(z.zone);
            m->zones.push_back(z);
        }
        // Runs after the edits, so the model a test starts from is the sanitised one. That is why
        // checks can compare with the zone before the swap and need not rely on the raw numbers
        // set by the case.
        model::sanitise(*m);
        return m;
    }

    // The slot of "base.wav" (C3), with a G3 tone written under each of names to swap to.
    SampleSlot baseAndTones(std::initializer_list<const char*> names)
    {
        // The tones are 392 Hz against the base's 261.63 Hz, so a swap has a real pitch difference
        // to deal with.
        for (auto name : names)
            wav(name, 48000.0, 392.0, 24000);
        return slotOf(wav("base.wav", 48000.0, 261.63, 24000), 1);
    }

    // One complete swap: queue it, let the loader finish, then apply the result. Without the wait,
    // takeFinished could run before the outcome has been handed over and the model would still be
    // the old one.
    static void swapNow(Processor& p, uint32_t zone, const juce::String& path)
    {
        p.requestSwap(zone, path);
        SwapTestAccess { p }.waitIdle();
        p.takeFinished();
    }

    // Returns a reference into the model, so the caller must keep its ModelPtr while using the
    // zone.
    static const ZoneModel& zoneOf(const ModelPtr& m, uint32_t id)
    {
        for (const auto& z : m->zones)
            if (z.zone.id == id)
                return z;
        // The function has to return a reference even after a miss, and a static object outlives
        // the call. The recorded failure still fails the test.
        static const ZoneModel none;
        ADD_FAILURE() << "no zone " << id;
        return none;
    }

    // Finds the slot by id and not by position, as a swap adds slots. The pointer is into the
    // model and is null when no slot has the zone's sample id, so checks assert it before use.
    static const SampleSlot* slotFor(const ModelPtr& m, const ZoneModel& z)
    {
        for (const auto& s : m->samples)
            if (s.id == z.sample)
                return &s;
        return nullptr;
    }

    test::IsolatedFolders isolated { "mvx-swap" };
};
} // namespace

// Runs each table row on a Processor of its own and checks the rules common to all swaps before
// the row's own check.
TEST_F(SwapTest, CasesOfCarryingAZoneOver)
{
    // One second of the same note at two rates, so the 44.1 kHz slot can show how frame counts are
    // converted.
    const auto base = slotOf(wav("base48.wav", 48000.0, 261.63, 48000), 1);
    const auto base44 = slotOf(wav("base44.wav", 44100.0, 261.63, 44100), 1);
    // 30 cents above A: 440 * 2^(30/1200) is about 447.7 Hz. The zone should get root 69 and a
    // tune near -30 to cancel the excess.
    const double a3Sharp = 440.0 * std::pow(2.0, 30.0 / 1200.0);
    wav("a3sharp.wav", 48000.0, a3Sharp, 48000);
    // 30 dB below the base's 0.5, about 0.0158. The gap is well over 12 dB, so the gain match has
    // to hit its limit.
    wav("quiet.wav", 48000.0, 261.63, 48000, 0.5f * std::pow(10.0f, -30.0f / 20.0f));
    wav("tone48.wav", 48000.0, 329.63, 48000);
    // JUCE's WAV writer stores these keys in the file's sampler chunk, so the loop travels in the
    // file itself.
    juce::StringPairArray loopMeta;
    loopMeta.set("NumSampleLoops", "1");
    loopMeta.set("Loop0Type", "0");
    loopMeta.set("Loop0Start", "12000");
    loopMeta.set("Loop0End", "36000");
    wav("looped.wav", 48000.0, 300.0, 48000, 0.5f, loopMeta);
    // 30000 frames of silence: nothing for the loop search to find
    ASSERT_TRUE(test::writeWav(isolated.folder.getChildFile("silence.wav"), 48000.0, 1, 24, 30000,
                               [](int, int64_t) { return 0.0f; }));
    // Only builds a path and does not require the file to exist; "gone.wav" relies on that.
    const auto file = [&](const char* name) { return isolated.folder.getChildFile(name).getFullPathName(); };
    // Taken from the sample table and not written as a number, so the case still holds if that
    // sample's root changes.
    const auto subRoot = factory::sampleInfo("sub").rootKey;

    // One swap: the old slot, an edit to zone 2, the play mode and the path to swap to. The check
    // gets the zone before and after, the new zone's slot (possibly null) and the message.
    struct Case
    {
        const char* name;
        SampleSlot old;
        std::function<void(Zone&)> edit;
        PlayMode mode;
        juce::String path;
        std::function<void(const Zone& before, const Zone& after, const SampleSlot* slot, const juce::String& message)> check;
        // Rows that leave this out expect success. With true, the model and the undo history must
        // stay as they were.
        bool error = false;
    };
    const Case cases[] = {
        { "tuned: key-tracked range and a confident pitch", base, {}, PlayMode::classic, file("a3sharp.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String& m) {
              EXPECT_EQ(z.rootKey, 69);
              // Pitch analysis is an estimate, so the tune may be off by up to 2 cents.
              EXPECT_NEAR(z.tune, -30.0f, 2.0f);
              // Just the start is compared, since a level change may follow inside the same
              // brackets.
              EXPECT_TRUE(m.startsWith("Swapped to " + kOpen + "a3sharp" + kClose + " (tuned to A3")) << m;
          } },
        { "no tuning without key tracking", base, [](Zone& z) { z.keyTrack = false; z.tune = 7.0f; }, PlayMode::classic,
          file("a3sharp.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String& m) {
              // Without key tracking the pitch does not follow the keys, so both the root and the
              // hand-set tune of 7 must survive.
              EXPECT_EQ(z.rootKey, 60);
              EXPECT_EQ(z.tune, 7.0f);
              EXPECT_FALSE(m.contains("tuned")) << m;
          } },
        { "no tuning on one key", base, [](Zone& z) { z.loKey = z.hiKey = 50; }, PlayMode::classic, file("a3sharp.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String&) { EXPECT_EQ(z.rootKey, 60); } },
        { "sub: the root comes from the built-in sample", base, {}, PlayMode::classic, "factory:sub",
          [subRoot](const Zone&, const Zone& z, const SampleSlot* s, const juce::String& m) {
              EXPECT_EQ(z.rootKey, subRoot);
              ASSERT_NE(s, nullptr);
              EXPECT_EQ(s->path, "factory:sub");
              // The root is known here and not estimated, so the confidence is exactly 1.
              EXPECT_EQ(s->report.pitch.confidence, 1.0f);
              EXPECT_TRUE(m.contains("tuned to " + model::noteName(subRoot))) << m;
          } },
        { "kick-e: no known root, the pitch is left to analysis", base, {}, PlayMode::classic, "factory:kick-e",
          [](const Zone&, const Zone& z, const SampleSlot* s, const juce::String&) {
              ASSERT_NE(s, nullptr);
              EXPECT_LT(s->report.pitch.confidence, 1.0f);
              // The result of the analysis is not fixed by this test. It checks the root only when
              // no pitch was found or the confidence is below 0.6; the zone must then keep its
              // root of 60.
              if (!s->report.pitch.found || s->report.pitch.confidence < 0.6f)
              {
                  EXPECT_EQ(z.rootKey, 60);
              }
          } },
        { "the level is matched up to 12 dB", base, {}, PlayMode::classic, file("quiet.wav"),
          [](const Zone& b, const Zone& z, const SampleSlot*, const juce::String& m) {
              // The match would need about 30 dB and stops at 12. An exact comparison works
              // because the limit decides the value, not the measurement.
              EXPECT_EQ(z.gain, b.gain + 12.0f);
              EXPECT_TRUE(m.contains("+12.0 dB")) << m;
          } },
        { "a cut is written with a minus sign", slotOf(isolated.folder.getChildFile("quiet.wav"), 1), {}, PlayMode::classic,
          file("tone48.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String& m) {
              // The reverse of the previous case: from the quiet file to a normal one, the needed
              // cut is also over 12 dB and stops at -12.
              EXPECT_EQ(z.gain, -12.0f);
              // byte for byte: typographic quotes and the minus sign U+2212
              EXPECT_STREQ(m.toRawUTF8(), "Swapped to \xe2\x80\x9ctone48\xe2\x80\x9d (tuned to E3, \xe2\x88\x92" "12.0 dB).");
          } },
        { "fades follow the rate: 441 frames at 44.1 kHz are 480 at 48 kHz", base44,
          [](Zone& z) { z.fadeIn = 441; z.fadeOut = 882; z.keyTrack = false; }, PlayMode::classic, file("tone48.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String&) {
              // 441 * 48000 / 44100 = 480, and 882 gives 960 in the same way, so the fades last as
              // long in seconds as before.
              EXPECT_EQ(z.fadeIn, 480);
              EXPECT_EQ(z.fadeOut, 960);
          } },
        { "a file's own loop is taken as it is", base, [](Zone& z) { z.loopMode = (int32_t) LoopMode::forward; },
          PlayMode::classic, file("looped.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String& m) {
              EXPECT_EQ(z.loopMode, (int32_t) LoopMode::forward);
              EXPECT_EQ(z.loopStart, 12000);
              EXPECT_EQ(z.loopEnd, 36001);   // the file's end is inclusive, the zone's exclusive
              EXPECT_FALSE(m.contains("looping the whole sample")) << m;
          } },
        { "no loop found: the whole range loops", base,
          [](Zone& z) { z.loopMode = (int32_t) LoopMode::pingPong; z.loopStart = 1000; z.loopEnd = 40000; z.loopXfade = 1000; },
          PlayMode::classic, file("silence.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String& m) {
              EXPECT_EQ(z.loopMode, (int32_t) LoopMode::pingPong);
              // The old loop ended at 40000, beyond the 30000 frames of the new file, so it cannot
              // be kept. The new one runs to the zone's end.
              EXPECT_EQ(z.loopEnd, z.end);
              EXPECT_EQ(z.start, 0);
              EXPECT_EQ(z.end, 30000);
              EXPECT_EQ(z.loopXfade, 1000);
              // The loop starts one crossfade after the zone's start, 0 + 1000 = 1000, which
              // leaves 1000 frames ahead of it for the crossfade.
              EXPECT_EQ(z.loopStart, z.start + z.loopXfade);
              // The whole text is compared, which also shows that silence brings neither a tuning
              // nor a level note.
              EXPECT_EQ(m, "Swapped to " + kOpen + "silence" + kClose + " (no loop found, looping the whole sample).");
          } },
        { "an unlooped zone loops nothing", base, [](Zone& z) { z.loopXfade = 500; }, PlayMode::classic, file("looped.wav"),
          [](const Zone&, const Zone& z, const SampleSlot*, const juce::String&) {
              // The file has a loop of its own, but that must not switch looping on in a zone that
              // had it off.
              EXPECT_EQ(z.loopMode, (int32_t) LoopMode::off);
              EXPECT_EQ(z.loopXfade, 0);
          } },
        { "slice mode: the grid of the old slot, at least 4", [&] { auto s = base; s.sliceGrid = 2; return s; }(), {},
          PlayMode::slice, file("tone48.wav"),
          [](const Zone&, const Zone& z, const SampleSlot* s, const juce::String&) {
              ASSERT_NE(s, nullptr);
              // The slot keeps its grid setting of 2 although 4 slices are cut. For a zone over
              // frames 0 to 48000 they start at 0, 12000, 24000 and 36000.
              EXPECT_EQ(s->sliceGrid, 2);
              const int length = z.end - z.start;
              ASSERT_EQ(s->slices.size(), 4u);
              for (int k = 0; k < 4; ++k)
                  EXPECT_EQ(s->slices[(size_t) k], z.start + k * length / 4);
          } },
        { "an unknown built-in sample", base, {}, PlayMode::classic, "factory:nope",
          [](const Zone&, const Zone&, const SampleSlot*, const juce::String& m) {
              // The name appears without its "factory:" prefix.
              EXPECT_EQ(m, "Unknown factory sample 'nope'.");
          },
          true },
        { "a file that cannot be read", base, {}, PlayMode::classic, file("gone.wav"),
          [](const Zone& b, const Zone& z, const SampleSlot*, const juce::String& m) {
              EXPECT_TRUE(m.contains("gone.wav")) << m;
              EXPECT_EQ(z.rootKey, b.rootKey);
          },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new Processor per case keeps messages, history and selection from leaking into the
        // next row.
        Processor p;
        SwapTestAccess access { p };
        const auto before = model(c.old, c.edit, c.mode);
        access.publish(before);
        // Zone 1 is selected while most rows swap zone 2, so the later check shows that a swap
        // does not move the selection.
        p.selectZone(1);
        // in slice mode any id reaches the first zone
        const uint32_t zone = c.mode == PlayMode::slice ? 1u : 2u;
        // Read after publish, so whatever that call did to the history is part of the baseline.
        const auto steps = access.undoSize();
        swapNow(p, zone, c.path);
        const auto message = p.getMessage();
        EXPECT_EQ(message.isError, c.error) << message.text;
        EXPECT_EQ(p.getSelectedZone(), 1u);
        // Applied or failed, a finished swap must leave no pending zone and no target behind.
        EXPECT_EQ(access.pendingZone(), 0u);
        EXPECT_TRUE(p.librarySwapTarget(zone).isEmpty());
        const auto after = p.getModel();
        if (c.error)
        {
            // Compares pointers: a failed swap must not publish even an equal copy.
            EXPECT_EQ(after, before);
            EXPECT_EQ(access.undoSize(), steps);
        }
        else
        {
            EXPECT_EQ(access.undoSize(), steps + 1);
            // the old slot stays for zone 1
            EXPECT_EQ(after->samples.size(), 2u);
        }
        const auto& z = zoneOf(after, zone);
        c.check(zoneOf(before, zone).zone, z.zone, slotFor(after, z), message.text);
    }
}

// Requests made while the loader is busy must end in a single swap to the last path.
TEST_F(SwapTest, QuickRequestsCoalesceIntoTheNewest)
{
    const auto base = baseAndTones({ "one.wav", "two.wav", "three.wav" });
    Processor p;
    SwapTestAccess access { p };
    access.publish(model(base));
    const auto steps = access.undoSize();

    // With the loader held, none of the three requests can start before the checks below have run.
    auto gate = access.holdLoader();
    for (auto name : { "one.wav", "two.wav", "three.wav" })
        p.requestSwap(2, isolated.folder.getChildFile(name).getFullPathName());
    EXPECT_TRUE(access.swapQueued());
    EXPECT_TRUE(access.hasPendingSwap());
    // Target and status already name the newest file, although no swap job has started yet.
    EXPECT_EQ(p.librarySwapTarget(2), isolated.folder.getChildFile("three.wav").getFullPathName());
    EXPECT_TRUE(p.getLoadState().busy);
    EXPECT_EQ(p.getLoadState().status, "Loading three.wav");
    gate->set_value();
    ASSERT_TRUE(access.waitIdle());

    // one job prepared the newest request only
    EXPECT_EQ(access.finishedCount(), 1u);
    EXPECT_FALSE(access.swapQueued());
    p.takeFinished();
    // Cut after the closing quote, because tuning and level details may follow the name.
    EXPECT_EQ(p.getMessage().text.upToFirstOccurrenceOf(kClose, true, false), "Swapped to " + kOpen + "three" + kClose);
    EXPECT_EQ(access.undoSize(), steps + 1);
    EXPECT_FALSE(p.getLoadState().busy);

    // a request while a job prepares makes it stale; the second job applies the newer path
    gate = access.holdLoader();
    p.requestSwap(2, isolated.folder.getChildFile("one.wav").getFullPathName());
    gate->set_value();
    // Sent right after the gate opens, so the first job may or may not have begun. The result must
    // be "two" in either case.
    p.requestSwap(2, isolated.folder.getChildFile("two.wav").getFullPathName());
    ASSERT_TRUE(access.waitIdle());
    p.takeFinished();
    EXPECT_EQ(p.getMessage().text.upToFirstOccurrenceOf(kClose, true, false), "Swapped to " + kOpen + "two" + kClose);
}

// Swapping repeatedly through samples should cost the user one undo, until something else happens
// in between.
TEST_F(SwapTest, ConsecutiveSwapsOfOneZoneAreOneUndoStep)
{
    const auto base = baseAndTones({ "a.wav", "b.wav", "c.wav" });
    Processor p;
    SwapTestAccess access { p };
    ServicesTestAccess services { p };
    const auto original = model(base);
    access.publish(original);
    const auto steps = access.undoSize();

    for (auto name : { "a.wav", "b.wav", "c.wav" })
        swapNow(p, 2, isolated.folder.getChildFile(name).getFullPathName());
    EXPECT_EQ(access.undoSize(), steps + 1);
    p.undo();
    // The same pointer as before the first swap, so a single undo goes back past all three.
    EXPECT_EQ(p.getModel(), original);

    // an edit in between separates two swap steps
    swapNow(p, 2, isolated.folder.getChildFile("a.wav").getFullPathName());
    services.beginFull();
    // A copy of the current model stands in for an edit; a step of its own is counted for it even
    // though its content is equal.
    services.publish(std::make_shared<InstrumentModel>(*p.getModel()));
    services.endFull();
    swapNow(p, 2, isolated.folder.getChildFile("b.wav").getFullPathName());
    // The undo brought the count back to steps; swap, edit and swap then add one each, giving
    // steps + 3.
    EXPECT_EQ(access.undoSize(), steps + 3);

    // swapping zone 1 next starts a step of its own
    swapNow(p, 1, isolated.folder.getChildFile("c.wav").getFullPathName());
    EXPECT_EQ(access.undoSize(), steps + 4);
}

// Whichever of a swap and a load was requested last must win. The folder holds one file, so the
// zone count tells them apart: 2 after a swap, 1 after a load.
TEST_F(SwapTest, SwapsAndLoadsMakeEachOtherStale)
{
    const auto base = baseAndTones({ "new.wav" });
    wav("folder/x.wav", 48000.0, 440.0, 24000);
    const auto newPath = isolated.folder.getChildFile("new.wav").getFullPathName();
    Processor p;
    SwapTestAccess access { p };
    const auto original = model(base);
    access.publish(original);

    // a swap requested while a load waits: the load is never applied
    auto gate = access.holdLoader();
    p.loadFiles({ isolated.folder.getChildFile("folder").getFullPathName() }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    p.requestSwap(2, newPath);
    gate->set_value();
    ASSERT_TRUE(access.waitIdle());
    p.takeFinished();
    EXPECT_EQ(p.getModel()->zones.size(), 2u);
    EXPECT_TRUE(p.getMessage().text.startsWith("Swapped to " + kOpen + "new" + kClose)) << p.getMessage().text;

    // a load requested after the swap: the swap's result is dropped, the load applied
    gate = access.holdLoader();
    p.requestSwap(2, newPath);
    p.loadFiles({ isolated.folder.getChildFile("folder").getFullPathName() }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    // The loader is still held here, so the target is cleared by the load request itself and not
    // when a job finishes.
    EXPECT_TRUE(p.librarySwapTarget(2).isEmpty());
    gate->set_value();
    ASSERT_TRUE(access.waitIdle());
    p.takeFinished();
    EXPECT_EQ(p.getModel()->zones.size(), 1u);
    EXPECT_EQ(p.getModel()->samples.front().name, "x");
}

// A request that cannot be carried out must be refused at once, with an error and no job.
TEST_F(SwapTest, RequestsWithoutATargetQueueNothing)
{
    const auto base = slotOf(wav("base.wav", 48000.0, 261.63, 24000), 1);
    Processor p;
    SwapTestAccess access { p };
    access.publish(model(base));
    struct Case { const char* name; uint32_t zone; juce::String path; };
    const Case cases[] = {
        { "no such zone", 99, "factory:sub" },
        { "an empty path", 2, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto ticket = access.jobTicket();
        p.requestSwap(c.zone, c.path);
        EXPECT_EQ(p.getMessage().text, "The zone no longer exists.");
        EXPECT_TRUE(p.getMessage().isError);
        EXPECT_FALSE(access.swapQueued());
        // A refused request must not advance the ticket either.
        EXPECT_EQ(access.jobTicket(), ticket);
    }
    // slice mode without zones has no first zone
    auto empty = std::make_shared<InstrumentModel>();
    // Slice mode sends any id to the first zone, so id 1 would be accepted if there were a zone at
    // all.
    empty->mode = (int32_t) PlayMode::slice;
    access.publish(empty);
    p.requestSwap(1, "factory:sub");
    EXPECT_EQ(p.getMessage().text, "The zone no longer exists.");
    EXPECT_FALSE(access.swapQueued());
}
