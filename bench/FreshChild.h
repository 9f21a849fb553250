#pragma once
// Runs a measurement in a child process that starts fresh: the benchmark binary is executed again
// (not only forked), so no process-wide state of the parent (the sinc tables, the built-in
// sample caches) carries over, whatever ran before. The child runs one registered entry and
// sends its result back through a pipe.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sched.h>
#include <string>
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

// Keeps the calling process on the last core it may use (children inherit it).
inline bool pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
        if (CPU_ISSET(c, &allowed))
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    return false;
}

namespace detail
{
constexpr const char* kChildFlag = "--mvx-fresh-child";

// entry name -> runs the entry for its argument and writes the result to the descriptor
inline std::map<std::string, std::function<bool(const std::string&, int)>>& freshEntries()
{
    static std::map<std::string, std::function<bool(const std::string&, int)>> entries;
    return entries;
}
} // namespace detail

// Registers entry under name at static initialisation: `const bool registered = freshEntry<R>(...)`.
template <typename Result>
bool freshEntry(const char* name, Result (*run)(const std::string& arg))
{
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe");
    detail::freshEntries()[name] = [run](const std::string& arg, int fd) {
        const Result r = run(arg);
        return write(fd, &r, sizeof r) == (ssize_t) sizeof r;
    };
    return true;
}

// The entry name with arg in a newly executed copy of this binary; Result's default value when
// the child fails.
template <typename Result>
Result inFreshProcess(const char* name, const std::string& arg)
{
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe");
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl("/proc/self/exe", "/proc/self/exe", detail::kChildFlag, name, fd.c_str(), arg.c_str(), (char*) nullptr);
        _exit(127);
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

// In main, first: runs the entry when this process is such a child and returns its exit code,
// else -1.
inline int runIfFreshChild(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[1], detail::kChildFlag) != 0)
        return -1;
    const auto found = detail::freshEntries().find(argv[2]);
    if (found == detail::freshEntries().end())
    {
        std::fprintf(stderr, "no fresh-process entry '%s'\n", argv[2]);
        return 2;
    }
    return found->second(argv[4], std::atoi(argv[3])) ? 0 : 1;
}
} // namespace mvx::bench
