// The test binary's own allocation functions and blocking primitives: each counts on the calling thread
// while a RealtimeGuard is active there, then forwards to the C library. Allocation goes straight to glibc's
// allocator (its __libc_* entry points), so nothing here allocates or recurses; the pthread and semaphore
// functions forward to the next definition found after this binary (dlsym with RTLD_NEXT).
#include "support/RealtimeGuard.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

// The sanitizers bring their own allocator, and ThreadSanitizer its own lock interceptors: those stay in
// charge there, and only operator new and delete are counted (plus locks under AddressSanitizer).
#define MVX_GUARD_MALLOC 1
#define MVX_GUARD_LOCKS 1
#if defined(__SANITIZE_ADDRESS__)
#undef MVX_GUARD_MALLOC
// Lock counting stays on here; only the C allocation functions are left to the sanitizer.
#define MVX_GUARD_MALLOC 0
#endif
#if defined(__SANITIZE_THREAD__)
#undef MVX_GUARD_MALLOC
#undef MVX_GUARD_LOCKS
#define MVX_GUARD_MALLOC 0
#define MVX_GUARD_LOCKS 0
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#undef MVX_GUARD_MALLOC
// Some compilers report sanitizers through __has_feature rather than a macro. The test is nested
// because a preprocessor without it could not parse the call, even behind an &&.
#define MVX_GUARD_MALLOC 0
#endif
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#undef MVX_GUARD_MALLOC
#undef MVX_GUARD_LOCKS
#define MVX_GUARD_MALLOC 0
#define MVX_GUARD_LOCKS 0
#endif
#endif

namespace
{
// Plain thread-locals defined in the executable: reading them never allocates or calls into the C library.
thread_local int tDepth = 0;
// The four counters only grow while tDepth is above zero and are never reset; a guard works with
// differences from its own start.
thread_local int tAllocations = 0;
thread_local int tDeallocations = 0;
thread_local int tLocks = 0;
thread_local int tWaits = 0;

inline void noteAllocation() noexcept
{
    if (tDepth > 0)
        ++tAllocations;
}
// Releasing null does nothing, so it is not counted.
inline void noteDeallocation(const void* p) noexcept
{
    if (tDepth > 0 && p != nullptr)
        ++tDeallocations;
}
inline void noteLock() noexcept
{
    if (tDepth > 0)
        ++tLocks;
}
inline void noteWait() noexcept
{
    if (tDepth > 0)
        ++tWaits;
}
} // namespace

#if MVX_GUARD_MALLOC
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace
{
// operator new and delete use these raw functions and do their own counting. Going through the
// malloc defined below would count each new twice.
void* rawAlloc(size_t size) noexcept { return __libc_malloc(size); }
void* rawAlignedAlloc(size_t align, size_t size) noexcept { return __libc_memalign(align, size); }
void rawFree(void* p) noexcept { __libc_free(p); }
} // namespace

extern "C" {
void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void free(void* p)
{
    noteDeallocation(p);
    __libc_free(p);
}

void* calloc(size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}

// Counts as an allocation and, for a non-null p, also as a release, even if the block could grow
// in place: realloc(p, 64) adds one to each, realloc(nullptr, 64) only an allocation.
void* realloc(void* p, size_t size)
{
    noteAllocation();
    noteDeallocation(p);
    return __libc_realloc(p, size);
}

// No count is taken here, since realloc takes it. If n * size overflows, as 2^33 * 2^31 does with
// a 64-bit size_t, the call fails before reaching realloc, leaving p valid and the counters
// unchanged.
void* reallocarray(void* p, size_t n, size_t size)
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

void* memalign(size_t align, size_t size)
{
    noteAllocation();
    return __libc_memalign(align, size);
}

void* aligned_alloc(size_t align, size_t size)
{
    noteAllocation();
    return __libc_memalign(align, size);
}

int posix_memalign(void** out, size_t align, size_t size)
{
    noteAllocation();
    // The alignment must be a power of two and at least the size of a pointer. 24 & 23 is 16, so
    // 24 is refused; 32 & 31 is 0, so 32 passes. Errors are returned rather than put in errno,
    // *out is written only on success, and a refused call has already been counted.
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(align, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size)
{
    noteAllocation();
    return __libc_valloc(size);
}

void* pvalloc(size_t size)
{
    noteAllocation();
    return __libc_pvalloc(size);
}

} // extern "C"
#else
namespace
{
// In this build std::malloc belongs to the sanitizer and is not counted here, so a new still
// counts once.
void* rawAlloc(size_t size) noexcept { return std::malloc(size); }
void* rawAlignedAlloc(size_t align, size_t size) noexcept
{
    void* p = nullptr;
    // posix_memalign refuses alignments below the size of a pointer, so smaller ones are raised to
    // it. Any error becomes null, which is what newOrThrow tests for.
    return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size) == 0 ? p : nullptr;
}
void rawFree(void* p) noexcept { std::free(p); }
} // namespace
#endif

