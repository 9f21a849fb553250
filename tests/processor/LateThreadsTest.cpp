#include "import/AttachData.h"
#include "processor/JobQueue.h"
#include "processor/LateThreads.h"
#include "processor/Log.h"
#include "support/FreshProcess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace mvx;

namespace
{
// A job left running by a stop that timed out, still logging and attaching audio when the process
// begins to exit; its very last step writes the marker file. Returns what failed.
const char* lateJobAtExit()
{
    const char* marker = std::getenv("MVX_TEST_LATE_MARKER");
    if (marker == nullptr)
        return "no marker path";
    auto started = std::make_shared<std::atomic<bool>>(false);
    {
        JobQueue queue("MVX Late");
        queue.add([started, path = std::string(marker)] {
            started->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));   // into the exit
            auto audio = std::make_shared<SampleBuffer>();
            audio->sampleRate = 48000.0;
            audio->numFrames = 64;
            audio->numChannels = 1;
            audio->left.assign(64, 0.5f);
            for (int i = 0; i < 100; ++i)
            {
                log::write("late " + juce::String(i));
                SampleSlot slot;
                loader::attachAudio(slot, audio, {});
                if (!loader::analysisPending(slot))
                    return;
            }
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        });
        while (!started->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (queue.stop(10))
            return "the job was not left running";
        if (lateThreads::running() != 1)
            return "the job does not count as late";
    }
    return nullptr;   // the process exits now, while the job sleeps
}

// The object a late thread's code lives in stays mapped when its last user closes it.
const char* pinnedThroughDlclose()
{
    // a small library of the base system that needs nothing but the C library, and that nothing
    // else here has loaded
    const char* name = "libacl.so.1";
    void* first = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (first == nullptr || (::dlclose(first), ::dlopen(name, RTLD_NOW | RTLD_NOLOAD)) != nullptr)
    {
        std::fprintf(stderr, "[ SKIPPED  ] %s cannot be loaded and unloaded here\n", name);
        return nullptr;
    }
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lateThreads::keepLoaded(::dlsym(handle, "acl_init")))
        return "the library holding the code is not found";
    ::dlclose(handle);
    return ::dlopen(name, RTLD_NOW | RTLD_NOLOAD) != nullptr ? nullptr : "the pinned library was unloaded";
}
} // namespace

// The exit waits for a late job before static objects go, and what the job uses is still whole
// (AddressSanitizer watches): the marker it writes last is there once the process has ended.
TEST(LateThreads, AJobRacingTheExitEndsBeforeStaticObjectsGo)
{
    // the child runs this body again and finds the paths the parent set
    std::unique_ptr<test::ScratchFolder> scratch;
    test::ScopedEnv env;
    if (std::getenv("MVX_TEST_LATE_MARKER") == nullptr)
    {
        scratch = std::make_unique<test::ScratchFolder>();
        env.set("MVX_TEST_LATE_MARKER", scratch->folder.getChildFile("ended").getFullPathName());
        env.set("MVX_LOG_FILE", scratch->folder.getChildFile("late.log").getFullPathName());
    }
    test::expectInFreshProcess(lateJobAtExit);
    const juce::File folder = juce::File(std::getenv("MVX_TEST_LATE_MARKER")).getParentDirectory();
    EXPECT_TRUE(folder.getChildFile("ended").existsAsFile()) << "the process ended before its late job";
    juce::StringArray lines;
    lines.addLines(folder.getChildFile("late.log").loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ(lines.size(), 100);
}

TEST(LateThreads, APinnedLibraryOutlivesItsDlclose) { test::expectInFreshProcess(pinnedThroughDlclose); }
