// Inside collisione (fx/collision.cpp): its scratch canvases under the names its design gives,
// and the pure steps it is built from, for the tests and benchmarks. Not installed.
#pragma once

#include <allegro.h>

#include <cstdint>

namespace collision {

// The mask colour at 32 bits: a pixel of this value is transparent, any other is opaque.
const uint32_t MASK_COLOUR = 0xFF00FF;

// Scratch canvases for a first (bit2) or second (bit4) sprite that is not a 32-bit memory
// bitmap: the part of it under the scan, as draw_sprite leaves it on mask colour. Null until
// such a sprite comes; grown to the largest such part seen, never shrunk.
extern BITMAP *bit2;
extern BITMAP *bit4;

// A sprite's pixels as its 32-bit canvas would hold them: (sx, sy) is line[sy - oy][sx - ox] of rows.
struct sprite_view {
    BITMAP *rows;
    int ox, oy;
};

// Views sprite's part (sx0, sy0)-(sx1, sy1) exclusive: the sprite itself if a 32-bit memory
// bitmap, else *scratch with the part drawn on mask colour. False when the scratch cannot be made.
bool view_sprite(sprite_view *view, BITMAP **scratch, BITMAP *sprite, int sx0, int sy0, int sx1, int sy1);

// Cuts the interval [*from, *to) to [lo, hi); 64 bits, so no bound overflows.
void clip_interval(long long *from, long long *to, long long lo, long long hi);

}  // namespace collision
