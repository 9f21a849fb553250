/*
 * Tests stepping a zone's sample to the next, previous or a random neighbour, in a folder of files
 * or among the built-in samples. The tests built on StepFixture publish a small model to the
 * fixture's owner, press stepSample and read the recorded swaps as pairs of zone id and path. The
 * last two tests drive a real Processor instead, so a swap there has to be loaded and applied
 * before the model shows it. A step in a folder that is not listed yet waits for the list, so
 * those tests pump the library before expecting a swap.
 */
#include "factory/SampleIds.h"
#include "import/AttachData.h"
#include "import/AudioFixtures.h"
#include "library/Library.h"
#include "library/LibraryTestSupport.h"
#include "processor/SwapTestAccess.h"
#include <gtest/gtest.h>

using namespace mvx;
using mvx::test::LibraryFixture;

namespace
{
// Ten frames of a constant 0.1 in the left channel. The step tests only need slot data that isn't
// null, so the content doesn't matter.
SampleBufferPtr someAudio()
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = 10;
    b->left.assign(10, 0.1f);
    return b;
}

// One zone (id 5) playing one slot; a second zone (id 9) for slice mode.
std::shared_ptr<InstrumentModel> modelPlaying(const juce::String& path, SampleBufferPtr audio = someAudio(), int mode = 0)
{
    auto m = std::make_shared<InstrumentModel>();
    SampleSlot slot;
    slot.id = 1;
    slot.path = path;
    slot.data = std::move(audio);
    m->samples.push_back(slot);
    // Both zones point at slot 1. Zone 5 goes in first, which makes it the one that slice mode
    // steps.
    for (uint32_t id : { 5u, 9u })
    {
        ZoneModel z;
        z.sample = 1;
        z.zone.id = id;
        m->zones.push_back(z);
    }
    m->mode = mode;
    return m;
}

struct StepFixture : LibraryFixture
{
    // Creates the named files and returns their full paths in the order given, not sorted, so a
    // test can index the result by its own list of names.
    juce::StringArray files(const juce::File& folder, std::initializer_list<const char*> names)
    {
        juce::StringArray out;
        for (const char* n : names)
            out.add(touch(folder.getChildFile(n)).getFullPathName());
        return out;
    }
    // Path of the latest recorded swap, or an empty string when there was none.
    juce::String lastSwap() const { return owner.swaps.empty() ? juce::String() : owner.swaps.back().second; }
};

// Three short WAVs a.wav, b.wav, c.wav in folder, their paths in that order.
juce::StringArray writeKit(const juce::File& folder)
{
    folder.createDirectory();
    juce::StringArray files;
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
    {
        const auto f = folder.getChildFile(name);
        // files.size() grows with each pass, so the tones are 300, 350 and 400 Hz and the three
        // files differ in content.
        EXPECT_TRUE(test::writeWav(f, 48000.0, 1, 16, 4800, test::sine(300.0 + 50.0 * files.size(), 48000.0)));
        files.add(f.getFullPathName());
    }
    return files;
}

// One zone playing the file at path, read as a load would.
ModelPtr playingFile(const juce::String& path, uint32_t zoneId)
{
    // The slot id and z.sample below must both be 1, as the zone finds its sample by that id.
    SampleSlot slot;
    slot.id = 1;
    slot.path = path;
    {
        auto formats = loader::makeFormats();
        loader::FileMeta meta;
        juce::String error;
        loader::attachData(slot, loader::readAudioLimited(juce::File(path), *formats, meta, error), meta);
    }
    auto m = std::make_shared<InstrumentModel>();
    m->samples.push_back(slot);
    ZoneModel z;
    z.sample = 1;
    z.zone.id = zoneId;
    m->zones.push_back(z);
    model::sanitise(*m);
    return m;
}
} // namespace

