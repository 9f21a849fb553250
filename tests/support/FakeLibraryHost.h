#pragma once
// A recording stand-in for the sample library as the editor sees it: every operation appends
// one line to `calls`; what the editor reads comes from plain fields.
#include "library/Library.h"
#include "support/CallLog.h"
#include <juce_core/juce_core.h>

namespace mvx::test
{
class FakeLibraryHost : public LibraryHost, public CallLog
{
public:
    bool browserOpen = false;
    bool hotSwap = false;

    bool getBrowserOpen() const override { return note("getBrowserOpen"), browserOpen; }
    void setBrowserOpen(bool open) override
    {
        note(juce::String("setBrowserOpen(") + (open ? "true" : "false") + ")");
        browserOpen = open;
    }
    bool getHotSwap() const override { return note("getHotSwap"), hotSwap; }
    void setHotSwap(bool on) override
    {
        note(juce::String("setHotSwap(") + (on ? "true" : "false") + ")");
        hotSwap = on;
    }
};
} // namespace mvx::test
