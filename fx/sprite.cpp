// Scaled and rotated sprite, drawn as if stretched into a scratch bitmap three screens wide
// and high and rotated whole onto the target. The scratch is mask colour except where the
// stretched image lies, so the rotation walks Allegro's own parallelogram for the whole scratch
// but visits only the pixels whose source falls inside the stretched image, and reads them
// from the image itself through the stretch's column and row maps. alpha_sprite walks the same
// pixels and blends them; sprites_collide (fx/sprite_collision.cpp) walks them without drawing.
#include "fx/scene.h"
#include "fx/sprite_internal.h"
#include "base/error.h"

#include <allegro/internal/aintern.h>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace sprite_drawing {

int data = 1;
BITMAP *oggetto1 = nullptr;
BITMAP scratch_geometry;
BITMAP *stretch_indices = nullptr;
BITMAP *stretched_indices = nullptr;
BITMAP *converted_image = nullptr;
BITMAP *alpha_image_copy = nullptr;
sprite_placement sprite_place;
sprite_placement alpha_sprite_place;
const sprite_placement *walked = nullptr;
void (*visiting)(const sprite_span &, void *) = nullptr;
void *visit_context = nullptr;

void reset_sprite_state()
{
    BITMAP **held[] = {&oggetto1, &stretch_indices, &stretched_indices, &converted_image, &alpha_image_copy};
    for (BITMAP **b : held) {
        if (*b) destroy_bitmap(*b);
        *b = nullptr;
    }
    data = 1;
    scratch_geometry = BITMAP();
    sprite_place = sprite_placement();
    alpha_sprite_place = sprite_placement();
    walked = nullptr;
    visiting = nullptr;
    visit_context = nullptr;
}

void scratch_size(int target_w, int target_h, int *scratch_w, int *scratch_h)
{
    if (data == 1 && SCREEN_W > 0 && SCREEN_H > 0) {
        scratch_geometry.w = 3 * SCREEN_W;
        scratch_geometry.h = 3 * SCREEN_H;
        data = 0;
    }
    if (data == 0) {
        *scratch_w = scratch_geometry.w;
        *scratch_h = scratch_geometry.h;
        return;
    }
    long long w = 3LL * target_w, h = 3LL * target_h;
    *scratch_w = (int)(w < largest_scratch_side ? w : largest_scratch_side);
    *scratch_h = (int)(h < largest_scratch_side ? h : largest_scratch_side);
}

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

// A pixel coordinate as 16.16 fixed point, wrapping as Allegro's own shift does.
static fixed to_fixed(long long v)
{
    return (fixed)(uint32_t)((uint64_t)v << 16);
}

// Rows are mapped through a horizontal line too: Allegro's stretch steps both axes alike (the
// same maps for 200,000 random sizes), and a line of one row costs no bank switch per pixel.
void map_stretch(int n, int to, int limit, std::vector<int> &map)
{
    BITMAP *&indices = stretch_indices, *&stretched = stretched_indices;
    if (!indices || indices->w < n) {
        if (indices) destroy_bitmap(indices);
        indices = create_bitmap_ex(32, n, 1);
        if (indices)
            for (int i = 0; i < n; i++) ((int *)indices->line[0])[i] = i;
    }
    // The line stretched into is exactly limit long, so that Allegro clips it as it clips the scratch.
    if (!stretched || stretched->w != limit) {
        if (stretched) destroy_bitmap(stretched);
        stretched = create_bitmap_ex(32, limit, 1);
    }
    map.clear();
    if (!indices || !stretched) return;
    stretch_blit(indices, stretched, 0, 0, n, 1, 0, 0, to, 1);
    int len = to < limit ? to : limit;
    map.resize(len);
    const int *line = (const int *)stretched->line[0];
    for (int i = 0; i < len; i++) map[i] = line[i] >= 0 && line[i] < n ? line[i] : 0;  // never outside the image
}

