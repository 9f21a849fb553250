#pragma once
// Replaces the editor's clock for one test: `advance` moves it on; the real clock returns when
// the object goes. Starts near the top of the 32-bit range so tests also cross its wrap.
#include "ui/Clock.h"
#include <cstdint>

namespace mvx::test
{
class TestClock
{
public:
    explicit TestClock(uint32_t start = 0xffffc000u) : now(start)
    {
        ui::setClockForTesting([this] { return now; });
    }
    ~TestClock() { ui::setClockForTesting({}); }

    void advance(uint32_t ms) { now += ms; }
    uint32_t now;

    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
};
} // namespace mvx::test