TEST(LibraryStep, WhichSamplesCanStep)
{
    // audio says whether the slot gets data, can is the expected answer. The missing file and the
    // file with audio share one path, so only the data tells them apart.
    struct Case
    {
        const char* name;
        juce::String path;
        bool audio;
        bool can;
    };
    const Case cases[] = {
        { "a file with audio", "/s/a.wav", true, true },
        { "a missing file", "/s/a.wav", false, false },
        { "a sample of an SF2 preset", "/s/Set.sf2#0:3", true, false },
        { "a relative path", "a.wav", true, false },
        { "a built-in sample, rendered or not", "factory:wave-saw", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepFixture fx;
        auto& lib = fx.make();
        fx.owner.publish(modelPlaying(c.path, c.audio ? someAudio() : nullptr));
        EXPECT_EQ(lib.canStepSample(5), c.can);
        // No zone has id 77, so the answer is no whatever the sample is.
        EXPECT_FALSE(lib.canStepSample(77));
        // Asking whether a sample can step must not start the library. The fixture is new for each
        // case, so an earlier case can't affect this.
        EXPECT_FALSE(lib.isStarted());
    }
}

TEST(LibraryStep, StepsThroughTheShownListAndWraps)
{
    StepFixture fx;
    const auto rows = fx.files(fx.samples, { "a.wav", "b.wav", "c.wav" });
    auto& lib = fx.make();
    lib.openFolder(fx.samples);
    ASSERT_EQ(fx.settled()->entries.size(), 3u);

    struct Case
    {
        int from;   // row index of the current sample
        int direction;
        int to;
    };
    // The first two cases wrap: from row 2 (c.wav) one step forward lands on row 0 (a.wav), and
    // from row 0 one step back lands on row 2.
    const Case cases[] = { { 2, 1, 0 }, { 0, -1, 2 }, { 0, 1, 1 }, { 1, -1, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.from) + " " + juce::String(c.direction));
        fx.owner.swaps.clear();
        // With swapZone left set from the case before, the step would start from the file swapped
        // in then and not from the one published here.
        fx.owner.swapZone = 0;
        fx.owner.publish(modelPlaying(rows[c.from]));
        lib.stepSample(5, c.direction);
        ASSERT_EQ(fx.owner.swaps.size(), 1u);
        EXPECT_EQ(fx.owner.swaps[0].first, 5u);
        EXPECT_EQ(fx.owner.swaps[0].second, rows[c.to]);
    }

    // random never picks the current file; every other one comes up
    fx.owner.swapZone = 0;
    fx.owner.publish(modelPlaying(rows[1]));
    std::set<juce::String> seen;
    // Two files are possible, so if both are equally likely, 60 draws practically can't miss one
    // of them.
    for (int i = 0; i < 60; ++i)
    {
        fx.owner.swapZone = 0;   // always from the model's file
        fx.owner.swaps.clear();
        lib.stepSample(5, 0);
        ASSERT_EQ(fx.owner.swaps.size(), 1u);
        EXPECT_NE(fx.owner.swaps[0].second, rows[1]);
        seen.insert(fx.owner.swaps[0].second);
    }
    EXPECT_EQ(seen.size(), 2u);

    // after a swap, stepping goes on from the swapped-in file, not the model's older path
    fx.owner.swaps.clear();
    // Reset only before the first press. The second must start from c.wav and give a.wav; starting
    // from the model's b.wav it would give c.wav again.
    fx.owner.swapZone = 0;
    lib.stepSample(5, 1);   // b -> c
    lib.stepSample(5, 1);   // c -> a
    ASSERT_EQ(fx.owner.swaps.size(), 2u);
    EXPECT_EQ(fx.owner.swaps[1].second, rows[0]);
}

TEST(LibraryStep, PressesWhileTheFolderListIsAwaitedAccumulate)
{
    StepFixture fx;
    const auto other = fx.samples.getChildFile("other");
    // Deliberately not in natural order: paths[0] is x 10 and paths[2] is x 1. The text file must
    // not count as a step, or the wrap from x 10 further down would land on it.
    const auto paths = fx.files(other, { "x 10.wav", "x 2.wav", "x 1.wav", "x 3.wav", "notes.txt" });
    auto& lib = fx.make();
    fx.owner.publish(modelPlaying(paths[2]));   // "x 1", not in the shown list
    for (int i = 0; i < 3; ++i)
        lib.stepSample(5, 1);
    // Nothing has been pumped yet, so the three presses are still waiting for the list.
    EXPECT_TRUE(fx.owner.swaps.empty());
    ASSERT_TRUE(fx.pumpUntil([&] { return !fx.owner.swaps.empty(); }));
    // natural order x 1, x 2, x 3, x 10: three steps on from x 1
    ASSERT_EQ(fx.owner.swaps.size(), 1u);
    EXPECT_EQ(fx.lastSwap(), paths[0]);

    // within 3 s the same folder's list is used at once
    lib.stepSample(5, 1);
    // Checked without pumping, which shows that this press did not wait for a new listing.
    ASSERT_EQ(fx.owner.swaps.size(), 2u);
    EXPECT_EQ(fx.lastSwap(), paths[2]);   // wraps from x 10 to x 1

    // a random press while waiting turns the wait into one random step; later directions are ignored
    StepFixture fy;
    const auto two = fy.files(fy.samples.getChildFile("two"), { "p.wav", "q.wav" });
    auto& lib2 = fy.make();
    fy.owner.publish(modelPlaying(two[0]));
    // Were the directions simply summed, +1 and -1 would cancel and leave p.wav in place. A swap
    // to q.wav shows that the random press took over.
    lib2.stepSample(5, 1);
    lib2.stepSample(5, 0);
    lib2.stepSample(5, -1);
    ASSERT_TRUE(fy.pumpUntil([&] { return !fy.owner.swaps.empty(); }));
    ASSERT_EQ(fy.owner.swaps.size(), 1u);
    EXPECT_EQ(fy.lastSwap(), two[1]);   // the only other file
}

