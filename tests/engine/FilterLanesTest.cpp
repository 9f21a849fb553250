#include "engine/FilterLanes.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

using mvx::dsp::FilterLanes;
using mvx::dsp::VoiceFilter;

namespace
{
// A voice's filter with its channels: each voice its own cut-off, resonance and signal.
struct Channel
{
    VoiceFilter f;
    bool stereo = false;
    std::vector<float> left, right;
};

VoiceFilter::ControlInput controls(int type, int voice, int tick, bool sweep)
{
    VoiceFilter::ControlInput c;
    c.filtType = (float) type;
    c.logCutoff = std::log2(300.0f + 700.0f * (float) voice);
    c.resonance = 0.15f * (float) (voice % 6);
    c.velocityNorm = 0.5f;
    // a sweeping cut-off changes every tick, so the coefficients ramp inside every run
    c.envLevel = sweep ? 0.5f + 0.5f * std::sin(0.37f * (float) tick + (float) voice) : 0.0f;
    c.envAmount = sweep ? 0.6f : 0.0f;
    return c;
}

float signal(int voice, int channel, int i)
{
    return 0.5f * std::sin(0.05f * (float) (i + 1) * (float) (voice + 2 + channel))
           + ((i * 7919 + voice * 104729 + channel * 31) % 97 == 0 ? 0.9f : 0.0f);
}

// Runs the same voices once through processFilter one at a time and once through the lanes,
// tick by tick with runs of n samples, and requires the same bits in both.
void expectLanesMatch(int type, int voices, bool mixedStereo, bool sweep, int n)
{
    std::vector<Channel> alone((size_t) voices), laned((size_t) voices);
    const int length = 40 * n;
    for (int v = 0; v < voices; ++v)
        for (auto* c : { &alone[(size_t) v], &laned[(size_t) v] })
        {
            c->f.noteStart();
            c->stereo = mixedStereo && v % 2 == 1;
            c->left.resize((size_t) length);
            c->right.resize((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                c->left[(size_t) i] = signal(v, 0, i);
                c->right[(size_t) i] = c->stereo ? signal(v, 1, i) : 0.0f;
            }
        }
    FilterLanes lanes;
    for (int at = 0, tick = 0; at < length; at += n, ++tick)
    {
        lanes.clear();
        for (int v = 0; v < voices; ++v)
        {
            auto& a = alone[(size_t) v];
            auto& b = laned[(size_t) v];
            const auto in = controls(type, v, tick, sweep);
            a.f.control(in, n, tick % 4 == 0, false, 48000.0);
            b.f.control(in, n, tick % 4 == 0, false, 48000.0);
            ASSERT_TRUE(FilterLanes::fits(b.f));
            a.f.processFilter(a.left.data() + at, a.right.data() + at, n, a.stereo);
            ASSERT_TRUE(lanes.add(b.f, b.left.data() + at, b.right.data() + at, b.stereo));
        }
        lanes.run(n);
    }
    for (int v = 0; v < voices; ++v)
    {
        const auto& a = alone[(size_t) v];
        const auto& b = laned[(size_t) v];
        EXPECT_EQ(0, std::memcmp(a.left.data(), b.left.data(), sizeof(float) * (size_t) length)) << "voice " << v;
        EXPECT_EQ(0, std::memcmp(a.right.data(), b.right.data(), sizeof(float) * (size_t) length)) << "voice " << v;
        EXPECT_EQ(0, std::memcmp(a.f.svfLeft, b.f.svfLeft, sizeof a.f.svfLeft)) << "voice " << v;
        EXPECT_EQ(0, std::memcmp(a.f.svfRight, b.f.svfRight, sizeof a.f.svfRight)) << "voice " << v;
        EXPECT_EQ(a.f.g, b.f.g);
        EXPECT_EQ(a.f.k, b.f.k);
        EXPECT_EQ(a.f.k2, b.f.k2);
        EXPECT_EQ(a.f.rampLeft, b.f.rampLeft);
    }
}
} // namespace

// Every state-variable type, held and sweeping coefficients, full and partial groups of four,
// eight, sixteen and thirty-two, mono and stereo voices side by side, runs shorter than a tick and runs of a
// whole parameter cycle.
TEST(FilterLanes, MatchTheVoiceFilterBitForBit)
{
    struct Case
    {
        int type, voices;
        bool mixedStereo, sweep;
        int n;
    };
    const Case cases[] = {
        { 1, 4, false, false, 8 }, { 2, 4, false, false, 8 }, { 2, 9, true, true, 8 }, { 2, 1, false, true, 5 },
        { 3, 6, true, true, 8 },   { 4, 7, true, true, 8 },   { 4, 3, false, false, 3 }, { 5, 5, true, true, 8 },
        { 6, 2, true, true, 7 },   { 1, 11, true, true, 1 },  { 2, 12, true, true, 32 }, { 4, 6, false, false, 32 },
        // groups of sixteen and thirty-two lanes, full and partial
        { 2, 40, true, true, 8 },  { 2, 64, true, false, 32 }, { 4, 21, true, true, 8 }, { 3, 33, false, true, 32 },
        { 1, 17, false, false, 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.voices << " voices, n " << c.n
                                        << (c.sweep ? ", sweeping" : "") << (c.mixedStereo ? ", stereo too" : ""));
        expectLanesMatch(c.type, c.voices, c.mixedStereo, c.sweep, c.n);
    }
}

TEST(FilterLanes, TakeNeitherLadderNorDrive)
{
    VoiceFilter f;
    f.noteStart();
    VoiceFilter::ControlInput c;
    c.filtType = 7.0f;
    c.logCutoff = std::log2(1000.0f);
    f.control(c, 8, true, false, 48000.0);
    EXPECT_FALSE(FilterLanes::fits(f));
    c.filtType = 2.0f;
    c.driveDb = 6.0f;
    f.control(c, 8, true, false, 48000.0);
    EXPECT_FALSE(FilterLanes::fits(f));
    c.driveDb = 0.0f;
    f.control(c, 8, true, false, 48000.0);
    EXPECT_TRUE(FilterLanes::fits(f));
}
