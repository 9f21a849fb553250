#pragma once
// Time-stretching shared by both warp modes (the transient scanner, the engine-wide context)
// and the grain stretcher: overlapping windowed grains read at the pitch step around a read
// head that moves at the warp speed, each new grain spliced where the source best continues
// the one fading out, and the grains restarted exactly at every onset ahead.
// Audio thread only; nothing here allocates.
#include "engine/Voice.h"
#include <cmath>
#include <cstdint>

namespace mvx::dsp
{
struct Fft;

// One splice search by what it read and what it found.
struct SpliceMemo
{
    SrcRef src;
    PlayMap map;
    double pos = 0.0, t = 0.0;   // the current grain's position and the target
    long s = 0, length = 0;
    double result = 0.0;
};

// What the stretchers read of the engine (filled by the engine's prepare).
struct WarpCtx
{
    double rate = 48000.0;                // engine rate
    float* tapsL = nullptr;               // interpolation scratch
    float* tapsR = nullptr;
    float* spectralScratch = nullptr;     // kWarpScratch floats, the splice search's work space
    const Fft* fft = nullptr;
    int32_t frameSize = 2048;             // N of the spectral frames
    int32_t hop = 512;                    // N / 4
    const float* window = nullptr;        // periodic Hann window of N

    // The block's last splice searches: voices that play a zone in unison (struck together at
    // one pitch) search alike, and the first search serves the others. Emptied every block, so
    // that no entry outlives the buffers it names.
    static constexpr int kSpliceMemos = 8;
    SpliceMemo spliceMemos[kSpliceMemos];
    int32_t spliceMemoCount = 0, spliceMemoNext = 0;
    void newBlock() noexcept { spliceMemoCount = spliceMemoNext = 0; }
};

constexpr int kWarpScratch = 16384;

// A position folded into the loop the way every stretch reader sees it (forward or
// ping-pong), when the map loops and x has reached the loop start; else x itself.
// Inline: the stretch readers call it for every read.
inline double foldIntoLoop(const PlayMap& map, double x) noexcept
{
    if (!map.looping || x < map.loopStart)
        return x;
    if (map.loopMode == 1)
    {
        // inside the loop the fold is x itself (exactly so: x - loopStart is exact there)
        if (x < (double) map.loopEnd)
            return x;
        return map.loopStart + std::fmod(x - map.loopStart, (double) map.loopLength);
    }
    const double period = 2.0 * (map.loopLength - 1);
    if (period <= 0.0)
        return map.loopStart;
    const double m = std::fmod(x - map.loopStart, period);
    return m <= map.loopLength - 1 ? map.loopStart + m : map.loopStart + period - m;
}

// The mid values (l + r) / 2 of source frames from .. from + count - 1 into out, read through
// the loop once a frame has reached it (bounded: 0 outside the play region).
void monoSpan(const Voice& v, long from, int count, float* out) noexcept;

// Runs the transient scanner up to target: onsets ahead of the read head land in
// voice.onsets (at most 8, ascending, at least 30 ms apart).
void scanTo(Voice& v, double target) noexcept;

// Scanner state as at note start, from position x.
void primeScanner(Voice& v, double x) noexcept;

// Drops the onsets at or before bound (inclusive) or strictly before it.
void dropOnsetsUpTo(Voice& v, double bound) noexcept;
void dropOnsetsBefore(Voice& v, double bound) noexcept;

// Restarts a grain voice at position: old grains are released, two fresh ones start there.
void doReset(Voice& v, WarpCtx& ctx, double position, bool attack) noexcept;

// Scans ahead, limits grains to the next onset and arms its restart.
void scheduleNext(Voice& v, WarpCtx& ctx) noexcept;

// Slot 0..5 for a new grain: the first inactive one, else the one with the least life left.
int32_t freeGrain(Voice& v) noexcept;

// Grain set-up at note start, the read head at start (readStep, warpStep, grainHalf set).
void grainStart(Voice& v, WarpCtx& ctx, double start) noexcept;

// One output sample of a grain voice's source (0 once the source has ended).
void grainSample(Voice& v, WarpCtx& ctx, float& l, float& r) noexcept;

// n output samples of a grain voice's source: the values and the state of n grainSample calls,
// each grain rendered over the stretches between grain events (what the renderer calls).
void grainRun(Voice& v, WarpCtx& ctx, float* l, float* r, int n) noexcept;

// sin(pi/2 x) for x in 0..1 (a ninth-order polynomial); also lane by lane on float vectors.
template <typename F>
inline F sinQuarter(F x) noexcept
{
    const F u = x * 1.5707963267948966f;
    const F u2 = u * u;
    return u * (1.0f + u2 * (-1.6666667e-1f + u2 * (8.3333333e-3f + u2 * (-1.9841270e-4f + u2 * 2.7557319e-6f))));
}
} // namespace mvx::dsp
