// Looped built-in tones must wrap without a tick. Each note is rendered twice: once looping as
// the zone says, once from a copy of the sample with its loop written out end to end and no
// loop, which is what a perfect seam sounds like. Everything else about the two renders is the
// same, so whatever differs between them comes from the wraps.
#include "../engine/EngineFixtures.h"
#include "PresetTestSupport.h"
#include "factory/Factory.h"
#include <gtest/gtest.h>

using namespace mvx;

namespace
{
// The loop written out `repeats` times after the frames before it; no tail.
SampleBufferPtr unrolled(const SampleBuffer& b, int loopStart, int loopEnd, int repeats)
{
    auto out = std::make_shared<SampleBuffer>(b);
    const int period = loopEnd - loopStart;
    const int total = loopStart + repeats * period;
    for (auto* ch : { &out->left, &out->right })
    {
        if (ch->empty())
            continue;
        const std::vector<float> source = *ch;
        ch->resize((size_t) total);
        for (int i = loopStart; i < total; ++i)
            (*ch)[(size_t) i] = source[(size_t) (loopStart + (i - loopStart) % period)];
    }
    out->numFrames = total;
    return out;
}

Zone withoutLoop(Zone z, int repeats)
{
    z.data = unrolled(*z.data, z.loopStart, z.loopEnd, repeats);
    z.loopMode = (int32_t) LoopMode::off;
    z.end = z.data->numFrames;
    return z;
}

// The largest difference between the two renders, in dB below the looped render's peak.
double residualDb(const std::vector<std::vector<float>>& looped, const std::vector<std::vector<float>>& plain)
{
    float peak = 0.0f, worst = 0.0f;
    for (size_t c = 0; c < looped.size(); ++c)
        for (size_t i = 0; i < looped[c].size(); ++i)
        {
            peak = std::max(peak, std::abs(looped[c][i]));
            worst = std::max(worst, std::abs(looped[c][i] - plain[c][i]));
        }
    return 20.0 * std::log10(std::max(peak, 1e-30f) / std::max(worst, 1e-30f));
}

// Output frames for the note to wrap `wraps` times at this step.
int framesFor(const Zone& z, double step, int wraps)
{
    return (int) ((z.loopStart + (double) wraps * (z.loopEnd - z.loopStart)) / step) + 4096;
}
} // namespace

TEST(LoopSeam, FactoryPresetsHoldTheirNotesWithoutTicking)
{
    struct Case
    {
        int preset;
        const char* name;
        int key;
        bool plainVoice;   // filter and drive off, engine output only
        double minDb;
    };
    const Case cases[] = {
        { 5, "Sub Pressure", 36, false, 80.0 },   { 5, "Sub Pressure", 48, true, 80.0 },
        { 16, "Portamento Saw", 106, false, 70.0 }, { 17, "Hollow Square", 106, false, 70.0 },
        { 17, "Hollow Square", 106, true, 70.0 },
    };
    for (const auto& c : cases)
    {
        auto looped = presettest::load(c.preset);
        auto plain = presettest::load(c.preset);
        ASSERT_EQ(looped.data.name, c.name);
        SCOPED_TRACE(juce::String(c.name) + " key " + juce::String(c.key) + (c.plainVoice ? " plain" : ""));
        presettest::Play how;
        how.key = c.key;
        how.throughRack = ! c.plainVoice;
        int wrapsSeen = 0;
        for (auto& z : plain.instrument->zones)
            if (z.loopMode != (int32_t) LoopMode::off && z.loKey <= c.key && c.key <= z.hiKey)
            {
                const double step = std::pow(2.0, (c.key - z.rootKey) / 12.0) * z.data->sampleRate / 48000.0;
                how.frames = std::max(how.frames, framesFor(z, step, 4));
                z = withoutLoop(z, 6);
                ++wrapsSeen;
            }
        ASSERT_GT(wrapsSeen, 0);
        for (auto* l : { &looped, &plain })
            if (c.plainVoice)
            {
                l->params[mvx::paramIndex("filtType")] = 0.0f;
                l->params[mvx::paramIndex("drvOn")] = 0.0f;
            }
        const auto a = presettest::play(looped, how);
        const auto b = presettest::play(plain, how);
        EXPECT_GE(residualDb({ a.left, a.right }, { b.left, b.right }), c.minDb);
    }
}

// Every looped tone: the lowest, middle and highest root of each looped family and the looped
// single IDs, played a fourth above the root (a step that is not 1) at the default quality.
TEST(LoopSeam, EveryLoopedBuiltInToneWrapsCleanly)
{
    std::vector<juce::String> ids = { "sub", "wave-sine", "wave-saw", "wave-square", "wave-triangle", "air", "air2" };
    for (const auto& f : factory::families())
    {
        const juce::String name(f.name);
        if (! factory::sampleInfo(name + "-" + juce::String(f.roots.front())).hasLoop)
            continue;
        for (int root : { f.roots.front(), f.roots[f.roots.size() / 2], f.roots.back() })
            ids.push_back(name + "-" + juce::String(root));
    }
    for (const auto& id : ids)
    {
        SCOPED_TRACE(id);
        const auto info = factory::sampleInfo(id);
        ASSERT_TRUE(info.hasLoop);
        Zone z = test::loopedZone(factory::makeSample(id), 1, info.loopStart, info.loopEnd);
        z.rootKey = info.rootKey;
        z.tune = info.tune;
        const int key = info.rootKey + 5;
        const double step = std::pow(2.0, 5.0 / 12.0) * z.data->sampleRate / 48000.0;
        const int frames = framesFor(z, step, 3);
        std::vector<std::vector<float>> out[2];
        for (int k = 0; k < 2; ++k)
        {
            test::EngineRig rig;
            rig.publish({ k == 0 ? z : withoutLoop(z, 5) });
            out[k].push_back(rig.renderLeft(frames, { test::noteOn(key) }));
        }
        const bool sineLike = id == "sub" || id == "wave-sine" || id.startsWith("sub2-");
        EXPECT_GE(residualDb(out[0], out[1]), sineLike ? 80.0 : 70.0);
    }
}
