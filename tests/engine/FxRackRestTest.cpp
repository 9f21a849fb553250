// The resting rack: once the input is silent and the tails have died below the quiet level, it
// stops running its stages, and a note after the silence sounds as it does with the rack run in full.
#include "engine/FxRack.h"
#include "factory/Presets.h"
#include "RackFixtures.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace mvx::test
{
namespace
{
constexpr double kRate = 48000.0;

// A note-like burst: two partials under a short attack and a decay, then exact silence.
void burst(std::vector<float>& l, std::vector<float>& r, size_t at, size_t length, double hz)
{
    for (size_t i = 0; i < length && at + i < l.size(); ++i)
    {
        const double t = (double) i / kRate;
        const double env = std::min(1.0, t / 0.005) * std::exp(-3.0 * t) * (1.0 - (double) i / (double) length);
        const double ph = 2.0 * 3.14159265358979323846 * hz * t;
        l[at + i] = (float) (0.4 * env * (std::sin(ph) + 0.3 * std::sin(3.01 * ph)));
        r[at + i] = (float) (0.4 * env * (std::sin(1.003 * ph) + 0.25 * std::sin(2.0 * ph + 0.5)));
    }
}

struct Render
{
    std::vector<float> left, right;
    double restedAt = -1.0;   // seconds; -1 when it never rested
};

// Plays a burst, silence until the rack rests (at most maxSilence), a further second of rest, then
// a second burst and its tail; the same input, block for block, for both racks.
struct RestComparison
{
    Render resting, full;
    size_t secondNote = 0;
};

RestComparison compare(const Params& p, int block, double maxSilence)
{
    FxRack rest, full;
    rest.prepare(kRate);
    full.prepare(kRate);
    full.setRestAllowed(false);
    const Transport transport { 120.0, 0.0, false };

    RestComparison c;
    auto run = [&](const std::vector<float>& inL, const std::vector<float>& inR) {
        for (size_t start = 0; start < inL.size(); start += (size_t) block)
        {
            const size_t n = std::min((size_t) block, inL.size() - start);
            for (auto* out : { &c.resting, &c.full })
            {
                std::vector<float> l(inL.begin() + (long) start, inL.begin() + (long) (start + n));
                std::vector<float> r(inR.begin() + (long) start, inR.begin() + (long) (start + n));
                (out == &c.resting ? rest : full).process(l.data(), r.data(), (int) n, p, transport);
                out->left.insert(out->left.end(), l.begin(), l.end());
                out->right.insert(out->right.end(), r.begin(), r.end());
            }
            if (c.resting.restedAt < 0.0 && rest.isResting())
                c.resting.restedAt = (double) c.resting.left.size() / kRate;
        }
    };

    std::vector<float> l((size_t) (0.5 * kRate)), r(l.size());
    burst(l, r, 0, l.size(), 220.0);
    run(l, r);
    const std::vector<float> quiet((size_t) block * 75, 0.0f);   // 0.1 s at 64, 0.8 s at 512
    while (c.resting.restedAt < 0.0 && (double) c.resting.left.size() / kRate < 0.5 + maxSilence)
        run(quiet, quiet);
    for (int k = 0; k < 2; ++k)
        run(std::vector<float>((size_t) (0.5 * kRate), 0.0f), std::vector<float>((size_t) (0.5 * kRate), 0.0f));
    c.secondNote = c.resting.left.size();
    std::vector<float> l2((size_t) (2.0 * kRate), 0.0f), r2(l2.size(), 0.0f);
    burst(l2, r2, 17, (size_t) (0.4 * kRate), 330.0);   // off the block grid
    run(l2, r2);
    return c;
}

double maxDifference(const Render& a, const Render& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i)
        d = std::max({ d, std::abs((double) a.left[i] - b.left[i]), std::abs((double) a.right[i] - b.right[i]) });
    return d;
}

Params presetParams(int index)
{
    auto p = defaultParams();
    for (const auto& [id, v] : factory::makePreset(index).params)
        if (const int i = paramIndex(id.toRawUTF8()); i >= 0)
            p[i] = legalValue(i, v);
    return p;
}
} // namespace

// Every factory preset's rack (at a small block and a large one in turn): the rack comes to rest in
// the silence, and everything it plays, before, during and after, is the full rack's output within 1e-6.
class FxRackRestPreset : public ::testing::TestWithParam<int>
{
};