TEST(LibraryStep, RandomInAFolderOfOneFileDoesNothing)
{
    StepFixture fx;
    const auto one = fx.files(fx.samples.getChildFile("one"), { "only.wav" });
    auto& lib = fx.make();
    fx.owner.publish(modelPlaying(one[0]));
    lib.stepSample(5, 0);
    // The condition is never true, so this pumps for the full time and gives the folder's list a
    // chance to arrive.
    fx.pumpUntil([] { return false; }, 400);
    lib.stepSample(5, 0);
    // In a list of one, a step forward wraps to the file already playing, which must not be
    // reported as a swap.
    lib.stepSample(5, 1);
    EXPECT_TRUE(fx.owner.swaps.empty());
}

TEST(LibraryStep, BuiltInSamplesStepThroughSinglesThenFamilies)
{
    const auto& singles = factory::singleIds();
    // The cases below take index 102 as the last single, so a different count has to stop the test
    // here.
    ASSERT_EQ(singles.size(), 103);
    const auto& first = factory::families().front();
    // A family's id is its name and a root, with a layer added only when the family has layers.
    // The first id takes the front of each list, the last id the back.
    const juce::String firstFamily = juce::String(first.name) + "-" + juce::String(first.roots.front())
                                   + (first.layers.empty() ? juce::String() : "-" + juce::String(first.layers.front()));
    const auto& last = factory::families().back();
    const juce::String lastFamily = juce::String(last.name) + "-" + juce::String(last.roots.back())
                                  + (last.layers.empty() ? juce::String() : "-" + juce::String(last.layers.back()));
    struct Case
    {
        juce::String from;
        int direction;
        juce::String to;
    };
    // Together the cases check both seams of the ring: single 102 leads to the first family and
    // back, and the last family leads to single 0 and back.
    const Case cases[] = {
        { singles[0], 1, singles[1] },
        { singles[102], 1, firstFamily },
        { firstFamily, -1, singles[102] },
        { lastFamily, 1, singles[0] },
        { singles[0], -1, lastFamily },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.from + " " + juce::String(c.direction));
        StepFixture fx;
        auto& lib = fx.make();
        // The slot has no audio, as a built-in sample can step without it. The swap is expected
        // straight after the press, with no pumping.
        fx.owner.publish(modelPlaying("factory:" + c.from, nullptr));
        lib.stepSample(5, c.direction);
        ASSERT_EQ(fx.owner.swaps.size(), 1u);
        EXPECT_EQ(fx.lastSwap(), "factory:" + c.to);
    }
}

TEST(LibraryStep, SliceModeStepsTheFirstZoneWhateverIdIsGiven)
{
    StepFixture fx;
    auto& lib = fx.make();
    auto m = modelPlaying("factory:wave-sine", nullptr, (int) PlayMode::slice);
    // Replaces the path given above before the model is published, so the expected next id is
    // simply singleIds()[1].
    m->samples[0].path = "factory:" + factory::singleIds()[0];
    fx.owner.publish(m);
    // The zones have ids 5 and 9, so 12345 matches neither and would be refused outside slice
    // mode.
    EXPECT_TRUE(lib.canStepSample(12345));
    lib.stepSample(12345, 1);
    ASSERT_EQ(fx.owner.swaps.size(), 1u);
    EXPECT_EQ(fx.owner.swaps[0].first, 12345u);   // the id given is passed on
    EXPECT_EQ(fx.lastSwap(), "factory:" + factory::singleIds()[1]);
}

TEST(LibraryStep, SwapStopsThePreviewAndPassesThePathOn)
{
    StepFixture fx;
    auto& lib = fx.make();
    // An empty path still stops the preview but asks the owner for no swap.
    lib.swapSample(5, "");
    EXPECT_TRUE(fx.owner.swaps.empty());
    EXPECT_TRUE(fx.player.stopRequest.load());
    lib.swapSample(5, "/s/Set.sf2#2");
    ASSERT_EQ(fx.owner.swaps.size(), 1u);
    EXPECT_EQ(fx.owner.swaps[0].second, "/s/Set.sf2#2");
}