bool place_sprite(const char *routine, int image_w, int image_h, int w, int h, int x, int y, int angle, int dw,
                  int dh, int flip, int scratch_w, int scratch_h, sprite_placement *p)
{
    long long sw = (long long)w + dw, sh = (long long)h + dh;
    long long px = (long long)x + w / 2 - dw / 2, py = (long long)y + h / 2 - dh / 2;
    if (sw > INT_MAX || sh > INT_MAX || px < INT_MIN || px > INT_MAX || py < INT_MIN || py > INT_MAX) {
        set_toolkit_error("%s: w + dw = %lld, h + dh = %lld or the pivot (%lld, %lld) does not fit an int", routine,
                          sw, sh, px, py);
        return false;
    }
    if (sw <= 0 || sh <= 0 || scratch_w <= 0 || scratch_h <= 0 || image_w <= 0 || image_h <= 0) return false;
    map_stretch(image_w, (int)sw, scratch_w, p->source_column);
    map_stretch(image_h, (int)sh, scratch_h, p->source_row);
    if (p->source_column.empty() || p->source_row.empty()) return false;
    if (flip & SPRITE_FLIP_HORIZONTAL)
        for (int &c : p->source_column) c = image_w - 1 - c;
    if (flip & SPRITE_FLIP_VERTICAL)
        for (int &r : p->source_row) r = image_h - 1 - r;
    p->scratch_w = scratch_w;
    p->scratch_h = scratch_h;
    _rotate_scale_flip_coordinates(to_fixed(scratch_w), to_fixed(scratch_h), to_fixed(px), to_fixed(py),
                                   to_fixed(w / 2), to_fixed(h / 2), to_fixed(angle), 0x10000, 0x10000, FALSE,
                                   FALSE, p->xs, p->ys);
    return true;
}

// Scanline drawer for _parallelogram_map: the same source stepping as Allegro's 32-bit masked
// drawer, cut to the span whose source lies inside the stretched image (all else is mask).
static void visit_span(BITMAP *, BITMAP *, fixed l_bmp_x, int bmp_y, fixed r_bmp_x, fixed l_spr_x, fixed l_spr_y,
                       fixed spr_dx, fixed spr_dy)
{
    sprite_span s;
    s.y = bmp_y;
    s.l = l_bmp_x >> 16;
    s.kmin = 0;
    s.kmax = (long long)(r_bmp_x >> 16) - s.l;
    narrow_to_inside(l_spr_x, spr_dx, (int)walked->source_column.size(), &s.kmin, &s.kmax);
    narrow_to_inside(l_spr_y, spr_dy, (int)walked->source_row.size(), &s.kmin, &s.kmax);
    if (s.kmin > s.kmax) return;
    s.sx = l_spr_x;
    s.sy = l_spr_y;
    s.dx = spr_dx;
    s.dy = spr_dy;
    visiting(s, visit_context);
}

void walk_with(BITMAP *target, const sprite_placement &placement, void (*visit)(const sprite_span &, void *),
               void *context)
{
    BITMAP geometry = BITMAP();
    geometry.w = placement.scratch_w;
    geometry.h = placement.scratch_h;
    walked = &placement;
    visiting = visit;
    visit_context = context;
    fixed xs[4], ys[4];
    for (int i = 0; i < 4; i++) {
        xs[i] = placement.xs[i];
        ys[i] = placement.ys[i];
    }
    _parallelogram_map(target, &geometry, xs, ys, visit_span, FALSE);
}

// True when a w x h bitmap of `depth` bits fits Allegro's int byte count.
static bool fits_allegro(int w, int h, int depth)
{
    return (long long)w * h * ((depth + 7) / 8) <= INT_MAX;
}

// True when *scratch can hold a w x h copy at depth bits: the copies are written row by row at
// their own depth, so a scratch left by a call at another depth is never taken.
static bool scratch_fits(BITMAP *scratch, int w, int h, int depth)
{
    return scratch && scratch->w == w && scratch->h == h && bitmap_color_depth(scratch) == depth;
}

// Copies image into *scratch (remade unless a 32-bit bitmap of its size) at 32 bits, its mask
// colour as 0xFF00FF.
BITMAP *as_32_bit(BITMAP *image, bool need_copy, BITMAP **scratch)
{
    int depth = bitmap_color_depth(image);
    if (depth == 32 && is_memory_bitmap(image) && !need_copy) return image;
    if (!fits_allegro(image->w, image->h, 32)) return nullptr;
    if (!scratch_fits(*scratch, image->w, image->h, 32)) {
        if (*scratch) destroy_bitmap(*scratch);
        *scratch = create_bitmap_ex(32, image->w, image->h);
        if (!*scratch) return nullptr;
    }
    BITMAP *copy = *scratch;
    if (depth == 32 && is_memory_bitmap(image)) {
        for (int y = 0; y < image->h; y++)
            for (int x = 0; x < image->w; x++) ((uint32_t *)copy->line[y])[x] = ((const uint32_t *)image->line[y])[x];
        return copy;
    }
    int mask = bitmap_mask_color(image);
    for (int y = 0; y < image->h; y++)
        for (int x = 0; x < image->w; x++) {
            int c = getpixel(image, x, y);
            uint32_t out = depth == 32 ? (uint32_t)c
                           : c == mask ? (uint32_t)MASK_COLOR_32
                                       : (uint32_t)makecol32(getr_depth(depth, c), getg_depth(depth, c),
                                                             getb_depth(depth, c));
            ((uint32_t *)copy->line[y])[x] = out;
        }
    return copy;
}

