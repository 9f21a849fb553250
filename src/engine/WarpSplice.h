#pragma once
// The grain stretcher's splice search: where near a target the source best continues the
// grain that fades out (waveform similarity over the mid signal). Audio thread; no allocation.
#include "engine/Warp.h"

namespace mvx::dsp
{
// Correlation sums of ref with cand at the count lags k = from, from + step, ...:
// num[u] = sum of ref[j] x cand[k + j] and den[u] = sum of cand[k + j]^2 over j = 0, sumStep, ...
// below length, in double, each lag summed in j order (so every sum is what that lag alone
// gives). wide: up to sixteen lags side by side in AVX2 where the processor has it (the same sums).
void lagSums(const float* ref, const float* cand, int from, int step, int count, int length, int sumStep,
             double* num, double* den, bool wide = true) noexcept;

// Waveform-similarity splice: where near t (within s source frames) the source best continues
// the current grain over length frames; t unchanged when the search cannot or need not run.
double spliceTarget(Voice& v, WarpCtx& ctx, const Grain& current, double t, long s, long length) noexcept;
} // namespace mvx::dsp
