#pragma once
// The library folder and the file primitives its two shared files need: the lock that serialises
// read-merge-write cycles across threads and processes, a replace that never leaves a short file
// behind, and file times to the millisecond.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <mutex>

namespace mvx::library
{
// MVX_SETTINGS_DIR when it starts with "/" or "~", else "MorvessaPro" in "Quellin" in the
// application-support folder. Nothing is created.
juce::File libraryFolder();

// The process-wide mutex first, then an exclusive, waiting flock on ".lock" in the folder. A lock
// file that cannot be opened or locked is logged once per process and the lock carries on with the
// mutex alone.
class FolderLock
{
public:
    explicit FolderLock(const juce::File& folder);
    ~FolderLock();

    bool holdsFileLock() const noexcept { return fd >= 0; }

private:
    int fd = -1;
    std::mutex* mutex = nullptr;
    bool owns = false;

    JUCE_DECLARE_NON_COPYABLE(FolderLock)
};

// Writes the bytes to a hidden temporary file beside the target, checks the stream and the size on
// disk, then renames it over the target. On any failure the target is untouched and the temporary
// file is gone.
bool replaceFileWith(const juce::File& target, const void* data, size_t size);

// Size and modification time (milliseconds since 1970, with the sub-second part) of a regular file.
// False for a missing file, a folder or anything else.
bool fileTimes(const juce::File& file, int64_t& size, int64_t& modifiedMs);
} // namespace mvx::library
