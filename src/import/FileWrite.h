#pragma once
// Writing files so that a full disk, a killed process or a power loss never leaves a file cut short
// where a whole one was. Every write is a full write (a short count is retried, an error ends it);
// a file counts as written once it is flushed to the disk, read back, and its folder flushed too, so
// that its name outlives a power loss as well as its bytes.
// A replaced file is first written whole to a hidden temporary file beside it, named
// ".mvx-XXXXXXXX.part": no preset list, folder listing or scan takes such a name, and the next
// replace in that folder removes the ones that no process still writes.
// Links are followed: a target that is a symbolic link stays one, and the file it names gets the new
// content. Nothing that is not a regular file (a device, a FIFO, a folder) is ever renamed over: the
// plug-in's own writes refuse it, the command-line tools write a device or a FIFO straight through,
// as every Unix tool does with its output.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <string>

namespace mvx::loader
{
// A new file (never one that exists, nor a link), written through full writes at any position.
class CheckedFileOutput final : public juce::OutputStream
{
public:
    explicit CheckedFileOutput(const juce::File& file);
    ~CheckedFileOutput() override;   // closes; the file stays as it is

    bool openedOk() const noexcept { return fd >= 0; }
    void flush() override {}
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;
    bool write(const void* data, size_t numBytes) override;

    // True only when every write went through, the file is on the disk and holds all the bytes
    // written (its size read back), and its folder is on the disk too. Closes the file.
    bool finish();

private:
    int fd = -1;
    std::string folder;
    int64_t position = 0;
    int64_t end = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE(CheckedFileOutput)
};

// What a replace does with a target that is a device or a FIFO (links followed): refuse it, or
// write the bytes straight to it (the command-line tools' outputs).
enum class Special
{
    refuse,
    writeThrough
};

// The content of a target made anew: written to a temporary file beside the file the target names
// and renamed over it at commit, or, for a device or a FIFO that may be written through, written
// straight to it. A FIFO that no process reads is refused at once: the open never waits.
class ReplacingOutput final : public juce::OutputStream
{
public:
    explicit ReplacingOutput(const juce::File& target, Special special = Special::refuse);
    ~ReplacingOutput() override;   // without a commit a file target stays as it was

    bool openedOk() const noexcept { return fd >= 0; }
    // Why it did not open, or why a write or the commit failed: a few words for a message.
    const juce::String& error() const noexcept { return why; }

    void flush() override {}
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override;
    bool write(const void* data, size_t numBytes) override;

    // Makes what was written the target's content. A file: once the temporary file is on the disk
    // and holds all of it (compared with expected when given, else its size), it is renamed over
    // the file and the folder is flushed. A stream: once it closes cleanly. A failure before the
    // rename leaves the file as it was; after it, only a folder that could not be flushed fails
    // (the new content is in place, but a power loss may still take its name back).
    bool commit(const void* expected = nullptr);

private:
    int fd = -1;
    bool stream = false;
    bool failed = false;
    bool committed = false;
    std::string temp, landing, folder;   // the temporary file, the file it replaces, their folder
    int64_t position = 0;
    int64_t end = 0;
    juce::String why;

    JUCE_DECLARE_NON_COPYABLE(ReplacingOutput)
};

// Lets a writer that owns its stream (JUCE's audio format writers) write to one of the outputs above
// while the caller keeps the output, to finish or commit it once the writer is gone.
class BorrowedOutput final : public juce::OutputStream
{
public:
    explicit BorrowedOutput(juce::OutputStream& s) : target(s) {}
    void flush() override { target.flush(); }
    bool setPosition(juce::int64 p) override { return target.setPosition(p); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write(const void* data, size_t n) override { return target.write(data, n); }

private:
    juce::OutputStream& target;
};

// Creates file (never overwrites) holding exactly these bytes, flushed and read back. On failure
// nothing of it is left.
bool writeNewFile(const juce::File& file, const void* data, size_t size);

// Replaces target (or creates it) with these bytes only once they are on the disk whole; a target
// that is no regular file is refused. False, with the reason in why (optional), leaves target as
// it was (see ReplacingOutput::commit for the one exception). Removes stale temporary files of the
// folder first.
bool replaceFile(const juce::File& target, const void* data, size_t size, juce::String* why = nullptr);

// The same for a command-line tool's output: a device or a FIFO gets the bytes straight.
bool writeOutput(const juce::File& target, const void* data, size_t size, juce::String* why = nullptr);

// True for the names replaceFile gives its temporary files.
bool isTemporaryName(const juce::String& fileName);

// Removes the temporary files of a folder that no process holds open for writing (left behind
// by a process that was killed while writing).
void removeStaleTemporaries(const juce::File& folder);

namespace testing
{
// Makes the disk appear to hold only this many more bytes for the writes above (negative: no
// limit): later writes come out short and then fail with "no space".
void limitWrites(int64_t bytes);

enum class Fault
{
    fileSync,     // flushing a written file to the disk
    folderSync,   // flushing the folder that holds it
    close         // closing a written file
};
// The next `count` calls of that kind by the writers above fail with an I/O error (0: none).
void failNext(Fault fault, int count);

// Called with the path of each file the writers above create, between its creation and its lock,
// where another process could act on it; null for none.
void afterCreate(void (*hook)(const char* path));
} // namespace testing
} // namespace mvx::loader
