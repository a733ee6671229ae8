// Perspective scrolling plane: an image tiled into a strip, every strip row stretched wider
// than the one above it into a view, the view turned onto the target.
#include "fx/scene.h"
#include "fx/plane_internal.h"
#include "present/error.h"

#include <climits>
#include <cstdint>
#include <vector>

// Module state of livscroll. It sits in a namespace of its own so that short names such as
// `a` and `b` cannot clash with other modules or a program's own.
namespace plane {

int array = 2;                  // set-up stage: 2 = bitmaps not made, 1 = tables not built, 0 = ready
int schermox = 0;               // view width, w/2 of the first call
int schermoy = 0;               // h of the first call
BITMAP *bmp2 = nullptr;         // the strip, schermox x (2 schermoy - 1), cleared once when made
BITMAP *bmp3 = nullptr;         // the view, schermox x (schermoy - 1)
std::vector<int> scorrimentox;  // per row: left edge of the row's source window, strip pixels
std::vector<float> inc;         // per row: stretch coefficient, 2a + 3
float b = 1.0f;                 // running value that fills inc
int immy1 = 0;                  // vertical scroll of the tiled image, within -h..0
int a = 0;                      // row counter


// Next vertical scroll offset after moving by ystep, wrapped into -h..0.
int scroll_immy1(int offset, int ystep, int h)
{
    long long moved = (long long)offset + ystep;  // 64 bits: a step of any size cannot overflow
    if (moved > 0) return -h;
    if (moved < -h) return 0;
    return (int)moved;
}

// Next left edge of a row's window after moving by xstep, for a view view_w wide; back to
// 2 view_w once it has moved w or more either way.
int move_window(int window, int xstep, int view_w, int w)
{
    long long moved = (long long)window + xstep, home = 2LL * view_w;  // 64 bits, as scroll_immy1
    if (moved >= home + w) moved = home;
    if (moved <= home - w) moved = home;
    return (int)moved;
}

// Placement of a row with stretch coefficient c for a given h and a view view_w wide.
// Double precision keeps the whole numbers exact where a float would round them (h of 10000).
row_span place_row(float c, int h, int view_w)
{
    double k = c;
    return row_span{(int64_t)(-k * (h / 2)), (int64_t)(view_w + h * k)};
}

// Wrapped index of x in 0..n-1.
static int wrap_index(int64_t x, int n)
{
    int64_t r = x % n;
    return (int)(r < 0 ? r + n : r);
}

// Stretches row sy of src, sw pixels from column window, to dw pixels from dx on row dy of
// dst, sampling like stretch_blit (source = window + (x - dx) * sw / dw) but with columns
// taken modulo src's width, so a window beyond the strip still shows the strip. Only the
// destination pixels inside dst are visited; nothing outside either bitmap is read or written.
void stretch_row(BITMAP *src, int sy, int window, int sw, BITMAP *dst, int dy, int64_t dx, int64_t dw)
{
    if (sw <= 0 || dw <= 0) return;
    if (sy < 0 || sy >= src->h || dy < 0 || dy >= dst->h) return;
    int64_t x0 = dx > 0 ? dx : 0;
    int64_t x1 = dx + dw < dst->w ? dx + dw : dst->w;
    if (x0 >= x1) return;

    // Source position of x0 as a whole part s and a remainder r over dw, then stepped exactly.
    int64_t num = (x0 - dx) * sw;
    int64_t q = sw / dw, remainder = sw % dw;
    int si = wrap_index(window + num / dw, src->w);
    int64_t r = num % dw;
    int step = wrap_index(q, src->w);

    if (bitmap_color_depth(src) == 32 && bitmap_color_depth(dst) == 32) {
        const uint32_t *s = (const uint32_t *)src->line[sy];
        uint32_t *d = (uint32_t *)dst->line[dy];
        for (int64_t x = x0; x < x1; x++) {
            d[x] = s[si];
            si += step;
            r += remainder;
            if (r >= dw) { r -= dw; si++; }
            if (si >= src->w) si -= src->w;
        }
        return;
    }
    for (int64_t x = x0; x < x1; x++) {
        putpixel(dst, (int)x, dy, getpixel(src, si, sy));
        si += step;
        r += remainder;
        if (r >= dw) { r -= dw; si++; }
        if (si >= src->w) si -= src->w;
    }
}

// Frees the bitmaps and tables and puts every value back to its start, so that the next
// call sets up again (tests and benchmarks only; a frame loop never needs it).
void reset_plane(void)
{
    if (bmp2) destroy_bitmap(bmp2);
    if (bmp3) destroy_bitmap(bmp3);
    bmp2 = bmp3 = nullptr;
    scorrimentox.clear();
    inc.clear();
    array = 2;
    schermox = schermoy = 0;
    b = 1.0f;
    immy1 = 0;
    a = 0;
}

}  // namespace plane

