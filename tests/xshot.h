// Reads what an X server shows in a window, as 0xRRGGBB values with row 0 at the top.
// Include after GoogleTest: X11 defines macros (None, Bool) that clash with its names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

// The picture of the first viewable w x h (640x480 unless given) top-level window on display
// (null: $DISPLAY) whose title is title (null: any title). Empty when there is no such window.
inline std::vector<int> xshot(const char *display = nullptr, const char *title = nullptr, int w = 640, int h = 480)
{
    std::vector<int> rgb;
    Display *d = XOpenDisplay(display);
    if (!d) return rgb;
    XSync(d, False);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    std::vector<Window> look(kids, kids + n);
    if (kids) XFree(kids);
    for (Window k : look) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, k, &a) || a.map_state != IsViewable || a.width != w || a.height != h)
            continue;
        if (title) {
            char *name = nullptr;
            bool same = XFetchName(d, k, &name) && name && std::string(name) == title;
            if (name) XFree(name);
            if (!same) continue;
        }
        XImage *img = XGetImage(d, k, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!img) continue;
        rgb.resize((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) rgb[(size_t)y * w + x] = XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
        break;
    }
    XCloseDisplay(d);
    return rgb;
}
