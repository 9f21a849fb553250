#pragma once
// One named background thread that runs jobs one at a time, in the order they were added.
// Jobs stop through their own cancel checks: the thread is never killed. A job that throws ends
// there and the thread goes on with the next one.
#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <thread>

namespace mvx
{
class JobQueue
{
public:
    explicit JobQueue(const juce::String& threadName);
    ~JobQueue();   // stops and joins

    void add(std::function<void()> job);
    // Drops the jobs not yet started; returns how many.
    int removeQueued();
    // Waits until no job runs or is queued, at most timeoutMs (negative: no limit); true when idle.
    bool waitForIdle(int timeoutMs);
    bool isBusy() const;
    // Drops the queued jobs, lets the running one finish and joins the thread. With a limit
    // (timeoutMs >= 0), a job still running then is left to end on its own: the thread keeps
    // only the queue's shared state and the job's own captures alive, and counts among the late
    // threads (LateThreads.h) until it ends. True when this call joined it; a later call does
    // nothing.
    bool stop(int timeoutMs = -1);

private:
    struct State;
    std::shared_ptr<State> state;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE(JobQueue)
};
} // namespace mvx
