// The CPU's features as the kernels see them, and the switch that turns them all off. The
// switch is read once at start-up, so each case runs in a fresh copy of the test binary.
#include "processor/model/CpuFeatures.h"
#include "support/FreshProcess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>

namespace
{
// The value the parent gave MVX_PLAIN_PATHS says what the child must see.
const char* answersFollowTheSwitch()
{
    const char* value = std::getenv("MVX_PLAIN_PATHS");
    const bool forced = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    using namespace mvx::cpu;
    if (plainPathsForced() != forced)
        return forced ? "the switch is set but the plain paths are not forced" : "the plain paths are forced unasked";
    if (forced && (hasAvx() || hasAvx2() || hasAvx512()))
        return "a feature is offered although the plain paths are forced";
    // each wider set implies the narrower ones, as the kernels rely on
    if ((hasAvx2() && !hasAvx()) || (hasAvx512() && !hasAvx2()))
        return "a wider set is offered without the narrower one";
    return nullptr;
}
} // namespace

TEST(CpuFeatures, PlainPathsSwitchTurnsEveryFeatureOffAndZeroOrEmptyLeavesThem)
{
    for (const char* value : { "1", "yes", "0", "" })
    {
        SCOPED_TRACE(std::string("MVX_PLAIN_PATHS=\"") + value + "\"");
        mvx::test::ScopedEnv env;
        env.set("MVX_PLAIN_PATHS", value);
        mvx::test::expectInFreshProcess(answersFollowTheSwitch);
    }
}
