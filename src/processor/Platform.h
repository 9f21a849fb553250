#pragma once
// The user folders the system keeps its files in, mapped onto Linux conventions.
#include <juce_core/juce_core.h>

namespace mvx::platform
{
// The user's home folder ($HOME, else the password database).
juce::File homeFolder();

// Stand-in for "Logs" in the user's "Library" folder: $XDG_STATE_HOME when it is absolute, else ~/.local/state.
juce::File logsFolder();

// Stand-in for "Application Support" in the user's "Library" folder: $XDG_DATA_HOME when it is absolute,
// else ~/.local/share.
juce::File applicationSupportFolder();

// The user's documents folder (XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents).
juce::File documentsFolder();

// The path an environment variable names, counted only when its value starts with "~" or "/" ("~" is the
// home folder, "~name" that user's home folder). Any other value, an unset variable or a "~name" with no
// such user gives an empty File, meaning: use the default location.
juce::File envPath(const char* name);

// The same rule applied to a value already read.
juce::File pathFromValue(const juce::String& value);
} // namespace mvx::platform
