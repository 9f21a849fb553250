#pragma once
// Reading one stereo value at a fractional virtual position of a play map, loop-aware.
// Audio thread: no allocation; the caller provides the tap scratch.
#include "engine/PlayMap.h"
#include "engine/SincBank.h"

namespace mvx::dsp
{
// One source tap at virtual index v.
void tapValue(const PlayMap& map, const SrcRef& src, long v, bool loopOn, bool bounded, float& l, float& r) noexcept;

// One interpolated value at virtual position pos; tapsL/tapsR hold at least interp.taps floats.
void interpolateAt(const PlayMap& map, const SrcRef& src, const Interp& interp, double pos, bool loopOn,
                   bool bounded, bool loopBodyOnly, float& l, float& r, float* tapsL, float* tapsR) noexcept;

// The reader the renderers call: applies long loop crossfades around interpolateAt.
void readVirtual(const PlayMap& map, const SrcRef& src, const Interp& interp, double pos, bool loopOn,
                 bool bounded, float& l, float& r, float* tapsL, float* tapsR) noexcept;
} // namespace mvx::dsp
