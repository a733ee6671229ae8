// Perspective scrolling plane: an image tiled into a strip, every strip row stretched wider
// than the one above it into a view, the view turned onto the target.
#include "fx/scene.h"
#include "fx/plane_internal.h"
#include "base/error.h"

#include <climits>
#include <cstdint>
#include <new>
#include <vector>

// Module state of livscroll. It sits in a namespace of its own so that short names such as
// `a` and `b` cannot clash with other modules or a program's own.
namespace plane {

int array = 2;
int schermox = 0;
int schermoy = 0;
BITMAP *bmp2 = nullptr;
BITMAP *bmp3 = nullptr;
std::vector<int> scorrimentox;
std::vector<float> inc;
float b = 1.0f;
int immy1 = 0;
int a = 0;


int scroll_immy1(int offset, int ystep, int h)
{
    long long moved = (long long)offset + ystep;  // 64 bits: a step of any size cannot overflow
    if (moved > 0) return -h;
    if (moved < -h) return 0;
    return (int)moved;
}

int move_window(int window, int xstep, int view_w, int w)
{
    long long moved = (long long)window + xstep, home = 2LL * view_w;  // 64 bits, as scroll_immy1
    if (moved >= home + w) moved = home;
    if (moved <= home - w) moved = home;
    return (int)moved;
}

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

// stretch_blit's sampling (source = window + (x - dx) * sw / dw) stepped exactly as a whole part
// and a remainder over dw, from the first destination pixel inside dst to the last.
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

// A whole number as 16.16 fixed point, wrapping as Allegro's own shift does.
static fixed as_fixed(long long v)
{
    return (fixed)(uint32_t)((uint64_t)v << 16);
}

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
        // Allegro counts a bitmap's bytes in an int: the strip, the larger one, must fit. Divided
        // rather than multiplied, so that no size overflows (w / 2 is at least 1, 2h - 1 below 2^32).
        if (2LL * h - 1 > INT_MAX / 4 / (w / 2)) {
            set_toolkit_error("livscroll: a %d x %d view needs a strip of more than 2 GB", w, h);
            return;
        }
        schermox = w / 2;
        schermoy = h;
        bmp2 = create_bitmap(schermox, 2 * schermoy - 1);
        bmp3 = create_bitmap(schermox, schermoy - 1);
        if (!bmp2 || !bmp3) {
            set_toolkit_error("livscroll: out of memory for a %d x %d strip and its view", schermox, 2 * schermoy - 1);
            reset_plane();
            return;
        }
        clear_bitmap(bmp2);
        clear_bitmap(bmp3);
        array = 1;
    }
    if (array == 1) {
        try {
            scorrimentox.assign(schermoy + 1, 2 * schermox);
            inc.resize(schermoy + 1);
        } catch (const std::bad_alloc &) {
            set_toolkit_error("livscroll: out of memory for the tables of %d rows", schermoy + 1);
            reset_plane();
            return;
        }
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

    // pivot_sprite's own call, its positions made fixed with the same wrap but no signed shift.
    target->vtable->pivot_scaled_sprite_flip(target, bmp3, as_fixed(turn_x), as_fixed(turn_y), as_fixed(w / 4),
                                             as_fixed(h / 2), as_fixed(angle), 0x10000, FALSE);
}
