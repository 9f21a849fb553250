#include "engine/Engine.h"
#include <algorithm>

namespace mvx
{
// Silent until the voices land.
struct Engine::Impl
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool prepared = false;
};

Engine::Engine() : pimpl(new Impl) {}
Engine::~Engine()
{
    auto* p = pimpl;
    pimpl = nullptr;
    delete p;
}

void Engine::prepare(double sampleRate, int blockSize)
{
    pimpl->sampleRate = sampleRate >= 1000.0 ? sampleRate : 48000.0;
    pimpl->blockSize = blockSize;
    pimpl->prepared = true;
    reset();
}

void Engine::reset() {}

void Engine::process(float* left, float* right, int n, const Params&, const Transport&, const MidiEvent*, int)
{
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
}

EngineStatus Engine::getStatus() const { return {}; }

void Engine::takeInstrument(const Instrument*) noexcept {}
const Instrument* Engine::popUnplayedRetained() noexcept { return nullptr; }
const Instrument* Engine::currentInstrument() const noexcept { return nullptr; }
} // namespace mvx
