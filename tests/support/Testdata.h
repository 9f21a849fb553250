#pragma once
// The material from outside the project, kept beside the checkout (or beside the folder of
// worktrees that holds it).
#include <juce_core/juce_core.h>

namespace mvx::test
{
inline juce::File testdata(const juce::String& relative)
{
#ifdef MVX_SOURCE_DIR
    for (const char* beside : { "/../shared/testdata/", "/../../shared/testdata/" })
    {
        const juce::File f(juce::String(MVX_SOURCE_DIR) + beside + relative);
        if (f.exists())
            return f;
    }
    return juce::File(juce::String(MVX_SOURCE_DIR) + "/../shared/testdata/" + relative);
#else
    juce::ignoreUnused(relative);
    return {};
#endif
}
} // namespace mvx::test
