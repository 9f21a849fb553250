#pragma once
// The rack's stereo echo: up to 8 s, free or tempo-synced, ping-pong, low and high cut and a soft
// clipper in the feedback path, a slow two-sine time modulation and equal-power time morphs.
#include "engine/fx/DelayLine.h"
#include "engine/fx/FxMath.h"

namespace mvx::fx
{
struct Delay
{
    struct Settings
    {
        bool sync;
        float division, timeMs, bpm, feedback, mix, modulation, lowCutHz, highCutHz;
        bool pingPong;
    };

    double rate = 48000.0;
    DelayLine lines[2];
    float delayNow = 0.0f, delayNext = 0.0f;
    float morph = 0.0f;
    bool morphing = false;
    float morphStep = 0.0f;
    bool pingPong = false;
    float modPhase[2] { 0.0f, 0.37f };
    Svf highPass[2], lowPass[2];
    bool lowCutOn = false, highCutOn = false;
    float prevFeedIn[2] {};
    float prevRoot[2] { 1.0f, 1.0f };
    float lowCut = 0.0f, highCut = 0.0f, feedback = 0.0f, mix = 0.0f, modulation = 0.0f;
    bool first = true;

    void prepare(double sampleRate);   // allocates the lines
    void reset();                      // lines forgotten: O(1)
    void clear();                      // lines zeroed
    void process(float* left, float* right, int n, const Settings& s, float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(const Settings& s) const;
    bool quiet() const;
    void rest();
    void idle(int n);
    void noteWrites(int n);
    void noteLoud();

    // The delay time in samples the settings ask for.
    static float targetSamples(const Settings& s, double rate);
};
} // namespace mvx::fx
