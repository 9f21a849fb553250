#pragma once
// The library folder and the file primitives its two shared files need: the lock that serialises
// read-merge-write cycles across threads and processes and file times to the millisecond. The files
// are replaced through loader::replaceFile, as presets are.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>
#include <mutex>

namespace mvx::library
{
// MVX_SETTINGS_DIR when it starts with "/" or "~", else "MorvessaPro" in "Quellin" in the
// application-support folder. Nothing is created.
juce::File libraryFolder();

// How long a FolderLock waits for another thread or process: maxMs < 0 for as long as it takes,
// 0 for one try; cancel, polled while waiting, gives up early.
struct LockWait
{
    int maxMs = -1;
    std::function<bool()> cancel;
};

// The process-wide mutex first, then an exclusive flock on ".lock" in the folder, each waited for as
// `wait` allows. A lock file that cannot be opened or locked is logged once per process and the lock
// carries on with the mutex alone; a lock held elsewhere past the wait leaves held() false.
class FolderLock
{
public:
    explicit FolderLock(const juce::File& folder, const LockWait& wait = {});
    ~FolderLock();

    bool held() const noexcept { return owns && !busy; }
    bool holdsFileLock() const noexcept { return fd >= 0; }

private:
    int fd = -1;
    std::mutex* mutex = nullptr;
    bool owns = false;
    bool busy = false;   // another process kept the file lock past the wait

    JUCE_DECLARE_NON_COPYABLE(FolderLock)
};

// The outcome of one write of a shared library file: why it failed, or that the folder lock was busy
// (then nothing was read or written and the caller tries again later).
struct WriteResult
{
    bool ok = false;
    bool busy = false;
    juce::String why;

    explicit operator bool() const noexcept { return ok; }
};

// Puts a byte copy of a damaged shared file beside it, read through the regular-file reader: only
// a regular file of at most maxBytes is copied (a FIFO, a device or a link to one is not even
// opened for long). False when nothing was copied.
bool copyDamagedFile(const juce::File& from, const juce::File& to, int64_t maxBytes);

// Size and modification time (milliseconds since 1970, with the sub-second part) of a regular file.
// False for a missing file, a folder or anything else.
bool fileTimes(const juce::File& file, int64_t& size, int64_t& modifiedMs);
} // namespace mvx::library
