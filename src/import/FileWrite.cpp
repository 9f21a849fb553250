#include "import/FileWrite.h"
#include "import/RegularFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mvx::loader
{
namespace
{
constexpr const char* kTempPrefix = ".mvx-";
constexpr const char* kTempSuffix = ".part";
constexpr int kTempHexDigits = 8;
constexpr int kMaxLinks = 40;   // as the kernel follows them

// The seams of the tests: trivially destructible, so that a thread still writing while the
// process exits finds them whole.
std::atomic<int64_t> bytesLeft { -1 };
std::atomic<int> faultsLeft[3] {};
std::atomic<void (*)(const char*)> createdHook { nullptr };

bool injected(testing::Fault fault)
{
    auto& left = faultsLeft[(int) fault];
    for (int n = left.load(); n > 0;)
        if (left.compare_exchange_weak(n, n - 1))
        {
            errno = EIO;
            return true;
        }
    return false;
}

// The system's words for an error, to stand inside a sentence: "no space left on device".
juce::String errorText(int error)
{
    const juce::String text(juce::CharPointer_UTF8(std::strerror(error)));
    return text.substring(0, 1).toLowerCase() + text.substring(1);
}

// A write that never raises SIGPIPE: a FIFO whose reader went away gives EPIPE instead.
ssize_t writeQuietly(int fd, const char* data, size_t size)
{
    sigset_t pipe {}, previous {}, pending {};
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const auto n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending)
    {
        const timespec none {};
        sigtimedwait(&pipe, nullptr, &none);   // the signal this write raised, taken back
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

// offset < 0: at the descriptor's own position (a stream)
ssize_t writeAt(int fd, const char* data, size_t size, int64_t offset)
{
    auto left = bytesLeft.load();
    while (left >= 0)
    {
        if (left == 0)
        {
            errno = ENOSPC;
            return -1;
        }
        const auto allowed = (int64_t) std::min<uint64_t>(size, (uint64_t) left);
        if (bytesLeft.compare_exchange_weak(left, left - allowed))
        {
            size = (size_t) allowed;
            break;
        }
    }
    return offset < 0 ? writeQuietly(fd, data, size) : ::pwrite(fd, data, size, (off_t) offset);
}

// A short count is retried from where it stopped; false on the first error (errno says which).
bool writeAll(int fd, const void* data, size_t size, int64_t offset)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto n = writeAt(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= (size_t) n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool syncFile(int fd) { return !injected(testing::Fault::fileSync) && ::fsync(fd) == 0; }

// Closes; false when the close reported an error.
bool closeFile(int fd)
{
    const bool failed = injected(testing::Fault::close);
    return ::close(fd) == 0 && !failed;
}

// On the disk and of the size written; with expected, holding exactly those bytes. Empty when so,
// else what is wrong.
juce::String settled(int fd, int64_t size, const void* expected)
{
    if (!syncFile(fd))
        return "it could not be flushed to the disk (" + errorText(errno) + ")";
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (int64_t) st.st_size != size)
        return "only " + juce::String((juce::int64) st.st_size) + " of " + juce::String((juce::int64) size)
             + " bytes reached the disk";
    if (expected == nullptr)
        return {};
    std::vector<char> back(1 << 16);
    for (int64_t at = 0; at < size;)
    {
        const auto want = (size_t) std::min<int64_t>((int64_t) back.size(), size - at);
        const auto got = ::pread(fd, back.data(), want, (off_t) at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || std::memcmp(back.data(), static_cast<const char*>(expected) + at, (size_t) got) != 0)
            return "what was read back differs from what was written";
        at += got;
    }
    return {};
}

// Flushes a folder, so that a name just made or renamed in it outlives a power loss. A folder that
// cannot be opened, or a file system that cannot flush folders, is no failure: there is nothing
// more to be done for it.
bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool faulted = injected(testing::Fault::folderSync);
    const bool ok = !faulted && (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP);
    const int error = faulted ? EIO : errno;
    ::close(fd);
    errno = error;
    return ok;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Exclusive creation, then the lock that tells removeStaleTemporaries a process still writes here.
// In between another process's sweep may remove the file; then -1 with gone set, and the name is
// left to whoever holds it now.
int createLocked(const std::string& path, bool& gone)
{
    gone = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    if (auto* hook = createdHook.load())
        hook(path.c_str());
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
    {
    }
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0 || mine.st_dev != named.st_dev
        || mine.st_ino != named.st_ino)
    {
        ::close(fd);
        gone = true;
        errno = ENOENT;
        return -1;
    }
    return fd;
}

juce::String temporaryName()
{
    std::random_device device;
    const auto bits = ((uint64_t) device() << 32) ^ device();
    return kTempPrefix + juce::String::toHexString((juce::int64) (bits & 0xffffffffu)).paddedLeft('0', kTempHexDigits) + kTempSuffix;
}

// The path a write to path lands on: its links followed to the last name, which need not exist
// yet (a link to a file still to be made). False, with why, for a loop of links.
bool landingOf(const std::string& path, std::string& landing, juce::String& why)
{
    std::string p = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops)
    {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        {
            landing = p;
            return true;
        }
        std::vector<char> link((size_t) std::max<off_t>(st.st_size, 255) + 2);
        const auto n = ::readlink(p.c_str(), link.data(), link.size() - 1);
        if (n <= 0)
        {
            why = errorText(errno);
            return false;
        }
        const std::string to(link.data(), (size_t) n);
        p = to[0] == '/' ? to : folderOf(p) + "/" + to;
    }
    why = errorText(ELOOP);
    return false;
}

void removeStaleIn(const std::string& base)
{
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(juce::String(entry->d_name)))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : names)
    {
        const auto path = base + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // a writer holds its lock until the file is renamed or removed
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

bool writeWhole(const juce::File& target, const void* data, size_t size, Special special, juce::String* why)
{
    ReplacingOutput out(target, special);
    const bool ok = out.openedOk() && out.write(data, size) && out.commit(data);
    if (!ok && why != nullptr)
        *why = out.error();
    return ok;
}
} // namespace

