// Plain Xlib, kept apart from JUCE's headers (their names clash with Xlib's macros).
#include "support/XClient.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace mvx::test
{
// The worker thread owns the X connection and writes what it sees into atomics. The test's thread
// reads those, and apart from starting and joining the worker it writes nothing but quit.
struct ForeignWindow::Impl
{
    explicit Impl(Area a) : asked(a)
    {
        // Started in the constructor's body and not in the initialiser list: run() reads atomics
        // declared after thread, which must be initialised before it begins.
        thread = std::thread([this] { run(); });
        // Waits at most 500 x 10 ms, about 5 s, and less when the display cannot be opened. After
        // a timeout the thread keeps going, so shown may still turn true later.
        for (int i = 0; i < 500 && !shown && !failed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Impl()
    {
        // Must come before join(), since run() leaves its loop when it sees quit.
        quit = true;
        thread.join();
    }

    // every X call on this connection is made here, so Xlib needs no locking
    void run()
    {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr)
        {
            failed = true;
            return;
        }
        const int screen = DefaultScreen(d);
        const Window root = RootWindow(d, screen);
        const Window w = XCreateSimpleWindow(d, root, asked.x, asked.y, (unsigned) asked.width, (unsigned) asked.height, 0,
                                             BlackPixel(d, screen), 0x404850);
        XStoreName(d, w, "Another application");
        XSizeHints hints {};
        hints.flags = USPosition | USSize;
        hints.x = asked.x;
        hints.y = asked.y;
        hints.width = asked.width;
        hints.height = asked.height;
        XSetWMNormalHints(d, w, &hints);
        XSelectInput(d, w, ButtonPressMask | FocusChangeMask | StructureNotifyMask | ExposureMask);
        XMapRaised(d, w);
        XFlush(d);
        while (!quit)
        {
            while (XPending(d) > 0)
            {
                XEvent e;
                XNextEvent(d, &e);
                // The position is asked for after this event, so shown stays false until the
                // server has really mapped the window.
                if (e.type == MapNotify)
                    mapped = true;
                else if (e.type == ButtonPress)
                    XSetInputFocus(d, w, RevertToParent, e.xbutton.time);
            }
            Window focus = 0, child = 0;
            int revert = 0, x = 0, y = 0;
            XGetInputFocus(d, &focus, &revert);
            focused = focus == w;
            if (mapped && XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
            {
                // Both coordinates are stored before shown, so whoever sees shown true also reads
                // a real position and not the initial zeros.
                left = x;
                top = y;
                shown = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

    const Area asked;
    std::thread thread;
    std::atomic<bool> quit { false }, failed { false }, mapped { false }, shown { false }, focused { false };
    std::atomic<int> left { 0 }, top { 0 };
};

ForeignWindow::ForeignWindow(Area area) : impl(std::make_unique<Impl>(area)) {}
ForeignWindow::~ForeignWindow() = default;

bool ForeignWindow::isOpen() const
{
    return impl->shown;
}

bool ForeignWindow::hasFocus() const
{
    return impl->focused;
}

ForeignWindow::Area ForeignWindow::screenArea() const
{
    return { impl->left, impl->top, impl->asked.width, impl->asked.height };
}
} // namespace mvx::test
