#include "library/LibraryFolder.h"
#include "processor/Log.h"
#include "processor/Platform.h"
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx::library
{
juce::File libraryFolder()
{
    const auto fromEnv = platform::envPath("MVX_SETTINGS_DIR");
    if (fromEnv != juce::File())
        return fromEnv;
    return platform::applicationSupportFolder().getChildFile("Quellin").getChildFile("MorvessaPro");
}

namespace
{
std::mutex& processLock()
{
    static std::mutex m;
    return m;
}

void logLockFailureOnce(const juce::File& lockFile, int error)
{
    static std::atomic<bool> logged { false };
    if (!logged.exchange(true))
        log::write("Library: could not lock " + lockFile.getFullPathName() + " (" + juce::String(std::strerror(error))
                   + "); carrying on without the file lock.");
}
} // namespace

FolderLock::FolderLock(const juce::File& folder) : mutex(&processLock())
{
    mutex->lock();
    owns = true;
    folder.createDirectory();
    const auto lockFile = folder.getChildFile(".lock");
    fd = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        logLockFailureOnce(lockFile, errno);
        return;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
    {
        logLockFailureOnce(lockFile, errno);
        ::close(fd);
        fd = -1;
    }
}

FolderLock::~FolderLock()
{
    if (fd >= 0)
    {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    if (owns)
        mutex->unlock();
}

bool replaceFileWith(const juce::File& target, const void* data, size_t size)
{
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile(), 8192);
        if (!out.openedOk())
            return false;
        if (size > 0 && !out.write(data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // a full disk can fail silently inside the stream's buffer: what is on disk must be all of it
    int64_t written = 0, modified = 0;
    if (!fileTimes(temp.getFile(), written, modified) || written != (int64_t) size)
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

bool fileTimes(const juce::File& file, int64_t& size, int64_t& modifiedMs)
{
    size = modifiedMs = 0;
    struct stat info {};
    if (file.getFullPathName().isEmpty() || ::stat(file.getFullPathName().toRawUTF8(), &info) != 0
        || !S_ISREG(info.st_mode))
        return false;
    size = (int64_t) info.st_size;
    modifiedMs = (int64_t) info.st_mtim.tv_sec * 1000 + (int64_t) info.st_mtim.tv_nsec / 1000000;
    return true;
}
} // namespace mvx::library