CheckedFileOutput::CheckedFileOutput(const juce::File& file)
{
    const auto path = nativePath(file.getFullPathName());
    bool gone = false;
    fd = createLocked(path, gone);
    folder = folderOf(path);
}

CheckedFileOutput::~CheckedFileOutput()
{
    if (fd >= 0)
        ::close(fd);
}

bool CheckedFileOutput::setPosition(juce::int64 newPosition)
{
    if (fd < 0 || newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

bool CheckedFileOutput::write(const void* data, size_t numBytes)
{
    if (fd < 0 || failed)
        return false;
    if (!writeAll(fd, data, numBytes, position))
    {
        failed = true;
        return false;
    }
    position += (int64_t) numBytes;
    end = std::max(end, position);
    return true;
}

bool CheckedFileOutput::finish()
{
    if (fd < 0)
        return false;
    const bool ok = !failed && settled(fd, end, nullptr).isEmpty();
    // once on the disk and read back, a failing close loses nothing
    closeFile(fd);
    fd = -1;
    return ok && syncFolder(folder);
}

ReplacingOutput::ReplacingOutput(const juce::File& target, Special special)
{
    const auto path = nativePath(target.getFullPathName());
    if (path.empty() || path[0] != '/')
    {
        why = "it has no full path";
        return;
    }
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    const int statError = found ? 0 : errno;
    if (found && !S_ISREG(st.st_mode))
    {
        const bool fifo = S_ISFIFO(st.st_mode);
        if (S_ISDIR(st.st_mode))
            why = "it is a folder";
        else if (!fifo && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode))
            why = "it is not a file";
        else if (special == Special::refuse)
            why = fifo ? "it is a FIFO, not a regular file" : "it is a device, not a regular file";
        else
        {
            // never waits for a reader: a FIFO that no process reads fails here at once
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
            {
                why = fifo && errno == ENXIO ? juce::String("no process reads the FIFO") : errorText(errno);
                return;
            }
            struct stat opened {};
            const int flags = ::fcntl(fd, F_GETFL);
            if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode) || flags < 0
                || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            {
                ::close(fd);
                fd = -1;
                why = "it changed while it was opened";
                return;
            }
            stream = true;
        }
        return;
    }
    // missing: a new file, or one a dangling link names
    if (!found && statError != ENOENT)
    {
        why = errorText(statError);
        return;
    }
    if (!landingOf(path, landing, why))
        return;
    folder = folderOf(landing);
    removeStaleIn(folder);
    bool gone = true;
    for (int attempt = 0; attempt < 8 && fd < 0 && (gone || errno == EEXIST); ++attempt)
    {
        temp = folder + "/" + temporaryName().toStdString();
        fd = createLocked(temp, gone);
    }
    if (fd < 0)
        why = errorText(errno);
}

