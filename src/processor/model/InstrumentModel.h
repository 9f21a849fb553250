#pragma once
// The editable instrument: sample slots, zones and the play mode. A published model is
// never changed; every edit copies it, changes the copy, sanitises and publishes it.
#include "import/AnalysisRecords.h"
#include "import/SampleBuffer.h"
#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace mvx
{
enum class PlayMode : int32_t { classic = 0, slice = 1 };
enum class LoopMode : int32_t { off = 0, forward = 1, pingPong = 2 };
enum class TriggerMode : int32_t { gate = 0, oneShot = 1 };

constexpr int kMaxZones = 512;
constexpr uint32_t kSliceZoneIdBase = 0xF0000000u;

struct Zone
{
    uint32_t id = 0;
    SampleBufferPtr data;
    int32_t loKey = 0;
    int32_t hiKey = 127;
    int32_t rootKey = 60;
    int32_t loVel = 1;
    int32_t hiVel = 127;
    float tune = 0.0f;   // cents
    float gain = 0.0f;   // dB
    float pan = 0.0f;    // -1 left .. 1 right
    int32_t start = 0;
    int32_t end = 0;     // exclusive; 0 or less means the end of the sample
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
    int32_t loopMode = (int32_t) LoopMode::off;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;   // exclusive
    int32_t loopXfade = 0;   // 0 leaves the crossfade to the engine
    float loopCorrelation = 0.0f;
    bool reverse = false;
    int32_t trigger = (int32_t) TriggerMode::gate;
    bool keyTrack = true;
    int32_t seqLength = 1;
    int32_t seqPosition = 0;
    int32_t chokeGroup = 0;
    double bpm = 0.0;
};

struct ZoneModel
{
    uint32_t sample = 0;   // id of the slot it plays
    Zone zone;
};

struct SampleSlot
{
    uint32_t id = 0;
    juce::String name;
    juce::String path;   // file path, SF2 reference, or "factory:" + built-in ID
    SampleBufferPtr data;
    std::shared_ptr<const analysis::Overview> overview;
    analysis::Report report;
    bool normalise = false;
    double bpm = 0.0;
    std::vector<int32_t> slices;
    float sliceSensitivity = 0.5f;
    int32_t sliceGrid = 0;
};

struct InstrumentModel
{
    juce::String name;
    int32_t mode = (int32_t) PlayMode::classic;
    int32_t sliceBaseKey = 36;
    std::vector<SampleSlot> samples;
    std::vector<ZoneModel> zones;
};

using ModelPtr = std::shared_ptr<const InstrumentModel>;

namespace model
{
// Note name with sharps, octave key / 12 - 2: 0 is "C-2", 60 is "C3", 127 is "G8".
juce::String noteName(int key);

// Brings every field of zone into range; length is the usable length of its sample in frames,
// 0 or less when not known (then the region is only kept ordered).
void clampZone(Zone& zone, int length);

// Positions within the sample (or >= 0 without a length), ascending, unique, at most 512.
std::vector<int32_t> cleanSlices(std::vector<int32_t> positions, int length);

// Removes the slots that no zone plays, keeping the order of the rest.
void dropUnusedSamples(InstrumentModel& model);

// Brings the whole model into range: unique ids, zones on existing slots, at most kMaxZones.
void sanitise(InstrumentModel& model);

// How alike the audio is at the two ends of a forward loop over its crossfade, -1..1.
float loopCorrelationOf(const Zone& zone);

// "%.9g" of the value, never through the locale; not finite and -0 are "0".
juce::String floatText(float value);

// "%.17g" of the value for tempi, never through the locale; not finite is "0".
juce::String doubleText(double value);

// A SoundFont sample reference is "<file>.sf2#<preset>" or "<file>.sf2#<preset>:<sample>".
// On success file is the part before the last "#" and suffix the rest ("#3:12").
bool splitSf2Suffix(const juce::String& path, juce::String& file, juce::String& suffix);

// The usable length of a slot's audio in frames, 0 when it has none.
int usableLength(const SampleBufferPtr& data);
} // namespace model

// The engine's immutable flat zone list built from a published model.
struct Instrument
{
    std::vector<Zone> zones;
};

namespace model
{
// The engine's flat zone list for a published model: slice zones laid out from the first zone's
// sample in slice mode, else the zones on their slots' audio (at most kMaxZones, missing audio skipped).
void buildInstrument(const InstrumentModel& model, Instrument& out);
} // namespace model
} // namespace mvx
