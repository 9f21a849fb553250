#include "processor/Log.h"
#include "import/FileWrite.h"
#include "processor/Platform.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace mvx::log
{
namespace
{
// never destroyed: a thread left running after a stop that timed out may still log while the
// process exits (processor/LateThreads.h)
std::mutex& logLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Keeps the newer half of the characters, with every line end as CR LF. False when the file could not be
// read back: then nothing is cut, so no line is lost.
bool trim(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return false;
    juce::MemoryBlock bytes;
    const auto expected = in.getTotalLength();
    if (in.readIntoMemoryBlock(bytes) != (size_t) expected || in.getStatus().failed())
        return false;

    const auto* data = static_cast<const char*>(bytes.getData());
    const auto size = bytes.getSize();
    std::string kept;
    if (juce::CharPointer_UTF8::isValidString(data, (int) size))
    {
        const auto text = juce::String::fromUTF8(data, (int) size);
        const int count = text.length();
        kept = (count > 1 ? text.substring(count / 2) : text).toStdString();
    }
    else
        kept.assign(data + size / 2, data + size);   // damaged text: halved by bytes, never read past its end

    std::string converted;
    converted.reserve(kept.size() + kept.size() / 32 + 16);
    char previous = 0;
    for (const char c : kept)
    {
        if (c == '\n' && previous != '\r')
            converted += '\r';
        converted += c;
        previous = c;
    }

    // Through the one replace of files: a failed rewrite leaves the old file whole, and a log file
    // that is a link stays one
    return loader::replaceFile(file, converted.data(), converted.size());
}

bool appendBytes(const juce::File& file, const char* data, size_t size)
{
    // One write with O_APPEND keeps the line whole against other processes writing the same file.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    while (size > 0)
    {
        const auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        data += n;
        size -= (size_t) n;
    }
    ::close(fd);
    return ok;
}
} // namespace

juce::File currentFile()
{
    const char* value = std::getenv("MVX_LOG_FILE");
    if (value != nullptr && std::strcmp(value, "off") == 0)
        return {};
    if (value != nullptr)
        if (auto f = platform::pathFromValue(juce::String(juce::CharPointer_UTF8(value))); f != juce::File())
            return f;
    return platform::logsFolder().getChildFile("Quellin").getChildFile("MorvessaPro.log");
}

void write(const juce::String& text)
{
    try
    {
        const auto file = currentFile();
        if (file == juce::File())
            return;

        const auto message = text.trimEnd().removeCharacters("\r");

        const std::lock_guard<std::mutex> hold(logLock());
        if (!file.getParentDirectory().createDirectory())
            return;
        if (file.existsAsFile() && file.getSize() > kTrimAboveBytes)
            trim(file);

        // Stamped under the lock, so the lines of concurrent callers stay in time order.
        auto line = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S  ");
        line << message << "\n";
        const char* utf8 = line.toRawUTF8();
        appendBytes(file, utf8, std::strlen(utf8));
    }
    catch (...)
    {
        // The log never throws towards its caller; the line is lost.
    }
}
} // namespace mvx::log
