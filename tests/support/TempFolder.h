#pragma once
// A new folder name under the system's temporary folder that no other test process will pick:
// ctest runs tests in parallel processes.
#include <juce_core/juce_core.h>
#include <unistd.h>

namespace mvx::test
{
inline juce::File uniqueTempFolder(const juce::String& prefix)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getNonexistentChildFile(prefix + "-" + juce::String(::getpid()) + "-"
                                     + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()),
                                 "", false);
}
} // namespace mvx::test
