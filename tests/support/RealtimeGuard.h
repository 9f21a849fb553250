#pragma once
// Detects heap allocation, deallocation and blocking synchronisation on the calling thread, so tests can
// assert that audio-thread code is real-time safe. Other threads are never counted.
#include <utility>

namespace mvx::test
{
struct RtReport
{
    int allocations = 0;   // malloc, calloc, realloc, aligned allocation, operator new
    int deallocations = 0; // free of a non-null pointer, operator delete of a non-null pointer
    int locks = 0;         // blocking mutex, read-write lock, spin lock and semaphore waits, condition waits
    int waits = 0;         // sleeps and thread joins

    bool clean() const noexcept { return allocations == 0 && deallocations == 0 && locks == 0 && waits == 0; }
};

// operator new and delete are always counted. The C allocator (malloc and its kin) is counted except under
// AddressSanitizer and ThreadSanitizer, locks and waits except under ThreadSanitizer: their own
// interceptors stay in charge there.
bool realtimeGuardSeesCAllocations() noexcept;
bool realtimeGuardSeesLocks() noexcept;

// Counts on the calling thread from construction to destruction. Guards may nest.
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    // What was counted since construction.
    RtReport report() const noexcept;

private:
    RtReport start;
};

// Runs fn on the calling thread and reports what it did.
template <typename Fn>
RtReport runRealtime(Fn&& fn)
{
    RealtimeGuard guard;
    std::forward<Fn>(fn)();
    return guard.report();
}
} // namespace mvx::test

// gtest printing, so a failed expectation says what was counted.
#include <ostream>
namespace mvx::test
{
inline std::ostream& operator<<(std::ostream& os, const RtReport& r)
{
    return os << "{allocations " << r.allocations << ", deallocations " << r.deallocations << ", locks " << r.locks
              << ", waits " << r.waits << "}";
}
} // namespace mvx::test
