#pragma once
// Holds "MVX Loader" at a gate so that swap requests can pile up before a job starts, and reads the
// swap hand-over fields.
#include "processor/PluginProcessor.h"
#include <future>

namespace mvx
{
struct SwapTestAccess
{
    Processor& p;

    // The loader runs nothing else until the returned promise is set.
    std::shared_ptr<std::promise<void>> holdLoader()
    {
        auto gate = std::make_shared<std::promise<void>>();
        auto opened = gate->get_future().share();
        p.loaderPool.add([opened] { opened.wait(); });
        return gate;
    }
    bool waitIdle() { return p.loaderPool.waitForIdle(20000); }
    bool swapQueued() const
    {
        std::lock_guard<std::mutex> lock(p.jobRequestLock);
        return p.swapQueued;
    }
    bool hasPendingSwap() const
    {
        std::lock_guard<std::mutex> lock(p.jobRequestLock);
        return p.pendingSwap.has_value();
    }
    uint32_t pendingZone() const
    {
        std::lock_guard<std::mutex> lock(p.jobRequestLock);
        return p.pendingSwapZone;
    }
    size_t finishedCount() const
    {
        std::lock_guard<std::mutex> lock(p.jobStatusLock);
        return p.finishedJobs.size();
    }
    size_t undoSize() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.history.undo.size();
    }
    void publish(ModelPtr m)
    {
        const juce::ScopedLock lock(p.stateLock);
        p.publishModel(std::move(m));
    }
    int32_t jobTicket() const { return p.jobTicket.load(); }
};
} // namespace mvx