TEST(LibraryStep, NextPreviousAndRandomEachEndInOneAppliedSwap)
{
    // Declared before the Processor, so it is destroyed after it and the folder outlasts whatever
    // the processor still does with it.
    test::IsolatedFolders isolated("mvx-step-swap");
    const auto folder = isolated.folder.getChildFile("kit");
    const auto files = writeKit(folder);
    Processor p;
    SwapTestAccess access { p };
    auto& lib = *static_cast<Library*>(p.getLibrary());
    access.publish(playingFile(files[0], 4));

    lib.openFolder(folder);
    // Up to 500 rounds of 10 ms, about five seconds, for the list to come in.
    for (int i = 0; i < 500 && lib.getList()->entries.size() < 3; ++i)
    {
        lib.pump();
        juce::Thread::sleep(10);
    }
    ASSERT_EQ(lib.getList()->entries.size(), 3u);

    // Follows the first zone's sample id to its slot and returns that slot's path, or an empty
    // string if no slot matches.
    auto playing = [&p] {
        const auto model = p.getModel();
        for (const auto& s : model->samples)
            if (s.id == model->zones.front().sample)
                return s.path;
        return juce::String();
    };
    struct Case
    {
        int direction;
        juce::StringArray allowed;
    };
    // The cases run in sequence on one processor, each from where the last ended: a, b, c, a, then
    // back to c. The random step from c may therefore give a or b.
    const Case cases[] = { { 1, { files[1] } }, { 1, { files[2] } }, { 1, { files[0] } }, { -1, { files[2] } },
                           { 0, { files[0], files[1] } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.direction);
        const auto before = playing();
        const int version = p.getModelVersion();
        lib.stepSample(4, c.direction);
        // The swap has to finish loading and then be taken over by takeFinished before the model
        // and its version can show it.
        ASSERT_TRUE(access.waitIdle());
        p.takeFinished();
        // Exactly one more: a step applied twice, or not at all, would fail here.
        EXPECT_EQ(p.getModelVersion(), version + 1);
        EXPECT_TRUE(c.allowed.contains(playing())) << playing();
        EXPECT_NE(playing(), before);
    }
}

// A step that waits for its folder's list belongs to the instrument it was asked on: a preset or a
// file loaded before the list comes makes it stale, as it does a swap.
TEST(LibraryStep, AnAwaitedStepRacingALoadIsDroppedWhenTheLoadWins)
{
    test::IsolatedFolders isolated("mvx-step-race");
    const auto files = writeKit(isolated.folder.getChildFile("kit"));
    // the zone id the first factory preset gives its first zone, so that a step landing late finds it
    const auto factory = Processor::factoryContents(0);
    ASSERT_FALSE(factory.model.zones.empty());
    const uint32_t zoneId = factory.model.zones.front().zone.id;

    enum class Between { nothing, preset, fileLoadStartedBefore };
    struct Case
    {
        const char* name;
        Between between;
        bool swaps;
    };
    const Case cases[] = {
        { "nothing in between", Between::nothing, true },
        { "a factory preset loaded", Between::preset, false },
        { "a file load started before and applied", Between::fileLoadStartedBefore, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        SwapTestAccess access { p };
        auto& lib = *static_cast<Library*>(p.getLibrary());
        access.publish(playingFile(files[0], zoneId));

        std::shared_ptr<std::promise<void>> gate;
        if (c.between == Between::fileLoadStartedBefore)
        {
            // The loader is held before the load is asked for, so the load can't finish until the
            // step has been pressed and is waiting.
            gate = access.holdLoader();
            p.loadFiles(juce::StringArray(files[2]), UiHost::LoadTarget::replaceInstrument, 0, -1);
        }
        lib.stepSample(zoneId, 1);   // the folder is not listed yet: the step waits
        ASSERT_FALSE(access.swapQueued());
        if (c.between == Between::preset)
            p.loadPreset(0);
        if (gate != nullptr)
        {
            gate->set_value();
            ASSERT_TRUE(access.waitIdle());
            p.takeFinished();
            // Confirms that the file load was applied, so the step really does meet a changed
            // instrument.
            ASSERT_EQ(p.getModel()->zones.size(), 1u);
        }
        // Read after the preset or file load has taken effect, so that any later change can only
        // come from the step.
        const auto version = p.getModelVersion();
        const bool dirty = p.isPresetDirty();

        // the folder's list arrives within this in any case where the step goes on
        bool swapped = false;
        // When the step is dropped this runs all 300 rounds, at least three seconds, so that a
        // late swap would still be noticed.
        for (int i = 0; i < 300 && !swapped; ++i)
        {
            lib.pump();
            // A swap may already have moved on from the queue by the time of this check, so the
            // pending states count as well.
            swapped = access.swapQueued() || access.hasPendingSwap() || access.pendingZone() != 0;
            juce::Thread::sleep(10);
        }
        EXPECT_EQ(swapped, c.swaps);
        ASSERT_TRUE(access.waitIdle());
        p.takeFinished();
        EXPECT_EQ(p.getModelVersion() != version, c.swaps);
        if (!c.swaps)
        {
            // A dropped step must leave no trace, so the preset's dirty flag has to stay as the
            // load left it.
            EXPECT_EQ(p.isPresetDirty(), dirty);
        }
    }
}
