#pragma once
// Threads left to end on their own after a stop that timed out: a background job that has not yet
// reached its cancel check, a library thread still in a decode. Until such a thread ends, the code
// it runs and what it uses must stay:
// - the shared object that holds the plug-in's code is pinned in memory the first time a thread is
//   left running, so a host that unloads the plug-in leaves the code mapped (the thread ends at its
//   next check; the plug-in's memory stays for the rest of the process);
// - the process's exit waits for such threads, up to kExitWaitMs, before static objects go; the
//   few static objects they reach even after that (the log, the attach-data records, the library's
//   folder mutex) are never destroyed.

namespace mvx::lateThreads
{
constexpr int kExitWaitMs = 5000;

// A thread was left running (count of them); the first call pins the code and has the exit wait.
void leftRunning(int count = 1);
// Called by such a thread as its very last step.
void ended();
// How many such threads still run.
int running();

// Keeps the shared object holding code loaded for the life of the process (RTLD_NODELETE); false
// when it is not found.
bool keepLoaded(const void* code);
} // namespace mvx::lateThreads
