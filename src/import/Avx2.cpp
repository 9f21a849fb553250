/*
 * Asks the processor once per feature and keeps the answer in a function-local static, so later
 * calls only read it; other architectures get false.
 */
#include "import/Avx2.h"

namespace mvx::cpu
{
bool hasAvx2() noexcept
{
#if defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

bool hasAvx() noexcept
{
#if defined(__x86_64__)
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
#else
    return false;
#endif
}
} // namespace mvx::cpu
