// Reads what the X server shows in a viewable 640x480 top-level window, as 0xRRGGBB
// values with row 0 at the top; empty when no such window is there.
// Include after GoogleTest: X11 defines macros (None, Bool) that clash with its names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

inline std::vector<int> xshot(void)
{
    std::vector<int> rgb;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return rgb;
    XSync(d, False);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    for (unsigned i = 0; i < n && rgb.empty(); i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width != 640 || a.height != 480)
            continue;
        XImage *img = XGetImage(d, kids[i], 0, 0, 640, 480, AllPlanes, ZPixmap);
        if (!img) continue;
        rgb.resize(640 * 480);
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) rgb[y * 640 + x] = XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
    }
    if (kids) XFree(kids);
    XCloseDisplay(d);
    return rgb;
}
