#pragma once
// The master effects rack: drive, EQ, compressor, mod FX, delay, reverb, width, limiter.
// Audio thread: process never allocates, locks or waits; everything is sized in prepare.
#include "processor/Events.h"
#include "processor/model/Parameters.h"

namespace mvx
{
// What the editor may read of the rack, as the last sub-block left it.
struct FxStatus
{
    float compReduction = 0.0f;    // dB, positive; 0 while the compressor is bypassed
    float limReductionDb = 0.0f;   // dB, positive; 0 when the limiter did not reduce
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
};

class FxRack
{
public:
    enum class Stage : int { drive = 0, eq, compressor, modFx, delay, reverb, limiter };

    FxRack();
    ~FxRack();
    FxRack(const FxRack&) = delete;
    FxRack& operator=(const FxRack&) = delete;

    // Sizes and designs everything for a rate (a rate of 1000 Hz or less counts as 48000), then
    // resets. The rack works in chunks of 32 samples, so the host block size is not needed.
    void prepare(double sampleRate, int maxBlockSize = 0);
    // Every stage back to its initial state; the next process takes the switch positions without fades.
    void reset();
    // In place over one sub-block; n > 0 and both pointers valid, after prepare.
    void process(float* left, float* right, int n, const Params& params, const Transport& transport);
    FxStatus getStatus() const;
    // Once its input is silent and every tail has died below the quiet level, the rack rests: a
    // chunk of silence then only moves the stages' free-running parts on, which costs next to
    // nothing and sounds the same. Allowed by default; a comparison turns it off to run in full.
    void setRestAllowed(bool allowed);
    bool isResting() const;
    // The host tempo of the most recent process call (120 before any).
    double getTempo() const;

    struct Impl;

private:
    Impl* pimpl = nullptr;
};
} // namespace mvx
