/*
 * Opens, reads and names files by their bytes on disk, and turns away what is not a regular file.
 * Paths pass through nativePath on their way to the system calls, and listFolder turns raw names
 * back into text with nameFromBytes, so a name that is not UTF-8 survives the trip to juce::File
 * and back. openRegularFile and readRegularFile both get their descriptor from openRegularFd: the
 * first hands it to a stream that owns it, the second reads it to the end and closes it itself.
 * The stream keeps its own position and reads with pread, so the descriptor's offset plays no part
 * there.
 */
#include "import/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx::loader
{
namespace
{
// The one-byte-per-character form of text whose characters all fit in a byte, with at least
// one outside ASCII; empty otherwise.
std::string latin1Bytes(const juce::String& text)
{
    std::string out;
    bool wide = false;
    for (auto c : text)
    {
        if (c > 0xff)
            return {};
        wide = wide || c >= 0x80;
        out += (char) c;
    }
    // Pure ASCII gives nothing, since its bytes equal its UTF-8 form and there is no second
    // spelling to try.
    return wide ? out : std::string();
}

// lstat does not follow links, so a dangling link still counts: the question is whether the name
// is there, not its target.
bool exists(const std::string& bytes)
{
    struct stat st {};
    return ::lstat(bytes.c_str(), &st) == 0;
}

// Opens without blocking (a FIFO without a writer would block open itself) and
// returns the descriptor only for a regular file, with blocking reads restored.
int openRegularFd(const juce::File& file, int64_t& size, int* openError)
{
    if (openError != nullptr)
        *openError = 0;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return -1;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal before fstat turns
    // it away.
    const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        if (openError != nullptr)
            *openError = errno;
        return -1;
    }
    struct stat st {};
    // The type is asked of the open descriptor, not of the path, so the file cannot be exchanged
    // between check and use. openError stays 0 on this exit.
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
} // namespace

RegularFileStream::RegularFileStream(int fdToOwn, int64_t sizeBytes) : fd(fdToOwn), size(sizeBytes) {}

RegularFileStream::~RegularFileStream() { ::close(fd); }

bool RegularFileStream::setPosition(juce::int64 newPosition)
{
    // Clamping keeps position within 0 and size, so read can subtract the two; a seek past the end
    // succeeds and leaves the stream exhausted.
    position = juce::jlimit<juce::int64>(0, size, newPosition);
    return true;
}

bool RegularFileStream::readAt(int64_t offset, void* dest, uint64_t bytes) const
{
    // The offset is checked first, so size - offset is not negative when cast. With size 100 and
    // offset 90, 10 bytes pass and 11 fail, without a sum that could overflow.
    if (offset < 0 || offset > size || bytes > (uint64_t) (size - offset))
        return false;
    auto* out = static_cast<char*>(dest);
    while (bytes > 0)
    {
        const ssize_t got = ::pread(fd, out, (size_t) std::min<uint64_t>(bytes, 1u << 30), (off_t) offset);
        if (got < 0 && errno == EINTR)
            continue;
        // dest may already be partly filled here, so its contents count only when the result is
        // true.
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        bytes -= (uint64_t) got;
    }
    return true;
}

int RegularFileStream::read(void* dest, int numBytes)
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
        if (got <= 0)
        {
            // The file holds less than it did, or cannot be read: it ends here. A reader that
            // is told "no bytes, not exhausted" asks again for ever (libFLAC does).
            size = position + (int64_t) done;
            *cut = true;
            break;
        }
        done += (size_t) got;
    }
    position += (int64_t) done;
    return (int) done;   // JUCE's readers take a short count as the end; never a negative one
}

std::unique_ptr<RegularFileStream> openRegularFile(const juce::File& file, int* openError)
{
    int64_t size = 0;
    const int fd = openRegularFd(file, size, openError);
    if (fd < 0)
        return {};
    return std::make_unique<RegularFileStream>(fd, size);
}

