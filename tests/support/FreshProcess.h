#pragma once
// Runs a check in a newly started copy of the test binary, where nothing process-wide (the sinc
// tables, the built-in sample cache) has been built yet, whatever ran before in this process.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>

namespace mvx::test
{
// check returns what failed, or null; its message shows in the test's output.
inline void expectInFreshProcess(const char* (*check)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // the child executes the binary anew
    EXPECT_EXIT(
        {
            const char* failed = check();
            if (failed != nullptr)
                std::fprintf(stderr, "%s\n", failed);
            std::exit(failed == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace mvx::test