#if MVX_GUARD_LOCKS
namespace
{
// The next definition of a C function after this binary, looked up once; racing first calls agree.
template <typename Fn>
Fn nextDefinition(std::atomic<void*>& cache, const char* name) noexcept
{
    void* f = cache.load(std::memory_order_acquire);
    if (f == nullptr)
    {
        // RTLD_NEXT starts the search after this binary. An ordinary lookup could find the
        // replacement itself, which would then call itself without end.
        f = dlsym(RTLD_NEXT, name);
        cache.store(f, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(f);
}
} // namespace

// Declares a cache for the named function and next, a pointer with that function's exact type. The
// atomic has a constant initialiser, so the local static needs no first-use guard, which matters
// inside a function that may itself be the lock being taken.
#define MVX_NEXT(name)                                                                                           \
    static std::atomic<void*> cache_##name { nullptr };                                                         \
    const auto next = nextDefinition<decltype(&::name)>(cache_##name, #name)

extern "C" {
// The call is counted before it is forwarded, so an uncontended lock counts as well as one that
// blocks. The wrappers below follow the same pattern and pass the C library's result through
// unchanged.
int pthread_mutex_lock(pthread_mutex_t* m) noexcept
{
    noteLock();
    MVX_NEXT(pthread_mutex_lock);
    return next(m);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) noexcept
{
    noteLock();
    MVX_NEXT(pthread_mutex_timedlock);
    return next(m, t);
}

int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const struct timespec* t) noexcept
{
    noteLock();
    MVX_NEXT(pthread_mutex_clocklock);
    return next(m, c, t);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept
{
    noteLock();
    MVX_NEXT(pthread_rwlock_rdlock);
    return next(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept
{
    noteLock();
    MVX_NEXT(pthread_rwlock_wrlock);
    return next(l);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const struct timespec* t) noexcept
{
    noteLock();
    MVX_NEXT(pthread_rwlock_timedrdlock);
    return next(l, t);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const struct timespec* t) noexcept
{
    noteLock();
    MVX_NEXT(pthread_rwlock_timedwrlock);
    return next(l, t);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t c, const struct timespec* t) noexcept
{
    noteLock();
    MVX_NEXT(pthread_rwlock_clockrdlock);
    return next(l, c, t);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t c, const struct timespec* t) noexcept
{
    noteLock();
    MVX_NEXT(pthread_rwlock_clockwrlock);
    return next(l, c, t);
}

int pthread_spin_lock(pthread_spinlock_t* l) noexcept
{
    noteLock();
    MVX_NEXT(pthread_spin_lock);
    return next(l);
}

// Waiting on a condition variable or a semaphore goes into the lock count; the wait count is for
// sleeping and joining threads.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    noteLock();
    MVX_NEXT(pthread_cond_wait);
    return next(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    noteLock();
    MVX_NEXT(pthread_cond_timedwait);
    return next(c, m, t);
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
{
    noteLock();
    MVX_NEXT(pthread_cond_clockwait);
    return next(c, m, clock, t);
}

int sem_wait(sem_t* s)
{
    noteLock();
    MVX_NEXT(sem_wait);
    return next(s);
}

int sem_timedwait(sem_t* s, const struct timespec* t)
{
    noteLock();
    MVX_NEXT(sem_timedwait);
    return next(s, t);
}

int sem_clockwait(sem_t* s, clockid_t c, const struct timespec* t)
{
    noteLock();
    MVX_NEXT(sem_clockwait);
    return next(s, c, t);
}

// From here on the calls go into the wait count, whatever the duration asked for, even zero.
int nanosleep(const struct timespec* t, struct timespec* rest)
{
    noteWait();
    MVX_NEXT(nanosleep);
    return next(t, rest);
}

int clock_nanosleep(clockid_t c, int flags, const struct timespec* t, struct timespec* rest)
{
    noteWait();
    MVX_NEXT(clock_nanosleep);
    return next(c, flags, t, rest);
}

int usleep(useconds_t us)
{
    noteWait();
    MVX_NEXT(usleep);
    return next(us);
}

unsigned int sleep(unsigned int s)
{
    noteWait();
    MVX_NEXT(sleep);
    return next(s);
}

int pthread_join(pthread_t t, void** result)
{
    noteWait();
    MVX_NEXT(pthread_join);
    return next(t, result);
}
} // extern "C"
#endif

// ---- operator new and delete: counted here, allocated without passing the counted malloc ----------------
namespace
{
// One request counts once, however many attempts it takes. align is 0 for the plain forms and so
// selects rawAlloc; only alignments above the default need the aligned allocator.
void* newOrThrow(size_t size, size_t align)
{
    noteAllocation();
    // new must return a non-null pointer even for zero bytes, while malloc(0) may return null,
    // which would look like exhausted memory below.
    if (size == 0)
        size = 1;
    for (;;)
    {
        void* p = align > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? rawAlignedAlloc(align, size) : rawAlloc(size);
        if (p != nullptr)
            return p;
        // The handler is fetched again on every pass, because it may free memory, install another
        // handler or remove itself. Without one the request ends in bad_alloc; a handler that
        // returns leads to another attempt.
        const auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

// Reuses the throwing path, so the new handler is still consulted. Everything is caught, including
// what a handler throws, because an exception leaving a noexcept function would end the program.
void* newOrNull(size_t size, size_t align) noexcept
{
    try
    {
        return newOrThrow(size, align);
    }
    catch (...)
    {
        return nullptr;
    }
}

// One release function is enough for all forms, since plain and aligned blocks come from the same
// allocator and its free accepts both.
void deleteBlock(void* p) noexcept
{
    noteDeallocation(p);
    rawFree(p);
}
} // namespace

// All forms of new are replaced together with all forms of delete below, so that a block is never
// obtained from one allocator and released to another.
void* operator new(size_t n) { return newOrThrow(n, 0); }
void* operator new[](size_t n) { return newOrThrow(n, 0); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return newOrNull(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return newOrNull(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return newOrThrow(n, (size_t) a); }
void* operator new[](size_t n, std::align_val_t a) { return newOrThrow(n, (size_t) a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return newOrNull(n, (size_t) a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return newOrNull(n, (size_t) a); }

// The size and alignment passed to the other forms are not needed to release a block and are
// ignored.
void operator delete(void* p) noexcept { deleteBlock(p); }
void operator delete[](void* p) noexcept { deleteBlock(p); }
void operator delete(void* p, size_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, size_t) noexcept { deleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteBlock(p); }

namespace mvx::test
{
namespace
{
// The values are matched to RtReport's fields by position, so this order has to follow the
// struct's.
RtReport current() noexcept { return { tAllocations, tDeallocations, tLocks, tWaits }; }
} // namespace

// Fixed for the whole build. Where it is false, a zero count says nothing about malloc and its
// relatives, though operator new and delete are still counted.
bool realtimeGuardSeesCAllocations() noexcept { return MVX_GUARD_MALLOC != 0; }
bool realtimeGuardSeesLocks() noexcept { return MVX_GUARD_LOCKS != 0; }

// The start values are taken per guard, so guards can nest. If an outer guard sees two
// allocations, then an inner one starts and a third follows, the inner reports 1 and the outer 3.
RealtimeGuard::RealtimeGuard() noexcept : start(current()) { ++tDepth; }

// The depth is thread-local, so a guard has to be destroyed on the thread that created it.
// Counting stops when the outermost guard goes.
RealtimeGuard::~RealtimeGuard() { --tDepth; }

// Can be called repeatedly while the guard lives, each time giving the totals since its
// construction. It reads the calling thread's counters, so it belongs on the guard's own thread.
RtReport RealtimeGuard::report() const noexcept
{
    const auto now = current();
    return { now.allocations - start.allocations, now.deallocations - start.deallocations, now.locks - start.locks,
             now.waits - start.waits };
}
} // namespace mvx::test
