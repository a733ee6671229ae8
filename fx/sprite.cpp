// Scaled and rotated sprite, drawn as if stretched into a scratch bitmap three screens wide
// and high and rotated whole onto the target. The scratch is mask colour except where the
// stretched image lies, so the rotation walks Allegro's own parallelogram for the whole scratch
// but visits only the pixels whose source falls inside the stretched image, and reads them
// from the image itself through the stretch's column and row maps.
#include "fx/scene.h"
#include "fx/sprite_internal.h"

#include <allegro/internal/aintern.h>
#include <cstdint>
#include <utility>
#include <vector>

namespace sprite_drawing {

int data = 1;
BITMAP *oggetto1 = nullptr;
BITMAP scratch_geometry;
int stretched_w = 0;
int stretched_h = 0;
std::vector<int> source_column;
std::vector<int> source_row;
BITMAP *stretched_image = nullptr;

// Floor and ceiling of n / d for d != 0.
static long long floor_div(long long n, long long d)
{
    long long q = n / d;
    return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}
static long long ceil_div(long long n, long long d)
{
    long long q = n / d;
    return (n % d != 0 && ((n < 0) == (d < 0))) ? q + 1 : q;
}

void narrow_to_inside(long long v0, long long d, int size, long long *kmin, long long *kmax)
{
    long long top = ((long long)size << 16) - 1;  // largest fixed value still inside
    if (d == 0) {
        if (v0 < 0 || v0 > top) *kmax = *kmin - 1;
        return;
    }
    long long lo = d > 0 ? ceil_div(-v0, d) : ceil_div(top - v0, d);
    long long hi = d > 0 ? floor_div(top - v0, d) : floor_div(-v0, d);
    if (lo > *kmin) *kmin = lo;
    if (hi < *kmax) *kmax = hi;
}

// Scanline drawer for _parallelogram_map: the same source stepping as Allegro's 32-bit masked
// drawer, cut to the span whose source lies inside the stretched image (all else is mask), and
// reading each stretched pixel straight from the image.
static void draw_span(BITMAP *bmp, BITMAP *, fixed l_bmp_x, int bmp_y, fixed r_bmp_x,
                         fixed l_spr_x, fixed l_spr_y, fixed spr_dx, fixed spr_dy)
{
    int l = l_bmp_x >> 16;
    int r = r_bmp_x >> 16;
    long long kmin = 0, kmax = (long long)r - l;
    narrow_to_inside(l_spr_x, spr_dx, stretched_w, &kmin, &kmax);
    narrow_to_inside(l_spr_y, spr_dy, stretched_h, &kmin, &kmax);
    uint32_t *dst = (uint32_t *)bmp->line[bmp_y] + l;
    for (long long k = kmin; k <= kmax; k++) {
        int sx = (int)((l_spr_x + k * spr_dx) >> 16);
        int sy = (int)((l_spr_y + k * spr_dy) >> 16);
        uint32_t c = ((const uint32_t *)stretched_image->line[source_row[sy]])[source_column[sx]];
        if (c != MASK_COLOR_32) dst[k] = c;
    }
}

// A pixel coordinate as 16.16 fixed point, wrapping as Allegro's own shift does.
static fixed to_fixed(int v)
{
    return (fixed)(uint32_t)((uint64_t)(int64_t)v << 16);
}

void map_stretch(int n, int to, int limit, bool rows, std::vector<int> &map)
{
    static BITMAP *indices[2] = {nullptr, nullptr}, *stretched[2] = {nullptr, nullptr};
    BITMAP *&src = indices[rows], *&dst = stretched[rows];
    int src_len = src ? (rows ? src->h : src->w) : 0;
    if (src_len < n) {
        if (src) destroy_bitmap(src);
        src = rows ? create_bitmap_ex(32, 1, n) : create_bitmap_ex(32, n, 1);
        for (int i = 0; i < n; i++) putpixel(src, rows ? 0 : i, rows ? i : 0, i);
    }
    if (!dst) dst = rows ? create_bitmap_ex(32, 1, limit) : create_bitmap_ex(32, limit, 1);
    if (rows)
        stretch_blit(src, dst, 0, 0, 1, n, 0, 0, 1, to);
    else
        stretch_blit(src, dst, 0, 0, n, 1, 0, 0, to, 1);
    int len = to < limit ? to : limit;
    map.resize(len);
    for (int i = 0; i < len; i++) map[i] = rows ? ((int *)dst->line[i])[0] : ((int *)dst->line[0])[i];
}

// True when the two memory bitmaps' pixels may share memory.
static bool share_memory(BITMAP *a, BITMAP *b)
{
    const unsigned char *a0 = a->line[0], *a1 = a->line[a->h - 1] + a->w * 4;
    const unsigned char *b0 = b->line[0], *b1 = b->line[b->h - 1] + b->w * 4;
    if (a0 > a1) std::swap(a0, a1);
    if (b0 > b1) std::swap(b0, b1);
    return a0 < b1 && b0 < a1;
}

}  // namespace sprite_drawing

using namespace sprite_drawing;

void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh)
{
    if (!target || !image) return;
    if (data == 1) {
        scratch_geometry.w = 3 * SCREEN_W;
        scratch_geometry.h = 3 * SCREEN_H;
        data = 0;
    }
    int sw = w + dw, sh = h + dh;
    if (sw <= 0 || sh <= 0 || scratch_geometry.w <= 0 || scratch_geometry.h <= 0) return;  // nothing is stretched
    int px = x + w / 2 - dw / 2, py = y + h / 2 - dh / 2;
    bool direct = is_memory_bitmap(target) && is_memory_bitmap(image) && bitmap_color_depth(target) == 32 &&
                   bitmap_color_depth(image) == 32 && !share_memory(target, image);
    if (!direct) {
        // Allegro's own stretch and rotation through the scratch bitmap, refilled where it was drawn.
        if (!oggetto1) {
            oggetto1 = create_bitmap(scratch_geometry.w, scratch_geometry.h);
            if (!oggetto1) return;
            clear_to_color(oggetto1, makecol(255, 0, 255));
        }
        stretch_sprite(oggetto1, image, 0, 0, sw, sh);
        pivot_sprite(target, oggetto1, px, py, w / 2, h / 2, to_fixed(angle));
        rectfill(oggetto1, 0, 0, sw - 1, sh - 1, makecol(255, 0, 255));
        return;
    }
    map_stretch(image->w, sw, scratch_geometry.w, false, source_column);
    map_stretch(image->h, sh, scratch_geometry.h, true, source_row);
    stretched_w = (int)source_column.size();
    stretched_h = (int)source_row.size();
    stretched_image = image;
    fixed xs[4], ys[4];
    _rotate_scale_flip_coordinates(to_fixed(scratch_geometry.w), to_fixed(scratch_geometry.h), to_fixed(px), to_fixed(py),
                                   to_fixed(w / 2), to_fixed(h / 2), to_fixed(angle), 0x10000, 0x10000, FALSE,
                                   FALSE, xs, ys);
    _parallelogram_map(target, &scratch_geometry, xs, ys, draw_span, FALSE);
}
