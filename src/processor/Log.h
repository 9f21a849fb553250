#pragma once
// The diagnostic log: one time-stamped line a call, for support and debugging only.
#include <juce_core/juce_core.h>

namespace mvx::log
{
// Appends "YYYY-MM-DD HH:MM:SS  message" to the log file. Any thread but the audio thread may call it;
// it never fails towards the caller: a line that cannot be written is dropped.
// The file is $MVX_LOG_FILE when that starts with "~" or "/", nothing at all when it is exactly "off",
// otherwise "MorvessaPro.log" in "Quellin" in the user's logs folder.
void write(const juce::String& text);

// The file write() would use now; an empty File when the log is off.
juce::File currentFile();

// Above this size the file is cut to the newer half of its characters before the next line.
constexpr juce::int64 kTrimAboveBytes = 2097152;
} // namespace mvx::log
