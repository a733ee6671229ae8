// Reads what an X server shows in a window, as 0xRRGGBB values with row 0 at the top.
// Include after GoogleTest: X11 defines macros (None, Bool) that clash with its names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

// The first viewable top-level window on d whose title is title (null: any) and whose size is
// w x h (0 x 0: any); 0 when there is none. Windows that go while it looks are passed over.
inline Window find_window(Display *d, const char *title, int w, int h)
{
    auto ignore = [](Display *, XErrorEvent *) { return 0; };
    XErrorHandler before = XSetErrorHandler(ignore);
    Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    std::vector<Window> look(kids, kids + n);
    if (kids) XFree(kids);
    for (Window k : look) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, k, &a) || a.map_state != IsViewable) continue;
        if ((w || h) && (a.width != w || a.height != h)) continue;
        if (title) {
            char *name = nullptr;
            bool same = XFetchName(d, k, &name) && name && std::string(name) == title;
            if (name) XFree(name);
            if (!same) continue;
        }
        found = k;
        break;
    }
    XSync(d, False);
    XSetErrorHandler(before);
    return found;
}

// Waits until such a window is viewable on display (null: $DISPLAY), woken by the X server's
// events: windows made, mapped or renamed. The window, or 0 when none came within wait (which
// only ever fails the caller).
inline Window wait_for_window(const char *display, const char *title, int w, int h, std::chrono::milliseconds wait)
{
    Display *d = XOpenDisplay(display);
    if (!d) return 0;
    auto until = std::chrono::steady_clock::now() + wait;
    auto ignore = [](Display *, XErrorEvent *) { return 0; };
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    {  // the windows already there: their names may still change
        XErrorHandler before = XSetErrorHandler(ignore);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
        for (unsigned i = 0; i < n; i++) XSelectInput(d, kids[i], PropertyChangeMask);
        if (kids) XFree(kids);
        XSync(d, False);
        XSetErrorHandler(before);
    }
    Window found = 0;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == CreateNotify) {
                XErrorHandler before = XSetErrorHandler(ignore);
                XSelectInput(d, e.xcreatewindow.window, PropertyChangeMask);
                XSync(d, False);
                XSetErrorHandler(before);
            }
        }
        if ((found = find_window(d, title, w, h))) break;
        if (XEventsQueued(d, QueuedAlready)) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{ConnectionNumber(d), POLLIN, 0};
        poll(&readable, 1, (int)left.count());
    }
    XCloseDisplay(d);
    return found;
}

// The picture of the first viewable w x h (640x480 unless given) top-level window on display
// (null: $DISPLAY) whose title is title (null: any title). Empty when there is no such window.
inline std::vector<int> xshot(const char *display = nullptr, const char *title = nullptr, int w = 640, int h = 480)
{
    std::vector<int> rgb;
    Display *d = XOpenDisplay(display);
    if (!d) return rgb;
    XSync(d, False);
    if (Window k = find_window(d, title, w, h)) {
        if (XImage *img = XGetImage(d, k, 0, 0, w, h, AllPlanes, ZPixmap)) {
            rgb.resize((size_t)w * h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) rgb[(size_t)y * w + x] = XGetPixel(img, x, y) & 0xFFFFFF;
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return rgb;
}
