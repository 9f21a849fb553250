// The four drum kits: drum maps of one-shot zones with layers, round robins and choke groups.
#include "PresetTestSupport.h"
#include "factory/SampleInfo.h"
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace mvx;
using namespace mvx::factory;

namespace
{
// Builds the four kit presets and checks them against the table in kitCases(), then tests the
// details that set each kit apart. Most checks read the model that makePreset() returns:
// zonesOnKey() picks a key's zones and slotName() turns a zone's sample id into a readable name.
// The last test plays notes through an Engine and maps the reported zone id back to the model.
// That step relies on zone ids being the zone's position plus one, a rule the first test checks
// for every kit.
struct Mod
{
    int src, dst;
    float amount;
};

struct KitCase
{
    int index;
    const char* name;
    const char* description;
    const char* summary;
    // Counts of zones, of distinct keys and of sample slots. Slots can be fewer than zones because
    // keys share samples: the Circuit Kit has 35 zones on 20 slots.
    int zones, keys, slots;
    std::set<int> chokeKeys;   // choke group 1; every other key has none
    std::vector<Mod> mods;
};

const std::vector<KitCase>& kitCases()
{
    static const std::vector<KitCase> cases = {
        { 20, "Circuit Kit",
          "Clean electronic kit from C1, closed and open hats choke each other; the wheel closes the filter, pressure adds crunch.",
          "Drum map 14 keys, hat choke group", 35, 15, 20, { 42, 44, 46 }, { { 3, 2, -0.45f }, { 4, 11, 0.5f } } },
        { 21, "Studio Kit",
          "Natural kit with two velocity layers on kick and snare, alternating snare and hat hits, three choking hats; the wheel tunes down, pressure damps.",
          "Drum map, velocity layers, round robin, choke", 44, 16, 28, { 42, 44, 46 },
          { { 3, 1, -0.05f }, { 4, 2, -0.4f } } },
        { 22, "Dusty Kit",
          "The natural kit through a 12-bit sampler, tape and a hard compressor; the wheel lowers the sample rate, pressure muffles.",
          "Drum map, Vintage 12 bit, choke", 28, 10, 28, { 42, 44, 46 }, { { 3, 12, -0.6f }, { 4, 2, -0.45f } } },
        { 23, "Hand Percussion",
          "Congas, shaker, tambourine, bell and clave with a little random pan and pitch per hit; the wheel moves it into the distance, pressure bends up.",
          "Drum map, random humanising", 17, 9, 9, {},
          { { 11, 5, 0.15f }, { 11, 1, 0.003f }, { 3, 2, -0.5f }, { 4, 1, 0.02f } } },
    };
    return cases;
}

// Returns a reference into the model, so the model must outlive it. An id with no slot gives an
// empty string, which makes a name comparison fail instead of crashing.
const juce::String& slotName(const InstrumentModel& m, uint32_t slotId)
{
    // Static because the function returns a reference; a plain local would be gone when the caller
    // reads it.
    static const juce::String none;
    for (auto& s : m.samples)
        if (s.id == slotId)
            return s.name;
    return none;
}

// Matches on loKey alone, which is enough for kits because their zones span a single key. The
// pointers lead into m.zones and keep its order, so callers can address layers by index.
std::vector<const ZoneModel*> zonesOnKey(const InstrumentModel& m, int key)
{
    std::vector<const ZoneModel*> out;
    for (auto& zm : m.zones)
        if (zm.zone.loKey == key)
            out.push_back(&zm);
    return out;
}
} // namespace

