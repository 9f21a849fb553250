#pragma once
// The stretchers' source reads: one read as the grain renderer makes it, and the reads of one
// grain over a stretch of samples, taken straight from the buffer where nothing folds, crosses
// a seam or fades (the same values). Audio thread; nothing here allocates.
#include "engine/Interpolation.h"
#include "engine/Warp.h"

namespace mvx::dsp
{
constexpr int kStretch = 64;   // samples at most rendered grain by grain in one go

// One grain read: pos folded into the loop, loop-aware and bounded, with the voice's kernel.
inline void grainRead(Voice& v, WarpCtx& ctx, double pos, float& l, float& r) noexcept
{
    const PlayMap& map = v.map;
    const bool loopOn = map.looping && pos >= map.loopStart;
    readVirtual(map, v.src, v.interp, foldIntoLoop(map, pos), loopOn, true, l, r, ctx.tapsL, ctx.tapsR);
}

// Adds w[j] x the grain read at at[j] to outL/outR[j] for the count (at most kStretch) samples
// of one grain with w[j] > 0: the values grainRead gives, summed as grainSample sums them.
void addGrainReads(Voice& v, WarpCtx& ctx, const double* at, const float* w, int count, float* outL,
                   float* outR) noexcept;

// The grain reads at at[0..count) (count at most kStretch) into outL/outR: grainRead's values,
// with the kernel straight on the buffer where nothing folds, crosses a seam or fades.
void stretchReads(Voice& v, WarpCtx& ctx, const double* at, int count, float* outL, float* outR) noexcept;
} // namespace mvx::dsp
