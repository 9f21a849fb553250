#include "engine/FxRack.h"

namespace mvx
{
// Passes the signal through until the stages land.
struct FxRack::Impl
{
    double sampleRate = 48000.0;
    int blockSize = 512;
};

FxRack::FxRack() : pimpl(new Impl) {}
FxRack::~FxRack()
{
    auto* p = pimpl;
    pimpl = nullptr;
    delete p;
}

void FxRack::prepare(double sampleRate, int blockSize)
{
    pimpl->sampleRate = sampleRate >= 1000.0 ? sampleRate : 48000.0;
    pimpl->blockSize = blockSize;
}

void FxRack::reset() {}
void FxRack::process(float*, float*, int, const Params&, const Transport&) {}
FxStatus FxRack::getStatus() const { return {}; }
} // namespace mvx
