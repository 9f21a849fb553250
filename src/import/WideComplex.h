#pragma once
// The 256-bit vectors of the analysis's and the factory's wide kernels (four doubles or eight
// floats; interleaved, two or four complex values), and the complex product on them, which is
// only for functions compiled with target("avx2").
namespace mvx::wide
{
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float8 __attribute__((vector_size(32)));

#if defined(__x86_64__)
// b w for each complex pair of lanes, as (br wr - bi wi, bi wr + br wi): the scalar products
// and sums (the imaginary sum with its terms swapped, which IEEE addition leaves unchanged).
__attribute__((target("avx2"), always_inline)) inline Double4 times(Double4 b, Double4 w) noexcept
{
    const Double4 wr = __builtin_shufflevector(w, w, 0, 0, 2, 2), wi = __builtin_shufflevector(w, w, 1, 1, 3, 3);
    const Double4 p = b * wr, q = __builtin_shufflevector(b, b, 1, 0, 3, 2) * wi;
    return __builtin_shufflevector(p - q, p + q, 0, 5, 2, 7);
}

__attribute__((target("avx2"), always_inline)) inline Float8 times(Float8 b, Float8 w) noexcept
{
    const Float8 wr = __builtin_shufflevector(w, w, 0, 0, 2, 2, 4, 4, 6, 6);
    const Float8 wi = __builtin_shufflevector(w, w, 1, 1, 3, 3, 5, 5, 7, 7);
    const Float8 p = b * wr, q = __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6) * wi;
    return __builtin_shufflevector(p - q, p + q, 0, 9, 2, 11, 4, 13, 6, 15);
}
#endif
} // namespace mvx::wide
