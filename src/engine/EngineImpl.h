#pragma once
// The engine's private state. Only the engine and its tests include this.
#include "engine/Engine.h"
#include "engine/FilterLanes.h"
#include "engine/Spectral.h"
#include "engine/Voice.h"
#include <atomic>
#include <vector>

namespace mvx
{
// Row indices of the parameters the engine reads (kParamInfo order).
namespace pid
{
enum : int
{
    volume = 0, pan, voices, voiceMode, glide, bendRange, transpose, fine, velAmp, startOffset, quality,
    warpMode, warpSync, warpSpeed, warpGrain, vintOn, vintRate, vintBits, filtType, filtCutoff, filtReso,
    filtDrive, filtKeyTrack, filtEnvAmt, filtVelAmt, aenvAttack, aenvHold, aenvDecay, aenvSustain,
    aenvRelease, fenvAttack, fenvDecay, fenvSustain, fenvRelease, menvAttack, menvDecay, menvSustain,
    menvRelease, menvPitch, lfo1Shape, lfo1Rate, lfo1Sync, lfo1Div, lfo1Fade, lfo1Retrig,
    lfo2Shape, lfo2Rate, lfo2Sync, lfo2Div, lfo2Fade, lfo2Retrig, mx1Src, mx1Dst, mx1Amt
};
}

// Smoothed parameter pairs, in this order.
namespace sm
{
enum : int
{
    cutoff = 0, reso, drive, envAmt, velAmt, keyTrack, fine, warpSpeed, warpGrain, vintRate, vintBits,
    menvPitch, volume, pan, mxAmt1, count = mxAmt1 + 8
};
}

namespace dsp
{
// Above 8 in magnitude the value is bent smoothly so that it stays below 16; non-finite -> 0.
inline float softCeiling(float x) noexcept
{
    if (!(x - x == 0.0f))
        return 0.0f;
    const float a = x < 0.0f ? -x : x;
    if (a <= 8.0f)
        return x;
    const float t = (a - 8.0f) / 8.0f;
    const float s = t <= 3.0f ? t * (27.0f + t * t) / (27.0f + 9.0f * t * t) : 1.0f;
    const float y = 8.0f + 0.999f * 8.0f * s;
    return x < 0.0f ? -y : y;
}

inline int nearestInt(float v) noexcept { return (int) (v + (v < 0.0f ? -0.5f : 0.5f)); }

// FFT size for a rate: 2048 up to 64 kHz, 4096 up to 128 kHz, 8192 up to 256 kHz, else 16384.
int fftSizeFor(double rate) noexcept;
} // namespace dsp

struct Engine::Impl
{
    struct Smoothed
    {
        float current = 0.0f;
        float target = 0.0f;
    };
    struct GlobalLfo
    {
        double phase = 0.0;
        float driftFrom = 0.0f;
        float driftTo = 0.0f;
        float hold = 0.0f;
    };

    double sampleRate = 48000.0;
    float dcPole = 0.99935f;
    float dcStep = 1.0f / 480.0f;
    int32_t blockSize = 512;
    bool prepared = false;
    const Instrument* instrument = nullptr;
    const Instrument* retained[64] {};
    int32_t numRetained = 0;
    dsp::Voice voiceSlots[kNumVoices];
    dsp::SpectralSlot spectral[16];
    dsp::Fft fft;
    std::vector<float> window;
    std::vector<float> tapsL, tapsR;
    std::vector<float> spectralScratch;
    std::vector<float> renderLeft, renderRight;
    // Voices whose filters run side by side: each slot's source stage lands in its own 2 x 32
    // floats, the filters run together, then the voices are mixed in slot order.
    std::vector<float> lanedScratch;
    dsp::FilterLanes filterLanes;
    bool laned[kNumVoices] {};
    std::vector<float> seamStore;   // per voice slot: left then right, tapSeamsCapacity floats each
    long seamCapacity = 0;
    dsp::WarpCtx spectralContext;
    // Real time: a block never waits for a sinc bank; otherwise a block builds the one it reads.
    std::atomic<bool> realtime { false };
    int32_t fftBuilds = 0;

    // controller and key state
    int32_t roundRobinCount[128] {};
    bool keyDown[128] {};
    int32_t keyVelocity[128] {};
    bool sustainDown = false;
    float pitchBend = 0.0f;
    float pitchBendSmoothed = 0.0f;
    float modWheel = 0.0f;
    float aftertouch = 0.0f;
    int32_t keyStack[128] {};
    int32_t keyStackCount = 0;
    int32_t lastNote = -1;
    uint64_t voiceSerial = 0;
    uint64_t noteSerial = 0;
    uint64_t rng = 0;

    // global LFOs
    GlobalLfo globalLfo[2];
    float globalLfoOut[2] = { 0.0f, 0.0f };
    int32_t globalLfoJump[2] = { 0, 0 };

