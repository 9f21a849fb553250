#pragma once
// One voice's filter section: the 4x oversampled filter drive and the seven filter types.
// Audio thread only; the drive's FIR table is built once (driveOsCoefs) and only read afterwards.
#include <cstdint>

namespace mvx::dsp
{
struct DriveOsCoefs
{
    float plain[128];       // low-pass FIR, unity gain at DC
    float polyphase[128];   // the same taps in x4 interpolator order, times 4
};

// The shared oversampling table; the first call builds it (thread-safe one-time initialisation).
const DriveOsCoefs& driveOsCoefs();

// The anti-aliased drive curve between two successive oversampled inputs a and b.
float driveAdaa(float a, float b);

class VoiceFilter
{
public:
    struct Ladder
    {
        float s[4] {};
        float inRing[16] {};
        float evenRing[16] {};
        float oddRing[16] {};
        int32_t ringPos = 0;
    };

    // What the voice's control step knows once per tick.
    struct ControlInput
    {
        float filtType = 0.0f;        // raw parameter value
        float logCutoff = 0.0f;       // smoothed log2 of filtCutoff (Hz)
        float keyTrack = 0.0f;        // smoothed filtKeyTrack
        float envAmount = 0.0f;       // smoothed filtEnvAmt
        float velAmount = 0.0f;       // smoothed filtVelAmt
        float resonance = 0.0f;       // smoothed filtReso
        float driveDb = 0.0f;         // smoothed filtDrive
        float envLevel = 0.0f;        // filter envelope level
        float cutoffMod = 0.0f;       // matrix "Cutoff"
        float resonanceMod = 0.0f;    // matrix "Resonance"
        float driveMod = 0.0f;        // matrix "Filter Drive"
        float velocityNorm = 0.0f;
        int note = 60;
    };

    struct ControlResult
    {
        bool off = true;        // filter off: the section does not run and the DC blocker is cleared
        bool dcWanted = false;  // ladder or active drive: the DC blocker after the filter should be in
    };

    // Note start: states zeroed, coefficients jump on the first control step.
    void noteStart();

    // The filter type of a raw parameter value: nearest integer, halves away from zero, limited
    // to 0..7 (negative and NaN read 0; below 8 the conversion's truncation is the library's).
    static int typeOf(float value) noexcept
    {
        return value >= 8.0f ? 7 : value >= 0.0f ? ((int) (value + 0.5f) < 7 ? (int) (value + 0.5f) : 7) : 0;
    }

    // The coefficient and drive-gain computation of one control tick of n samples.
    ControlResult control(const ControlInput& in, int n, bool refresh, bool jump, double sampleRate)
    {
        if (type == 0 && typeOf(in.filtType) == 0)
        {
            // off and staying off (the type rounds to 0): only the drive is reset
            resetDrive();
            return { true, false };
        }
        return controlFull(in, n, refresh, jump, sampleRate);
    }

    // Drive then filter, in place, over n samples (any n; the drive works in chunks of 32).
    // The right channel is processed only for a stereo source. freshVoice: first pass since note start.
    void process(float* left, float* right, int n, bool stereo, bool freshVoice);
    // The two halves of process: the drive stage (runs only while the drive is active or fading
    // out) and the filter of the current type.
    void processDrive(float* left, float* right, int n, bool stereo, bool freshVoice);
    void processFilter(float* left, float* right, int n, bool stereo);

    float ladderSample(Ladder& l, float x);

    bool isOff() const noexcept { return type == 0; }

    // what the state-variable types read on every run first, the ladder's and the drive's
    // histories last
    int32_t type = 0;
    float svfLeft[4] {};
    float svfRight[4] {};
    float g = 0.0f, k = 1.4142135f, k2 = 0.0f;
    float gStep = 0.0f, kStep = 0.0f, k2Step = 0.0f;
    float gTarget = 0.0f, kTarget = 1.4142135f, k2Target = 0.0f;
    int32_t rampLeft = 0;
    bool rampReady = false;
    float driveGain = 1.0f;
    float driveIncrement = 0.0f;
    bool driveActive = false;

    // drive oversampler
    float shaperLast[2] {};
    bool oversamplerReady = false;
    float driveFade = 0.0f;
    int32_t driveDelay = 0;

    // control-step caches
    double cutoffOctaves = 1e30;
    float resonance = -1.0f;
    float driveDb = -1.0f;
    float driveTarget = 1.0f;

    Ladder ladderLeft, ladderRight;
    float upHistory[2][63] {};
    float downHistory[2][252] {};

private:
    void resetDrive() noexcept
    {
        driveActive = false;
        driveGain = 1.0f;
        driveIncrement = 0.0f;
        oversamplerReady = false;
        driveFade = 0.0f;
    }
    ControlResult controlFull(const ControlInput& in, int n, bool refresh, bool jump, double sampleRate);
    void clearStates();
    void driveChunk(int ch, const float* x, float* out, int m, float g0, float s);
    void filterChannel(float* x, int n, float* svf, Ladder& ladder, float& gc, float& kc, float& k2c, int& ramp);
};
} // namespace mvx::dsp
