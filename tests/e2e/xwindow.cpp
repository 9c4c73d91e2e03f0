// A small X client for the window tests: what xdotool cannot do without a window manager.
//   xwindow watch SECONDS  prints "ready", then "window 0x..." for the next top-level window
//                          and every caption that window shows, one per change, for SECONDS.
//   xwindow close ID       asks the window to close the way a window manager does.
//   xwindow pointer ID     prints "held" when another client holds the pointer (a grab
//                          confining it), else "free"
// (xdotool windowclose destroys the window instead, and the program then dies of a BadWindow
// error; wmctrl -c needs a window manager to relay the request.)
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string windowName(Display* display, Window window)
{
    XTextProperty text = {};
    if (!XGetWMName(display, window, &text) || !text.value)
        return std::string();
    std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
    return name;
}

int watch(Display* display, double seconds)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    Window watched = 0;
    std::string shown;
    bool seenName = false;
    auto report = [&]() {
        const std::string name = windowName(display, watched);
        if (name.empty() || (seenName && name == shown))
            return;
        shown = name;
        seenName = true;
        std::printf("caption %s\n", name.c_str());
        std::fflush(stdout);
    };
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && !watched && !event.xcreatewindow.override_redirect
                && event.xcreatewindow.parent == DefaultRootWindow(display)) {
                watched = event.xcreatewindow.window;
                XSelectInput(display, watched, PropertyChangeMask | StructureNotifyMask);
                XSync(display, False);
                std::printf("window 0x%lx\n", watched);
                std::fflush(stdout);
                report();
            } else if (event.type == PropertyNotify && event.xproperty.window == watched
                       && event.xproperty.atom == XA_WM_NAME) {
                report();
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == watched) {
                std::printf("destroyed\n");
                return 0;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left.count()));
    }
}

int close(Display* display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return sent ? 0 : 1;
}

// Whether another client holds the pointer: a grab of our own is refused while it does.
int pointer(Display* display, Window window)
{
    const int result = XGrabPointer(display, window, False, 0, GrabModeAsync, GrabModeAsync,
                                    None, None, CurrentTime);
    if (result == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    std::printf("%s\n", result == AlreadyGrabbed ? "held" : "free");
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: xwindow watch SECONDS | xwindow close WINDOW-ID | "
                 "xwindow pointer WINDOW-ID\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    char* end = nullptr;
    const bool watching = std::strcmp(argv[1], "watch") == 0;
    const bool closing = std::strcmp(argv[1], "close") == 0;
    if (!watching && !closing && std::strcmp(argv[1], "pointer") != 0)
        return usage();
    const double seconds = watching ? std::strtod(argv[2], &end) : 0.0;
    const unsigned long window = watching ? 0 : std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || (watching ? !(seconds > 0.0) : window == 0))
        return usage();

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xwindow: cannot open the display\n");
        return 1;
    }
    const int status = watching  ? watch(display, seconds)
                       : closing ? close(display, window)
                                 : pointer(display, window);
    XCloseDisplay(display);
    return status;
}
