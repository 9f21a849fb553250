#include "import/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx::loader
{
namespace
{
// Opens without blocking (a FIFO without a writer would block open itself) and
// returns the descriptor only for a regular file, with blocking reads restored.
int openRegularFd(const juce::File& file, int64_t& size)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return -1;
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size = (int64_t) st.st_size;
    return fd;
}

class RegularFileStream final : public juce::InputStream
{
public:
    RegularFileStream(int fdToOwn, int64_t sizeBytes) : fd(fdToOwn), size(sizeBytes) {}
    ~RegularFileStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64>(0, size, newPosition);
        return true;
    }

    int read(void* dest, int numBytes) override
    {
        if (numBytes <= 0 || position >= size)
            return 0;
        auto want = (size_t) juce::jmin<juce::int64>(numBytes, size - position);
        size_t done = 0;
        while (done < want)
        {
            const auto got = ::pread(fd, static_cast<char*>(dest) + done, want - done, (off_t) (position + (int64_t) done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;   // JUCE's readers take a short count as the end; never a negative one
            if (got == 0)
                break;
            done += (size_t) got;
        }
        position += (int64_t) done;
        return (int) done;
    }

private:
    int fd;
    int64_t size;
    int64_t position = 0;
};
} // namespace

std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file)
{
    int64_t size = 0;
    const int fd = openRegularFd(file, size);
    if (fd < 0)
        return {};
    return std::make_unique<RegularFileStream>(fd, size);
}

bool readRegularFile(const juce::File& file, uint64_t maxBytes, std::string& bytes)
{
    int64_t size = 0;
    const int fd = openRegularFd(file, size);
    if (fd < 0)
        return false;
    std::string data;
    bool ok = true;
    try
    {
        const uint64_t hint = (uint64_t) juce::jmax<int64_t>(0, size);
        data.resize((size_t) juce::jmin<uint64_t>(hint, maxBytes) + 1);
        size_t used = 0;
        for (;;)
        {
            if (used == data.size())
            {
                if ((uint64_t) used > maxBytes)
                    break;
                data.resize((size_t) juce::jmin<uint64_t>(maxBytes + 1, (uint64_t) used * 2 + 4096));
            }
            const auto got = ::read(fd, data.data() + used, data.size() - used);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            used += (size_t) got;
        }
        data.resize(used);
    }
    catch (...)
    {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (!ok || (uint64_t) data.size() > maxBytes)
        return false;
    bytes = std::move(data);
    return true;
}
} // namespace mvx::loader
