/*
 * Feeds generated sines to a PreviewPlayer and checks the rendered blocks and its published state,
 * then builds a Library under several MVX_SETTINGS_DIR values. An audition goes in through
 * start(), waits in pending, is taken by a later render() and, once it ends, stays counted in
 * liveCount until collect() frees it. The tests make these calls on one thread, so their order
 * decides what a check sees. The Library test changes the process environment and puts it back at
 * the end.
 */
#include "library/Library.h"
#include "library/PreviewPlayer.h"
#include "processor/Platform.h"
#include "support/RealtimeGuard.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>

using namespace mvx;
using library::PreviewData;
using library::PreviewPlayer;

namespace
{
// A tempo of 0 stands for a file without one. start is a fraction of the length, so 0.5 begins at
// frame 24000 of 48000.
std::unique_ptr<PreviewData> sine(double rate, int frames, double hz, double tempo = 0.0, double start = 0.0)
{
    auto b = std::make_shared<SampleBuffer>();
    b->sampleRate = rate;
    b->numFrames = frames;
    b->numChannels = 1;
    b->left.resize((size_t) frames);
    for (int i = 0; i < frames; ++i)
        b->left[(size_t) i] = (float) std::sin(2.0 * M_PI * hz * i / rate);
    auto d = std::make_unique<PreviewData>();
    d->audio = b;
    d->tempo = tempo;
    d->start = start;
    return d;
}

// The floor of 1e-12 turns silence into -240 dB instead of minus infinity, so a failed check still
// prints a usable number.
double dB(double v) { return 20.0 * std::log10(std::max(v, 1e-12)); }

// Renders blocks of 512 until the audition ends or maxBlocks pass; returns the left output.
std::vector<float> renderAll(PreviewPlayer& player, double rate, int maxBlocks, double tempo = 120.0, bool playing = false)
{
    std::vector<float> out;
    std::vector<float> l(512), r(512);
    for (int b = 0; b < maxBlocks; ++b)
    {
        // Cleared before each block so that frames render() leaves alone count as silence and not
        // as sound of the block before.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        player.render(l.data(), r.data(), 512, rate, tempo, playing);
        out.insert(out.end(), l.begin(), l.end());
        for (int i = 0; i < 512; ++i)
            EXPECT_EQ(l[(size_t) i], r[(size_t) i]);   // a mono file sounds on both channels
        // The first block never ends the loop, so even a very short audition is followed by a
        // block that can be checked for silence.
        if (b > 0 && !player.playing.load())
            break;
    }
    return out;
}

double peak(const std::vector<float>& v, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, (double) std::abs(v[i]));
    return p;
}
} // namespace

TEST(PreviewPlayer, StartsSilentWithItsDefaults)
{
    PreviewPlayer player;
    EXPECT_EQ(player.pending.load(), nullptr);
    EXPECT_FALSE(player.stopRequest.load());
    // 0.5011872 is -6 dB: 10 to the power of -6/20.
    EXPECT_FLOAT_EQ(player.gain.load(), 0.5011872f);
    EXPECT_TRUE(player.sync.load());
    EXPECT_FALSE(player.playing.load());
    EXPECT_EQ(player.position.load(), 0.0f);
    float l[64] = {}, r[64] = {};
    player.render(l, r, 64, 48000.0, 120.0, true);
    EXPECT_EQ(l[63], 0.0f);
}

TEST(PreviewPlayer, OneSecondSineAtMinus6dBWithFiveMillisecondFades)
{
    PreviewPlayer player;
    player.gain.store(0.5011872f);
    player.start(sine(48000.0, 48000, 1000.0));
    EXPECT_EQ(player.liveCount.load(), 1);
    const auto out = renderAll(player, 48000.0, 200);

    EXPECT_NEAR(dB(peak(out, 2000, 46000)), -6.0, 0.05);
    // fade in: 240 samples (5 ms) from silence to full level
    EXPECT_LT(peak(out, 0, 24), 0.06);
    // Frames 96 to 144 lie around the middle of the 240-frame fade, and at 1 kHz they hold one
    // whole period of 48 frames. The sine peaks at frames 108 and 132, where a linear fade stands
    // at 0.45 and 0.55 of the gain, inside the limits of 0.35 and 0.65.
    EXPECT_GT(peak(out, 96, 144), 0.5011872 * 0.35);
    EXPECT_LT(peak(out, 96, 144), 0.5011872 * 0.65);
    EXPECT_NEAR(dB(peak(out, 240, 480)), -6.0, 0.1);
    // end fade: the last 5 ms fall linearly to silence, then nothing
    EXPECT_NEAR(dB(peak(out, 47760 - 48, 47760 + 48)), -6.0, 0.2);
    EXPECT_GT(peak(out, 47880 - 24, 47880 + 24), 0.5011872 * 0.35);
    EXPECT_LT(peak(out, 47880 - 24, 47880 + 24), 0.5011872 * 0.65);
    EXPECT_LT(peak(out, 47990, 48000), 0.025);
    // The 94th block reaches frame 48128, so at least 128 frames after the end are checked.
    EXPECT_EQ(peak(out, 48000, out.size()), 0.0);
    EXPECT_FALSE(player.playing.load());
    EXPECT_EQ(player.position.load(), 1.0f);

    EXPECT_EQ(player.liveCount.load(), 1);   // retired, not freed, by the audio thread
    player.collect();
    EXPECT_EQ(player.liveCount.load(), 0);
}

