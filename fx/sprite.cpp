// Scaled and rotated sprite through a scratch bitmap three screens wide and high.
// The scratch is mask colour except where the stretched image lies, so the rotation walks
// Allegro's own parallelogram for the whole scratch but visits only the pixels whose source
// falls inside the stretched image, and only that part of the scratch is refilled.
#include "fx/scene.h"

#include <allegro/internal/aintern.h>
#include <cstdint>

// 1 until the scratch bitmap exists (the opposite sense of the other routines' flags).
static int data = 1;
static BITMAP *oggetto1 = nullptr;

// Width and height of the stretched image in the scratch during the current call.
static int disteso_w = 0;
static int disteso_h = 0;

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

// Narrows [*kmin, *kmax] to the steps k where (v0 + k * d) >> 16 lies in [0, size).
static void entro(long long v0, long long d, int size, long long *kmin, long long *kmax)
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
// drawer, cut to the span whose source lies inside the stretched image (all else is mask).
static void disegna_riga(BITMAP *bmp, BITMAP *spr, fixed l_bmp_x, int bmp_y, fixed r_bmp_x,
                         fixed l_spr_x, fixed l_spr_y, fixed spr_dx, fixed spr_dy)
{
    int l = l_bmp_x >> 16;
    int r = r_bmp_x >> 16;
    long long kmin = 0, kmax = (long long)r - l;
    entro(l_spr_x, spr_dx, disteso_w, &kmin, &kmax);
    entro(l_spr_y, spr_dy, disteso_h, &kmin, &kmax);
    uint32_t *dst = (uint32_t *)bmp->line[bmp_y] + l;
    for (long long k = kmin; k <= kmax; k++) {
        int sx = (int)((l_spr_x + k * spr_dx) >> 16);
        int sy = (int)((l_spr_y + k * spr_dy) >> 16);
        uint32_t c = ((const uint32_t *)spr->line[sy])[sx];
        if (c != MASK_COLOR_32) dst[k] = c;
    }
}

// A pixel coordinate as 16.16 fixed point, wrapping as Allegro's own shift does.
static fixed a_fixed(int v)
{
    return (fixed)(uint32_t)((uint64_t)(int64_t)v << 16);
}

void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh)
{
    if (!target || !image) return;
    if (data == 1) {
        oggetto1 = create_bitmap(3 * SCREEN_W, 3 * SCREEN_H);
        if (!oggetto1) return;
        clear_to_color(oggetto1, makecol(255, 0, 255));
        data = 0;
    }
    int sw = w + dw, sh = h + dh;
    stretch_sprite(oggetto1, image, 0, 0, sw, sh);
    if (sw <= 0 || sh <= 0) return;  // nothing was stretched, nothing to draw or refill
    disteso_w = sw < oggetto1->w ? sw : oggetto1->w;
    disteso_h = sh < oggetto1->h ? sh : oggetto1->h;

    int px = x + w / 2 - dw / 2, py = y + h / 2 - dh / 2;
    if (is_memory_bitmap(target) && bitmap_color_depth(target) == 32 && bitmap_color_depth(oggetto1) == 32) {
        fixed xs[4], ys[4];
        _rotate_scale_flip_coordinates(a_fixed(oggetto1->w), a_fixed(oggetto1->h), a_fixed(px), a_fixed(py),
                                       a_fixed(w / 2), a_fixed(h / 2), a_fixed(angle), 0x10000, 0x10000,
                                       FALSE, FALSE, xs, ys);
        _parallelogram_map(target, oggetto1, xs, ys, disegna_riga, FALSE);
    } else {
        // Other depths and video bitmaps: Allegro's own drawer over the whole scratch.
        pivot_sprite(target, oggetto1, px, py, w / 2, h / 2, a_fixed(angle));
    }
    rectfill(oggetto1, 0, 0, disteso_w - 1, disteso_h - 1, makecol(255, 0, 255));
}
