#pragma once
// Helpers of the library tests: a log captured into a scratch file, child processes that share a
// library folder with the test, and text fixtures.
#include "support/ScopedEnv.h"
#include <juce_core/juce_core.h>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace mvx::test
{
// The diagnostic log redirected into the scratch folder for one test.
struct CapturedLog
{
    explicit CapturedLog(const juce::File& folder) : file(folder.getChildFile("test.log"))
    {
        env.set("MVX_LOG_FILE", file.getFullPathName());
    }
    juce::StringArray lines() const
    {
        juce::StringArray out;
        out.addLines(file.loadFileAsString());
        out.removeEmptyStrings();
        for (auto& l : out)
            l = l.fromFirstOccurrenceOf("  ", false, false);   // without the time stamp
        return out;
    }
    ScopedEnv env;
    juce::File file;
};

// Runs fn in a forked child that exits with fn's result (0 for success) and never returns into
// the test. The child touches files only: no message loop, no threads of the parent.
inline pid_t forkChild(const std::function<int()>& fn)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn());
    return pid;
}

inline int waitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
} // namespace mvx::test
