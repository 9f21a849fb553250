#pragma once
// Targets that are no regular file, for the tests of writers: a character device that behaves as
// the null device, made in a scratch folder (never the system's own /dev/null), and a FIFO with a
// reader that holds what was written to it.
#include <juce_core/juce_core.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace mvx::test
{
// A null device at path where this process may make and open one (as root, on a file system
// mounted without nodev); false, and says so, where it may not.
inline bool makeNullDevice(const juce::File& path, const char* caseName)
{
    const auto p = path.getFullPathName().toStdString();
    if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    {
        std::cout << "[ SKIPPED  ] " << caseName << ": cannot make a device here (mknod: " << std::strerror(errno) << ")\n";
        return false;
    }
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
    {
        std::cout << "[ SKIPPED  ] " << caseName << ": devices cannot be opened here (" << std::strerror(errno) << ")\n";
        ::unlink(p.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

// The reading end of a FIFO, open before anything writes to it; takes what fits the pipe's buffer.
struct FifoReader
{
    explicit FifoReader(const juce::File& fifo)
        : fd(::open(fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~FifoReader()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Everything written so far.
    std::string taken()
    {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, (size_t) n);
        return out;
    }
    int fd;
};

inline bool isFifo(const juce::File& f)
{
    struct stat st {};
    return ::lstat(f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISFIFO(st.st_mode);
}

inline bool isCharDevice(const juce::File& f)
{
    struct stat st {};
    return ::lstat(f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Every name in a folder, hidden ones (a writer's temporary files) included, sorted.
inline juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray out;
    if (DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8()))
    {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.add(e->d_name);
        ::closedir(dir);
    }
    out.sort(false);
    return out;
}

// What a writer may find where it is to write.
enum class Odd
{
    link,
    fifo,
    device
};

// Makes path a link to linkTarget, a FIFO or a null device; false where it cannot (saying so for a
// device, whose cases are then skipped).
inline bool makeOdd(Odd kind, const juce::File& path, const juce::File& linkTarget, const char* caseName)
{
    switch (kind)
    {
        case Odd::link: return linkTarget.createSymbolicLink(path, true);
        case Odd::fifo: return ::mkfifo(path.getFullPathName().toRawUTF8(), 0644) == 0;
        case Odd::device: return makeNullDevice(path, caseName);
    }
    return false;
}

inline bool isStill(Odd kind, const juce::File& path)
{
    switch (kind)
    {
        case Odd::link: return path.isSymbolicLink();
        case Odd::fifo: return isFifo(path);
        case Odd::device: return isCharDevice(path);
    }
    return false;
}

inline ino_t inodeOf(const juce::File& f)
{
    struct stat st {};
    return ::lstat(f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}
} // namespace mvx::test
