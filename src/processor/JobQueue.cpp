#include "processor/JobQueue.h"
#include "processor/LateThreads.h"
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

namespace mvx
{
struct JobQueue::State
{
    juce::String name;
    std::mutex mutex;
    std::condition_variable wake;   // new job or stop
    std::condition_variable idle;   // a job finished, or the thread ended
    std::deque<std::function<void()>> queue;
    bool running = false;
    bool stopping = false;
    bool ended = false;
    bool late = false;   // stop gave up waiting: the thread counts among the late ones

    // True when the thread was left to end on its own.
    bool run();
};

JobQueue::JobQueue(const juce::String& threadName) : state(std::make_shared<State>())
{
    state->name = threadName;
    thread = std::thread([s = state]() mutable {
        const bool late = s->run();
        s.reset();   // the last of the queue's state this thread holds
        if (late)
            lateThreads::ended();
    });
}

JobQueue::~JobQueue() { stop(); }

void JobQueue::add(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopping)
            return;
        state->queue.push_back(std::move(job));
    }
    state->wake.notify_one();
}

int JobQueue::removeQueued()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        dropped.swap(state->queue);
    }
    state->idle.notify_all();
    return (int) dropped.size();   // destroyed outside the lock
}

bool JobQueue::waitForIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    auto done = [this] { return !state->running && state->queue.empty(); };
    if (timeoutMs < 0)
    {
        state->idle.wait(lock, done);
        return true;
    }
    return state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool JobQueue::isBusy() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->running || !state->queue.empty();
}

bool JobQueue::stop(int timeoutMs)
{
    if (!thread.joinable())
        return false;   // stopped before: joined, or left to its job
    std::deque<std::function<void()>> dropped;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->stopping = true;
        dropped.swap(state->queue);
        state->wake.notify_all();
        state->idle.notify_all();
        auto done = [this] { return state->ended; };
        if (timeoutMs < 0)
            state->idle.wait(lock, done);
        else
            state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        ended = state->ended;
        if (!ended)
        {
            state->late = true;
            lateThreads::leftRunning();
        }
    }
    if (ended)
        thread.join();
    else
        thread.detach();
    return ended;
}

bool JobQueue::State::run()
{
    // Linux limits thread names to 15 characters
    pthread_setname_np(pthread_self(), name.substring(0, 15).toRawUTF8());
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping)
    {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            break;
        auto job = std::move(queue.front());
        queue.pop_front();
        running = true;
        lock.unlock();
        try
        {
            job();
        }
        catch (...)
        {
            // a job reports its own failures; one that escapes ends that job, not the thread
        }
        job = nullptr;   // release what the job captured before reporting idle
        lock.lock();
        running = false;
        idle.notify_all();
    }
    ended = true;
    idle.notify_all();
    return late;
}
} // namespace mvx
