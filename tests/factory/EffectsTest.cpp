/*
 * Checks the effect sounds: one-shots that must start and end at zero, and a stereo texture that
 * must loop without a seam. Most checks go through makeSample and sampleInfo, so they see the
 * float buffers and loop points a player would get. The finishing step and the render functions
 * are also called directly, to test trimming and repeatability.
 */
#include "factory/Effects.h"
#include "factory/Factory.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx::factory;

TEST(Effects, OneShotsHaveTheirLengthsPeaksAndZeroEnds)
{
    struct Case
    {
        const char* id;
        int maxFrames;
        float level;
    };
    const Case cases[] = { { "downer", 120000, 0.8f }, { "impact", 168000, 0.85f }, { "metal", 192000, 0.8f },
                           { "impact2", 192000, 0.85f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto b = makeSample(c.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->numChannels, 1);
        EXPECT_EQ(b->sampleRate, 48000.0);
        EXPECT_LE(b->numFrames, c.maxFrames);
        EXPECT_GT(b->numFrames, 24000);
        EXPECT_EQ(b->left.front(), 0.0f);
        EXPECT_EQ(b->left.back(), 0.0f);
        float peak = 0;
        for (float v : b->left)
            peak = std::max(peak, std::abs(v));
        // Exact equality works here because the expected level is itself a float; a double 0.8
        // would not equal the rounded sample.
        EXPECT_EQ(peak, c.level);
        EXPECT_FALSE(sampleInfo(c.id).hasLoop);
    }
}

TEST(Effects, Air2IsASeamlessStereoLoopAt32kHz)
{
    const auto b = makeSample("air2");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numFrames, 133440);
    EXPECT_EQ(b->numChannels, 2);
    EXPECT_EQ(b->sampleRate, 32000.0);
    const auto info = sampleInfo("air2");
    EXPECT_TRUE(info.hasLoop);
    EXPECT_EQ(info.loopStart, 640);
    EXPECT_EQ(info.loopEnd, 640 + 131072);
    // Frame 131392 is 320 + 131072, one loop length later. Equal frames on both sides of that
    // distance, here ahead of the loop start, mean the jump back meets the same waveform.
    for (int d = 0; d < 8; ++d)
    {
        EXPECT_EQ(b->left[(size_t) (320 + d)], b->left[(size_t) (131392 + d)]);
        EXPECT_EQ(b->right[(size_t) (320 + d)], b->right[(size_t) (131392 + d)]);
    }
    double sum = 0;
    // Sums exactly one loop length, so the level doesn't depend on where in the loop the sum
    // begins; the divisor counts both channels.
    for (int i = 320; i < 131392; ++i)
        sum += (double) b->left[(size_t) i] * b->left[(size_t) i] + (double) b->right[(size_t) i] * b->right[(size_t) i];
    const double rms = std::sqrt(sum / (2.0 * 131072));
    EXPECT_LE(rms, 0.12 + 1e-6);
    EXPECT_GT(rms, 0.05);
    EXPECT_NE(b->left, b->right);
}

TEST(Effects, FinishingShortensSilenceToItsTail)
{
    std::vector<double> x(100000, 0.0);
    x[1000] = 1.0;
    // Works in place: the vector is resized, so its length has to be read after the call.
    finishEffect(x, 18, 1, 24, -70, 7200, 0.8);
    EXPECT_LT(x.size(), 100000u);
    EXPECT_EQ(x.back(), 0.0);
    std::vector<double> silent(50000, 0.0);
    finishEffect(silent, 32, 2, 12, -72, 14400, 0.85);
    // Silence keeps frame 0 plus the requested tail of 14400 frames.
    EXPECT_EQ(silent.size(), 14401u);
}

TEST(Effects, RendersAreBitIdentical)
{
    EXPECT_EQ(impact().left, impact().left);
    EXPECT_EQ(air2().right, air2().right);
    EXPECT_NE(impact().left, impact2().left);
}
