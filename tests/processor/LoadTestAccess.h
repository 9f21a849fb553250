#pragma once
// Drives loads through the processor the way a drop does: a request with a new ticket run by
// "MVX Loader", then the timer's apply step.
#include "processor/PluginProcessor.h"

namespace mvx
{
struct LoadTestAccess
{
    Processor& p;

    // Queues one load job as loadFiles does for a drop that is no hot swap.
    void start(const juce::StringArray& paths, UiHost::LoadTarget target = UiHost::LoadTarget::replaceInstrument,
               uint32_t zone = 0, int key = -1)
    {
        Processor::LoadRequest r;
        r.kind = (int32_t) Processor::JobKind::load;
        r.paths = paths;
        r.target = (int32_t) target;
        r.zone = zone;
        r.key = key >= 0 && key <= 127 ? key : -1;
        r.ticket = p.jobTicket.fetch_add(1) + 1;
        p.jobsInFlight.fetch_add(1);
        p.loaderPool.add([this, r] {
            p.runLoad(r);
            p.jobsInFlight.fetch_sub(1);
        });
    }

    void waitIdle() { p.loaderPool.waitForIdle(-1); }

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
