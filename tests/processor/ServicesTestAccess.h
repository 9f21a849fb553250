#pragma once
// Reaches the processor's job machinery and history, whose only public faces are the editor's polls.
#include "processor/PluginProcessor.h"
#include <chrono>
#include <thread>

namespace mvx
{
struct ServicesTestAccess
{
    Processor& p;

    using Request = Processor::LoadRequest;
    using Outcome = Processor::LoadOutcome;

    void setJobBody(std::function<void(const Request&)> body) { p.testJobBody = std::move(body); }
    void onApplied(std::function<void(const Outcome&)> look) { p.testApplied = std::move(look); }
    bool cancelled(const Request& r) const { return p.jobCancelled(r); }
    void progress(const Request& r, float fraction, const juce::String& text) { p.jobProgressed(r, fraction, text); }
    void handOver(const Request& r)
    {
        auto outcome = std::make_unique<Outcome>();
        outcome->request = r;
        p.handOver(std::move(outcome));
    }
    void handOver(std::unique_ptr<Outcome> outcome) { p.handOver(std::move(outcome)); }
    size_t finishedCount() const
    {
        std::lock_guard<std::mutex> lock(p.jobStatusLock);
        return p.finishedJobs.size();
    }
    bool waitIdle() { return p.loaderPool.waitForIdle(10000); }
    int32_t jobTicket() const { return p.jobTicket.load(); }
    int32_t swapSerial() const { return p.swapSerial.load(); }
    bool hasPendingSwap() const
    {
        std::lock_guard<std::mutex> lock(p.jobRequestLock);
        return p.pendingSwap.has_value();
    }
    void startJob(Request r) { p.startJob(std::move(r)); }

    uint64_t revision() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.history.revision;
    }
    size_t undoSize() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.history.undo.size();
    }
    size_t redoSize() const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.history.redo.size();
    }
    Snapshot slot(int i) const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.abSlots[i];
    }
    static bool isEmpty(const HistoryStep& step) { return Processor::isEmpty(step); }
    void beginFull()
    {
        const juce::ScopedLock lock(p.stateLock);
        p.beginFull();
    }
    void endFull()
    {
        const juce::ScopedLock lock(p.stateLock);
        p.endFull();
    }
    juce::CriticalSection& stateLock() { return p.stateLock; }
    void publish(ModelPtr m)
    {
        const juce::ScopedLock lock(p.stateLock);
        p.publishModel(std::move(m));
    }
};
} // namespace mvx
