#pragma once
// The rack's reverb: low cut, pre-delay, two chains of four allpass diffusers and a 16-line
// feedback delay network (Hadamard mixing, frequency-dependent decay, modulated even lines).
// Size and pre-delay changes crossfade between the old and the new delay lengths.
#include "engine/fx/DelayLine.h"
#include "engine/fx/FxMath.h"
#include <cstdint>

namespace mvx::fx
{
struct Reverb
{
    struct Settings
    {
        float size, decaySeconds, preDelayMs, damping, lowCutHz, mix;
    };

    double rate = 48000.0;
    DelayLine network[16];
    DelayLine diffusers[8];   // left chain 0..3, right chain 4..7
    DelayLine preDelay[2];
    float baseLength[16] {};
    int32_t diffuserLength[8] {};
    float lengthNow[16] {}, lengthNext[16] {};
    int32_t intNow[16] {}, intNext[16] {};
    float dampState[16] {};
    float decayGain[16] {};
    float highFactor[16] {};
    float dampCoef = 0.0f;
    float lfoPhase[8] {};
    float lfoIncrement[8] {};
    float modDepth = 0.0f;
    Svf lowCutFilter[2];
    float size = 1.0f, sizeNext = 1.0f, morph = 0.0f;
    bool morphing = false;
    float morphStep = 0.0f;
    int32_t preDelayNow = 0, preDelayNext = 0;
    float preDelayFade = 0.0f;
    bool preDelayFading = false;
    float decay = 2.0f, damping = 0.0f, lowCut = 0.0f, mix = 0.0f;
    float cachedDecay = -1.0f, cachedDamping = -1.0f, cachedSize = -1.0f, cachedLowCut = -1.0f;
    bool first = true;

    void prepare(double sampleRate);   // allocates all 26 lines, then reset
    void reset();                      // lines cleared (zeroed)
    void forget();                     // the stage reset: as reset, but the lines only forget (O(1))
    void process(float* left, float* right, int n, const Settings& s, float smooth);

    // Resting while the rack's input is silent (see kQuietLevel in FxMath.h).
    bool settled(const Settings& s) const;
    bool quiet() const;
    void rest();
    void idle(int n);
    void noteWrites(int n);
    void noteLoud();

private:
    struct Targets;
    template <typename Fn>
    void forEachLine(Fn&& fn);
    void clearState();
    void setLengths(float sizeFactor, float* lengths, int32_t* ints) const;
};
} // namespace mvx::fx
