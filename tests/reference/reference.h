// The straightforward forms of the toolkit's per-frame routines, kept to prove the fast
// forms equal to them (tests) and to measure them side by side (benchmarks). Each keeps
// module-level state of its own, apart from the toolkit's.
#pragma once

#include <allegro.h>

#include "fx/scene.h"

namespace ref {

// Copies source into a bitmap of the first call's size, makes a mipmapped texture of it
// with AllegroGL, draws it on one quad and swaps; the texture is deleted in the call.
void renderGL(int width, int height, float tx, float ty, float tz,
              float rx, float ry, float rz, BITMAP *source);

// Shows the global buf through gl with ref::renderGL, clears the OpenGL buffers and buf.
void doublebuffering(void);

// Stretches image into a 3 x SCREEN_W by 3 x SCREEN_H scratch bitmap, rotates all of it
// onto target about (w/2, h/2) and refills it with the mask colour.
void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh);

// Draws each sprite alone on a cw x ch canvas of mask colour, refilled every call, and scans
// the (aw + 1) x (ah + 1) rectangle from (x1, y1) column by column for a pixel opaque on both.
int collisione(int cw, int ch, BITMAP *first, int aw, int ah, int x1, int y1,
               BITMAP *second, int x2, int y2);

// Draws both sprites with sprite into two cw x ch bitmaps cleared to mask colour and compares
// every pixel; sprites with alpha (threshold 1 to 256) or flips are drawn as index images, each
// drawn pixel naming the image pixel under it.
int sprites_collide(int cw, int ch, const drawn_sprite *first, const drawn_sprite *second, int threshold);

}  // namespace ref
