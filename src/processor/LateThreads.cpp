#include "processor/LateThreads.h"
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace mvx::lateThreads
{
namespace
{
struct Registry
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

// never destroyed: the threads it counts reach it while the process exits
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

void waitAtExit()
{
    auto& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.ended.wait_for(lock, std::chrono::milliseconds(kExitWaitMs), [&r] { return r.running == 0; });
}
} // namespace

bool keepLoaded(const void* code)
{
    Dl_info info {};
    if (::dladdr(code, &info) == 0 || info.dli_fname == nullptr)
        return false;
    // the handle is never closed: with RTLD_NODELETE no later dlclose unmaps the object
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

void leftRunning(int count)
{
    if (count <= 0)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        keepLoaded(reinterpret_cast<const void*>(&leftRunning));
        // registered after the static objects made so far, so run before they are destroyed; in a
        // pinned object it runs at the process's exit, not at the host's dlclose
        std::atexit(waitAtExit);
    });
    auto& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.running += count;
}

void ended()
{
    auto& r = registry();
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        --r.running;
    }
    r.ended.notify_all();
}

int running()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.running;
}
} // namespace mvx::lateThreads
