#pragma once
// Eight float lanes for the AVX2 kernels. Only code chosen at run time (after the CPU check) may
// call these: the binaries must still run on any x86-64. No fused multiply-adds: a wide kernel
// rounds every product and sum as its plain form does.
#if defined(__x86_64__)
#include <cstring>

namespace mvx::dsp::lanes
{
typedef float Lane8 __attribute__((vector_size(32)));
typedef float Lane4 __attribute__((vector_size(16)));

__attribute__((target("avx2"))) inline Lane8 load8(const float* p) noexcept
{
    Lane8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ((v0 + v4) + (v1 + v5)) + ((v2 + v6) + (v3 + v7)), in that order, with vector additions:
// the halves side by side, then neighbours, then the two pair sums. Every kernel sums in this
// order, so that the fast paths give the reference's bits.
__attribute__((target("avx2"))) inline float sum8(Lane8 v) noexcept
{
    const Lane4 lo = { v[0], v[1], v[2], v[3] }, hi = { v[4], v[5], v[6], v[7] };
    const Lane4 h = lo + hi;
    const Lane4 pairs = h + __builtin_shufflevector(h, h, 1, 0, 3, 2);
    return pairs[0] + pairs[2];
}
// sum8 of four reads' accumulators at once, in sum8's order (lane q of the result is
// sum8(v[q])): the halves of two accumulators added side by side, then their pair sums and the
// sums of those by horizontal adds.
__attribute__((target("avx2"))) inline Lane4 sum8Of4(const Lane8* v) noexcept
{
    const Lane8 h01 = __builtin_shufflevector(v[0], v[1], 0, 1, 2, 3, 8, 9, 10, 11)
                      + __builtin_shufflevector(v[0], v[1], 4, 5, 6, 7, 12, 13, 14, 15);
    const Lane8 h23 = __builtin_shufflevector(v[2], v[3], 0, 1, 2, 3, 8, 9, 10, 11)
                      + __builtin_shufflevector(v[2], v[3], 4, 5, 6, 7, 12, 13, 14, 15);
    const Lane8 pairs = __builtin_ia32_haddps256(h01, h23);    // v0's two pair sums, v2's, v1's, v3's
    const Lane8 sums = __builtin_ia32_haddps256(pairs, pairs);   // v0, v2, v0, v2, v1, v3, v1, v3
    return __builtin_shufflevector(sums, sums, 0, 4, 1, 5);
}
} // namespace mvx::dsp::lanes
#endif
