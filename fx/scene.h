// Sprite and scene routines: a scaled and rotated sprite, the same with alpha, tint and flips,
// pixel-exact collision tests and a perspective scrolling plane. Each keeps its own scratch
// bitmaps between calls. A routine that refuses its arguments draws nothing (or answers 0) and
// says why in toolkit_error (present/error.h).
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// Draws image stretched to (w + dw) x (h + dh) and turned by angle (256 units a turn) into
// target about the point (x + w/2 - dw/2, y + h/2 - dh/2), where the stretched image's point
// (w/2, h/2) lands; at angle 0 its top-left corner lands at (x - dw/2, y - dh/2). The image's mask
// colour stays transparent. The stretch is cut at 3 x SCREEN_W by 3 x SCREEN_H of the mode in
// force at the first call made with a mode; with no mode set, at 3 x the target's size. image:
// 8-bit (through the palette), 15-, 16-, 24- or 32-bit, converted to the target's depth. Refused:
// a w + dw, h + dh or pivot that does not fit an int.
NUVOLAGL_API void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh);

// Flip bits for alpha_sprite and drawn_sprite: the image mirrored left to right, top to bottom.
#define SPRITE_FLIP_HORIZONTAL 1
#define SPRITE_FLIP_VERTICAL 2

// sprite's drawing with alpha: the same arguments, pivot and covered pixels, each covered pixel
// blended over target by the image's alpha (top byte, 0 transparent to 255 opaque) times tint's,
// its colour multiplied by tint's (makeacol32(255, 255, 255, 255) leaves the image as it is); the
// image mirrored first by flip (SPRITE_FLIP_* bits). The target's top byte is left as it was.
// image: a 32-bit bitmap with alpha, as load_image (fx/image.h) makes; target: a 32-bit memory
// bitmap. Refused: other depths, and what sprite refuses.
NUVOLAGL_API void alpha_sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh,
                               int tint, int flip);

// 1 when first at (x1, y1) and second at (x2, y2) share an opaque pixel inside the
// (aw + 1) x (ah + 1) rectangle from (x1, y1) on this call's cw x ch play area, else 0; second's
// 0xFFFFFFFF pixels never count. Sprites: 8-bit (through the palette), 15-, 16-, 24- or 32-bit,
// each with its own mask colour transparent. 0 for null sprites or an empty area or scan.
NUVOLAGL_API int collisione(int cw, int ch, BITMAP *first, int aw, int ah, int x1, int y1,
                            BITMAP *second, int x2, int y2);

// One sprite as sprite or alpha_sprite draws it: its image and those routines' arguments.
typedef struct drawn_sprite {
    BITMAP *image;
    int w, h, x, y, angle, dw, dh;
    int flip;  // SPRITE_FLIP_* bits, as given to alpha_sprite; 0 for sprite
} drawn_sprite;

// 1 when an opaque pixel of first lands on an opaque pixel of second as sprite (or alpha_sprite)
// would draw them into a cw x ch bitmap, else 0. Opaque: with threshold 0, not the mask colour
// 0xFF00FF; with threshold 1 to 256, an alpha (top byte) of at least threshold. The cost follows
// the overlap of the two drawn sprites' boxes on the play area, not the play area. Images: the
// depths sprite takes. 0 for null sprites or images, an empty play area, or what sprite refuses.
NUVOLAGL_API int sprites_collide(int cw, int ch, const drawn_sprite *first, const drawn_sprite *second, int threshold);

// Draws a scrolling plane tiled from image, rows widening toward the bottom, as a
// (w/2) x (h - 1) view turned by angle onto target with its top-left at (x, y) at angle 0.
// Each call scrolls it by ystep rows and xstep columns; the first call's w and h fix the
// sizes of its scratch bitmaps and tables, which later calls reuse. image and target: the
// colour depth set when the first call was made. Refused: w or h below 2, a view too big for
// Allegro's int byte count, other depths.
NUVOLAGL_API void livscroll(BITMAP *image, BITMAP *target, int w, int h, int xstep, int ystep,
                            int x, int y, int angle);

#ifdef __cplusplus
}
#endif
