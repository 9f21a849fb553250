#include "import/EnvelopeChoice.h"
#include <gtest/gtest.h>
#include <cmath>
#include <iostream>

using mvx::importer::agreedZone;
using mvx::importer::chooseEnvelope;
using mvx::importer::EnvHint;
using mvx::importer::sampleLevels;
using mvx::importer::ZoneEnvelope;

namespace
{
EnvHint env(float decayMs, float sustain, float releaseMs, float attackMs = 1.0f)
{
    EnvHint e;
    e.valid = true;
    e.attackMs = attackMs;
    e.decayMs = decayMs;
    e.sustain = sustain;
    e.releaseMs = releaseMs;
    return e;
}

ZoneEnvelope zone(EnvHint e, int loKey = 0, int hiKey = 127, float gainDb = 0.0f, int loVel = 1, int hiVel = 127)
{
    ZoneEnvelope z;
    z.envelope = e;
    z.loKey = loKey;
    z.hiKey = hiKey;
    z.loVel = loVel;
    z.hiVel = hiVel;
    z.rootKey = (loKey + hiKey) / 2;
    z.gainDb = gainDb;
    return z;
}

// An unlooped drum sample of `seconds` that falls by `dbPerSecond`, on one key.
ZoneEnvelope drum(int key, EnvHint e, double seconds, double dbPerSecond)
{
    ZoneEnvelope z = zone(e, key, key);
    z.keyTrack = false;
    for (double t = 0.0; t < seconds; t += mvx::importer::kLevelStepMs * 0.001)
        z.levelDb.push_back((float) (-dbPerSecond * t));
    z.mayPlayOneShot = true;
    return z;
}

// The same looped over its last step, and as it sounds played to its end, which never loops.
ZoneEnvelope loopedDrum(int key, EnvHint e, double seconds, double dbPerSecond)
{
    ZoneEnvelope z = drum(key, e, seconds, dbPerSecond);
    z.looped = true;
    z.playedOutDb = z.levelDb;
    z.levelDb.push_back(z.levelDb.back());   // up to the loop's end, then the loop's own level
    return z;
}

bool same(const EnvHint& a, const EnvHint& b)
{
    return a.attackMs == b.attackMs && a.holdMs == b.holdMs && a.decayMs == b.decayMs && a.sustain == b.sustain && a.releaseMs == b.releaseMs;
}
} // namespace

TEST(EnvelopeChoice, IdenticalEnvelopesGiveThatEnvelope)
{
    EXPECT_FALSE(chooseEnvelope({}).envelope.valid);
    const EnvHint e = env(800.0f, 0.2f, 300.0f, 12.0f);
    const auto choice = chooseEnvelope({ zone(e, 0, 59), zone(e, 60, 127, -12.0f), zone(e, 30, 90, 0.0f, 1, 40) });
    EXPECT_TRUE(same(choice.envelope, e));
    EXPECT_TRUE(choice.envelope.valid);
    EXPECT_EQ(choice.oneShot, std::vector<bool>(3, false));
}

// What is heard decides: the layer that carries the sound, the held note, the velocities and keys
// that are played.
TEST(EnvelopeChoice, TheEnvelopeOfWhatIsHeard)
{
    const EnvHint fading = env(600.0f, 0.0f, 200.0f), holding = env(600.0f, 0.8f, 900.0f), shortRelease = env(600.0f, 0.8f, 150.0f);
    struct Case
    {
        const char* name;
        std::vector<ZoneEnvelope> zones;
        EnvHint want;
    };
    std::vector<ZoneEnvelope> guitar;   // main zones in ranges of four keys, extension zones above them
    for (int lo = 40; lo < 84; lo += 4)
        guitar.push_back(zone(holding, lo, lo + 3));
    for (int layer = 0; layer < 4; ++layer)
        guitar.push_back(zone(env(600.0f, 0.0f, 1.0f), 84, 127, 0.0f, 1 + 32 * layer, 32 + 32 * layer - (layer == 3)));
    const Case cases[] = {
        { "over the same keys, the layer 8 dB louder", { zone(fading, 0, 127, -8.0f), zone(holding) }, holding },
        { "the louder layer, first or second", { zone(holding), zone(fading, 0, 127, -8.0f) }, holding },
        { "the louder layer holds while the quieter fades", { zone(fading, 0, 127, -5.0f), zone(holding) }, holding },
        { "velocity layers of equal width: the loud one", { zone(fading, 0, 127, 0.0f, 1, 64), zone(shortRelease, 0, 127, 0.0f, 65, 127) },
          shortRelease },
        { "main zones over extension zones above them", guitar, holding },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto got = chooseEnvelope(c.zones).envelope;
        EXPECT_TRUE(same(got, c.want)) << got.attackMs << " " << got.holdMs << " " << got.decayMs << " " << got.sustain << " " << got.releaseMs;
    }
}

