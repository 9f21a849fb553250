#pragma once
// The record the recording fakes keep: one line per call, "name" or "name(args)", in order.
#include <juce_core/juce_core.h>

namespace mvx::test
{
class CallLog
{
public:
    mutable juce::StringArray calls;

    // how often the operation was called, whatever its arguments
    int count(const juce::String& name) const
    {
        int n = 0;
        for (auto& c : calls)
            if (c == name || c.startsWith(name + "("))
                ++n;
        return n;
    }
    void clear() { calls.clear(); }

protected:
    void note(const juce::String& call) const { calls.add(call); }
};
} // namespace mvx::test
