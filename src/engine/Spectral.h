#pragma once
// The spectral stretcher, a phase vocoder: Hann-windowed frames of N source samples around
// the read head (both channels in one complex FFT), peak phases advanced by their measured
// frequency with the bins around each peak locked to it, resynthesis overlap-added at a
// quarter-frame hop. Onsets reset the phases; frames are cut before an onset ahead of their
// centre and muted before one behind it. Work areas are sized by the engine's prepare.
#include "engine/Warp.h"
#include <cstdint>
#include <vector>

namespace mvx::dsp
{
struct Fft
{
    int32_t size = 0;
    std::vector<int32_t> bitReversal;
    std::vector<int32_t> swapPairs;   // the index pairs i < j the bit reversal exchanges, flattened
    std::vector<float> cosine;   // cos(2 pi k / size), k < size / 2
    std::vector<float> sine;
    // the same twiddles laid out stage by stage (entry half + j of the stage of length
    // 2 half is table entry j * size / (2 half)), so that each stage reads them in order
    std::vector<float> stageCosine, stageSine;

    // Rebuilds the tables for n points (a power of two). Not for the audio thread.
    void build(int n);
    // In-place unscaled radix-2 transform of the split arrays (size points each).
    void run(float* re, float* im, bool inverse) const noexcept;
};

// One spectral voice's work area; the engine holds 16.
struct SpectralSlot
{
    bool inUse = false;
    int32_t size = 0;   // N
    std::vector<float> frameRe, frameIm;     // main analysis frame, reused for the synthesis
    std::vector<float> frame2Re, frame2Im;   // second analysis frame
    std::vector<float> readLeft, readRight;  // the main frame's reads, shared with the second
    std::vector<float> channelSpectra[4];    // left re, left im, right re, right im (N/2 + 1)
    std::vector<float> sumRe, sumIm;         // left + right of the current frame
    std::vector<float> power;                // |left|^2 + |right|^2
    std::vector<float> prevRe, prevIm;       // sum spectrum of the previous analysis
    std::vector<float> synRe, synIm;         // sum spectrum of the previous synthesis
    std::vector<float> rotCos, rotSin;       // phase rotation per bin
    std::vector<int32_t> peaks;
    std::vector<float> ringLeft, ringRight, ringWeight;   // overlap-add output (N)
    int32_t readPos = 0;
    int32_t available = 0;
    int32_t drainLeft = 0;
    double lastCentre = -1e300;
    bool resetPhases = true;
    bool draining = false;
    double transientPos = -1e300;
    int64_t secondAnalyses = 0;   // frames that needed a second transform (diagnostics)
    // Every frame through both transforms, resets included: the reference that the shortcuts
    // of resetting frames are checked against (tests).
    bool fullSynthesis = false;

    // Sizes every array for n points and zeroes it. Not for the audio thread.
    void allocate(int n);
};

// Analyses and resynthesises one frame and overlap-adds it from frame sample offset onwards.
void computeFrame(Voice& v, WarpCtx& ctx, SpectralSlot& slot, int offset) noexcept;

// The reads of a frame before its window: frame samples 0..count-1.
struct FrameReads
{
    float* left = nullptr;
    float* right = nullptr;
    int count = 0;
};

// Reads one windowed analysis frame of n samples centred on centre: left into re, right into
// im. The window is cut at limit; muteEnd >= 1 mutes what lies before it, unless the onset
// there is too weak, in which case muteEnd becomes 0. keep, when given, receives the reads.
// earlier, when given, holds the reads of a frame on the same grid shift samples later
// (centred shift x warpStep further on): sample i takes its sample i - shift instead of reading.
void gatherFrame(Voice& v, WarpCtx& ctx, double centre, float* re, float* im, int n, int limit,
                 int& muteEnd, FrameReads* keep = nullptr, const FrameReads* earlier = nullptr,
                 int shift = 0) noexcept;

// Spectral set-up at note start, the read head at start (readStep, warpStep, interp set).
void spectralStart(Voice& v, WarpCtx& ctx, SpectralSlot& slot, double start) noexcept;

// One output sample of a spectral voice's source.
void spectralSample(Voice& v, WarpCtx& ctx, SpectralSlot& slot, float& l, float& r) noexcept;
} // namespace mvx::dsp
