#pragma once
// Dropped files and folders into the ordered list of files to load.
#include <juce_core/juce_core.h>

namespace mvx::loader
{
// Folders give their loadable files and those of their direct sub-folders, in natural name order;
// other paths pass unchanged (an SF2 preset reference is tested by its file part).
juce::StringArray expandPaths(const juce::StringArray& paths);
} // namespace mvx::loader
