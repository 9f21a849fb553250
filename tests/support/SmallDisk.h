#pragma once
// A nearly full disk for the tests of writers: a 2 MiB tmpfs mounted for one test (where the test
// runs as root and may mount), filled up to a given number of free pages, or writes made to come
// out short by the writers' own seam.
#include "import/FileWrite.h"
#include "support/TempFolder.h"
#include <juce_core/juce_core.h>
#include <fcntl.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace mvx::test
{
class SmallDisk
{
public:
    SmallDisk() : folder(uniqueTempFolder("mvx-small-disk"))
    {
        folder.createDirectory();
        mounted = ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fills the disk with a file of its own until only this many pages are free.
    bool leaveFree(int pages)
    {
        const auto path = folder.getChildFile(".filler").getFullPathName().toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return false;
        std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) == (ssize_t) block.size())
        {
        }
        ::fsync(fd);
        struct stat st {};
        ::fstat(fd, &st);
        const bool ok = ::ftruncate(fd, std::max<off_t>(0, st.st_size - (off_t) pages * 4096)) == 0;
        ::close(fd);
        return ok && freePages() == pages;
    }
    int freePages() const
    {
        struct statvfs s {};
        if (::statvfs(folder.getFullPathName().toRawUTF8(), &s) != 0)
            return -1;
        return (int) ((uint64_t) s.f_bavail * s.f_frsize / 4096);
    }

    // False, and says so, when a case needs the small file system and it could not be mounted.
    bool availableFor(bool needed, const char* caseName) const
    {
        if (needed && !mounted)
            std::cout << "[ SKIPPED  ] " << caseName << ": cannot mount a tmpfs here\n";
        return mounted || !needed;
    }

    juce::File folder;
    bool mounted = false;
};

// The writers' seam: the disk appears to hold only this many more bytes while in scope.
struct ShortWrites
{
    explicit ShortWrites(int64_t bytes) { loader::testing::limitWrites(bytes); }
    ~ShortWrites() { loader::testing::limitWrites(-1); }
    ShortWrites(const ShortWrites&) = delete;
    ShortWrites& operator=(const ShortWrites&) = delete;
};
} // namespace mvx::test
