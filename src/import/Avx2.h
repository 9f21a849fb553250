#pragma once
// Whether this processor runs AVX2 code: the analysis and the sound factory pick their wide
// kernels with it. Those kernels keep the scalar operations and their order (and use no FMA),
// so the answer changes speed only, never a result.
namespace mvx::cpu
{
bool hasAvx2() noexcept;
} // namespace mvx::cpu
