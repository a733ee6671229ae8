// Inside livscroll (fx/plane.cpp): its module state under the names its design gives, and the
// pure steps it is built from, for the tests and benchmarks. Not installed.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

namespace plane {

extern int array;                      // set-up stage: 2 = bitmaps not made, 1 = tables not built, 0 = ready
extern int schermox;                   // view width, w/2 of the first call
extern int schermoy;                   // h of the first call
extern BITMAP *bmp2;                   // the strip, schermox x (2 schermoy - 1), cleared once when made
extern BITMAP *bmp3;                   // the view, schermox x (schermoy - 1)
extern std::vector<int> scorrimentox;  // per row: left edge of the row's source window, strip pixels
extern std::vector<float> inc;         // per row: stretch coefficient, 2a + 3
extern float b;                        // running value that fills inc
extern int immy1;                      // vertical scroll of the tiled image, within -h..0
extern int a;                          // row counter

// Where a row lands in the view: it starts at dx and is dw pixels wide (dw > 0).
struct row_span {
    int64_t dx, dw;
};

// Next vertical scroll offset after moving by ystep, wrapped into -h..0.
int scroll_immy1(int offset, int ystep, int h);

// Next left edge of a row's window after moving by xstep, for a view view_w wide; back to
// 2 view_w once it has moved w or more either way.
int move_window(int window, int xstep, int view_w, int w);

// Placement of a row with stretch coefficient c for a given h and a view view_w wide.
row_span place_row(float c, int h, int view_w);

// Stretches row sy of src, sw pixels from column window, to dw pixels from dx on row dy of dst,
// sampling like stretch_blit with columns taken modulo src's width; touches nothing outside
// either bitmap.
void stretch_row(BITMAP *src, int sy, int window, int sw, BITMAP *dst, int dy, int64_t dx, int64_t dw);

// Frees the bitmaps and tables and puts every value back to its start, so that the next call
// sets up again (tests and benchmarks only; a frame loop never needs it).
void reset_plane(void);

}  // namespace plane
