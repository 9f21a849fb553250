#pragma once
// The records the processor hands to the engine and the rack each sub-block.
#include <cstdint>

namespace mvx
{
constexpr int kMaxEventsPerBlock = 4096;
// Highest sample rate accepted from a host (twice the highest rate a file may have).
constexpr double kMaxSampleRate = 1536000.0;
// Room past the limit for what must never be lost when a block overflows: one note-off per key
// and the two all-off events, so no note hangs.
constexpr int kOverflowEvents = 128 + 2;

struct Transport
{
    double bpm = 120.0;   // always within 10..1000
    double ppq = 0.0;     // quarter notes at the first sample of the sub-block
    bool playing = false;
};

struct MidiEvent
{
    enum Type : uint8_t { noteOn = 0, noteOff, pitchBend, modWheel, aftertouch, sustain, allNotesOff, allSoundOff };

    uint8_t type = noteOn;
    uint8_t number = 0;   // key or controller number
    float value = 0.0f;   // velocity 0..1, bend -1..1, controller 0..1, pedal 0/1
    int32_t offset = 0;   // samples; within the sub-block when the engine receives it
};
static_assert(sizeof(MidiEvent) == 12, "events are packed as 12 bytes");
} // namespace mvx
