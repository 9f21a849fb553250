/*
 * Drives the modulation effect with noise, silence, a square wave and an impulse, to check its dry
 * path, its type switching, its feedback bound and its delay times. Settings are passed with every
 * call, in an order that starts with the type and ends with depth, feedback and mix. The delay
 * lines and the wet level persist between calls, so tests use a new object or call reset() before
 * an independent case.
 */
#include "engine/fx/ModFx.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>

using mvx::fx::ModFx;
using namespace mvx::test;

TEST(ModFx, MixZeroLeavesTheSignalForEveryType)
{
    for (float type : { 0.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE(type);
        ModFx m;
        m.prepare(48000.0);
        EXPECT_EQ(m.lines[0].size, 1464);
        // The two channels get different seeds, so swapped or mixed channels would fail the
        // comparison too.
        auto l = gaussianNoise(4800, 0.5), r = gaussianNoise(4800, 0.5, 3);
        const auto inL = l, inR = r;
        for (size_t i = 0; i < l.size(); i += 32)
            m.process(l.data() + i, r.data() + i, 32, { type, 1.0f, 1.0f, 0.9f, 0.0f }, 0.03f);
        EXPECT_EQ(l, inL);
        EXPECT_EQ(r, inR);
    }
}

TEST(ModFx, TypeChangeFadesOutHoldsAndFadesIn)
{
    ModFx m;
    m.prepare(48000.0);
    float l = 0.0f, r = 0.0f;
    const ModFx::Settings chorus { 0.0f, 1.0f, 0.5f, 0.0f, 0.5f }, phaser { 2.0f, 1.0f, 0.5f, 0.0f, 0.5f };
    for (int i = 0; i < 100; ++i)
        m.process(&l, &r, 1, chorus, 0.001f);
    // The fade must start from full level, or the count of falling steps below would be short.
    ASSERT_EQ(m.wetLevel, 1.0f);
    int fadingOut = 0, silent = 0, fadingIn = 0;
    float last = m.wetLevel;
    // One sample per call exposes every step of the wet level. The whole change takes about 480 +
    // 106 + 480 = 1066 samples, so 3000 leave room for it to finish.
    for (int i = 0; i < 3000; ++i)
    {
        m.process(&l, &r, 1, phaser, 0.001f);
        const float w = m.wetLevel;
        // The order matters: the step that lands on zero still counts as fading out, and only
        // later zeros count as silent. Samples at a steady full level are not counted.
        if (w < last)
            ++fadingOut;
        else if (w == 0.0f)
            ++silent;
        else if (w > last)
            ++fadingIn;
        last = w;
    }
    EXPECT_EQ(m.currentType, 2);
    // 10 ms at 48 kHz.
    EXPECT_NEAR(fadingOut, 480, 1);
    EXPECT_NEAR(silent, 96 + 10, 2);   // 2 ms + 10 samples, plus the switching sample
    EXPECT_NEAR(fadingIn, 480, 1);
    EXPECT_EQ(m.wetLevel, 1.0f);
}

TEST(ModFx, FeedbackNeverLeavesPlusMinusTwo)
{
    ModFx m;
    m.prepare(48000.0);
    std::vector<float> l(48000), r(48000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = (i / 24) % 2 ? 1.0f : -1.0f;   // full-scale square at 1 kHz
    for (float type : { 0.0f, 1.0f, 2.0f })
        for (float fb : { -0.95f, 0.95f })
        {
            SCOPED_TRACE(testing::Message() << type << " " << fb);
            // Clears what the previous type and feedback left behind, so each peak belongs to its
            // own case.
            m.reset();
            auto a = l, b = r;
            float peak = 0.0f;
            for (size_t i = 0; i < a.size(); i += 32)
            {
                m.process(a.data() + i, b.data() + i, 32, { type, 3.0f, 1.0f, fb, 1.0f }, 0.03f);
            }
            for (float v : a)
                peak = std::max(peak, std::abs(v));
            // the line holds input plus at most 2; the phaser's all-passes keep its level
            EXPECT_LT(peak, 3.0f * 1.5f);
            EXPECT_TRUE(std::isfinite(peak));
        }
    // The plain product would be 950000, so this only holds if the value is limited. For small
    // input it stays nearly linear: 0.5 times 0.01 gives 0.005.
    EXPECT_LE(std::abs(ModFx::feedbackValue(0.95f, 1e6f)), 2.0f);
    EXPECT_LE(std::abs(ModFx::feedbackValue(-0.95f, -1e6f)), 2.0f);
    EXPECT_NEAR(ModFx::feedbackValue(0.5f, 0.01f), 0.005f, 1e-6f);
    EXPECT_LT(ModFx::feedbackValue(-0.95f, 0.5f), 0.0f);   // negative feedback inverts
}

TEST(ModFx, DepthZeroGivesFixedTaps)
{
    // an impulse through the chorus at depth 0 comes out at 8 and 13 ms on each side
    ModFx m;
    m.prepare(48000.0);
    std::vector<float> l(960, 0.0f), r(960, 0.0f);
    l[0] = r[0] = 1.0f;
    for (size_t i = 0; i < l.size(); i += 32)
        m.process(l.data() + i, r.data() + i, 32, { 0.0f, 1.0f, 0.0f, 0.0f, 1.0f }, 0.03f);
    // 8 ms is sample 384 and 13 ms is sample 624 at 48 kHz. Each tap carries half the impulse, and
    // sample 500 lies between them, where nothing may sound.
    EXPECT_NEAR(l[384], 0.5f, 1e-4f);
    EXPECT_NEAR(l[624], 0.5f, 1e-4f);
    EXPECT_NEAR(r[384], 0.5f, 1e-4f);
    EXPECT_NEAR(l[500], 0.0f, 1e-4f);
}
