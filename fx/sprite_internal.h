// Inside sprite (fx/sprite.cpp): its state under the names its design gives, and the pure steps
// it is built from, for the tests and benchmarks. Not installed.
#pragma once

#include <allegro.h>

#include <vector>

namespace sprite_drawing {

// 1 until the first call has fixed the scratch geometry (the opposite sense of the other
// routines' flags).
extern int data;
// The scratch bitmap, 3 x SCREEN_W by 3 x SCREEN_H of mask colour; only made for images or
// targets that are not 32-bit memory bitmaps, which go through Allegro's own stretch and rotation.
extern BITMAP *oggetto1;
// The scratch bitmap's size without its pixels: Allegro's parallelogram walk needs only that.
extern BITMAP scratch_geometry;

// The image as stretched into the scratch this call: its visible size, and for each stretched
// column and row the image column and row that Allegro's stretch copies there.
extern int stretched_w;
extern int stretched_h;
extern std::vector<int> source_column;
extern std::vector<int> source_row;
extern BITMAP *stretched_image;

// Narrows [*kmin, *kmax] to the steps k where (v0 + k * d) >> 16 lies in [0, size).
void narrow_to_inside(long long v0, long long d, int size, long long *kmin, long long *kmax);

// Fills map[i], for i below min(to, limit), with the source index Allegro's stretch copies to
// position i when it stretches n pixels to `to` inside a limit-long destination (rows or
// columns): found by stretching a line of indices, so that it is Allegro's own stepping and clipping.
void map_stretch(int n, int to, int limit, bool rows, std::vector<int> &map);

}  // namespace sprite_drawing
