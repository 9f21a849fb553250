#pragma once
// Text helpers of the processor's status messages (plural() is in HostState.h).
#include <juce_core/juce_core.h>
#include <cstdint>

namespace mvx
{
// A duration: below one second whole milliseconds ("500 ms", halves to even), else two decimals
// ("1.00 s"); a rate that is not above 0 gives "0 ms".
juce::String seconds(int32_t frames, double rate);
} // namespace mvx