TEST(FactoryKits, EveryKitIsAOneShotDrumMapTiledByVelocity)
{
    for (const auto& c : kitCases())
    {
        const auto p = makePreset(c.index);
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.category, "Drums");
        EXPECT_EQ(p.description, juce::String::fromUTF8(c.description));
        EXPECT_EQ(p.summary, c.summary);
        const auto& m = p.model;
        EXPECT_EQ(m.mode, (int32_t) PlayMode::classic);
        ASSERT_EQ((int) m.zones.size(), c.zones);
        EXPECT_EQ((int) m.samples.size(), c.slots);

        std::set<int> keys;
        for (size_t i = 0; i < m.zones.size(); ++i)
        {
            const auto& z = m.zones[i].zone;
            SCOPED_TRACE(slotName(m, m.zones[i].sample));
            // Ids run from 1 in zone order, which leaves 0 free to mean that no zone was found.
            EXPECT_EQ(z.id, (uint32_t) i + 1);
            EXPECT_EQ(z.loKey, z.hiKey);
            EXPECT_EQ(z.rootKey, z.loKey);
            EXPECT_EQ(z.trigger, (int32_t) TriggerMode::oneShot);
            EXPECT_FALSE(z.keyTrack);
            EXPECT_EQ(z.chokeGroup, c.chokeKeys.count(z.loKey) != 0 ? 1 : 0);
            keys.insert(z.loKey);
        }
        EXPECT_EQ((int) keys.size(), c.keys);

        // per key and round-robin position every velocity plays exactly one zone
        for (int key : keys)
        {
            const auto zones = zonesOnKey(m, key);
            // The longest round-robin cycle on the key, at least 1 so that a key without round
            // robin is still checked once.
            int rr = 1;
            for (auto* zm : zones)
                rr = std::max(rr, (int) zm->zone.seqLength);
            for (int pos = 0; pos < rr; ++pos)
                for (int vel = 1; vel <= 127; ++vel)
                {
                    int n = 0;
                    for (auto* zm : zones)
                    {
                        const auto& z = zm->zone;
                        // A zone with seqLength below 2 answers at every position, others only at
                        // their own. The sum is 0 for a velocity gap and 2 for an overlap. On the
                        // Studio snare, eight zones in two positions leave four per position, of
                        // which one may match.
                        n += z.loVel <= vel && vel <= z.hiVel && (z.seqLength < 2 || z.seqPosition == pos);
                    }
                    EXPECT_EQ(n, 1) << "key " << key << " position " << pos << " velocity " << vel;
                }
        }

        const Params loaded = presettest::paramsOf(p);
        for (size_t s = 0; s < 8; ++s)
        {
            // Source, destination and amount are read as three neighbouring parameters from here,
            // so their order in the parameter list matters. The temporary string lives until
            // paramIndex() has returned.
            const int base = paramIndex(("mx" + juce::String((int) s + 1) + "Src").toRawUTF8());
            // Slots past the end of the table row must be all zero. The Circuit Kit fills slots 1
            // and 2, so 3 to 8 are compared with zeros and a stray modulation shows up.
            const Mod expected = s < c.mods.size() ? c.mods[s] : Mod { 0, 0, 0.0f };
            EXPECT_EQ(loaded[base], (float) expected.src) << "slot " << s + 1;
            EXPECT_EQ(loaded[base + 1], (float) expected.dst) << "slot " << s + 1;
            EXPECT_FLOAT_EQ(loaded[base + 2], expected.amount) << "slot " << s + 1;
        }
        EXPECT_EQ(loaded[paramIndex("voiceMode")], param::defaultValue(paramIndex("voiceMode")));
    }
}

