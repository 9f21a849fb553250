/*
 * Detects the vector instruction sets at the first query and keeps the answers in one constant,
 * which the public functions merely read. A later change of the environment variable therefore has
 * no effect.
 */
#include "processor/model/CpuFeatures.h"
#include <cstdlib>
#include <cstring>

namespace mvx::cpu
{
namespace
{
struct Features
{
    bool forced = false;
    bool avx = false, avx2 = false, avx512 = false;
};

// Made on first use (a static initialiser of another file may be the first to ask).
const Features& features() noexcept
{
    static const Features f = [] {
        Features out;
        const char* plain = std::getenv("MVX_PLAIN_PATHS");
        out.forced = plain != nullptr && plain[0] != '\0' && std::strcmp(plain, "0") != 0;
#if defined(__x86_64__)
        // When plain paths are forced, or on other architectures, the flags keep their default of
        // false.
        if (!out.forced)
        {
            __builtin_cpu_init();
            out.avx = __builtin_cpu_supports("avx") != 0;
            // Each wider set requires the narrower one, so avx512 implies avx2 and avx.
            out.avx2 = out.avx && __builtin_cpu_supports("avx2") != 0;
            out.avx512 = out.avx2 && __builtin_cpu_supports("avx512f") != 0;
        }
#endif
        return out;
    }();
    return f;
}
} // namespace

bool hasAvx() noexcept { return features().avx; }
bool hasAvx2() noexcept { return features().avx2; }
bool hasAvx512() noexcept { return features().avx512; }
bool plainPathsForced() noexcept { return features().forced; }
} // namespace mvx::cpu
