// One libFuzzer target; MVX_FUZZ_TARGET names its entry in FuzzEntries.h.
#include "fuzz/FuzzEntries.h"
#include <juce_events/juce_events.h>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The processor needs a message manager; nothing else does, but one costs little. Never shut
    // down: at exit JUCE's own statics may be gone before a static initialiser's destructor runs.
    juce::initialiseJuce_GUI();
    mvx::fuzz::useScratchSettings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto problem = mvx::fuzz::MVX_FUZZ_TARGET(data, size);
    if (!problem.empty())
    {
        std::fprintf(stderr, "==mvx-fuzz== %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
