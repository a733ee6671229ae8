// Sprite and scene routines: a scaled and rotated sprite, a pixel-exact collision
// test and a perspective scrolling plane. Each keeps its own scratch bitmaps between calls.
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// Draws image stretched to (w + dw) x (h + dh) and turned by angle (256 units a turn)
// into target; at angle 0 its top-left corner lands at (x - dw/2, y - dh/2).
NUVOLAGL_API void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh);

// 1 when first at (x1, y1) and second at (x2, y2) share an opaque pixel inside the
// (aw + 1) x (ah + 1) rectangle from (x1, y1) on this call's cw x ch play area, else 0.
NUVOLAGL_API int collisione(int cw, int ch, BITMAP *first, int aw, int ah, int x1, int y1,
                            BITMAP *second, int x2, int y2);

// Draws a scrolling plane tiled from image, rows widening toward the bottom, as a
// (w/2) x (h - 1) view turned by angle onto target with its top-left at (x, y) at angle 0.
// Each call scrolls it by ystep rows and xstep columns; the first call's w and h fix the
// sizes of its scratch bitmaps and tables, which later calls reuse.
NUVOLAGL_API void livscroll(BITMAP *image, BITMAP *target, int w, int h, int xstep, int ystep,
                            int x, int y, int angle);

#ifdef __cplusplus
}
#endif
