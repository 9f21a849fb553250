#include "import/FileWrite.h"
#include "import/RegularFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mvx::loader
{
namespace
{
constexpr const char* kTempPrefix = ".mvx-";
constexpr const char* kTempSuffix = ".part";
constexpr int kTempHexDigits = 8;

std::atomic<int64_t> bytesLeft { -1 };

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
    return ::pwrite(fd, data, size, (off_t) offset);
}

// A short count is retried from where it stopped; false on the first error.
bool writeAll(int fd, const void* data, size_t size, int64_t offset)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto n = writeAt(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
        offset += n;
    }
    return true;
}

// On the disk and of the size written; with expected, holding exactly those bytes.
bool settled(int fd, int64_t size, const void* expected)
{
    if (::fsync(fd) != 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (int64_t) st.st_size != size)
        return false;
    if (expected == nullptr)
        return true;
    std::vector<char> back(1 << 16);
    for (int64_t at = 0; at < size;)
    {
        const auto want = (size_t) std::min<int64_t>((int64_t) back.size(), size - at);
        const auto got = ::pread(fd, back.data(), want, (off_t) at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || std::memcmp(back.data(), static_cast<const char*>(expected) + at, (size_t) got) != 0)
            return false;
        at += got;
    }
    return true;
}

// Exclusive creation; the lock tells removeStaleTemporaries that a process still writes here.
int createLocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0)
        ::flock(fd, LOCK_EX);
    return fd;
}

juce::String temporaryName()
{
    std::random_device device;
    const auto bits = ((uint64_t) device() << 32) ^ device();
    return kTempPrefix + juce::String::toHexString((juce::int64) (bits & 0xffffffffu)).paddedLeft('0', kTempHexDigits) + kTempSuffix;
}

void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeClosed(int fd, const void* data, size_t size)
{
    const bool ok = writeAll(fd, data, size, 0) && settled(fd, (int64_t) size, data);
    return ::close(fd) == 0 && ok;
}
} // namespace

CheckedFileOutput::CheckedFileOutput(const juce::File& file) : fd(createLocked(nativePath(file.getFullPathName()))) {}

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
    const bool ok = !failed && settled(fd, end, nullptr);
    const bool closed = ::close(fd) == 0;
    fd = -1;
    return ok && closed;
}

bool writeNewFile(const juce::File& file, const void* data, size_t size)
{
    const auto path = nativePath(file.getFullPathName());
    const int fd = createLocked(path);
    if (fd < 0)
        return false;
    if (writeClosed(fd, data, size))
        return true;
    ::unlink(path.c_str());
    return false;
}

bool replaceFile(const juce::File& target, const void* data, size_t size)
{
    const auto folder = target.getParentDirectory();
    removeStaleTemporaries(folder);
    const auto folderPath = nativePath(folder.getFullPathName());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temp = folderPath + "/" + temporaryName().toStdString();
        fd = createLocked(temp);
    }
    if (fd < 0)
        return false;
    // renamed while still locked, so that no stale-file sweep takes it in between
    bool ok = writeAll(fd, data, size, 0) && settled(fd, (int64_t) size, data)
           && ::rename(temp.c_str(), nativePath(target.getFullPathName()).c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    ok = ::close(fd) == 0 && ok;
    if (ok)
        syncFolder(folderPath);
    return ok;
}

bool isTemporaryName(const juce::String& fileName)
{
    const int hexStart = (int) std::strlen(kTempPrefix);
    if (!fileName.startsWith(kTempPrefix) || !fileName.endsWith(kTempSuffix)
        || fileName.length() != hexStart + kTempHexDigits + (int) std::strlen(kTempSuffix))
        return false;
    return fileName.substring(hexStart, hexStart + kTempHexDigits).containsOnly("0123456789abcdef");
}

void removeStaleTemporaries(const juce::File& folder)
{
    const auto base = nativePath(folder.getFullPathName());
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

namespace testing
{
void limitWrites(int64_t bytes) { bytesLeft.store(bytes < 0 ? -1 : bytes); }
} // namespace testing
} // namespace mvx::loader
