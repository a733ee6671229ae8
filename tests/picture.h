// A PNG saved by the demo or an example (--shot), read back as 0xRRGGBB values, row 0 at the top.
#pragma once

#include <allegro.h>
#include <loadpng.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

struct picture {
    int w = 0, h = 0;
    std::vector<int> px;
    int at(int x, int y) const { return px[y * w + x]; }
};

// Empty when the file cannot be read as a PNG. Starts Allegro without a display on first use.
inline picture read_png(const std::string &path)
{
    static bool started = false;
    if (!started) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(32);
        set_color_conversion(COLORCONV_TOTAL);
        started = true;
    }
    picture q;
    BITMAP *b = load_png(path.c_str(), nullptr);
    if (!b) return q;
    q.w = b->w;
    q.h = b->h;
    q.px.resize(q.w * q.h);
    for (int y = 0; y < q.h; y++)
        for (int x = 0; x < q.w; x++) {
            int c = getpixel(b, x, y);
            q.px[y * q.w + x] = getr(c) << 16 | getg(c) << 8 | getb(c);
        }
    destroy_bitmap(b);
    return q;
}
