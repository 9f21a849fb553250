#pragma once
// Runs a measurement in a forked child, so that process-wide state (the sinc tables, the built-in
// sample caches) starts empty each time. The child sends its result back through a pipe.
#include <ctime>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace mvx::bench
{
// CPU time of the whole process, every thread.
inline double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// measure() in a fresh child; Result's default value when the child fails.
template <typename Result, typename Measure>
Result inFreshChild(Measure&& measure)
{
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe");
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        const Result r = measure();
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == (ssize_t) sizeof r ? 0 : 1);
    }
    close(fds[1]);
    Result r {};
    if (child < 0 || read(fds[0], &r, sizeof r) != (ssize_t) sizeof r)
        r = {};
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return r;
}
} // namespace mvx::bench
