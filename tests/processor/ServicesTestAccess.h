/*
 * Lets a test drive a Processor's private job and history code directly: it plants hooks, starts
 * or posts jobs, hands over outcomes and then reads back counters, history sizes and slots. Reads
 * of guarded fields take the lock that belongs to them, while tickets and serials are plain atomic
 * loads. The usual path is to start or post work, wait for the loader to go idle, and then inspect
 * the result.
 */
#pragma once
// Reaches the processor's job machinery and history, whose only public faces are the editor's polls.
#include "processor/PluginProcessor.h"
#include <chrono>
#include <thread>

namespace mvx
{
// Holds a reference and owns nothing, so the Processor must outlive it.
struct ServicesTestAccess
{
    Processor& p;

    using Request = Processor::LoadRequest;
    using Outcome = Processor::LoadOutcome;

    void afterAnalysis(std::function<void()> hook) { p.testAfterAnalysis = std::move(hook); }
    void setJobBody(std::function<void(const Request&)> body) { p.testJobBody = std::move(body); }
    void onApplied(std::function<void(const Outcome&)> look) { p.testApplied = std::move(look); }
    bool cancelled(const Request& r) const { return p.jobs->jobCancelled(r); }
    void progress(const Request& r, float fraction, const juce::String& text) { p.jobs->jobProgressed(r, fraction, text); }
    // Builds an outcome that carries just the request, for tests that care about its arrival and
    // not its content.
    void handOver(const Request& r)
    {
        auto outcome = std::make_unique<Outcome>();
        outcome->request = r;
        p.jobs->handOver(std::move(outcome));
    }
    void handOver(std::unique_ptr<Outcome> outcome) { p.jobs->handOver(std::move(outcome)); }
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
    // a job of the test's own, ahead of whatever is posted next
    void post(std::function<void()> job) { p.loaderPool.add(std::move(job)); }
    // Hands out the live flag, so a test can set it as well as read it.
    std::atomic<bool>& shuttingDown() { return p.shuttingDown; }
    bool walk(const Request& r, std::map<juce::String, juce::StringArray>& wanted) { return p.jobs->walkForCandidates(r, wanted); }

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
    // Returns a copy made under the lock. The index is not checked here.
    Snapshot slot(int i) const
    {
        const juce::ScopedLock lock(p.historyLock);
        return p.abSlots[i];
    }
    static bool isEmpty(const HistoryStep& step) { return Processor::isEmpty(step); }
    // The lock is released again on return, so beginFull, publish and endFull are three separate
    // locked steps that the test must call in that order.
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
