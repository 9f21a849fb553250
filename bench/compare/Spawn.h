#pragma once
// Runs a program with plain arguments (no shell), its standard output (and, when given, its
// standard error) into files, and waits for it: the exit status, or -1 when it did not start or
// did not exit by itself.
#include <juce_core/juce_core.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace mvx::bench
{
inline int spawnAndWait(const juce::StringArray& argv, const juce::File& out, const juce::File* err = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err != nullptr)
        posix_spawn_file_actions_addopen(&actions, 2, err->getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> store;
    for (auto& a : argv)
        store.push_back(a.toStdString());
    std::vector<char*> args;
    for (auto& s : store)
        args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    const bool ran = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace mvx::bench
