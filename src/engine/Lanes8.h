#pragma once
// Eight float lanes for the AVX2+FMA kernels. Only code chosen at run time (after the CPU check)
// may call these: the binaries must still run on any x86-64.
#if defined(__x86_64__)
#include <cstring>

namespace mvx::dsp::lanes
{
typedef float Lane8 __attribute__((vector_size(32)));

__attribute__((target("avx2,fma"))) inline Lane8 load8(const float* p) noexcept
{
    Lane8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx2,fma"))) inline Lane8 fma8(Lane8 a, Lane8 b, Lane8 c) noexcept
{
    return __builtin_ia32_vfmaddps256(a, b, c);
}

// ((v0 + v4) + (v1 + v5)) + ((v2 + v6) + (v3 + v7)), in that order, with vector additions:
// the halves side by side, then neighbours, then the two pair sums. Every kernel sums in this
// order, so that the fast paths give the reference's bits.
__attribute__((target("avx2,fma"))) inline float sum8(Lane8 v) noexcept
{
    typedef float Lane4x __attribute__((vector_size(16)));
    const Lane4x lo = { v[0], v[1], v[2], v[3] }, hi = { v[4], v[5], v[6], v[7] };
    const Lane4x h = lo + hi;
    const Lane4x pairs = h + __builtin_shufflevector(h, h, 1, 0, 3, 2);
    return pairs[0] + pairs[2];
}
} // namespace mvx::dsp::lanes
#endif
