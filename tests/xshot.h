// Reads what an X server shows in a window, as 0xRRGGBB values with row 0 at the top.
// Include after GoogleTest: X11 defines macros (None, Bool) that clash with its names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

// The picture of the first viewable 640x480 top-level window on display (null: $DISPLAY)
// whose title is title (null: any title). Empty when there is no such window.
inline std::vector<int> xshot(const char *display = nullptr, const char *title = nullptr)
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
        if (!XGetWindowAttributes(d, k, &a) || a.map_state != IsViewable || a.width != 640 || a.height != 480)
            continue;
        if (title) {
            char *name = nullptr;
            bool same = XFetchName(d, k, &name) && name && std::string(name) == title;
            if (name) XFree(name);
            if (!same) continue;
        }
        XImage *img = XGetImage(d, k, 0, 0, 640, 480, AllPlanes, ZPixmap);
        if (!img) continue;
        rgb.resize(640 * 480);
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) rgb[y * 640 + x] = XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
        break;
    }
    XCloseDisplay(d);
    return rgb;
}
