#pragma once
// Opening files for reading only when they are regular files. A FIFO blocks the reader
// thread and /dev/zero never ends, so both count as absent; the open never blocks.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <string>

namespace mvx::loader
{
// A read-only stream over a regular file that never reads past the size the file had
// when it was opened. Null when the path is empty, missing, a folder or not a regular file.
std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file);

// Whole contents of a regular file of at most maxBytes bytes. Reads at most maxBytes + 1
// bytes, whatever the size on disk says (files under /proc report 0). False when the
// file cannot be opened, cannot be read, or is longer than maxBytes.
bool readRegularFile(const juce::File& file, uint64_t maxBytes, std::string& bytes);
} // namespace mvx::loader
