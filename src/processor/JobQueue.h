#pragma once
// One named background thread that runs jobs one at a time, in the order they were added.
// Jobs stop through their own cancel checks: the thread is always joined, never killed.
#include <juce_core/juce_core.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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
    // Finishes the running job, drops the queued ones and joins the thread. Idempotent.
    void stop();

private:
    void run();

    const juce::String name;
    mutable std::mutex mutex;
    std::condition_variable wake;   // new job or stop
    std::condition_variable idle;   // a job finished
    std::deque<std::function<void()>> queue;
    bool running = false;
    bool stopping = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE(JobQueue)
};
} // namespace mvx
