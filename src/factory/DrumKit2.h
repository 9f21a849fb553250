#pragma once
// The second-generation drum kit: 55 one-shots ("kick2-e-1" ... "tamb2-a") from seventeen voices
// whose sound follows the kit, variant, take and a hash of the whole ID.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

namespace mvx::factory
{
// The finished drum (mono, 48000 Hz), or empty when the first token names no voice of this kit.
std::vector<double> drum3(const juce::String& id);

namespace detail
{
// The leading decimal digits of text as atoi reads them, saturated instead of overflowing.
int leadingInt(const juce::String& text) noexcept;
// JUCE's String::hashCode of the ID with the top bit cleared.
uint32_t idHash(const juce::String& id) noexcept;
} // namespace detail
} // namespace mvx::factory