TEST(PreviewPlayer, SpeedFollowsRateAndHostTempo)
{
    struct Case { const char* name; double fileRate, fileTempo, hostTempo; bool hostPlaying, sync; double speed; };
    // With sync on and the host playing, the speed is host tempo over file tempo, held between 0.5
    // and 2: 90/120 gives 0.75, 40/120 would be 0.33 and becomes 0.5, 200/60 would be 3.33 and
    // becomes 2. The last case is the plain rate ratio, 44100/48000 = 0.91875.
    const Case cases[] = {
        { "120 bpm file under a playing 90 bpm host", 48000.0, 120.0, 90.0, true, true, 0.75 },
        { "slowed by at most half", 48000.0, 120.0, 40.0, true, true, 0.5 },
        { "sped up by at most double", 48000.0, 60.0, 200.0, true, true, 2.0 },
        { "host stopped plays the file's rate", 48000.0, 120.0, 90.0, false, true, 1.0 },
        { "sync off", 48000.0, 120.0, 90.0, true, false, 1.0 },
        { "file without tempo", 48000.0, 0.0, 90.0, true, true, 1.0 },
        { "44.1 kHz file in a 48 kHz host", 44100.0, 0.0, 120.0, true, true, 0.91875 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PreviewPlayer player;
        player.sync.store(c.sync);
        const int frames = 480000;
        player.start(sine(c.fileRate, frames, 100.0, c.fileTempo));
        std::vector<float> l(4800), r(4800);
        player.render(l.data(), r.data(), 4800, 48000.0, c.hostTempo, c.hostPlaying);
        EXPECT_NEAR(player.position.load() * frames, 4800.0 * c.speed, 0.01);
    }
}

TEST(PreviewPlayer, StartPositionAndRefusedAudio)
{
    struct Case { const char* name; double start; double position; };
    // A start past the end lands on the last frame, 47999 of 48000, not on 1.0, so the audition
    // still counts as playing; NaN and negative values go to the beginning.
    const Case cases[] = { { "half", 0.5, 0.5 }, { "NaN", std::nan(""), 0.0 }, { "negative", -1.0, 0.0 },
                           { "past the end", 2.0, 47999.0 / 48000.0 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PreviewPlayer player;
        player.start(sine(48000.0, 48000, 100.0, 0.0, c.start));
        float l[1] = {}, r[1] = {};
        player.render(l, r, 0, 48000.0, 120.0, false);   // takes it, renders nothing
        EXPECT_TRUE(player.playing.load());
        EXPECT_NEAR(player.position.load(), c.position, 1e-6);
    }

    PreviewPlayer player;
    auto empty = std::make_unique<PreviewData>();
    empty->audio = std::make_shared<SampleBuffer>();
    // Audio without frames is refused in start() itself: nothing becomes pending, the data is not
    // kept, and a stop is requested instead.
    player.start(std::move(empty));
    EXPECT_EQ(player.pending.load(), nullptr);
    EXPECT_TRUE(player.stopRequest.load());
    EXPECT_EQ(player.liveCount.load(), 0);
}

TEST(PreviewPlayer, ANewAuditionWaitsForTheOldToFadeOut)
{
    PreviewPlayer player;
    player.gain.store(1.0f);
    player.start(sine(48000.0, 480000, 100.0));
    player.start(sine(48000.0, 480000, 100.0));   // replaces the pending one, which is freed
    EXPECT_EQ(player.liveCount.load(), 1);
    std::vector<float> l(512), r(512);
    player.render(l.data(), r.data(), 512, 48000.0, 120.0, false);
    const int generation = player.generation.load();

    player.start(sine(48000.0, 480000, 100.0));
    std::fill(l.begin(), l.end(), 0.0f);
    // This block fades out and ends the old audition, so it runs under the realtime guard: the old
    // data must be handed on for collect(), not freed here.
    const auto report = test::runRealtime([&] { player.render(l.data(), r.data(), 512, 48000.0, 120.0, false); });
    EXPECT_TRUE(report.clean()) << report;
    // the old one faded out over 240 samples and ended; the new one waits for the next block
    EXPECT_EQ(l[300], 0.0f);
    EXPECT_NE(l[100], 0.0f);
    EXPECT_EQ(player.generation.load(), generation + 1);
    EXPECT_NE(player.pending.load(), nullptr);
    player.render(l.data(), r.data(), 512, 48000.0, 120.0, false);
    EXPECT_TRUE(player.playing.load());
    EXPECT_EQ(player.pending.load(), nullptr);
    player.collect();
    EXPECT_EQ(player.liveCount.load(), 1);
}

TEST(PreviewPlayer, NoNewAuditionWhileTheRetirePathIsFull)
{
    PreviewPlayer player;
    std::vector<float> l(512), r(512);
    // 31 in the ring and 16 in the overflow, never collected
    for (int i = 0; i < 31 + 16; ++i)
    {
        player.start(sine(48000.0, 100, 100.0));
        player.render(l.data(), r.data(), 512, 48000.0, 120.0, false);
        ASSERT_FALSE(player.playing.load()) << i;
    }
    player.start(sine(48000.0, 100, 100.0));
    player.render(l.data(), r.data(), 512, 48000.0, 120.0, false);
    // An audition that could not be retired later must not start, so the 48th stays pending: 47
    // retired and 1 waiting make 48.
    EXPECT_NE(player.pending.load(), nullptr);
    EXPECT_EQ(player.liveCount.load(), 48);
    player.collect();
    // collect() empties the ring of 31, which leaves the 16 in the overflow and the pending one.
    EXPECT_EQ(player.liveCount.load(), 17);
    player.render(l.data(), r.data(), 512, 48000.0, 120.0, false);   // overflow moves, the new one plays and ends
    EXPECT_EQ(player.pending.load(), nullptr);
    player.collect();
    EXPECT_EQ(player.liveCount.load(), 0);
}

TEST(Library, ConstructedIdleWithItsSwitchesOff)
{
    struct Owner : Library::Owner
    {
        ModelPtr libraryModel() const override { return nullptr; }
        uint32_t librarySelectedZone() const override { return 0; }
        int libraryModelVersion() const override { return 1; }
        void librarySwap(uint32_t, const juce::String&) override {}
        juce::String librarySwapTarget(uint32_t) const override { return {}; }
        juce::File libraryUserPresetFolder() const override { return {}; }
    } owner;

    const char* previous = std::getenv("MVX_SETTINGS_DIR");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string keep = previous != nullptr ? previous : "";
    const auto fresh = mvx::test::uniqueTempFolder("mvx-settings").getFullPathName().toStdString();
    struct Case { std::string env; bool usesEnv; };
    // An absolute path or one that starts with "~/" is used; a relative or empty value falls back
    // to the application support folder.
    const Case cases[] = { { fresh, true }, { "~/mvx-settings", true }, { "relative/dir", false }, { "", false } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.env);
        setenv("MVX_SETTINGS_DIR", c.env.c_str(), 1);
        PreviewPlayer player;
        Library lib(owner, player);
        if (c.usesEnv)
            EXPECT_EQ(lib.getFolder(), juce::File(c.env));
        else
            EXPECT_EQ(lib.getFolder(), platform::applicationSupportFolder().getChildFile("Quellin/MorvessaPro"));
        if (c.env == fresh)
        {
            EXPECT_FALSE(lib.getFolder().exists());   // nothing is touched before first use
        }
        EXPECT_FALSE(lib.getBrowserOpen());
        EXPECT_FALSE(lib.getHotSwap());
        lib.setBrowserOpen(true);
        lib.setHotSwap(true);
        EXPECT_TRUE(lib.getBrowserOpen());
        EXPECT_TRUE(lib.getHotSwap());
        // A second shutdown must do no harm, and the destructor still follows.
        lib.shutdown();
        lib.shutdown();
    }
    if (previous != nullptr)
        setenv("MVX_SETTINGS_DIR", keep.c_str(), 1);
    else
        unsetenv("MVX_SETTINGS_DIR");
}