    bool usesLfo1 = true, usesLfo2 = true, usesLfoRate = true;
    // Changes whenever what the voices' control ticks read changes (the parameters of a process
    // call, apart from master volume and pan, or a smoothed value): a voice's steady ticks
    // (controlTick) hold only while it is unchanged. Never 0.
    uint32_t controlGeneration = 1;
    bool steadyTicks = true;   // tests turn the steady path off to compare it with full ticks
    bool idleBlocks = true;    // and the short path of blocks with nothing to play
    void newControlGeneration() noexcept { controlGeneration = controlGeneration == 0xFFFFFFFFu ? 1 : controlGeneration + 1; }
    // Read once per process call, when the parameters are copied: the same for every voice.
    dsp::Envelope ampShape, filterShape, modShape;   // coefficients only
    int32_t slotSource[8] {}, slotTarget[8] {};
    bool anySlot = false;   // some matrix slot has both a source and a target
    // The per-voice LFOs' settings, also fixed for the process call.
    struct BlockLfo
    {
        int32_t shape = 0;
        bool retrigger = true;
        double rate = 1.0;          // Hz before the matrix's rate modulation
        double step = 0.0;          // rate / sampleRate
        double fadeSamples = 1.0;
    };
    BlockLfo blockLfo[2];
    // blockQuality: the one the voices read with, the parameter's own (wantedQuality) or, in real
    // time while its bank is still being built, the best one that is built.
    int32_t blockTranspose = 0, blockBendRange = 0, blockQuality = 1, wantedQuality = 1;
    void takeBlockQuality() noexcept;
    int32_t samplesToTick = 8;
    Params params;
    Transport transport;
    bool primed = false;
    Smoothed smooth[sm::count];
    // The smoothed values sit on their targets and the parameters are those they were made from:
    // a smoothing step would change nothing.
    bool smoothedRest = false;
    // readBlockParams' values hold for these parameters and this tempo
    bool blockParamsRead = false;
    double blockParamsBpm = 0.0;
    float masterTarget[2] = { 1.0f, 1.0f };
    float masterGain[2] = { 1.0f, 1.0f };
    float masterStep[2] = { 0.0f, 0.0f };
    int32_t cyclePhase = 0;
    int32_t tickOffset = 0;

    // status block: data fields are relaxed atomics guarded by the sequence counter
    std::atomic<uint32_t> statusSequence { 0 };
    std::atomic<int32_t> stActiveVoices { 0 }, stNumEntries { 0 };
    std::atomic<uint32_t> stZoneIds[16] {};
    std::atomic<float> stPositions[16] {};
    std::atomic<float> stLevels[16] {};
    std::atomic<uint64_t> stNotesLow { 0 }, stNotesHigh { 0 };
    std::atomic<float> stPeakLeft { 0.0f }, stPeakRight { 0.0f };

    Impl();

    void prepare(double rate, int block);
    void reset();
    void process(float* left, float* right, int n, const Params& p, const Transport& t, const MidiEvent* events,
                 int numEvents);
    // A block with no voice and no event: what process would do, short of rendering silence.
    void idleBlock(float* left, float* right, int n) noexcept;
    void cycleStart(int pos) noexcept;
    void publishStatus(float peakL, float peakR) noexcept;
    EngineStatus readStatus() const noexcept;

    // smoothing and global LFOs
    void smoothParams(bool snap) noexcept;
    // outputs false: only the phases and draws move on (nothing reads the values before the next tick)
    void globalLfoTick(bool outputs = true) noexcept;
    float draw() noexcept;   // one rng output mapped to -1..1

    // notes
    void handle(const MidiEvent& e, int samplesToTick) noexcept;
    void startNote(int key, int velocity, bool mono, int glideFrom, int samplesToTick) noexcept;
    void noteOff(int key, int samplesToTick) noexcept;
    dsp::Voice* allocVoice() noexcept;
    void releaseVoice(dsp::Voice& v) noexcept;
    void killFade(dsp::Voice& v, int length) noexcept;
    void endVoice(dsp::Voice& v) noexcept;
    void glideTo(dsp::Voice& v, int key) noexcept;
    int stealLength() const noexcept;
    int chokeLength() const noexcept;
    int voiceModeNow() const noexcept;
    bool bindZone(dsp::Voice& v, const Zone& zone) noexcept;

    // control and rendering
    void readBlockParams() noexcept;
    void configureEnvelopes(dsp::Voice& v) noexcept;
    void matrix(const dsp::Voice& v, float* out) const noexcept;
    void voiceControl(dsp::Voice& v, int n, float* outputs, bool refresh, bool peek) noexcept;
    void controlTick(bool refresh) noexcept;
    void steadyStep(dsp::Voice& v, const BlockLfo* lfos, const float* global, bool refresh) noexcept;
    void steadyTicksAfterCycle() noexcept;
    bool steadyCycle(bool& lfosQuiet) const noexcept;
    void renderVoices(float* outL, float* outR, int m) noexcept;
    void renderVoice(dsp::Voice& v, float* outL, float* outR, int n) noexcept;
    void renderSource(dsp::Voice& v, float* bufL, float* bufR, int n) noexcept;
    void dcBlock(dsp::Voice& v, float* bufL, float* bufR, int n) noexcept;
    void renderOutput(dsp::Voice& v, float* bufL, float* bufR, float* outL, float* outR, int n) noexcept;
    int plainRun(dsp::Voice& v, float* outL, float* outR, int count) noexcept;
    int crossfadeRun(dsp::Voice& v, float* outL, float* outR, int count) noexcept;
    int seamRun(dsp::Voice& v, float* outL, float* outR, int count) noexcept;
    void ensureSeams(dsp::Voice& v) noexcept;
    [[gnu::noinline]] void plainSamples(dsp::Voice& v, float* bufL, float* bufR, int n, int from) noexcept;

    // instrument hand-over
    void takeInstrument(const Instrument* next) noexcept;
    const Instrument* popUnplayedRetained() noexcept;
    void cutVoicesOf(const Instrument* list) noexcept;

    float pv(int index) const noexcept { return params[index]; }
    int pint(int index) const noexcept { return dsp::nearestInt(params[index]); }
};
} // namespace mvx
