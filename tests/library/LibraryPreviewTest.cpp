/*
 * Checks that a preview is decoded off the calling thread, reaches the player through
 * player.pending and plays at the file's rate or at the host's tempo. The tests take both
 * remaining parts: pumping does the message thread's work, and calling player.render does the
 * audio callback's. So a preview is requested, waited for and then rendered. The player gives its
 * position as a fraction of the file. Ended previews stay alive until the library is pumped.
 */
#include "import/AudioFixtures.h"
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryTestSupport.h"
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>

using namespace mvx;
using mvx::test::LibraryFixture;

namespace
{
// Waits for the decode thread to hand the audition over.
bool decoded(LibraryFixture& fx) { return fx.pumpUntil([&] { return fx.player.pending.load() != nullptr; }, 5000); }

double renderedPosition(library::PreviewPlayer& player, double hostTempo, bool playing)
{
    std::vector<float> l(4800), r(4800);
    player.render(l.data(), r.data(), 4800, 48000.0, hostTempo, playing);
    return player.position.load();
}
} // namespace

TEST(LibraryPreview, DecodesOnItsThreadAndPlaysAtTheFilesRate)
{
    LibraryFixture fx;
    const auto file = fx.samples.getChildFile("tone.wav");
    ASSERT_TRUE(test::writeWav(file, 44100.0, 1, 16, 88200, test::sine(440.0, 44100.0)));
    auto& lib = fx.make();
    // The second argument is the starting point as a fraction, here half of 2 s. The 0.1 s
    // rendered below uses 4410 of the 88200 source frames, so the position ends at 0.55.
    lib.preview(file.getFullPathName(), 0.5f);
    ASSERT_TRUE(decoded(fx));
    const auto state = lib.getPreviewState();
    EXPECT_EQ(state.path, file.getFullPathName());
    EXPECT_NEAR(state.lengthSeconds, 2.0f, 1e-4f);
    EXPECT_NE(state.overview, nullptr);
    // a 44.1 kHz file in a 48 kHz host: 0.91875 source frames per output sample, from half way
    EXPECT_NEAR(renderedPosition(fx.player, 120.0, true), 0.5 + 4800 * 0.91875 / 88200.0, 1e-5);
    EXPECT_TRUE(lib.getPreviewState().playing);

    // the same file again starts from the cache at once
    lib.preview(file.getFullPathName(), 1.0f);
    // There is no pump in between: a cached file is pending as soon as preview returns.
    EXPECT_NE(fx.player.pending.load(), nullptr);

    // stopping keeps what the browser shows and the cache
    lib.stopPreview();
    EXPECT_EQ(fx.player.pending.load(), nullptr);
    EXPECT_TRUE(fx.player.stopRequest.load());
    EXPECT_EQ(lib.getPreviewState().path, file.getFullPathName());
    EXPECT_NEAR(lib.getPreviewState().lengthSeconds, 2.0f, 1e-4f);
    lib.preview(file.getFullPathName(), 0.0f);
    EXPECT_NE(fx.player.pending.load(), nullptr);
}

TEST(LibraryPreview, NothingToDecodeFadesTheOldOneOut)
{
    LibraryFixture fx;
    const auto text = LibraryFixture::touch(fx.samples.getChildFile("notes.txt"));
    const auto junk = LibraryFixture::touch(fx.samples.getChildFile("junk.wav"), "not audio");
    auto& lib = fx.make();
    for (const auto& path : { juce::String("relative/tone.wav"), text.getFullPathName(), junk.getFullPathName(),
                              fx.samples.getChildFile("gone.wav").getFullPathName() })
    {
        SCOPED_TRACE(path);
        // Reset each time, because the stop from the case before would let the next check pass.
        // That check comes before pumping, so the fade has to start with the request and not wait
        // for a failed decode.
        fx.player.stopRequest.store(false);
        lib.preview(path, 0.0f);
        EXPECT_TRUE(fx.player.stopRequest.load());
        fx.pumpUntil([] { return false; }, 150);
        EXPECT_EQ(fx.player.pending.load(), nullptr);
        EXPECT_EQ(lib.getPreviewState().path, path);
        EXPECT_EQ(lib.getPreviewState().lengthSeconds, 0.0f);
    }
}