using namespace plane;

void livscroll(BITMAP *image, BITMAP *target, int w, int h, int xstep, int ystep,
               int x, int y, int angle)
{
    if (!image || !target) return;
    if (w < 2 || h < 2) {
        set_toolkit_error("livscroll: the view %d x %d is smaller than 2 x 2", w, h);
        return;
    }
    long long turn_x = (long long)x + w / 4, turn_y = (long long)y + h / 2;
    if (turn_x > INT_MAX || turn_x < INT_MIN || turn_y > INT_MAX || turn_y < INT_MIN) {
        set_toolkit_error("livscroll: the view's centre (%lld, %lld) does not fit an int", turn_x, turn_y);
        return;
    }

    if (array == 2) {
        // Allegro counts a bitmap's bytes in an int: the strip, the larger one, must fit.
        if ((long long)(w / 2) * (2LL * h - 1) * 4 > INT_MAX) {
            set_toolkit_error("livscroll: a %d x %d view needs a strip of more than 2 GB", w, h);
            return;
        }
        schermox = w / 2;
        schermoy = h;
        bmp2 = create_bitmap(schermox, 2 * schermoy - 1);
        bmp3 = create_bitmap(schermox, schermoy - 1);
        if (!bmp2 || !bmp3) {
            reset_plane();
            return;
        }
        clear_bitmap(bmp2);
        clear_bitmap(bmp3);
        array = 1;
    }
    if (array == 1) {
        scorrimentox.assign(schermoy + 1, 2 * schermox);
        inc.resize(schermoy + 1);
        for (a = 0; a <= schermoy; a++) {
            b = b + 2.0f;
            inc[a] = b;
        }
        array = 0;
    }

    // Allegro's sprite routines read out of bounds across depths.
    int depth = bitmap_color_depth(bmp2);
    if (bitmap_color_depth(image) != depth || bitmap_color_depth(target) != depth) {
        set_toolkit_error("livscroll: image (%d-bit) and target (%d-bit) must have the plane's depth, %d-bit",
                          bitmap_color_depth(image), bitmap_color_depth(target), depth);
        return;
    }

    draw_sprite(bmp2, image, 0, h + immy1);
    draw_sprite(bmp2, image, 0, immy1);
    immy1 = scroll_immy1(immy1, ystep, h);

    // Rows past the tables (a later, taller h) are left out; rows below the view are cut.
    int rows = h < (int)inc.size() - 1 ? h : (int)inc.size() - 1;
    for (a = 0; a <= rows; a++) {
        row_span r = place_row(inc[a], h, schermox);
        stretch_row(bmp2, a, scorrimentox[a], schermox, bmp3, a, r.dx, r.dw);
        scorrimentox[a] = move_window(scorrimentox[a], xstep, schermox, w);
    }

    fixed turn = (fixed)(uint32_t)((uint64_t)(int64_t)angle << 16);  // itofix's value, wrapping without overflow
    pivot_sprite(target, bmp3, (int)turn_x, (int)turn_y, w / 4, h / 2, turn);
}
