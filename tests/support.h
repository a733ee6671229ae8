// Small helpers shared by the tests: bitmaps of one colour and pixel checks that say where they differ.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const int MASK = 0xFF00FF;  // magenta, the mask colour at 32 bits

// Frees every bitmap handed to it when it goes out of scope, so that a failed assertion, which
// returns from the test at once, leaks nothing in the leak-checked build.
struct kept_bitmaps {
    std::vector<BITMAP *> bitmaps;
    BITMAP *operator()(BITMAP *b)
    {
        bitmaps.push_back(b);
        return b;
    }
    ~kept_bitmaps()
    {
        for (BITMAP *b : bitmaps) destroy_bitmap(b);
    }
};

// A w x h memory bitmap filled with colour; freed by the caller.
inline BITMAP *filled_bitmap(int w, int h, int colour)
{
    BITMAP *b = create_bitmap(w, h);
    clear_to_color(b, colour);
    return b;
}

// Counts the pixels of b inside (x0, y0)-(x1, y1) exclusive that are not colour.
inline int count_other_pixels(BITMAP *b, int x0, int y0, int x1, int y1, int colour)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (getpixel(b, x, y) != colour) n++;
    return n;
}

// Describes the first pixel where two bitmaps of the same size differ, or "" when none does.
inline std::string first_difference(BITMAP *a, BITMAP *b)
{
    for (int y = 0; y < a->h; y++)
        for (int x = 0; x < a->w; x++)
            if (getpixel(a, x, y) != getpixel(b, x, y)) {
                char s[96];
                snprintf(s, sizeof s, "(%d, %d): %06x vs %06x", x, y, getpixel(a, x, y), getpixel(b, x, y));
                return s;
            }
    return "";
}
