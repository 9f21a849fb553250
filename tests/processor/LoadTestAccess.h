#pragma once
// Drives loads through the processor the way a drop does: loadFiles, "MVX Loader" runs the job, then
// the timer's apply step.
#include "processor/ServicesTestAccess.h"

namespace mvx
{
struct LoadTestAccess
{
    Processor& p;

    void start(const juce::StringArray& paths, UiHost::LoadTarget target = UiHost::LoadTarget::replaceInstrument,
               uint32_t zone = 0, int key = -1)
    {
        p.loadFiles(paths, target, zone, key);
    }

    void waitIdle() { ServicesTestAccess { p }.waitIdle(); }

    // Waits for the loader and applies what it finished.
    void finish()
    {
        waitIdle();
        p.takeFinished();
    }

    void load(const juce::StringArray& paths, UiHost::LoadTarget target = UiHost::LoadTarget::replaceInstrument,
              uint32_t zone = 0, int key = -1)
    {
        start(paths, target, zone, key);
        finish();
    }
};
} // namespace mvx