bool share_memory(BITMAP *a, BITMAP *b)
{
    const unsigned char *a0 = a->line[0], *a1 = a->line[a->h - 1] + a->w * 4;
    const unsigned char *b0 = b->line[0], *b1 = b->line[b->h - 1] + b->w * 4;
    if (a0 > a1) std::swap(a0, a1);
    if (b0 > b1) std::swap(b0, b1);
    return a0 < b1 && b0 < a1;
}

// The image at depth `depth` in *scratch, its mask colour kept as that depth's; for the targets
// that go through Allegro's own stretch, which reads out of bounds across depths.
static BITMAP *at_depth(BITMAP *image, int depth, BITMAP **scratch)
{
    int from = bitmap_color_depth(image);
    if (from == depth) return image;
    if (depth == 32) return as_32_bit(image, true, scratch);
    if (!fits_allegro(image->w, image->h, depth)) return nullptr;
    if (!scratch_fits(*scratch, image->w, image->h, depth)) {
        if (*scratch) destroy_bitmap(*scratch);
        *scratch = create_bitmap_ex(depth, image->w, image->h);
        if (!*scratch) return nullptr;
    }
    int mask = bitmap_mask_color(image), to_mask = bitmap_mask_color(*scratch);
    for (int y = 0; y < image->h; y++)
        for (int x = 0; x < image->w; x++) {
            int c = getpixel(image, x, y);
            putpixel(*scratch, x, y,
                     c == mask ? to_mask
                               : makecol_depth(depth, getr_depth(from, c), getg_depth(from, c), getb_depth(from, c)));
        }
    return *scratch;
}

}  // namespace sprite_drawing

using namespace sprite_drawing;

// Which target pixel shows which image pixel is place_sprite's and walk_sprite's; this copies the
// visible ones that are not mask colour, or, for targets that are not 32-bit memory bitmaps, asks
// Allegro to stretch into the scratch bitmap and rotate all of it.
void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh)
{
    if (!target || !image || target->w < 1 || target->h < 1 || image->w < 1 || image->h < 1) return;
    int scratch_w, scratch_h;
    scratch_size(target->w, target->h, &scratch_w, &scratch_h);
    int target_depth = bitmap_color_depth(target);
    bool direct = is_memory_bitmap(target) && target_depth == 32;
    if (!direct) {
        long long sw = (long long)w + dw, sh = (long long)h + dh;
        long long px = (long long)x + w / 2 - dw / 2, py = (long long)y + h / 2 - dh / 2;
        if (sw > INT_MAX || sh > INT_MAX || px < INT_MIN || px > INT_MAX || py < INT_MIN || py > INT_MAX) {
            set_toolkit_error("sprite: w + dw = %lld, h + dh = %lld or the pivot (%lld, %lld) does not fit an int",
                              sw, sh, px, py);
            return;
        }
        if (sw <= 0 || sh <= 0) return;  // nothing is stretched
        BITMAP *source = at_depth(image, target_depth, &converted_image);
        if (!fits_allegro(scratch_w, scratch_h, target_depth)) {  // a huge target with no mode set
            set_toolkit_error("sprite: a %dx%d scratch bitmap passes Allegro's 2 GB byte count", scratch_w, scratch_h);
            return;
        }
        if (!oggetto1 || oggetto1->w != scratch_w || oggetto1->h != scratch_h ||
            bitmap_color_depth(oggetto1) != target_depth) {
            if (oggetto1) destroy_bitmap(oggetto1);
            oggetto1 = create_bitmap_ex(target_depth, scratch_w, scratch_h);
            if (oggetto1) clear_to_color(oggetto1, bitmap_mask_color(oggetto1));
        }
        if (!source || !oggetto1) {
            set_toolkit_error("sprite: out of memory for a %dx%d scratch bitmap", scratch_w, scratch_h);
            return;
        }
        stretch_sprite(oggetto1, source, 0, 0, (int)sw, (int)sh);
        // pivot_sprite's own call, its positions made fixed with the same wrap but no signed shift.
        target->vtable->pivot_scaled_sprite_flip(target, oggetto1, to_fixed(px), to_fixed(py), to_fixed(w / 2),
                                                 to_fixed(h / 2), to_fixed(angle), 0x10000, FALSE);
        rectfill(oggetto1, 0, 0, (int)sw - 1, (int)sh - 1, bitmap_mask_color(oggetto1));
        return;
    }
    BITMAP *source = as_32_bit(image, is_memory_bitmap(image) && share_memory(target, image), &converted_image);
    if (!source) {
        set_toolkit_error("sprite: out of memory for a %dx%d copy of the image", image->w, image->h);
        return;
    }
    sprite_placement &placement = sprite_place;
    if (!place_sprite("sprite", source->w, source->h, w, h, x, y, angle, dw, dh, 0, scratch_w, scratch_h, &placement))
        return;
    walk_sprite(target, placement, [&](const sprite_span &s) {
        uint32_t *to = (uint32_t *)target->line[s.y] + s.l;
        for (long long k = s.kmin; k <= s.kmax; k++) {
            int sx = (int)((s.sx + k * s.dx) >> 16), sy = (int)((s.sy + k * s.dy) >> 16);
            uint32_t c = ((const uint32_t *)source->line[placement.source_row[sy]])[placement.source_column[sx]];
            if (c != MASK_COLOR_32) to[k] = c;
        }
    });
}

