// Inside sprite, alpha_sprite and sprites_collide (fx/sprite.cpp, fx/sprite_collision.cpp): their
// state under the names the design gives, and the steps they share, for the tests and benchmarks.
// Not installed.
#pragma once

#include <allegro.h>

#include <vector>

namespace sprite_drawing {

// 1 until a call made with a graphics mode set has fixed the scratch geometry from that mode (the
// opposite sense of the other routines' flags). Calls made with no mode leave it at 1.
extern int data;
// The scratch bitmap for targets that are not 32-bit memory bitmaps, which go through Allegro's
// own stretch and rotation: of mask colour, at the target's depth, the scratch geometry's size.
extern BITMAP *oggetto1;
// The scratch geometry once fixed: a bitmap's size without its pixels, 3 x SCREEN_W by 3 x SCREEN_H
// of the mode in force then. Allegro's parallelogram walk needs only that.
extern BITMAP scratch_geometry;

// map_stretch's lines: the indices 0, 1, ... at least as long as the image side mapped, and the
// line they are stretched into, as long as the scratch side; both 32-bit, kept for the next call.
extern BITMAP *stretch_indices;
extern BITMAP *stretched_indices;
// The image as sprite and alpha_sprite read it (converted to the target's depth, or copied when it
// shares the target's memory), each kept for the next call.
extern BITMAP *converted_image;
extern BITMAP *alpha_image_copy;

// Returns sprite's and alpha_sprite's state to how it starts: every scratch bitmap released, the
// scratch geometry to be fixed again by the next call made with a mode.
void reset_sprite_state();

// The largest side a scratch geometry takes with no mode set: beyond it Allegro's 16.16 fixed
// coordinates would wrap.
const int largest_scratch_side = 32767;

// Width and height of the scratch geometry a sprite drawn into a target_w x target_h bitmap walks:
// fixed from the mode by the first call with one, else three times the target's size (each side
// at most largest_scratch_side).
void scratch_size(int target_w, int target_h, int *scratch_w, int *scratch_h);

// Where one sprite call lands: for each stretched column and row the image column and row that
// Allegro's stretch copies there (the image mirrored by flip), and the scratch geometry's
// rotated corners on the target.
struct sprite_placement {
    std::vector<int> source_column;
    std::vector<int> source_row;
    fixed xs[4], ys[4];
    int scratch_w, scratch_h;
};

// Places a sprite of an image_w x image_h image with sprite's arguments (flip: SPRITE_FLIP_* bits)
// on a scratch_w x scratch_h scratch geometry. False when nothing is drawn: an empty stretch, or,
// with toolkit_error set naming routine, a size or position whose sums do not fit an int.
bool place_sprite(const char *routine, int image_w, int image_h, int w, int h, int x, int y, int angle, int dw,
                  int dh, int flip, int scratch_w, int scratch_h, sprite_placement *placement);

// Where sprite's and alpha_sprite's latest calls landed, kept so that their tables keep their memory.
extern sprite_placement sprite_place;
extern sprite_placement alpha_sprite_place;

// One target row of a walk: the pixels (l + k, y) for k in [kmin, kmax] show the stretched pixel
// ((sx + k dx) >> 16, (sy + k dy) >> 16), 16.16 fixed point, always inside the stretched image.
struct sprite_span {
    int y, l;
    long long kmin, kmax;
    long long sx, sy, dx, dy;
};

// Walks Allegro's own parallelogram for placement onto a bitmap of target's size and clip (its
// pixels are not touched) and hands each row's visible span to visit, in order of rows.
template <typename Visit> void walk_sprite(BITMAP *target, const sprite_placement &placement, Visit visit);

// Narrows [*kmin, *kmax] to the steps k where (v0 + k * d) >> 16 lies in [0, size).
void narrow_to_inside(long long v0, long long d, int size, long long *kmin, long long *kmax);

// Fills map[i], for i below min(to, limit), with the source index Allegro's stretch copies to
// position i when it stretches n pixels to `to` inside a limit-long destination (rows or
// columns alike): found by stretching a line of indices, so that it is Allegro's own stepping and clipping.
void map_stretch(int n, int to, int limit, std::vector<int> &map);

// image as a 32-bit memory bitmap: image itself when it is one and need_copy is false, else a copy
// in *scratch (kept, and reused only while it is a 32-bit bitmap of the image's size) with its
// mask colour turned into 0xFF00FF and every other pixel into 32 bits. Null when the copy cannot
// be made.
BITMAP *as_32_bit(BITMAP *image, bool need_copy, BITMAP **scratch);

// True when the two memory bitmaps' pixels may share memory.
bool share_memory(BITMAP *a, BITMAP *b);

// --- the walk, for walk_sprite

// The walk under way, for Allegro's scanline callback, which takes no context of its own: its
// placement, the visit for each span and the visit's context.
extern const sprite_placement *walked;
extern void (*visiting)(const sprite_span &, void *);
extern void *visit_context;

void walk_with(BITMAP *target, const sprite_placement &placement, void (*visit)(const sprite_span &, void *),
               void *context);

template <typename Visit> void walk_sprite(BITMAP *target, const sprite_placement &placement, Visit visit)
{
    walk_with(target, placement, [](const sprite_span &s, void *v) { (*static_cast<Visit *>(v))(s); }, &visit);
}

}  // namespace sprite_drawing
