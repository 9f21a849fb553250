#pragma once
// The master effects rack: drive, EQ, compressor, mod FX, delay, reverb, width, limiter.
#include "processor/Events.h"
#include "processor/Parameters.h"

namespace mvx
{
struct FxStatus
{
    float compReductionDb = 0.0f;
    float limReductionDb = 0.0f;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
};

class FxRack
{
public:
    FxRack();
    ~FxRack();

    void prepare(double sampleRate, int blockSize);
    void reset();
    void process(float* left, float* right, int n, const Params& params, const Transport& transport);
    FxStatus getStatus() const;

    struct Impl;

private:
    Impl* pimpl = nullptr;
};
} // namespace mvx
