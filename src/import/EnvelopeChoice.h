#pragma once
// The one amplitude envelope that speaks for an instrument whose zones each bring their own, chosen
// by the difference it makes to what a listener hears.
//
// Every zone is described in the same terms whatever file it came from: its own envelope in the
// engine's units (a zone without one counts with its format's default), its key and velocity
// ranges, its level and the level of its sample over time. Two notes are played in thought on every
// key and velocity, a short one (0.15 s) and a held one (1.5 s), each with its release; where zones
// overlap their sound adds. A candidate envelope scores the distance in dB between the sound it
// gives and the sound the zones' own envelopes give, over time (each stretch counting by its share
// of the logarithm of time, so that an attack weighs about as much as a held second), down to 50 dB
// below the loudest point. Where a looped zone's own sound has ended while the key is still held,
// what the candidate still plays there counts three times: a note that rings on is heard at once.
// Keys and velocities count by how much playing reaches them: velocities most around 96, keys most
// within 24..96. The zones' own envelopes are the candidates; only where one built from their parts
// is plainly better (by a tenth and by 1 dB on the mean) does that one speak. Identical envelopes
// give that envelope.
//
// A zone that may play to its end does so where that all but keeps its own sound (within 2 dB on
// the mean: an unlooped zone whose release outlasts its sample, a looped one whose own envelope has
// ended its sound before its sample ends, so that it needs no loop) and, under the chosen envelope,
// comes plainly nearer its own than stopping at the release; its tail is then its own.
#include "import/ImportTypes.h"
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace mvx::importer
{
struct ZoneEnvelope
{
    EnvHint envelope;                // the zone's own: decay and release as 60 dB falls
    int loKey = 0, hiKey = 127, loVel = 1, hiVel = 127;
    int rootKey = 60;
    bool keyTrack = true;
    float gainDb = 0.0f;             // the zone's level
    std::vector<float> levelDb;      // its sample's level over time (sampleLevels); empty: steady at 0 dB
    bool looped = false;             // after levelDb ends: true goes on at the last value, false is silence
    std::vector<float> playedOutDb;  // looped: its level played to its end, which never loops; empty: levelDb's
    double playedOutMs = 0.0;        // looped: where that ends, to the frame (0: where playedOutDb does)
    bool ownOneShot = false;         // its own file plays it to its end, whatever the release
    bool mayPlayOneShot = false;     // it may play to its end here, where that is nearer its own sound
};

struct EnvelopeChoice
{
    EnvHint envelope;                // the default (not valid) without zones
    std::vector<bool> oneShot;       // per zone: plays to its end
    std::vector<double> weight;      // per zone: its share of what is heard (the sum is 1)
};

// Step of a sample's level curve, in the sample's own time.
constexpr double kLevelStepMs = 10.0;

// The level of the part of `buffer` that `zone` plays, in dB (full scale 0, silence -120), one value
// a kLevelStepMs: up to the region's end (0 or less: the buffer's) or, when the zone loops, up to its
// loop's end and then the loop's own level once more. At most 30 s are measured.
std::vector<float> sampleLevels(const SampleBuffer& buffer, const Zone& zone);

// The zones of an import as the choice sees them: each zone's settings and its own envelope,
// with the level curves of the region it plays, looped and played out (zones that play one region
// of one sample share them). mayPlayOneShot is left to the caller.
class ZoneEnvelopes
{
public:
    void add(const Zone& zone, const EnvHint& own, int sample, const SampleBuffer* data);
    const std::vector<ZoneEnvelope>& zones() const noexcept { return list; }
    std::vector<ZoneEnvelope>& zones() noexcept { return list; }

private:
    std::vector<ZoneEnvelope> list;
    std::map<std::tuple<int, int32_t, int32_t, int32_t, int32_t, int32_t>, std::vector<float>> levels;
};

EnvelopeChoice chooseEnvelope(const std::vector<ZoneEnvelope>& zones);

// The zone whose setting the zones carrying the sound share: the first zone whose agreeing zones
// (agree(i, j) true, itself included) hold at least `share` of the weight; -1 when there is none.
int agreedZone(const std::vector<double>& weight, const std::function<bool(size_t, size_t)>& agree, double share = 0.85);
} // namespace mvx::importer
