#pragma once
// Work areas of the spectral time-stretcher, sized by the engine's prepare for its FFT size.
#include <cstdint>
#include <vector>

namespace mvx::dsp
{
struct Fft
{
    int32_t size = 0;
    std::vector<int32_t> bitReversal;
    std::vector<float> cosine;   // cos(2 pi k / size), k < size / 2
    std::vector<float> sine;

    // Rebuilds the tables for n points (a power of two).
    void build(int n);
};

struct SpectralSlot
{
    static constexpr int kTimeBuffers = 7;
    static constexpr int kSpectralBuffers = 13;

    bool inUse = false;
    int32_t size = 0;
    double lastCentre = 0.0;
    std::vector<float> time[kTimeBuffers];           // size floats each
    std::vector<float> spectrum[kSpectralBuffers];   // size / 2 + 1 floats each
    std::vector<int32_t> bins;                       // size / 2 + 1

    void allocate(int n);
};

// What the stretchers read of the engine.
struct WarpCtx
{
    double rate = 48000.0;
    float* tapsL = nullptr;
    float* tapsR = nullptr;
    float* scratch = nullptr;
    const Fft* fft = nullptr;
    int32_t size = 2048;
    int32_t hop = 512;
    const float* window = nullptr;
};
} // namespace mvx::dsp