// Each channel as a fraction of 255: out = s t a + d (1 - a), a = image alpha x tint alpha, in
// whole numbers over 255^3 and rounded; a pixel of alpha 0 is left untouched.
void alpha_sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh, int tint,
                  int flip)
{
    if (!target || !image || target->w < 1 || target->h < 1 || image->w < 1 || image->h < 1) return;
    if (bitmap_color_depth(image) != 32 || bitmap_color_depth(target) != 32 || !is_memory_bitmap(target)) {
        set_toolkit_error("alpha_sprite: the image (%d-bit) must be 32-bit and the target (%d-bit%s) a 32-bit memory bitmap",
                          bitmap_color_depth(image), bitmap_color_depth(target),
                          is_memory_bitmap(target) ? "" : ", not in memory");
        return;
    }
    BITMAP *source = as_32_bit(image, is_memory_bitmap(image) && share_memory(target, image), &alpha_image_copy);
    if (!source) {
        set_toolkit_error("alpha_sprite: out of memory for a %dx%d copy of the image", image->w, image->h);
        return;
    }
    int scratch_w, scratch_h;
    scratch_size(target->w, target->h, &scratch_w, &scratch_h);
    sprite_placement &placement = alpha_sprite_place;
    if (!place_sprite("alpha_sprite", source->w, source->h, w, h, x, y, angle, dw, dh, flip, scratch_w, scratch_h,
                      &placement))
        return;
    const uint64_t tr = getr32(tint), tg = getg32(tint), tb = getb32(tint), ta = geta32(tint);
    const uint64_t whole = 255ull * 255 * 255;
    const uint32_t top_byte = 0xFFu << 24;
    walk_sprite(target, placement, [&](const sprite_span &s) {
        uint32_t *to = (uint32_t *)target->line[s.y] + s.l;
        for (long long k = s.kmin; k <= s.kmax; k++) {
            int sx = (int)((s.sx + k * s.dx) >> 16), sy = (int)((s.sy + k * s.dy) >> 16);
            int c = (int)((const uint32_t *)source->line[placement.source_row[sy]])[placement.source_column[sx]];
            uint64_t a = (uint64_t)geta32(c) * ta;  // 0 .. 255^2
            if (a == 0) continue;
            int d = (int)to[k];
            uint64_t keep = (255 * 255 - a) * 255;
            int r = (int)(((uint64_t)getr32(c) * tr * a + (uint64_t)getr32(d) * keep + whole / 2) / whole);
            int g = (int)(((uint64_t)getg32(c) * tg * a + (uint64_t)getg32(d) * keep + whole / 2) / whole);
            int b = (int)(((uint64_t)getb32(c) * tb * a + (uint64_t)getb32(d) * keep + whole / 2) / whole);
            to[k] = ((uint32_t)makecol32(r, g, b) & ~top_byte) | ((uint32_t)d & top_byte);
        }
    });
}
