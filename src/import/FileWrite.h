#pragma once
// Writing files so that a full disk or a killed process never leaves a file cut short where a
// whole one was. Every write is a full write (a short count is retried, an error ends it), the
// file is flushed to the disk and read back before it counts as written.
// A replaced file is first written whole to a hidden temporary file beside it, named
// ".mvx-XXXXXXXX.part": no preset list, folder listing or scan takes such a name, and the next
// replace in that folder removes the ones that no process still writes.
#include <juce_core/juce_core.h>
#include <cstdint>

namespace mvx::loader
{
// A new file (never one that exists), written through full writes at any position.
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
    // written (its size read back). Closes the file.
    bool finish();

private:
    int fd = -1;
    int64_t position = 0;
    int64_t end = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE(CheckedFileOutput)
};

// Creates file (never overwrites) holding exactly these bytes, flushed and read back. On failure
// nothing of it is left.
bool writeNewFile(const juce::File& file, const void* data, size_t size);

// Replaces target (or creates it) with these bytes only once they are on the disk whole; false
// leaves target as it was. Removes stale temporary files of the folder first.
bool replaceFile(const juce::File& target, const void* data, size_t size);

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
} // namespace testing
} // namespace mvx::loader
