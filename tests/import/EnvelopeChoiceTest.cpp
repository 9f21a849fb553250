#include "import/EnvelopeChoice.h"
#include <gtest/gtest.h>

using mvx::importer::alikeEnvelopes;
using mvx::importer::chooseEnvelope;
using mvx::importer::EnvHint;
using mvx::importer::ZoneEnvelope;

namespace
{
EnvHint env(float decayMs, float sustain = 1.0f, float releaseMs = 500.0f)
{
    EnvHint e;
    e.valid = true;
    e.attackMs = 1.0f;
    e.decayMs = decayMs;
    e.sustain = sustain;
    e.releaseMs = releaseMs;
    return e;
}
} // namespace

TEST(EnvelopeChoice, AlikeIsWithinTenPercentAndOneDecibel)
{
    struct Case
    {
        const char* name;
        EnvHint a, b;
        bool alike;
    };
    const Case cases[] = {
        { "equal", env(300), env(300), true },
        { "decay 9 % apart", env(1000), env(1090), true },
        { "decay 12 % apart", env(1000), env(1140), false },
        { "short times within 1 ms", env(1), env(1.9f), true },
        { "sustain 0.9 dB apart", env(300, 1.0f), env(300, 0.902f), true },
        { "sustain 1.2 dB apart", env(300, 1.0f), env(300, 0.87f), false },
        { "release 20 % apart", env(300, 1.0f, 500), env(300, 1.0f, 600), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alikeEnvelopes(c.a, c.b), c.alike);
        EXPECT_EQ(alikeEnvelopes(c.b, c.a), c.alike);
    }
}

TEST(EnvelopeChoice, LargestGroupAndItsZoneNearTheMiddle)
{
    auto zone = [](EnvHint e, int lo, int hi, int loVel = 1, int hiVel = 127) { return ZoneEnvelope { e, lo, hi, loVel, hiVel }; };
    struct Case
    {
        const char* name;
        std::vector<ZoneEnvelope> zones;
        float decayMs;
    };
    const Case cases[] = {
        { "A, B, B over the same keys gives B", { zone(env(100), 0, 127), zone(env(200), 0, 127), zone(env(200), 0, 127) }, 200 },
        { "A, B over the same keys gives A", { zone(env(100), 0, 127), zone(env(200), 0, 127) }, 100 },
        { "one zone over many keys outweighs two over one key each",
          { zone(env(100), 0, 126), zone(env(200), 127, 127), zone(env(200), 127, 127) }, 100 },
        { "velocities count as keys do", { zone(env(100), 0, 127, 1, 10), zone(env(200), 0, 63), zone(env(200), 64, 127) }, 200 },
        { "a chain of alike ones is one group; its middle zone",
          { zone(env(1000), 0, 31), zone(env(1080), 32, 63), zone(env(1160), 64, 95), zone(env(1250), 96, 127), zone(env(50), 0, 63) }, 1080 },
        { "layers of equal size: the one that holds", { zone(env(100, 0.01f), 0, 127), zone(env(200), 0, 127) }, 200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(chooseEnvelope(c.zones).decayMs, c.decayMs);
    }
    EXPECT_FALSE(chooseEnvelope({}).valid);
}