TEST(LibraryPreview, LoopsTakeTheirTempoFromTheIndex)
{
    struct Case
    {
        const char* name;
        int kind;
        float bpm;
        double speed;   // at a playing 90 bpm host
    };
    // The speed is host tempo over file tempo, 90 / 120 = 0.75, so 4800 output frames use 3600 of
    // the 96000 source frames. Without a usable tempo the speed is 1.
    const Case cases[] = {
        { "a 120 bpm loop follows the host", 2, 120.0f, 0.75 },
        { "a one-shot never takes a tempo", 0, 120.0f, 1.0 },
        { "a loop without tempo", 2, 0.0f, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LibraryFixture fx;
        const auto file = fx.samples.getChildFile("loop.wav");
        ASSERT_TRUE(test::writeWav(file, 48000.0, 2, 16, 96000, test::sine(220.0, 48000.0)));
        library::IndexRecord r;
        // The record carries the file's real size and modified time, and the index has to be on
        // disk before fx.make() starts the library that reads it.
        ASSERT_TRUE(library::fileTimes(file, r.size, r.modified));
        r.indexedAt = 1;
        r.fingerprint.kind = c.kind;
        r.fingerprint.bpm = c.bpm;
        library::IndexStore seed;
        seed.store(file.getFullPathName(), r);
        seed.save(fx.settingsFolder().getChildFile("Index.bin"));

        auto& lib = fx.make();
        lib.getList();
        ASSERT_TRUE(fx.pumpUntil([&] { return !lib.getList()->scanning; }));   // the index is read
        lib.preview(file.getFullPathName(), 0.0f);
        ASSERT_TRUE(decoded(fx));
        EXPECT_NEAR(renderedPosition(fx.player, 90.0, true) * 96000.0, 4800.0 * c.speed, 0.01);
    }
}

TEST(LibraryPreview, ConcurrentRequestMakesTheRunningDecodeStale)
{
    LibraryFixture fx;
    const auto first = fx.samples.getChildFile("first.wav");
    const auto second = fx.samples.getChildFile("second.wav");
    ASSERT_TRUE(test::writeWav(first, 48000.0, 1, 16, 48000 * 30, test::sine(100.0, 48000.0)));
    ASSERT_TRUE(test::writeWav(second, 48000.0, 1, 16, 4800, test::sine(200.0, 48000.0)));
    auto& lib = fx.make();
    lib.preview(first.getFullPathName(), 0.0f);
    // Asked for right after a file of 30 s. The further 300 ms of pumping below leave the
    // overtaken decode time to finish, and it must not replace the second file then.
    lib.preview(second.getFullPathName(), 0.0f);
    ASSERT_TRUE(decoded(fx));
    fx.pumpUntil([] { return false; }, 300);
    auto* pending = fx.player.pending.load();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->path, second.getFullPathName());
    EXPECT_NEAR(lib.getPreviewState().lengthSeconds, 0.1f, 1e-4f);
    lib.shutdown();
}

TEST(LibraryPreview, RenderStepNeitherAllocatesNorFreesNorLocks)
{
    LibraryFixture fx;
    const auto file = fx.samples.getChildFile("short.wav");
    ASSERT_TRUE(test::writeWav(file, 48000.0, 1, 16, 2400, test::sine(300.0, 48000.0)));
    auto& lib = fx.make();
    lib.preview(file.getFullPathName(), 0.0f);
    ASSERT_TRUE(decoded(fx));
    std::vector<float> l(512), r(512);
    for (int block = 0; block < 10; ++block)
    {
        // The vectors and the second preview stay outside the measured call, since the realtime
        // rule is checked for render alone. 2400 frames last just under five blocks of 512; the
        // second preview starts in block 3 and ends in block 7, so ten blocks finish both.
        const auto report = test::runRealtime([&] { fx.player.render(l.data(), r.data(), 512, 48000.0, 120.0, true); });
        EXPECT_TRUE(report.clean()) << report;
        if (block == 2)
            lib.preview(file.getFullPathName(), 0.0f);   // from the cache while one plays
    }
    EXPECT_EQ(fx.player.liveCount.load(), 2);   // both ended, waiting in the retire ring
    lib.pump();
    EXPECT_EQ(fx.player.liveCount.load(), 0);   // freed by the message thread's pump
}