TEST(FactoryKits, CircuitKitKeepsCallOrderAndSharesTomAndHatSamples)
{
    const auto p = makePreset(20);
    const auto& m = p.model;
    // Stops the test on a wrong count, since the indexes up to 34 below depend on it.
    ASSERT_EQ(m.zones.size(), 35u);
    const char* first[] = { "kick2-e-1", "kick2-e-2", "kick2-e-3", "kick2-e-4", "rim2-e" };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(slotName(m, m.zones[i].sample), first[i]);
    EXPECT_EQ(m.zones[0].zone.hiVel, 39);
    EXPECT_EQ(m.zones[3].zone.loVel, 100);

    struct Tail { const char* sample; int key; };
    // The last three zones, at indexes 32 to 34. Their keys are not ascending (49, 56, 50), so
    // this order would be lost if zones were sorted by key.
    const Tail tail[] = { { "cym2-e", 49 }, { "cowbell2-e", 56 }, { "zap2-e", 50 } };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& zm = m.zones[32 + i];
        EXPECT_EQ(slotName(m, zm.sample), tail[i].sample);
        EXPECT_EQ(zm.zone.loKey, tail[i].key);
    }
    EXPECT_EQ(m.samples.back().name, "zap2-e");
    EXPECT_EQ(m.samples[m.samples.size() - 2].name, "cowbell2-e");

    // the toms and the two closed-hat keys share their samples and differ in tune and level
    const std::map<int, float> tomTunes { { 41, -600 }, { 43, -400 }, { 45, -100 }, { 47, 200 }, { 48, 500 } };
    for (auto [key, cents] : tomTunes)
        for (auto* zm : zonesOnKey(m, key))
        {
            EXPECT_TRUE(slotName(m, zm->sample).startsWith("tom2-e-"));
            // A zone's tune is the sample's own correction plus the offset in cents. Key 41 sits
            // 600 below that correction and key 48 sits 500 above it.
            EXPECT_FLOAT_EQ(zm->zone.tune, sampleInfo(slotName(m, zm->sample)).tune + cents);
        }
    const auto hat42 = zonesOnKey(m, 42), hat44 = zonesOnKey(m, 44);
    ASSERT_EQ(hat42.size(), 3u);
    ASSERT_EQ(hat44.size(), 3u);
    // Pairs the zones of both keys by index, so they must be listed in the same order. Only
    // differences are compared, which leaves the absolute tune and level of the hats free to
    // change.
    for (size_t l = 0; l < 3; ++l)
    {
        EXPECT_EQ(hat42[l]->sample, hat44[l]->sample);
        EXPECT_FLOAT_EQ(hat44[l]->zone.tune - hat42[l]->zone.tune, -200.0f);
        EXPECT_FLOAT_EQ(hat44[l]->zone.gain - hat42[l]->zone.gain, -4.0f);
    }
    const auto open46 = zonesOnKey(m, 46);
    ASSERT_EQ(open46.size(), 2u);
    // The two zones meet without a gap: velocity 79 plays the first and 80 the second.
    EXPECT_EQ(open46[0]->zone.hiVel, 79);
    EXPECT_EQ(open46[1]->zone.loVel, 80);
}

TEST(FactoryKits, StudioKitRoundRobinsTomPansAndSharedCrash)
{
    const auto p = makePreset(21);
    const auto& m = p.model;

    const auto snare = zonesOnKey(m, 38);
    ASSERT_EQ(snare.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        // Takes alternate within each layer. For i = 5 the name is snare2-a-3-2 and seqPosition is
        // 1: names count from one, positions from zero.
        const juce::String id = "snare2-a-" + juce::String((int) i / 2 + 1) + "-" + juce::String((int) i % 2 + 1);
        EXPECT_EQ(slotName(m, snare[i]->sample), id);
        EXPECT_EQ(snare[i]->zone.seqLength, 2);
        EXPECT_EQ(snare[i]->zone.seqPosition, (int) i % 2);
    }
    EXPECT_EQ(zonesOnKey(m, 42).size(), 6u);

    const int tomKeys[] = { 41, 43, 45, 47, 48, 50 };
    const float pans[] = { -0.4f, -0.24f, -0.08f, 0.08f, 0.24f, 0.4f };
    for (int t = 0; t < 6; ++t)
    {
        SCOPED_TRACE(tomKeys[t]);
        const auto zones = zonesOnKey(m, tomKeys[t]);
        ASSERT_EQ(zones.size(), 3u);
        // Allows two representable floats on either side, so a pan that was computed rather than
        // written as a literal may differ by rounding but not by an audible amount.
        const float lo = std::nextafter(std::nextafter(pans[t], -1.0f), -1.0f);
        const float hi = std::nextafter(std::nextafter(pans[t], 1.0f), 1.0f);
        for (auto* zm : zones)
        {
            EXPECT_GE(zm->zone.pan, lo);
            EXPECT_LE(zm->zone.pan, hi);
        }
    }

    const auto crash49 = zonesOnKey(m, 49), crash57 = zonesOnKey(m, 57);
    ASSERT_EQ(crash49.size(), 1u);
    ASSERT_EQ(crash57.size(), 1u);
    EXPECT_EQ(crash49[0]->sample, crash57[0]->sample);
    EXPECT_FLOAT_EQ(crash57[0]->zone.tune - crash49[0]->zone.tune, 150.0f);
    EXPECT_FLOAT_EQ(crash57[0]->zone.pan, 0.35f);
}

