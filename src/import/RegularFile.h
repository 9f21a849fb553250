#pragma once
// Opening files for reading only when they are regular files. A FIFO blocks the reader
// thread and /dev/zero never ends, so both count as absent; the open never blocks.
// File names are bytes on Linux: a name that is not UTF-8 is shown one character per byte
// (as Latin-1 reads it), and such a name is found again when it is opened.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mvx::loader
{
// A read-only stream over a regular file that never reads past the size the file had when it
// was opened. A file that turns out shorter (cut while being read, a stale size, a kernel
// pseudo-file) or fails to read ends there: the stream is exhausted and says so.
class RegularFileStream final : public juce::InputStream
{
public:
    RegularFileStream(int fdToOwn, int64_t sizeBytes);
    ~RegularFileStream() override;

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;
    int read(void* dest, int numBytes) override;

    // Reads bytes at offset without moving the stream's position; safe from several threads at once.
    // False when the file ends or fails before all of them are read.
    bool readAt(int64_t offset, void* dest, uint64_t bytes) const;

    // Becomes true once a read finds fewer bytes than the size at opening promised; shared,
    // so that it can be asked after a reader that owned the stream has deleted it.
    std::shared_ptr<const bool> endedEarly() const noexcept { return cut; }

private:
    int fd;
    int64_t size;
    int64_t position = 0;
    std::shared_ptr<bool> cut = std::make_shared<bool>(false);
};

// Null when the path is empty, missing, a folder or not a regular file. `openError`
// (optional) receives the errno of a failed open, or 0 when the path is not a regular file.
std::unique_ptr<RegularFileStream> openRegularFile(const juce::File& file, int* openError = nullptr);

// Whole contents of a regular file of at most maxBytes bytes. Reads at most maxBytes + 1
// bytes, whatever the size on disk says (files under /proc report 0). False when the
// file cannot be opened, cannot be read, or is longer than maxBytes.
bool readRegularFile(const juce::File& file, uint64_t maxBytes, std::string& bytes);

// The bytes of a path as the file system knows them: its UTF-8, or, where a part of it does
// not exist so, the one-byte-per-character form of that part when that one exists.
std::string nativePath(const juce::String& path);

// True for well-formed UTF-8 only: JUCE's own test lets overlong forms and surrogates through,
// and a string made of them counts other bytes than it holds, so writing it loses bytes.
bool isStrictUtf8(const char* bytes, size_t length);

// A file name's bytes as text: UTF-8 when well-formed, else one character per byte.
juce::String nameFromBytes(const char* bytes, size_t length);

// True for a folder (or a link to one), found by nativePath.
bool isFolder(const juce::File& file);

// The size of a regular file (or of the one a link names), found by nativePath; -1 for anything else.
int64_t regularFileSize(const juce::File& file);

struct FolderEntry
{
    juce::File file;
    bool isFolder = false;
};

// The entries of a folder, hidden ones (names starting with '.') left out, in no particular
// order; empty when it cannot be read.
std::vector<FolderEntry> listFolder(const juce::File& folder);
} // namespace mvx::loader
