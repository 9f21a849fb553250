/*
 * Serialises read-merge-write cycles on the library folder and supplies the small file helpers
 * around them. A FolderLock takes a mutex shared by the whole process, then an flock on one lock
 * file, and its destructor gives them back in reverse order. The mutex sorts out the threads
 * first, so they never contend with each other for the file lock. Callers must ask held() before
 * touching the shared files, because the constructor can return without either lock.
 */
#include "library/LibraryFolder.h"
#include "import/FileWrite.h"
#include "import/RegularFile.h"
#include "processor/Log.h"
#include "processor/Platform.h"
#include <atomic>
#include <chrono>
#include <thread>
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
// never destroyed: a library thread left running after shutdown may still take it while the
// process exits (processor/LateThreads.h)
std::mutex& processLock()
{
    static auto* m = new std::mutex;
    return *m;
}

void logLockFailureOnce(const juce::File& lockFile, int error)
{
    static std::atomic<bool> logged { false };
    if (!logged.exchange(true))
        log::write("Library: could not lock " + lockFile.getFullPathName() + " (" + juce::String(std::strerror(error))
                   + "); carrying on without the file lock.");
}
} // namespace

FolderLock::FolderLock(const juce::File& folder, const LockWait& wait) : mutex(&processLock())
{
    const bool forever = wait.maxMs < 0 && !wait.cancel;
    // With maxMs 0 the deadline has already passed at the first check, so each lock gets one try;
    // with 20 both locks share about 20 ms of 5 ms polls. A negative maxMs with a cancel gets a
    // deadline that is never reached.
    const double deadline = juce::Time::getMillisecondCounterHiRes() + (wait.maxMs < 0 ? 1.0e300 : (double) wait.maxMs);
    auto giveUp = [&] {
        return (wait.cancel && wait.cancel()) || juce::Time::getMillisecondCounterHiRes() >= deadline;
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };

    if (forever)
        mutex->lock();
    else
        while (!mutex->try_lock())
        {
            if (giveUp())
                return;
            pause();
        }
    owns = true;
    folder.createDirectory();
    const auto lockFile = folder.getChildFile(".lock");
    fd = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        logLockFailureOnce(lockFile, errno);
        return;
    }
    for (;;)
    {
        // Only the unlimited wait may block in the kernel; otherwise LOCK_NB returns at once so
        // that cancel and the deadline can be polled.
        if (::flock(fd, forever ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
            return;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (!forever && error == EWOULDBLOCK)
        {
            if (!giveUp())
            {
                pause();
                continue;
            }
            // owns stays true here, so the destructor still unlocks the mutex although held() is
            // false.
            busy = true;
        }
        else
            logLockFailureOnce(lockFile, error);
        ::close(fd);
        fd = -1;
        return;
    }
}

FolderLock::~FolderLock()
{
    // File lock first, so that the next thread to get the mutex does not find this descriptor
    // still holding it.
    if (fd >= 0)
    {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    if (owns)
        mutex->unlock();
}

bool copyDamagedFile(const juce::File& from, const juce::File& to, int64_t maxBytes)
{
    std::string bytes;
    if (!loader::readRegularFile(from, (uint64_t) maxBytes, bytes))
        return false;
    return loader::replaceFile(to, bytes.data(), bytes.size());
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
