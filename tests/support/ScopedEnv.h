#pragma once
// Test helpers: environment variables and a scratch folder that are put back when the scope ends.
#include "support/TempFolder.h"
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace mvx::test
{
class ScopedEnv
{
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    void set(const char* name, const juce::String& value)
    {
        remember(name);
        ::setenv(name, value.toRawUTF8(), 1);
    }

    void unset(const char* name)
    {
        remember(name);
        ::unsetenv(name);
    }

private:
    void remember(const char* name)
    {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The processor's log, settings and presets pointed into a scratch folder for one test.
struct IsolatedFolders
{
    IsolatedFolders(const juce::String& prefix) : folder(uniqueTempFolder(prefix))
    {
        env.set("MVX_LOG_FILE", "off");
        env.set("MVX_SETTINGS_DIR", folder.getChildFile("settings").getFullPathName());
        env.set("MVX_PRESET_DIR", folder.getChildFile("presets").getFullPathName());
    }
    ~IsolatedFolders() { folder.deleteRecursively(); }
    ScopedEnv env;
    juce::File folder;
};

// A fresh folder under the temporary folder, deleted with everything in it at the end of the scope.
struct ScratchFolder
{
    ScratchFolder()
        : folder(uniqueTempFolder("mvx-test"))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    juce::File folder;
};
} // namespace mvx::test