TEST_P(FxRackRestPreset, NotesAfterSilenceSoundAsTheFullRack)
{
    const int preset = GetParam();
    const int block = preset % 2 == 0 ? 64 : 512;
    SCOPED_TRACE(factory::makePreset(preset).name + " at " + juce::String(block));
    const auto c = compare(presetParams(preset), block, 40.0);
    ASSERT_GE(c.resting.restedAt, 0.0) << "never came to rest";
    EXPECT_LE(maxDifference(c.resting, c.full), 1e-6);
    // the second note is heard: the comparison is not between two silences
    EXPECT_GT(rmsOf(c.full.left, c.secondNote, c.secondNote + (size_t) (0.2 * kRate)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(FactoryPresets, FxRackRestPreset, ::testing::Range(0, factory::kNumPresets));

// Stages whose free-running parts decide the sound of the next note, alone and with long tails:
// the chorus, flanger and phaser LFO, the delay's modulation and write position (synced and free),
// the reverb's modulated lines, the compressor's clock, the limiter's counters and the width stage.
TEST(FxRackRest, FreeRunningStatesCarryOnThroughTheRest)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> set;
    };
    const Case cases[] = {
        { "chorus", { { "mfxOn", 1 }, { "mfxType", 0 }, { "mfxDepth", 1 }, { "mfxRate", 3.7f }, { "mfxMix", 0.5f } } },
        { "flanger", { { "mfxOn", 1 }, { "mfxType", 1 }, { "mfxFeedback", 0.9f }, { "mfxRate", 0.3f }, { "mfxMix", 0.6f } } },
        { "phaser", { { "mfxOn", 1 }, { "mfxType", 2 }, { "mfxFeedback", -0.7f }, { "mfxDepth", 1 }, { "mfxMix", 1 } } },
        { "delay free", { { "dlyOn", 1 }, { "dlySync", 0 }, { "dlyTime", 730 }, { "dlyMod", 1 }, { "dlyFeedback", 0.6f } } },
        { "delay synced", { { "dlyOn", 1 }, { "dlySync", 1 }, { "dlyDiv", 8 }, { "dlyPingPong", 1 }, { "dlyMix", 0.5f } } },
        { "reverb", { { "revOn", 1 }, { "revDecay", 6 }, { "revSize", 1 }, { "revPreDelay", 120 }, { "revMix", 0.6f } } },
        { "compressor", { { "cmpOn", 1 }, { "cmpThresh", -40 }, { "cmpRatio", 20 }, { "cmpMakeup", 24 }, { "cmpRelease", 1000 } } },
        { "drive and eq", { { "drvOn", 1 }, { "drvType", 1 }, { "drvAmount", 36 }, { "eqOn", 1 }, { "eqLowGain", 18 }, { "eqMidGain", -12 } } },
        { "wide", { { "width", 2 }, { "revOn", 1 }, { "revMix", 0.3f } } },
        { "narrow, no limiter", { { "width", 0.3f }, { "limOn", 0 }, { "mfxOn", 1 } } },
        { "everything", { { "drvOn", 1 }, { "eqOn", 1 }, { "eqHighGain", 6 }, { "cmpOn", 1 }, { "mfxOn", 1 }, { "dlyOn", 1 },
                          { "revOn", 1 }, { "width", 1.4f }, { "limCeiling", -6 } } },
    };
    for (const auto& tc : cases)
        for (int block : { 64, 512 })
        {
            SCOPED_TRACE(juce::String(tc.name) + " at " + juce::String(block));
            auto p = defaultParams();
            for (const auto& [id, v] : tc.set)
                setParam(p, id, v);
            const auto c = compare(p, block, 60.0);
            ASSERT_GE(c.resting.restedAt, 0.0) << "never came to rest";
            EXPECT_LE(maxDifference(c.resting, c.full), 1e-6);
        }
}

// A setting moved during the rest wakes the rack: the change runs as in the full rack.
TEST(FxRackRest, ASettingMovedDuringTheRestRunsAsInFull)
{
    auto p = defaultParams();
    setParam(p, "mfxOn", 1);
    setParam(p, "dlyOn", 1);
    setParam(p, "dlySync", 0);
    FxRack rest, full;
    rest.prepare(kRate);
    full.prepare(kRate);
    full.setRestAllowed(false);
    const Transport t { 120.0, 0.0, false };
    std::vector<float> l((size_t) kRate), r(l.size());
    burst(l, r, 0, l.size() / 2, 440.0);
    double worst = 0.0;
    auto play = [&](const Params& params, size_t frames, bool withNote) {
        for (size_t at = 0; at < frames; at += 256)
        {
            float a[256], b[256], c[256], d[256];
            for (int i = 0; i < 256; ++i)
                a[i] = c[i] = withNote && at + (size_t) i < l.size() ? l[at + (size_t) i] : 0.0f,
                b[i] = d[i] = withNote && at + (size_t) i < r.size() ? r[at + (size_t) i] : 0.0f;
            rest.process(a, b, 256, params, t);
            full.process(c, d, 256, params, t);
            for (int i = 0; i < 256; ++i)
                worst = std::max({ worst, (double) std::abs(a[i] - c[i]), (double) std::abs(b[i] - d[i]) });
        }
    };
    play(p, (size_t) kRate, true);
    for (int k = 0; k < 200 && !rest.isResting(); ++k)
        play(p, (size_t) (0.1 * kRate), false);
    ASSERT_TRUE(rest.isResting());
    auto moved = p;
    setParam(moved, "dlyTime", 900);   // a delay time morph
    setParam(moved, "mfxType", 2);     // a type change with its fades
    setParam(moved, "revOn", 1);       // a stage switched on
    play(moved, 256, false);
    EXPECT_FALSE(rest.isResting());
    play(moved, (size_t) (0.3 * kRate), false);
    play(moved, (size_t) kRate, true);
    EXPECT_LE(worst, 1e-6);
}
} // namespace mvx::test
