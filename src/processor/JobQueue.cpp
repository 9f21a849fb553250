#include "processor/JobQueue.h"
#include <pthread.h>

namespace mvx
{
JobQueue::JobQueue(const juce::String& threadName) : name(threadName)
{
    thread = std::thread([this] { run(); });
}

JobQueue::~JobQueue() { stop(); }

void JobQueue::add(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        queue.push_back(std::move(job));
    }
    wake.notify_one();
}

int JobQueue::removeQueued()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(queue);
    }
    idle.notify_all();
    return (int) dropped.size();   // destroyed outside the lock
}

bool JobQueue::waitForIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto done = [this] { return !running && queue.empty(); };
    if (timeoutMs < 0)
    {
        idle.wait(lock, done);
        return true;
    }
    return idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool JobQueue::isBusy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running || !queue.empty();
}

void JobQueue::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        dropped.swap(queue);
    }
    wake.notify_all();
    idle.notify_all();
    if (thread.joinable())
        thread.join();
}

void JobQueue::run()
{
    // Linux limits thread names to 15 characters
    pthread_setname_np(pthread_self(), name.substring(0, 15).toRawUTF8());
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            break;
        auto job = std::move(queue.front());
        queue.pop_front();
        running = true;
        lock.unlock();
        job();
        job = nullptr;   // release what the job captured before reporting idle
        lock.lock();
        running = false;
        idle.notify_all();
        if (stopping && queue.empty())
            break;
    }
}
} // namespace mvx
