/*
 * Resolves the user's folders and turns path values from the environment into files. The XDG
 * folders fall back to a place below the home folder, while values that name no usable path become
 * an empty File, leaving the default to the caller.
 */
#include "processor/Platform.h"
#include <cstdlib>

namespace mvx::platform
{
namespace
{
// XDG base directories must be absolute; a relative value is ignored.
juce::File xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    // An empty value fails the slash test too, so it counts as unset.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return juce::File(juce::CharPointer_UTF8(value));
    return homeFolder().getChildFile(fallbackBelowHome);
}
} // namespace

juce::File homeFolder() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory); }

juce::File logsFolder() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

juce::File applicationSupportFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

juce::File documentsFolder() { return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory); }

juce::File pathFromValue(const juce::String& value)
{
    if (value.startsWithChar('/'))
        return juce::File(value);
    if (!value.startsWithChar('~'))
        return {};
    // Leading slashes go because getChildFile takes an absolute argument as the whole path: "~/a"
    // must pass "a", not "/a", to stay below home.
    if (value.length() == 1 || value[1] == '/')
        return homeFolder().getChildFile(value.substring(1).trimCharactersAtStart("/"));
    // "~name/...": JUCE looks the user up; an unknown user leaves the path unexpanded.
    const juce::File f(value);
    return f.getFullPathName().startsWithChar('/') ? f : juce::File();
}

juce::File envPath(const char* name)
{
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    if (value == nullptr)
        return {};
    return pathFromValue(juce::String(juce::CharPointer_UTF8(value)));
}
} // namespace mvx::platform
