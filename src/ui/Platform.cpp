// The real platform seams of the editor: file choosers, the folder reveal and the window focus.
// JUCE's X11 declarations, for the display JUCE has open (before JUCE's first header)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/FileChoosers.h"
#include "ui/Reveal.h"
#include "ui/WindowFocus.h"
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace mvx::ui
{
namespace
{
// The first executable file of that name in the folders of PATH; empty when there is none.
juce::String findOnPath(const juce::String& name)
{
    for (auto& dir : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", {}), ":", {}))
        if (juce::File::isAbsolutePath(dir))
            if (const auto f = juce::File(dir).getChildFile(name); f.existsAsFile() && ::access(f.getFullPathName().toRawUTF8(), X_OK) == 0)
                return f.getFullPathName();
    return {};
}

class SystemFileChoosers : public FileChoosers
{
public:
    void open(const ChooserRequest& request, std::function<void(const juce::StringArray&)> done) override
    {
        pending.reset();   // its dialog goes with it
        pending = std::make_unique<juce::FileChooser>(request.title, request.initialFolder, request.patterns,
                                                      juce::FileChooser::isPlatformDialogAvailable());
        pending->launchAsync(request.flags, [done = std::move(done)](const juce::FileChooser& chooser) {
            juce::StringArray paths;
            for (auto& f : chooser.getResults())
                if (f != juce::File())
                    paths.add(f.getFullPathName());
            done(paths);
        });
    }

private:
    std::unique_ptr<juce::FileChooser> pending;
};
} // namespace

std::unique_ptr<FileChoosers> makeSystemFileChoosers()
{
    return std::make_unique<SystemFileChoosers>();
}

bool revealFolder(const juce::File& folder)
{
    // The opener runs as a grandchild: the child between exits at once and is reaped here, so the
    // opener belongs to init and no zombie waits for the host to exit. Everything the children use
    // is made before the fork (after it, only async-signal-safe calls).
    const auto opener = findOnPath("xdg-open");
    if (opener.isEmpty())
        return false;
    const std::string program = opener.toStdString(), path = folder.getFullPathName().toStdString();
    char* const argv[] = { const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr };
    // a failed exec writes its errno here; a successful one closes the pipe unwritten
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::execv(program.c_str(), argv);
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(grandchild > 0 ? 0 : 1);
    }
    ::close(report[1]);
    bool started = false;
    if (child > 0)
    {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        int error = 0;
        ssize_t n;
        while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
        {
        }
        started = n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(report[0]);
    return started;
}

WindowFocus windowFocusOf(juce::ComponentPeer& peer)
{
    if (peer.isFocused())
        return WindowFocus::inside;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return WindowFocus::nowhere;
    auto* x = juce::X11Symbols::getInstance();
    ::Window focus = 0;
    int revert = 0;
    ::Window root = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xGetInputFocus(display, &focus, &revert);
        root = x->xRootWindow(display, x->xDefaultScreen(display));
    }
    return focus == None || focus == PointerRoot || focus == root ? WindowFocus::nowhere : WindowFocus::elsewhere;
}

void wakeWindowEvents(juce::ComponentPeer& peer)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = x->xInternAtom(display, "MVX_WAKE", False);
    e.xclient.format = 32;
    x->xSendEvent(display, window, False, NoEventMask, &e);
    x->xFlush(display);
}
} // namespace mvx::ui