bool readRegularFile(const juce::File& file, uint64_t maxBytes, std::string& bytes)
{
    int64_t size = 0;
    const int fd = openRegularFd(file, size, nullptr);
    if (fd < 0)
        return false;
    std::string data;
    bool ok = true;
    try
    {
        const uint64_t hint = (uint64_t) juce::jmax<int64_t>(0, size);
        // The extra byte leaves room for the read that finds the end, and shows when a file is too
        // long: with maxBytes 100 and a file of 500, all 101 bytes fill and the last size test
        // fails.
        data.resize((size_t) juce::jmin<uint64_t>(hint, maxBytes) + 1);
        size_t used = 0;
        for (;;)
        {
            if (used == data.size())
            {
                if ((uint64_t) used > maxBytes)
                    break;
                // A reported size of 0 starts with 1 byte, then grows to 4098 and 12292, up to
                // maxBytes + 1.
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
        // No object owns the descriptor here, so it is closed before an exception, such as a
        // failed resize, goes on.
        throw;
    }
    ::close(fd);
    if (!ok || (uint64_t) data.size() > maxBytes)
        return false;
    // Assigned only on success: a failed call leaves the caller's string as it was.
    bytes = std::move(data);
    return true;
}

std::string nativePath(const juce::String& path)
{
    std::string utf8 = path.toStdString();
    if (utf8.empty() || exists(utf8) || path.containsChar(0))
        return utf8;
    // part by part: each as UTF-8, else as one byte per character where that exists
    std::string out;
    // An absolute path starts with an empty part; the separator added before the second part
    // restores the leading slash.
    const auto parts = juce::StringArray::fromTokens(path, "/", "");
    for (int i = 0; i < parts.size(); ++i)
    {
        if (i > 0)
            out += '/';
        const auto part = parts[i];
        const std::string asUtf8 = out + part.toStdString();
        const auto narrow = latin1Bytes(part);
        // The tests include the parts already settled in out, so the choice runs from left to
        // right. UTF-8 wins when both forms exist and also when neither does.
        out = !narrow.empty() && !exists(asUtf8) && exists(out + narrow) ? out + narrow : asUtf8;
    }
    return out;
}

bool isStrictUtf8(const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length;)
    {
        const unsigned c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        // the lead byte gives the length and the range of the byte after it
        size_t n = 0;
        unsigned lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf)
            n = 2;
        else if (c >= 0xe0 && c <= 0xef)
        {
            n = 3;
            // After 0xe0 a byte below 0xa0 would be an overlong form; after 0xed one above 0x9f
            // would be a surrogate.
            lo = c == 0xe0 ? 0xa0 : 0x80;
            hi = c == 0xed ? 0x9f : 0xbf;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            n = 4;
            // After 0xf0 a byte below 0x90 would be overlong; after 0xf4 one above 0x8f would pass
            // U+10FFFF.
            lo = c == 0xf0 ? 0x90 : 0x80;
            hi = c == 0xf4 ? 0x8f : 0xbf;
        }
        // n is still 0 for a stray continuation byte and for leads that are not allowed. The
        // length test precedes p[i + 1], so a sequence cut at the end is refused without reading
        // beyond it.
        if (n == 0 || i + n > length || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k < n; ++k)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

juce::String nameFromBytes(const char* bytes, size_t length)
{
    if (isStrictUtf8(bytes, length))
        return juce::String::fromUTF8(bytes, (int) length);
    juce::String out;
    // Going through unsigned char makes byte 0xe9 character 0xe9, not a negative value;
    // latin1Bytes reverses this.
    for (size_t i = 0; i < length; ++i)
        out += juce::String::charToString((juce::juce_wchar) (unsigned char) bytes[i]);
    return out;
}

bool isFolder(const juce::File& file)
{
    struct stat st {};
    return file != juce::File() && ::stat(nativePath(file.getFullPathName()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t regularFileSize(const juce::File& file)
{
    struct stat st {};
    if (file == juce::File() || ::stat(nativePath(file.getFullPathName()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return (int64_t) st.st_size;
}

std::vector<FolderEntry> listFolder(const juce::File& folder)
{
    std::vector<FolderEntry> out;
    const auto base = nativePath(folder.getFullPathName());
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return out;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        // This drops "." and ".." as well.
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st {};
        // stat gets the raw name, before its conversion to text. An entry it fails on, such as a
        // dangling link, is still listed, as no folder.
        const bool isFolder = ::stat((base + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.push_back({ folder.getChildFile(nameFromBytes(name.data(), name.size())), isFolder });
    }
    ::closedir(dir);
    return out;
}
} // namespace mvx::loader
