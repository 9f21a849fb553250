/*
 * Exercises a Processor's background jobs from request to applied result. A test replaces the job
 * body through ServicesTestAccess, starts work with loadFiles or startJob, waits for the loader to
 * go idle, and calls takeFinished to apply what was handed over. Tickets decide whether a result
 * is still wanted, so several tests start a newer request while an older one is held by a gate.
 * Others check the load state, messages, key limits, swaps of a zone's sample and accepted paths.
 * The last test covers the text helpers alone.
 */
#include "processor/HostState.h"
#include "processor/MessageText.h"
#include "processor/ServicesTestAccess.h"
#include "processor/SwapTestAccess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

using namespace mvx;

namespace
{
class Jobs : public ::testing::Test
{
protected:
    // Built before the test body and destroyed after it, so a Processor local to the test is gone
    // before the folder and environment settings are.
    test::IsolatedFolders isolated { "mvx-jobs" };
};

// Holds a job on the loader thread until the test lets it go.
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m and neither is reset, so a gate serves for one hold only. A loop
    // needs a new Gate for each round.
    bool open = false;
    bool entered = false;

    // Called on the loader thread. It announces its arrival before blocking, and the predicate
    // lets it pass at once if release came first, so the order of the two calls does not matter.
    void wait()
    {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    // Called on the test thread to make sure that the job is running and not merely queued. The
    // same condition variable serves both directions, which is why notify_all is used.
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// Builds the smallest model a sample swap can aim at: one sample with id 1 and one zone that
// refers to it by that id. Callers pass the same zoneId later to loadFiles or librarySwap.
ModelPtr oneZoneModel(uint32_t zoneId)
{
    auto m = std::make_shared<InstrumentModel>();
    SampleSlot s;
    s.id = 1;
    s.path = "/samples/a.wav";
    m->samples.push_back(s);
    ZoneModel z;
    z.sample = 1;
    z.zone.id = zoneId;
    m->zones.push_back(z);
    return m;
}
} // namespace

TEST_F(Jobs, OnlyTheNewestOfTwoQuickLoadsIsApplied)
{
    Processor p;
    ServicesTestAccess a { p };
    Gate first;
    a.setJobBody([&](const ServicesTestAccess::Request& r) {
        // Only the first load is held. The second runs straight through, and since both share one
        // loader it starts only after the first has ended.
        if (r.paths[0] == "/x/first.wav")
        {
            first.wait();
            EXPECT_TRUE(a.cancelled(r));
            // Progress from a superseded request must not reach the display: the state stays at
            // "Loading" and 0.0 instead of showing 0.9 and the stale text.
            a.progress(r, 0.9f, "first is stale");
            EXPECT_EQ(a.p.getLoadState().status, "Loading");
            EXPECT_EQ(a.p.getLoadState().progress, 0.0f);
        }
        else
            EXPECT_FALSE(a.cancelled(r));
        a.handOver(r);
    });
    std::vector<juce::String> applied;
    a.onApplied([&](const ServicesTestAccess::Outcome& o) { applied.push_back(o.request.paths[0]); });

    p.loadFiles({ "/x/first.wav" }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    // Without this wait the second load could arrive while the first was still queued, and the
    // stale checks inside the running job might not be reached.
    first.waitEntered();
    EXPECT_EQ(p.getLoadState().status, "Loading");
    EXPECT_EQ(p.getLoadState().progress, 0.0f);
    p.loadFiles({ "/x/second.wav" }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    first.release();
    ASSERT_TRUE(a.waitIdle());

    EXPECT_EQ(a.finishedCount(), 1u);   // the stale one was dropped at the hand-over
    // Applies the one waiting result, which calls the onApplied hook and fills the list checked
    // next.
    p.takeFinished();
    EXPECT_EQ(applied, std::vector<juce::String> { "/x/second.wav" });
    EXPECT_FALSE(p.getLoadState().busy);
}

TEST_F(Jobs, AResultThatGoesStaleBeforeItIsAppliedIsDropped)
{
    Processor p;
    ServicesTestAccess a { p };
    a.setJobBody([&](const ServicesTestAccess::Request& r) { a.handOver(r); });
    int applied = 0;
    a.onApplied([&](const ServicesTestAccess::Outcome&) { ++applied; });
    const auto messages = p.getMessage().serial;

    p.loadFiles({ "/x/a.wav" }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    ASSERT_TRUE(a.waitIdle());
    ASSERT_EQ(a.finishedCount(), 1u);
    // a newer drop takes a ticket while the result waits for the timer
    const int32_t before = a.jobTicket();
    // The newer job hands nothing over, so the only finished result is the older one, now stale.
    // Its ticket alone has to cause the drop.
    a.setJobBody([](const ServicesTestAccess::Request&) {});
    p.loadFiles({ "/x/b.wav" }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(a.jobTicket(), before + 1);
    p.takeFinished();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(p.getMessage().serial, messages);   // silently
    // The stale result is taken out as well as skipped: the count goes from 1 to 0, so it cannot
    // turn up at a later call.
    EXPECT_EQ(a.finishedCount(), 0u);
}

TEST_F(Jobs, LoadStateReportsDoneUntilTheResultIsApplied)
{
    Processor p;
    ServicesTestAccess a { p };
    struct Case
    {
        float fraction;
        float shown;
    };
    // Reported fractions are limited to 0 to 1: -3 shows as 0 and 7 as 1. NaN fails every ordered
    // comparison, so a plain range check could let it through; it must show as 0.
    const Case cases[] = { { 0.25f, 0.25f }, { -3.0f, 0.0f }, { 7.0f, 1.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { 1.0f, 1.0f } };
    Gate gate;
    // Passes turns between the two threads. The job stores i once report i is posted and waits;
    // the test checks that report and stores -1 to let the job go on.
    std::atomic<int> step { -1 };
    a.setJobBody([&](const ServicesTestAccess::Request& r) {
        for (int i = 0; i < (int) std::size(cases); ++i)
        {
            a.progress(r, cases[i].fraction, "Reading " + juce::String(i));
            step.store(i);
            while (step.load() != -1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gate.wait();
        a.handOver(r);
    });
    p.loadFiles({ "/x/a.wav" }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    for (int i = 0; i < (int) std::size(cases); ++i)
    {
        while (step.load() != i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto s = p.getLoadState();
        EXPECT_TRUE(s.busy);
        EXPECT_EQ(s.progress, cases[i].shown) << i;
        EXPECT_EQ(s.status, "Reading " + juce::String(i));
        step.store(-1);
    }
    gate.release();
    ASSERT_TRUE(a.waitIdle());
    auto s = p.getLoadState();
    // The job has ended, but its result still waits for takeFinished, so the state stays busy with
    // full progress and "Done".
    EXPECT_TRUE(s.busy);
    EXPECT_EQ(s.progress, 1.0f);
    EXPECT_EQ(s.status, "Done");

    p.takeFinished();
    s = p.getLoadState();
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.progress, 0.0f);
    EXPECT_TRUE(s.status.isEmpty());
}

TEST_F(Jobs, StatusTextFollowsTheKindAndUnknownKindsRunNothing)
{
    Processor p;
    ServicesTestAccess a { p };
    struct Case
    {
        int kind;
        const char* status;
    };
    // Kinds 1 and 2 have their own text. Kind 3 and the unknown 9 show the same "Loading" as kind
    // 0.
    const Case cases[] = { { 0, "Loading" }, { 1, "Searching" }, { 2, "Exporting" }, { 3, "Loading" }, { 9, "Loading" } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        Gate gate;
        a.setJobBody([&](const ServicesTestAccess::Request&) { gate.wait(); });
        ServicesTestAccess::Request r;
        r.kind = c.kind;
        a.startJob(r);
        gate.waitEntered();
        EXPECT_EQ(p.getLoadState().status, c.status);
        gate.release();
        ASSERT_TRUE(a.waitIdle());
        // This body hands nothing over, so the state stops being busy when the job ends, with no
        // call to takeFinished.
        EXPECT_FALSE(p.getLoadState().busy);
    }
    // without a test body an unknown kind still counts in and out
    a.setJobBody(nullptr);
    ServicesTestAccess::Request r;
    r.kind = 42;
    a.startJob(r);
    ASSERT_TRUE(a.waitIdle());
    EXPECT_FALSE(p.getLoadState().busy);
    EXPECT_EQ(a.finishedCount(), 0u);
}

TEST_F(Jobs, ExportResultsAreReportedWhateverTheTicket)
{
    Processor p;
    ServicesTestAccess a { p };
    ServicesTestAccess::Request r;
    r.kind = (int32_t) Processor::JobKind::exportWithSamples;
    // Five behind the current ticket, which would make a load stale. An export has already done
    // its work on disk or failed, so its outcome must still be reported.
    r.ticket = a.jobTicket() - 5;
    a.setJobBody([&](const ServicesTestAccess::Request& req) {
        auto o = std::make_unique<ServicesTestAccess::Outcome>();
        o->request = req;
        o->exportOk = false;
        o->exportMessage = "Export failed: Could not write the preset file.";
        a.handOver(std::move(o));
    });
    a.startJob(r);
    ASSERT_TRUE(a.waitIdle());
    // "Done" stands for a load whose result waits to be applied; a waiting export must not show
    // it.
    EXPECT_NE(p.getLoadState().status, "Done");
    p.takeFinished();
    EXPECT_EQ(p.getMessage().text, "Export failed: Could not write the preset file.");
    EXPECT_TRUE(p.getMessage().isError);
}

// A job that runs out of memory (a large decode, a model copy) ends with a message; the loader
// thread goes on with the next job.
TEST_F(Jobs, AJobThatRunsOutOfMemoryEndsWithAMessageAndTheLoaderGoesOn)
{
    using Kind = Processor::JobKind;
    struct Case
    {
        const char* name;
        Kind kind;
        juce::StringArray paths;
        const char* expected;
    };
    // The text follows the kind and the number of paths. One path gives the bare file name without
    // its folder, three give "3 files", a locate names no file, and an export uses the request's
    // name, "Kit".
    const Case cases[] = {
        { "one file", Kind::load, { "/x/big.wav" }, "Not enough memory to load 'big.wav'." },
        { "several files", Kind::load, { "/x/a.wav", "/x/b.wav", "/x/c.wav" }, "Not enough memory to load 3 files." },
        { "a locate", Kind::locate, {}, "Not enough memory to load the samples found." },
        { "an export", Kind::exportWithSamples, {}, "Export failed: Not enough memory to export 'Kit'." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        ServicesTestAccess a { p };
        a.setJobBody([](const ServicesTestAccess::Request&) { throw std::bad_alloc(); });
        ServicesTestAccess::Request r;
        r.kind = (int32_t) c.kind;
        r.paths = c.paths;
        r.name = "Kit";
        // Uses the current ticket, so the load and locate requests are not dropped as stale before
        // their message is set.
        r.ticket = a.jobTicket();
        a.startJob(r);
        ASSERT_TRUE(a.waitIdle());
        p.takeFinished();
        EXPECT_EQ(p.getMessage().text, c.expected);
        EXPECT_TRUE(p.getMessage().isError);
        EXPECT_FALSE(p.getLoadState().busy);

        // A plain bool is enough: the loader writes it, and the test reads it only after waitIdle
        // has returned.
        bool ranNext = false;
        a.setJobBody([&](const ServicesTestAccess::Request&) { ranNext = true; });
        a.startJob(r);
        ASSERT_TRUE(a.waitIdle());
        EXPECT_TRUE(ranNext);
    }
}

TEST_F(Jobs, ErrorMessagesAreLoggedAndEverySetCounts)
{
    const auto logFile = isolated.folder.getChildFile("log.txt");
    // Set before the processor is built, so the path is in place whenever logging first looks for
    // it.
    isolated.env.set("MVX_LOG_FILE", logFile.getFullPathName());
    Processor p;
    const int32_t start = p.getMessage().serial;
    p.setMessage("Loaded 'Pad'.", false);
    p.setMessage("Nothing could be loaded.", true);
    p.setMessage("Nothing could be loaded.", true);
    const auto m = p.getMessage();
    // Setting the same text twice still raises the serial twice, so a reader that compares serials
    // notices the repeated error.
    EXPECT_EQ(m.serial, start + 3);
    EXPECT_TRUE(m.isError);
    EXPECT_EQ(m.text, "Nothing could be loaded.");
    const auto log = logFile.loadFileAsString();
    // Three messages give two lines: both errors are logged, repeat included, and the plain
    // "Loaded" message is left out.
    EXPECT_EQ(juce::StringArray::fromLines(log.trim()).size(), 2) << log;
    EXPECT_TRUE(log.contains("  Error: Nothing could be loaded.\n"));
    EXPECT_FALSE(log.contains("Pad"));
}

TEST_F(Jobs, LoadRequestsKeepOnlyMidiKeys)
{
    Processor p;
    ServicesTestAccess a { p };
    std::vector<int> keys;
    a.setJobBody([&](const ServicesTestAccess::Request& r) { keys.push_back(r.key); });
    for (int key : { 127, 128, -5, 0, -1, 60 })
    {
        p.loadFiles({ "/x/a.wav", "/x/b.wav" }, UiHost::LoadTarget::addZones, 7, key);
        // Waits in each round, so that a later load does not supersede one that has yet to record
        // its key.
        ASSERT_TRUE(a.waitIdle());
    }
    // The range includes both ends: 0 and 127 pass unchanged, while 128 and -5 become -1, the same
    // value as a request without a key.
    EXPECT_EQ(keys, (std::vector<int> { 127, -1, -1, 0, -1, 60 }));
}

TEST_F(Jobs, ADroppedFileSwapsOrLoadsByItsPath)
{
    const auto folder = isolated.folder.getChildFile("drops");
    folder.createDirectory();
    struct Case
    {
        const char* name;
        juce::StringArray paths;
        UiHost::LoadTarget target;
        bool swap;
    };
    const auto dir = folder.getFullPathName();
    // A swap needs the replaceZoneSample target and exactly one path, which must be an audio file
    // given from the root or home folder, or a name with the lowercase "factory:" prefix. The
    // extension's case does not matter. Whatever else is dropped, such as a folder, an SF2
    // reference or a relative path, becomes an ordinary load.
    const Case cases[] = {
        { "built-in sample", { "factory:kick-808" }, UiHost::LoadTarget::replaceZoneSample, true },
        { "absolute audio file", { "/nowhere/snare.WAV" }, UiHost::LoadTarget::replaceZoneSample, true },
        { "home audio file", { "~/snare.flac" }, UiHost::LoadTarget::replaceZoneSample, true },
        { "capital Factory", { "Factory:kick-808" }, UiHost::LoadTarget::replaceZoneSample, false },
        { "SF2 reference", { "/sf/piano.sf2#3" }, UiHost::LoadTarget::replaceZoneSample, false },
        { "SFZ file", { "/x/kit.sfz" }, UiHost::LoadTarget::replaceZoneSample, false },
        { "folder", { dir }, UiHost::LoadTarget::replaceZoneSample, false },
        { "two audio files", { "/x/a.wav", "/x/b.wav" }, UiHost::LoadTarget::replaceZoneSample, false },
        { "relative audio file", { "snare.wav" }, UiHost::LoadTarget::replaceZoneSample, false },
        { "audio file, add zones", { "/x/a.wav" }, UiHost::LoadTarget::addZones, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        ServicesTestAccess a { p };
        // Publishes a model that holds zone 5, the zone aimed at below, so that a swap has
        // something to work on.
        a.publish(oneZoneModel(5));
        int jobs = 0;
        a.setJobBody([&](const ServicesTestAccess::Request&) { ++jobs; });
        const int32_t ticket = a.jobTicket();
        p.loadFiles(c.paths, c.target, 5, -1);
        ASSERT_TRUE(a.waitIdle());
        // A swap does not go through the replaced job body, so the counter stays at 0 for it and
        // reaches 1 for a load.
        EXPECT_EQ(jobs, c.swap ? 0 : 1);
        // a swap's path is in flight until its result is applied
        EXPECT_EQ(p.librarySwapTarget(5) == c.paths[0], c.swap);
        // Both routes take exactly one ticket, so a swap also makes earlier loads stale.
        EXPECT_EQ(a.jobTicket(), ticket + 1);
    }
}

TEST_F(Jobs, ALoadDropsAPendingSwapAndAnEmptyDropDoesNothing)
{
    Processor p;
    ServicesTestAccess a { p };
    a.publish(oneZoneModel(5));
    a.setJobBody([](const ServicesTestAccess::Request&) {});
    // the swap job waits behind this one, so the request stays pending
    auto gate = SwapTestAccess { p }.holdLoader();
    p.librarySwap(5, "/x/snare.wav");
    ASSERT_TRUE(a.hasPendingSwap());
    ASSERT_EQ(p.librarySwapTarget(5), "/x/snare.wav");

    const int32_t ticket = a.jobTicket(), serial = a.swapSerial();
    // An empty list returns before anything changes: no ticket is taken and the pending swap
    // stays.
    p.loadFiles({}, UiHost::LoadTarget::replaceInstrument, 0, -1);
    EXPECT_EQ(a.jobTicket(), ticket);
    EXPECT_TRUE(a.hasPendingSwap());

    p.loadFiles({ "/x/kit.sfz" }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    // Checked while the loader is still held, which shows that the load call itself cleared the
    // request and not the swap's job.
    EXPECT_FALSE(a.hasPendingSwap());
    // Lets the held loader go. The swap's queued job now runs with no request left and must not
    // bring one back.
    gate->set_value();
    ASSERT_TRUE(a.waitIdle());
    EXPECT_FALSE(a.hasPendingSwap());
    // Only the load moves the serial, by one, after it was recorded; the emptied swap job adds
    // nothing.
    EXPECT_EQ(a.swapSerial(), serial + 1);
    EXPECT_TRUE(p.librarySwapTarget(5).isEmpty());
}

TEST_F(Jobs, SupportedFiles)
{
    const auto folder = isolated.folder.getChildFile("kit");
    // The folder has to exist on disk: a path without a known extension is accepted only if it is
    // a real folder, as the missing "none" at the end of the table shows.
    folder.createDirectory();
    struct Case
    {
        juce::String path;
        bool supported;
    };
    // Extensions match in either case, and an SF2 path may carry a "#" suffix. Only the last
    // extension counts, so "x.wav.bak" fails. Relative paths and "factory:" names are refused
    // here, although loadFiles accepts a "factory:" name as a swap.
    const Case cases[] = {
        { "/a/x.wav", true },          { "/a/x.FLAC", true },        { "~/x.aiff", true },
        { "/a/x.SFZ", true },          { "/a/x.mvxpreset", true },   { "/a/x.Sf2", true },
        { "/a/x.sf2#12:3", true },     { "/a/x.sf3", true },         { "x.wav", false },           { "factory:kick-808", false },
        { "/a/x.txt", false },         { "/a/x", false },            { "/a/x.wav.bak", false },
        { folder.getFullPathName(), true }, { folder.getChildFile("none").getFullPathName(), false },
    };
    Processor p;
    for (auto& c : cases)
        EXPECT_EQ(p.isSupportedFile(c.path), c.supported) << c.path;
}

TEST(MessageText, PluralAndSeconds)
{
    // Only exactly 1 takes the singular; 0 and -1 take the plural form.
    EXPECT_EQ(plural(1, "sample is", "samples are"), "1 sample is");
    EXPECT_EQ(plural(0, "sample is", "samples are"), "0 samples are");
    EXPECT_EQ(plural(-1, "sample", "samples"), "-1 samples");
    EXPECT_EQ(plural(2, "sample", "samples"), "2 samples");

    struct Case
    {
        int32_t frames;
        double rate;
        const char* text;
    };
    // From one second up the text has two decimals: 66150 / 44100 gives "1.50 s". Below that it is
    // whole milliseconds, where halves go to the even number, so 5 frames at 2000 are 2.5 ms and
    // show as "2 ms". A rate of zero or less gives "0 ms" in place of a division.
    const Case cases[] = {
        { 44100, 44100.0, "1.00 s" }, { 22050, 44100.0, "500 ms" }, { 12345, 0.0, "0 ms" },
        { 12345, -1.0, "0 ms" },      { 1, 2000.0, "0 ms" },        { 3, 2000.0, "2 ms" },   // 0.5 and 1.5 ms: to even
        { 5, 2000.0, "2 ms" },        { 132300, 44100.0, "3.00 s" }, { 66150, 44100.0, "1.50 s" },
        { 0, 48000.0, "0 ms" },
    };
    for (auto& c : cases)
        EXPECT_EQ(seconds(c.frames, c.rate), c.text) << c.frames << " / " << c.rate;
}
