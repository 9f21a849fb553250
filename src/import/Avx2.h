#pragma once
// Whether this processor runs AVX2 (or AVX) code: the analysis, the sound factory and the
// engine's plain runs, filter lanes and mix pick their wide kernels with it. Those kernels keep
// the scalar operations and their order (and use no FMA), so the answer changes speed only,
// never a result.
namespace mvx::cpu
{
bool hasAvx2() noexcept;
bool hasAvx() noexcept;
} // namespace mvx::cpu
