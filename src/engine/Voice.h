#pragma once
// One voice slot of the engine. Owns no memory: it points into the instrument list it plays
// from (kept alive by the engine's retained lists), the zone's sample buffer and the engine.
#include "engine/Envelope.h"
#include "engine/Interpolation.h"
#include "engine/PlayMap.h"
#include "engine/SincBank.h"
#include "engine/VoiceFilter.h"
#include "processor/model/InstrumentModel.h"
#include <cstdint>

namespace mvx
{
constexpr int kNumVoices = 96;

namespace dsp
{
struct Grain
{
    bool active = false;
    double pos = 0.0;         // source position, unfolded virtual frames
    double limit = 1e300;     // the grain ends when pos reaches it (an onset)
    int32_t age = 0;
    int32_t fadeIn = 0;       // 0 = starts at full level
    int32_t fadeOut = 0;      // 0 = held at full level until set
    int32_t releaseLeft = 0, releaseLength = 0;
    int32_t attackLeft = 0, attackLength = 1;
    bool releasing = false;
};

struct Voice
{
    // slot
    bool active = false;
    const Instrument* instrument = nullptr;

    // source
    const Zone* zone = nullptr;
    uint32_t zoneId = 0;
    const SampleBuffer* buffer = nullptr;
    SrcRef src;
    double bufferRate = 48000.0;

    // play map, and the unrolled taps around its loop seams (built on first need)
    PlayMap map;
    TapSeams seam;
    // Where plain runs can read straight from the buffer, for the kernel size and loop state
    // they were worked out for (taps 0: not yet, or to be worked out again).
    struct PlainBounds
    {
        int32_t taps = 0;
        bool inLoop = false;
        bool usable = false;   // no ramp, turn or end rules them out
        double lowest = 0.0;   // the least position
        double edgeLowest = 0.0;   // the least, with the taps off the buffer's start from the seams
        double limit = 0.0;    // every position stays below it
    } plainBounds;

    // note
    int32_t note = 0;
    int32_t velocity = 0;
    float velocityNorm = 0.0f;
    float noteRandom = 0.0f;
    uint64_t serial = 0;
    uint64_t noteSerial = 0;
    bool released = false;
    bool sustained = false;
    bool oneShot = false;
    bool mono = false;
    int32_t chokeGroup = 0;

    // playback
    double position = 0.0;
    int32_t direction = 1;
    bool inLoop = false;
    bool wrapped = false;
    bool sourceEnded = false;
    double rate = 1.0;
    double rateStep = 0.0;
    bool turning = false;
    double turnVelocity = 0.0;
    double turnStep = 0.0;
    int32_t startRamp = 0;
    int32_t rampLength = 1;

    // split
    int32_t splitAt = 0;
    int32_t splitLeft = 0;
    bool jumpPending = false;
    bool controlled = false;
    uint32_t steadyGeneration = 0;   // the engine's control generation it is steady under; 0: not steady

    // control
    double glideOffset = 0.0;   // semitones still to glide, signed
    double glideStep = 0.0;     // semitones per sample
    int32_t glideLeft = 0;
    double pitchSemis = 0.0;
    double pitchRatio = 1.0;
    double stepTarget = 1.0;
    double lastKernelStep = -1.0;
    int32_t lastKernelQuality = -1;   // the quality a grain or frame kernel was chosen for; -1: none
    Interp interp;
    float velocityGain = 1.0f;
    float panPosition = 0.0f;
    float panGains[2] = { 1.0f, 1.0f };
    float gains[2] = { 1.0f, 1.0f };
    float gainSteps[2] = { 0.0f, 0.0f };
    bool gainsReady = false;

    // envelopes
    Envelope ampEnv, filterEnv, modEnv;

    // kill fade
    int32_t fadeLeft = 0;
    int32_t fadeLength = 0;
    bool fading = false;

    // render
    bool vintageOn = false;
    double holdPhase = 1.0;
    double vintageStep = 1.0;
    float heldLeft = 0.0f, heldRight = 0.0f;
    float vintageLevels = 2048.0f;
    bool freshVoice = true;
    bool dcWanted = false;
    float dcMix = -1.0f;
    float dcInput[2] = { 0.0f, 0.0f };
    float dcOutput[2] = { 0.0f, 0.0f };
    float zoneGain = 1.0f;

    // filter section: drive, filter and oversampler state
    VoiceFilter filter;

    // LFOs (two each)
    double lfoPhase[2] = { 0.0, 0.0 };
    float lfoDriftFrom[2] = { 0.0f, 0.0f };
    float lfoDriftTo[2] = { 0.0f, 0.0f };
    float lfoHold[2] = { 0.0f, 0.0f };
    float lfoFade[2] = { 1.0f, 1.0f };
    float lfoOut[2] = { 0.0f, 0.0f };
    // A steady refresh leaves a sine's value to be formed when read (voiceControl): its phase
    // here, its fade in lfoOut; -1 when lfoOut holds the value.
    float lfoSinePhase[2] = { -1.0f, -1.0f };

    // stretch: read head, grain scheduling and the transient scanner
    int32_t warpMode = 0;
    double readHead = 0.0;
    double readStep = 0.0;        // read-head frames per output sample (the speed)
    double warpStep = 0.0;        // grain or frame frames per output sample (the pitch)
    int32_t grainHalf = 0;
    int32_t grainCountdown = 0;
    int32_t lastHop = 0;
    int32_t transientCountdown = -1;
    double transientStart = 0.0;
    double resetPosition = 0.0;
    double shortHopsUntil = 0.0;
    bool headPastEnd = false;
    Grain grains[6];
    int32_t currentGrain = -1;
    double scanPosition = 0.0;
    int32_t scanWindow = 16;
    float windowEnergies[8] {};
    int32_t energyCount = 0, energyPos = 0;
    float lastEnergy = 0.0f;
    double lastOnset = 0.0;
    double onsets[8] {};
    int32_t onsetCount = 0;

    // spectral
    int32_t spectralSlot = -1;

    // status
    float level = 0.0f;
};
} // namespace dsp
} // namespace mvx
