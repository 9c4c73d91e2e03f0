#include "app/XWindow.h"

#include "base/Device.h"

#include <irrlicht.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// The handlers are C callbacks without a context: the window they watch, process-wide.
Display* watchedDisplay = nullptr;
Window watchedWindow = 0;
bool confined = false;

bool xWindow(Display*& display, Window& window)
{
    if (!device)
        return false;
    const irr::video::SExposedVideoData& data = device->getVideoDriver()->getExposedVideoData();
    display = static_cast<Display*>(data.OpenGLLinux.X11Display);
    window = static_cast<Window>(data.OpenGLLinux.X11Window);
    return display && window;
}

int onXError(Display* display, XErrorEvent* error)
{
    // Requests about a resource that no longer exists, naming the window: it was destroyed.
    const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable ||
                      error->error_code >= 128; // the GL extension's own "bad drawable"
    if (gone && error->resourceid == watchedWindow) {
        std::fputs("cratefall: the window was destroyed from outside; ending\n", stderr);
        std::_Exit(0);
    }
    static std::set<int> said;
    if (said.insert(error->error_code).second && said.size() <= 16) {
        char text[160] = {};
        XGetErrorText(display, error->error_code, text, sizeof text - 1);
        std::fprintf(stderr, "cratefall: X error: %s (request %d), going on\n", text,
                     error->request_code);
    }
    return 0;
}

[[noreturn]] int onXServerGone(Display*)
{
    std::fputs("cratefall: the X server went away; ending\n", stderr);
    std::_Exit(1);
}

} // namespace

void watchXWindow()
{
    if (!xWindow(watchedDisplay, watchedWindow))
        return;
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXServerGone);
}

bool confinePointer(bool confine)
{
    Display* display;
    Window window;
    if (!xWindow(display, window))
        return false;
    if (confine == confined)
        return confined;
    if (confine) {
        confined = XGrabPointer(display, window, True,
                                ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                GrabModeAsync, GrabModeAsync, window, None,
                                CurrentTime) == GrabSuccess;
    } else {
        XUngrabPointer(display, CurrentTime);
        confined = false;
    }
    XFlush(display);
    return confined;
}
