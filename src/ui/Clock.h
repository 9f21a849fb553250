#pragma once
// The editor's millisecond clock (juce::Time::getMillisecondCounter). Tests put their own clock
// in its place to walk through the editor's time rules without sleeping.
#include <cstdint>
#include <functional>

namespace mvx::ui
{
uint32_t nowMs();

// An empty function restores the real clock. Message thread only.
void setClockForTesting(std::function<uint32_t()> clock);
} // namespace mvx::ui
