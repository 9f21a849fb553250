#pragma once
// The vector instructions this processor offers, asked once: the analysis, the sound factory and
// the engine pick their wide kernels with these answers. Every wide kernel does its plain form's
// operations in the plain form's order (no fused multiply-adds), so an answer changes speed only,
// never a result.
// MVX_PLAIN_PATHS set to anything but "" or "0" when the process starts makes every answer no,
// so that a machine with AVX2 runs the plain forms (the tests compare the two).
namespace mvx::cpu
{
bool hasAvx() noexcept;
bool hasAvx2() noexcept;      // AVX2 (and AVX)
bool hasAvx512() noexcept;    // AVX-512 F (and AVX2)
bool plainPathsForced() noexcept;
} // namespace mvx::cpu
