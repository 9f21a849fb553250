/*
 * Checks that a JobQueue runs its jobs singly and in order, survives throwing jobs, and can be
 * stopped with a time limit. The tests hold a job in place with atomic flags, act on the queue
 * from the test thread, then let the job go and read what it left behind. Jobs capture local
 * variables by reference, so those must outlive the queue unless they are shared.
 */
#include "processor/JobQueue.h"
#include "processor/LateThreads.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace mvx;

TEST(JobQueue, RunsJobsOneAtATimeInOrder)
{
    std::vector<int> order;
    std::atomic<int> running { 0 }, overlap { 0 };
    {
        // The inner scope destroys the queue before order is read. The vector has no lock of its
        // own, so the loader must be finished with it by then.
        JobQueue queue("MVX Test");
        for (int i = 0; i < 20; ++i)
            queue.add([&, i] {
                if (running.fetch_add(1) != 0)
                    overlap.fetch_add(1);
                // Keeps running above zero for a while, so a second job started in parallel would
                // find it set and be counted in overlap.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                order.push_back(i);   // only the queue's thread writes
                running.fetch_sub(1);
            });
        EXPECT_TRUE(queue.waitForIdle(-1));
        EXPECT_FALSE(queue.isBusy());
    }
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[(size_t) i], i);
    EXPECT_EQ(overlap.load(), 0);
}

TEST(JobQueue, RemoveQueuedKeepsTheRunningJobAndStopRefusesNewOnes)
{
    std::atomic<bool> release { false }, started { false };
    std::atomic<int> ran { 0 };
    // Declared after the atomics, so it is destroyed before them and its jobs cannot outlive the
    // flags they refer to.
    JobQueue queue("MVX Test");
    queue.add([&] {
        started.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ran.fetch_add(1);
    });
    // The held job must have left the waiting list before removeQueued is called. Otherwise it
    // could be removed too, and the count would be 6.
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i)
        queue.add([&] { ran.fetch_add(100); });
    EXPECT_EQ(queue.removeQueued(), 5);
    EXPECT_FALSE(queue.waitForIdle(20));   // the running one is still at work
    release.store(true);
    EXPECT_TRUE(queue.waitForIdle(5000));
    queue.stop();
    queue.add([&] { ran.fetch_add(1000); });
    queue.stop();
    // The weights tell which jobs ran: 1 is the held job alone, 101 would mean that one removed
    // job ran as well, and 1001 that the job added after stop did.
    EXPECT_EQ(ran.load(), 1);
}

TEST(JobQueue, AJobThatThrowsEndsThereAndTheNextOneRuns)
{
    std::atomic<int> ran { 0 };
    JobQueue queue("MVX Test");
    // An exception that left the thread's function would end the whole process through
    // std::terminate, so reaching the third job shows that the queue caught both.
    queue.add([] { throw std::bad_alloc(); });
    queue.add([] { throw std::runtime_error("any"); });
    queue.add([&] { ran.fetch_add(1); });
    EXPECT_TRUE(queue.waitForIdle(10000));
    EXPECT_EQ(ran.load(), 1);
}

TEST(JobQueue, StopWithALimitLeavesALateJobToEndOnItsOwn)
{
    // Shared ownership, because the job outlives the queue and may still touch these flags after
    // the scope closes. The started flag can stay a plain reference: the job writes it once, and
    // the test waits for that write before going on.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> started { false };
    const int lateBefore = lateThreads::running();
    {
        JobQueue queue("MVX Test");
        queue.add([&started, release, ended] {
            started.store(true);
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended->store(true);
        });
        while (!started.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The job cannot end before release is set, so this 20 ms wait must run out and report
        // false.
        EXPECT_FALSE(queue.stop(20));
        EXPECT_FALSE(queue.stop());   // no second wait
    }   // the queue is gone while its job still runs
    EXPECT_FALSE(ended->load());
    EXPECT_EQ(lateThreads::running(), lateBefore + 1);
    release->store(true);
    // Waits up to 2000 times 5 ms, about ten seconds. Both conditions are needed, since ended is
    // set inside the job while its thread is still running, and the count falls only later.
    for (int i = 0; i < 2000 && (!ended->load() || lateThreads::running() != lateBefore); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended->load());
    EXPECT_EQ(lateThreads::running(), lateBefore) << "the thread ended as a late one";
}
