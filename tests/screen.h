// What the OpenGL display shows, read back as 0xRRGGBB values with row 0 at the top: from the
// back buffer right after a swap, or from the X server's copy of this process's window.
// Include after GoogleTest: X11 defines macros (None, Bool) that clash with its names.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glx.h>
#include "xshot.h"

// The OpenGL frame just swapped to the window, as 0xRRGGBB values with row 0 at the top.
// llvmpipe leaves the shown frame in the back buffer, so it is read from there.
struct shown_frame {
    std::vector<int> rgb = std::vector<int>(640 * 480);
    shown_frame()
    {
        std::vector<unsigned char> rgba(640 * 480 * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                const unsigned char *p = &rgba[((479 - y) * 640 + x) * 4];
                rgb[y * 640 + x] = p[0] << 16 | p[1] << 8 | p[2];
            }
    }
    explicit shown_frame(std::vector<int> shown) : rgb(std::move(shown)) {}
    int at(int x, int y) const { return rgb[y * 640 + x]; }
};

// The title main_display gives this process's window, telling it apart from other tests' windows.
inline const std::string window_title = "display_tests " + std::to_string(getpid());
inline const char *window_name() { return window_title.c_str(); }

// What the X server shows in the window: doublebuffering clears the OpenGL buffers
// right after its swap, so its frame can only be read back from the display.
inline shown_frame window_picture()
{
    XSync(glXGetCurrentDisplay(), False);  // the swap's image has reached the server
    std::vector<int> rgb = xshot(nullptr, window_name());
    rgb.resize(640 * 480, -1);
    return shown_frame(rgb);
}

