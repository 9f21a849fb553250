/*
 * One replaceable time source is held in a function-local static, and JUCE's millisecond counter
 * answers while that function is empty.
 */
#include "ui/Clock.h"
#include <juce_core/juce_core.h>

namespace mvx::ui
{
namespace
{
std::function<uint32_t()>& testClock()
{
    static std::function<uint32_t()> clock;
    return clock;
}
} // namespace

uint32_t nowMs()
{
    auto& clock = testClock();
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void setClockForTesting(std::function<uint32_t()> clock)
{
    testClock() = std::move(clock);
}
} // namespace mvx::ui
