/*
 * Checks that the guard counts what it promises and stays silent otherwise. Each test runs small
 * lambdas through runRealtime and compares the returned counts. Objects a lambda should not be
 * charged for are made before the call, and cases left to the sanitizers are skipped by asking the
 * guard first.
 */
#include "support/RealtimeGuard.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using mvx::test::RtReport;
using mvx::test::runRealtime;

namespace
{
// Keeps the optimiser from removing an allocation whose result is unused.
template <typename T>
void keep(T* p)
{
    // The empty assembly takes the pointer as input and claims to touch memory, so the compiler
    // cannot drop a paired new and delete.
    asm volatile("" : : "g"(p) : "memory");
}
} // namespace

TEST(RealtimeGuard, CatchesOperatorNewAndDelete)
{
    int* outside = new int(1);
    keep(outside);
    // outside was made before the guard started, so only its delete counts: one allocation against
    // two deallocations.
    const auto r = runRealtime([&] {
        int* inside = new int(2);
        keep(inside);
        delete inside;
        delete outside;
    });
    EXPECT_EQ(r.allocations, 1) << r;
    EXPECT_EQ(r.deallocations, 2) << r;
    EXPECT_EQ(r.locks, 0) << r;
}

TEST(RealtimeGuard, CatchesLibraryContainersAndStrings)
{
    std::vector<float> v;
    juce::String s;
    const auto r = runRealtime([&] {
        v.push_back(1.0f);
        s = juce::String("a text long enough to need the heap") + juce::String(42);
    });
    // A lower bound: one allocation for the vector and at least one for the string, as the number
    // of temporaries is up to the library.
    EXPECT_GE(r.allocations, 2) << r;
}

TEST(RealtimeGuard, CatchesCLibraryAllocation)
{
    if (!mvx::test::realtimeGuardSeesCAllocations())
        GTEST_SKIP() << "this build leaves the C allocator to the sanitizer";
    void* made = nullptr;
    const auto r = runRealtime([&] {
        made = std::malloc(64);
        keep(made);
        // A realloc counts as an allocation, which with the malloc gives 2. The block is freed in
        // a run of its own, so that count starts from zero.
        made = std::realloc(made, 4096);
        keep(made);
    });
    EXPECT_EQ(r.allocations, 2) << r;
    const auto f = runRealtime([&] { std::free(made); });
    EXPECT_EQ(f.deallocations, 1) << f;
    EXPECT_EQ(runRealtime([] { std::free(nullptr); }).deallocations, 0);
}

TEST(RealtimeGuard, CatchesMutexesAndWaits)
{
    if (!mvx::test::realtimeGuardSeesLocks())
        GTEST_SKIP() << "this build leaves locks to the sanitizer";
    std::mutex m;
    juce::CriticalSection cs;
    std::condition_variable cv;
    struct Case
    {
        const char* name;
        std::function<void()> fn;
        int locks, waits;
    };
    std::vector<Case> cases;
    cases.push_back({ "std::mutex", [&] { std::lock_guard<std::mutex> l(m); }, 1, 0 });
    cases.push_back({ "CriticalSection", [&] { const juce::ScopedLock l(cs); }, 1, 0 });
    // Two locks: taking the mutex, then the condition wait itself. Nobody notifies, so the timeout
    // keeps the case from hanging.
    cases.push_back({ "condition wait", [&] {
                         std::unique_lock<std::mutex> l(m);
                         cv.wait_for(l, std::chrono::microseconds(50));
                     },
                      2, 0 });
    cases.push_back({ "sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(10)); }, 0, 1 });
    cases.push_back({ "juce sleep", [] { juce::Thread::sleep(1); }, 0, 1 });
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = runRealtime(c.fn);
        // Minimums, since a library may lock or wait more than once within one call.
        EXPECT_GE(r.locks, c.locks) << r;
        EXPECT_GE(r.waits, c.waits) << r;
        EXPECT_EQ(r.locks == 0 && r.waits == 0, false) << r;
    }
    // A try-lock never blocks, and atomics are what the audio thread uses.
    std::atomic<int> a { 0 };
    const auto quiet = runRealtime([&] {
        if (m.try_lock())
            m.unlock();
        a.fetch_add(1);
        juce::SpinLock spin;
        const juce::SpinLock::ScopedTryLockType t(spin);
    });
    EXPECT_TRUE(quiet.clean()) << quiet;
}

TEST(RealtimeGuard, IsQuietOutsideItsScopeAndOnOtherThreads)
{
    std::mutex m;
    {
        std::vector<int> before(100);
        std::lock_guard<std::mutex> l(m);
    }
    std::atomic<bool> go { false }, done { false };
    // Started before the guard and joined after it, because a join counts as a wait. The two flags
    // keep all 1000 rounds of allocating and locking inside the guarded span.
    std::thread other([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
        {
            std::vector<int> v(16);
            std::lock_guard<std::mutex> l(m);
        }
        done = true;
    });
    const auto r = runRealtime([&] {
        go = true;
        while (!done.load())
            ; // spin: yielding is fine, but this thread must not allocate or lock
    });
    other.join();
    EXPECT_TRUE(r.clean()) << r;

    // Counting stops with the scope.
    mvx::test::RtReport inner;
    {
        mvx::test::RealtimeGuard g;
        inner = g.report();
    }
    std::vector<int> after(100);
    EXPECT_TRUE(inner.clean()) << inner;
}

TEST(RealtimeGuard, NestedGuardsEachSeeTheirOwnSpan)
{
    mvx::test::RealtimeGuard outer;
    int* a = new int(1);
    keep(a);
    const auto inner = runRealtime([&] { delete a; });
    // Read before the expectations, so nothing they do enters the outer count. The outer span
    // holds both the new and the delete, the inner one only the delete.
    const auto all = outer.report();
    EXPECT_EQ(inner.allocations, 0) << inner;
    EXPECT_EQ(inner.deallocations, 1) << inner;
    EXPECT_EQ(all.allocations, 1) << all;
    EXPECT_EQ(all.deallocations, 1) << all;
}