ReplacingOutput::~ReplacingOutput()
{
    if (fd < 0)
        return;
    if (!stream)
        ::unlink(temp.c_str());
    ::close(fd);
}

bool ReplacingOutput::setPosition(juce::int64 newPosition)
{
    if (fd < 0 || newPosition < 0 || (stream && newPosition != position))
        return false;
    position = newPosition;
    return true;
}

bool ReplacingOutput::write(const void* data, size_t numBytes)
{
    if (fd < 0 || failed || committed)
        return false;
    if (!writeAll(fd, data, numBytes, stream ? -1 : position))
    {
        failed = true;
        why = stream && errno == EPIPE ? juce::String("the process reading it went away") : errorText(errno);
        return false;
    }
    position += (int64_t) numBytes;
    end = std::max(end, position);
    return true;
}

bool ReplacingOutput::commit(const void* expected)
{
    if (fd < 0 || committed)
        return false;
    committed = true;
    const int file = std::exchange(fd, -1);
    if (stream)
    {
        if (!closeFile(file) && !failed)
        {
            failed = true;
            why = errorText(errno);
        }
        return !failed;
    }
    if (!failed)
        why = settled(file, end, expected);
    // renamed while still locked, so that no stale-file sweep takes it in between
    if (failed || why.isNotEmpty() || ::rename(temp.c_str(), landing.c_str()) != 0)
    {
        if (why.isEmpty())
            why = errorText(errno);
        ::unlink(temp.c_str());
        ::close(file);
        return false;
    }
    // flushed and read back before the rename: a failing close loses nothing now
    closeFile(file);
    if (!syncFolder(folder))
    {
        why = "its folder could not be flushed to the disk (" + errorText(errno) + ")";
        return false;
    }
    return true;
}

bool writeNewFile(const juce::File& file, const void* data, size_t size)
{
    const auto path = nativePath(file.getFullPathName());
    bool gone = false;
    const int fd = createLocked(path, gone);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, data, size, 0) && settled(fd, (int64_t) size, data).isEmpty();
    closeFile(fd);
    if (ok && syncFolder(folderOf(path)))
        return true;
    ::unlink(path.c_str());
    return false;
}

bool replaceFile(const juce::File& target, const void* data, size_t size, juce::String* why)
{
    return writeWhole(target, data, size, Special::refuse, why);
}

bool writeOutput(const juce::File& target, const void* data, size_t size, juce::String* why)
{
    return writeWhole(target, data, size, Special::writeThrough, why);
}

bool isTemporaryName(const juce::String& fileName)
{
    const int hexStart = (int) std::strlen(kTempPrefix);
    if (!fileName.startsWith(kTempPrefix) || !fileName.endsWith(kTempSuffix)
        || fileName.length() != hexStart + kTempHexDigits + (int) std::strlen(kTempSuffix))
        return false;
    return fileName.substring(hexStart, hexStart + kTempHexDigits).containsOnly("0123456789abcdef");
}

void removeStaleTemporaries(const juce::File& folder) { removeStaleIn(nativePath(folder.getFullPathName())); }

namespace testing
{
void limitWrites(int64_t bytes) { bytesLeft.store(bytes < 0 ? -1 : bytes); }
void failNext(Fault fault, int count) { faultsLeft[(int) fault].store(std::max(0, count)); }
void afterCreate(void (*hook)(const char* path)) { createdHook.store(hook); }
} // namespace testing
} // namespace mvx::loader