TEST(FactoryKits, DustyAndHandKitsLeaveTheirGapsEmpty)
{
    const auto dusty = makePreset(22);
    std::set<int> dustyKeys;
    for (auto& zm : dusty.model.zones)
        dustyKeys.insert(zm.zone.loKey);
    // Comparing whole sets catches an extra key as well as a missing one.
    EXPECT_EQ(dustyKeys, (std::set<int> { 36, 37, 38, 39, 42, 44, 45, 46, 49, 51 }));

    const auto hand = makePreset(23);
    for (int key : { 49, 51, 54, 56, 58, 61 })
        EXPECT_TRUE(zonesOnKey(hand.model, key).empty()) << key;
    // the three congas and two bongos play the same samples at different tunes
    EXPECT_EQ(zonesOnKey(hand.model, 48)[0]->sample, zonesOnKey(hand.model, 52)[0]->sample);
    EXPECT_EQ(zonesOnKey(hand.model, 60)[1]->sample, zonesOnKey(hand.model, 62)[1]->sample);
    const auto clave = zonesOnKey(hand.model, 59);
    ASSERT_EQ(clave.size(), 1u);
    EXPECT_FLOAT_EQ(clave[0]->zone.tune, sampleInfo("rim2-a").tune + 700.0f);
}

// Which zone the note plays is read from the engine's status: the newest voice.
TEST(FactoryKits, StudioKitSnareAlternatesTakesFromAReset)
{
    const auto loaded = presettest::load(21);
    struct Case { float velocity; const char* first; const char* second; };
    const Case cases[] = { { 100.0f / 127.0f, "snare2-a-4-1", "snare2-a-4-2" },
                           { 39.0f / 127.0f, "snare2-a-1-1", "snare2-a-1-2" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        // A new engine for each velocity, so the second case does not inherit the round-robin
        // position or the sounding voices of the first.
        Engine engine;
        engine.prepare(48000.0, 512);
        engine.reset();
        engine.takeInstrument(loaded.instrument.get());
        std::vector<float> l(512), r(512);
        Transport t;
        for (int note = 0; note < 4; ++note)
        {
            const MidiEvent on { MidiEvent::noteOn, 38, c.velocity, 0 };
            engine.process(l.data(), r.data(), 256, loaded.params, t, &on, 1);
            const auto status = engine.getStatus();
            uint32_t newest = 0;
            // Starts above any real read position, so the first voice found replaces it. The
            // smallest position belongs to the newest voice, because older hits have already read
            // further into their samples.
            float newestPos = 1e30f;
            for (int v = 0; v < status.numEntries; ++v)
                if (status.voices[v].position < newestPos)
                {
                    newestPos = status.voices[v].position;
                    newest = status.voices[v].zoneId;
                }
            // Both bounds are needed before newest - 1 is used as an index; 0 means that no voice
            // was reported.
            ASSERT_GT(newest, 0u);
            ASSERT_LE(newest, loaded.model.zones.size());
            const auto& zm = loaded.model.zones[newest - 1];
            EXPECT_EQ(zm.zone.id, newest);
            EXPECT_EQ(slotName(loaded.model, zm.sample), note % 2 == 0 ? c.first : c.second) << "note " << note;
            // Moves the hit another 4096 frames along before the next note, so its position is
            // clearly larger than that of the new voice, which has run for 256 frames at most.
            for (int b = 0; b < 8; ++b)
                engine.process(l.data(), r.data(), 512, loaded.params, t, nullptr, 0);
        }
    }
}
