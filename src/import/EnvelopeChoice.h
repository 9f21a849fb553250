#pragma once
// The one amplitude envelope that speaks for an instrument whose zones each bring their own.
#include "import/ImportTypes.h"
#include <vector>

namespace mvx::importer
{
struct ZoneEnvelope
{
    EnvHint envelope;
    int loKey = 0, hiKey = 127, loVel = 1, hiVel = 127;
};

// Envelopes a listener takes for one: times within about 10 % (or 1 ms), sustain within 1 dB.
bool alikeEnvelopes(const EnvHint& a, const EnvHint& b);

// Alike envelopes form groups (a chain of alike ones is one group); the group that covers the most
// keys and velocities wins (among equals the one that sustains more, then the first seen), and its
// zone nearest the middle of the playing range gives the envelope. The default when there are no zones.
EnvHint chooseEnvelope(const std::vector<ZoneEnvelope>& zones);
} // namespace mvx::importer
