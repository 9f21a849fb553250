#pragma once
// Helpers of the library tests: a log captured into a scratch file, child processes that share a
// library folder with the test, and text fixtures.
#include "support/ScopedEnv.h"
#include <juce_core/juce_core.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mvx::test
{
// The diagnostic log redirected into the scratch folder for one test.
struct CapturedLog
{
    explicit CapturedLog(const juce::File& folder) : file(folder.getChildFile("test.log"))
    {
        env.set("MVX_LOG_FILE", file.getFullPathName());
    }
    juce::StringArray lines() const
    {
        juce::StringArray out;
        out.addLines(file.loadFileAsString());
        out.removeEmptyStrings();
        for (auto& l : out)
            l = l.fromFirstOccurrenceOf("  ", false, false);   // without the time stamp
        return out;
    }
    ScopedEnv env;
    juce::File file;
};

// Runs fn in a forked child that exits with fn's result (0 for success) and never returns into
// the test. The child touches files only: no message loop, no threads of the parent.
inline pid_t forkChild(const std::function<int()>& fn)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn());
    return pid;
}

// A small file system, as far as this process's writes go: no file can grow past `bytes` (the
// write fails with EFBIG instead of raising SIGXFSZ). Restored when it goes.
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
    rlimit before {};
    void (*previous)(int) = nullptr;
};

inline int waitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
} // namespace mvx::test

#include "library/Library.h"
#include <gtest/gtest.h>
#include <thread>

namespace mvx::test
{
// The processor as the library sees it: a model, a selection and the swaps asked for.
struct FakeOwner : Library::Owner
{
    ModelPtr model;
    uint32_t selected = 0;
    int version = 1;
    juce::File userFolder { "/no/such/user/presets" };
    std::vector<std::pair<uint32_t, juce::String>> swaps;
    uint32_t swapZone = 0;
    juce::String swapPath;

    ModelPtr libraryModel() const override { return model; }
    uint32_t librarySelectedZone() const override { return selected; }
    int libraryModelVersion() const override { return version; }
    void librarySwap(uint32_t zone, const juce::String& path) override
    {
        swaps.emplace_back(zone, path);
        swapZone = zone;
        swapPath = path;
    }
    juce::String librarySwapTarget(uint32_t zone) const override { return zone == swapZone ? swapPath : juce::String(); }
    juce::File libraryUserPresetFolder() const override { return userFolder; }
    void libraryMessage(const juce::String& text) override { messages.add(text); }
    juce::StringArray messages;

    void publish(std::shared_ptr<InstrumentModel> m)
    {
        model = std::move(m);
        ++version;
    }
};

// A library over a scratch library folder, with the log off unless a test captures it.
struct LibraryFixture
{
    LibraryFixture() : folders("mvx-lib")
    {
        folders.folder.createDirectory();
        samples = folders.folder.getChildFile("samples");
        samples.createDirectory();
        owner.userFolder = folders.folder.getChildFile("presets");
    }
    juce::File settingsFolder() const { return folders.folder.getChildFile("settings"); }

    Library& make()
    {
        library = std::make_unique<Library>(owner, player);
        return *library;
    }

    // Pumps as the 100 ms timer would until done() holds; false after timeoutMs.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            library->pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Until the list is published with nothing left scanning and no newer list asked for.
    std::shared_ptr<const LibraryHost::List> settled(int timeoutMs = 20000)
    {
        pumpUntil([this] { return !library->getList()->scanning && library->isListCurrent(); }, timeoutMs);
        // one more round so a rebuild deferred by the 95 ms limit is shown too
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        library->pump();
        pumpUntil([this] { return library->isListCurrent(); }, timeoutMs);
        return library->getList();
    }

    // many files fast: empty, no JUCE stream
    static bool emptyFile(const juce::File& f)
    {
        const int fd = ::open(f.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    static juce::File touch(const juce::File& f, const juce::String& text = "x")
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText(text);
        return f;
    }

    IsolatedFolders folders;
    FakeOwner owner;
    library::PreviewPlayer player;
    std::unique_ptr<Library> library;
    juce::File samples;
};

inline juce::StringArray names(const LibraryHost::List& list)
{
    juce::StringArray out;
    for (const auto& e : list.entries)
        out.add(e.name);
    return out;
}
} // namespace mvx::test