TEST(EnvelopeChoice, WeightsFollowWhatIsHeard)
{
    const auto choice = chooseEnvelope({ zone(env(600.0f, 0.8f, 300.0f)), zone(env(600.0f, 0.8f, 600.0f), 0, 127, -10.0f),
                                         zone(env(600.0f, 0.8f, 300.0f), 0, 127, 0.0f, 1, 20) });
    ASSERT_EQ(choice.weight.size(), 3u);
    EXPECT_NEAR(choice.weight[0] + choice.weight[1] + choice.weight[2], 1.0, 1e-9);
    EXPECT_GT(choice.weight[0], 5.0 * choice.weight[1]) << "10 dB quieter";
    EXPECT_GT(choice.weight[0], 5.0 * choice.weight[2]) << "soft velocities only";
}

// A kit: a crash whose release outlasts its sample plays to its end; a snare that its release
// shapes stays as it is; a looped kick that decays by its own envelope decays.
TEST(EnvelopeChoice, KitsPlayLongTailsToTheirEndAndLoopedDrumsDecay)
{
    std::vector<ZoneEnvelope> zones = { drum(38, env(1.0f, 1.0f, 180.0f), 0.25, 60.0), drum(42, env(1.0f, 1.0f, 60.0f), 0.1, 120.0),
                                        drum(49, env(1.0f, 1.0f, 12000.0f), 3.0, 20.0) };
    auto standard = chooseEnvelope(zones);
    EXPECT_EQ(standard.oneShot, (std::vector<bool> { false, false, true }));
    EXPECT_EQ(standard.envelope.sustain, 1.0f);

    ZoneEnvelope kick = zone(env(300.0f, 0.0f, 300.0f), 36, 36);
    kick.keyTrack = false;
    kick.looped = true;
    zones.insert(zones.begin(), kick);
    zones.resize(3);   // the kick, the snare and the hat
    const auto electronic = chooseEnvelope(zones);
    EXPECT_LT(electronic.envelope.sustain, 0.01f);
    EXPECT_LE(electronic.envelope.decayMs, 1000.0f);
}

// A looped drum may play to its end, and so without its loop, only where its own envelope has
// ended its sound by then: a hat whose sample falls 30 dB and whose envelope takes the rest; not a
// crash that its envelope lets ring for seconds past its sample, even where the kit's envelope
// would cut it short, nor a kick of a few periods that only its loop carries.
TEST(EnvelopeChoice, ALoopedDrumPlaysToItsEndOnlyWhereItNeedsNoLoop)
{
    const auto crash = loopedDrum(49, env(2400.0f, 0.0f, 2400.0f), 0.6, 10.0), hat = loopedDrum(42, env(300.0f, 0.0f, 300.0f), 0.2, 150.0);
    const auto kick = loopedDrum(36, env(720.0f, 0.0f, 720.0f), 0.005, 0.0);
    auto tom = [](int key) { return loopedDrum(key, env(300.0f, 0.0f, 300.0f), 0.005, 0.0); };
    struct Case
    {
        const char* name;
        std::vector<ZoneEnvelope> zones;
        std::vector<bool> oneShot;
    };
    const Case cases[] = {
        { "a hat beside a crash", { crash, hat }, { false, true } },
        { "a crash among toms of a few periods that decay fast", { tom(41), tom(43), tom(45), crash }, { false, false, false, false } },
        { "a kick of a few periods beside a crash", { crash, kick }, { false, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto choice = chooseEnvelope(c.zones);
        EXPECT_EQ(choice.oneShot, c.oneShot);
        std::cout << c.name << ": release " << choice.envelope.releaseMs << " ms\n";
    }
}

TEST(EnvelopeChoice, SampleLevelsOverTheRegionAndItsLoop)
{
    mvx::SampleBuffer b;
    b.sampleRate = 1000.0;
    b.numFrames = 100;
    b.left.assign(100, 0.0f);
    for (int i = 0; i < 50; ++i)
        b.left[(size_t) i] = i % 2 == 0 ? 0.5f : -0.5f;
    mvx::Zone z;
    z.end = 0;
    auto levels = sampleLevels(b, z);
    ASSERT_EQ(levels.size(), 10u);   // 10 ms steps of 10 frames
    EXPECT_NEAR(levels[0], 20.0 * std::log10(0.5), 1e-4);
    EXPECT_FLOAT_EQ(levels[9], -120.0f);

    z.loopMode = (int32_t) mvx::LoopMode::forward;
    z.loopStart = 20;
    z.loopEnd = 40;
    levels = sampleLevels(b, z);
    ASSERT_EQ(levels.size(), 5u);   // up to the loop's end, then the loop's own level
    EXPECT_NEAR(levels.back(), 20.0 * std::log10(0.5), 1e-4);
}

TEST(EnvelopeChoice, TheZonesCarryingTheSoundAgree)
{
    const std::vector<double> weight = { 0.5, 0.4, 0.1 };
    auto agreeFirstTwo = [](size_t i, size_t j) { return i < 2 && j < 2; };
    EXPECT_EQ(agreedZone(weight, agreeFirstTwo), 0);
    EXPECT_EQ(agreedZone(weight, [](size_t, size_t) { return false; }), -1);
    EXPECT_EQ(agreedZone({ 0.05, 0.95 }, [](size_t, size_t) { return false; }), 1);
}
