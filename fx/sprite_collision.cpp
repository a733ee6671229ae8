// Collision of sprites as drawn: both sprites are placed as sprite places them and their
// parallelograms walked over the rows where their drawn boxes overlap, on a stand-in for a
// cw x ch target that has no pixels; where two spans share pixels, each pixel's image pixels are
// looked up through the stretch maps and tested. Nothing is drawn.
#include "fx/scene.h"
#include "fx/sprite_internal.h"
#include "base/error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace sprite_drawing;

namespace {

// One sprite ready to be walked: its 32-bit image and placement.
struct placed {
    BITMAP *image;
    sprite_placement placement;
    // The drawn box on the target, inclusive, widened by two pixels against rounding.
    long long x0, y0, x1, y1;
};

// The box the stretched image covers once turned: its four corners in scratch coordinates
// carried by the placement's transform (corner 0 is the scratch's top-left, 1 top-right, 3
// bottom-left, as _rotate_scale_flip_coordinates gives them).
void drawn_box(placed *p)
{
    const sprite_placement &s = p->placement;
    double ox = s.xs[0] / 65536.0, oy = s.ys[0] / 65536.0;
    // Differences in double: two fixed corners far apart would overflow an int.
    double ux = ((double)s.xs[1] - s.xs[0]) / 65536.0 / s.scratch_w, uy = ((double)s.ys[1] - s.ys[0]) / 65536.0 / s.scratch_w;
    double vx = ((double)s.xs[3] - s.xs[0]) / 65536.0 / s.scratch_h, vy = ((double)s.ys[3] - s.ys[0]) / 65536.0 / s.scratch_h;
    double cw = (double)s.source_column.size(), ch = (double)s.source_row.size();
    double xs[4] = {ox, ox + ux * cw, ox + vx * ch, ox + ux * cw + vx * ch};
    double ys[4] = {oy, oy + uy * cw, oy + vy * ch, oy + uy * cw + vy * ch};
    p->x0 = (long long)std::floor(*std::min_element(xs, xs + 4)) - 2;
    p->x1 = (long long)std::ceil(*std::max_element(xs, xs + 4)) + 2;
    p->y0 = (long long)std::floor(*std::min_element(ys, ys + 4)) - 2;
    p->y1 = (long long)std::ceil(*std::max_element(ys, ys + 4)) + 2;
}

// A row's span kept for the comparison; empty when kmin > kmax.
struct row_span {
    int l = 0;
    long long kmin = 1, kmax = 0;
    long long sx = 0, sy = 0, dx = 0, dy = 0;
};

}  // namespace

// A stand-in target of cw x ch whose clip rectangle is the overlap of the drawn boxes: the walk
// visits only those rows and columns. Each sprite's spans are kept per row, then intersected.
int sprites_collide(int cw, int ch, const drawn_sprite *first, const drawn_sprite *second, int threshold)
{
    if (!first || !second || !first->image || !second->image || cw <= 0 || ch <= 0) return 0;
    if (threshold < 0 || threshold > 256) {
        set_toolkit_error("sprites_collide: threshold %d is outside 0 to 256", threshold);
        return 0;
    }
    static BITMAP *copies[2] = {nullptr, nullptr};
    static placed sprites[2];
    const drawn_sprite *given[2] = {first, second};
    int scratch_w, scratch_h;
    scratch_size(cw, ch, &scratch_w, &scratch_h);
    for (int i = 0; i < 2; i++) {
        const drawn_sprite &d = *given[i];
        placed &p = sprites[i];
        p.image = as_32_bit(d.image, false, &copies[i]);
        if (!p.image) {
            set_toolkit_error("sprites_collide: out of memory for a %dx%d copy of an image", d.image->w, d.image->h);
            return 0;
        }
        if (!place_sprite("sprites_collide", p.image->w, p.image->h, d.w, d.h, d.x, d.y, d.angle, d.dw, d.dh, d.flip,
                          scratch_w, scratch_h, &p.placement))
            return 0;
        drawn_box(&p);
    }
    long long x0 = std::max({0LL, sprites[0].x0, sprites[1].x0});
    long long y0 = std::max({0LL, sprites[0].y0, sprites[1].y0});
    long long x1 = std::min({(long long)cw - 1, sprites[0].x1, sprites[1].x1});
    long long y1 = std::min({(long long)ch - 1, sprites[0].y1, sprites[1].y1});
    if (x0 > x1 || y0 > y1) return 0;

    // The walk ends with bmp_unwrite_line, so the stand-in takes a memory bitmap's bank functions.
    static BITMAP *memory_kind = create_bitmap_ex(32, 1, 1);
    if (!memory_kind) return 0;
    BITMAP area = *memory_kind;
    area.w = cw;
    area.h = ch;
    area.clip = TRUE;
    area.cl = (int)x0;
    area.cr = (int)x1 + 1;
    area.ct = (int)y0;
    area.cb = (int)y1 + 1;
    static std::vector<row_span> spans[2];
    for (int i = 0; i < 2; i++) {
        spans[i].assign((size_t)(y1 - y0 + 1), row_span());
        std::vector<row_span> &rows = spans[i];
        walk_sprite(&area, sprites[i].placement, [&](const sprite_span &s) {
            rows[s.y - y0] = row_span{s.l, s.kmin, s.kmax, s.sx, s.sy, s.dx, s.dy};
        });
    }

    auto opaque = [threshold](uint32_t c) {
        return threshold == 0 ? c != (uint32_t)MASK_COLOR_32 : (int)(c >> 24) >= threshold;
    };
    for (long long row = 0; row <= y1 - y0; row++) {
        const row_span &a = spans[0][row], &b = spans[1][row];
        if (a.kmin > a.kmax || b.kmin > b.kmax) continue;
        long long from = std::max(a.l + a.kmin, b.l + b.kmin), to = std::min(a.l + a.kmax, b.l + b.kmax);
        const sprite_placement &pa = sprites[0].placement, &pb = sprites[1].placement;
        const uint32_t *const *rows_a = (const uint32_t *const *)sprites[0].image->line;
        const uint32_t *const *rows_b = (const uint32_t *const *)sprites[1].image->line;
        // Source positions stepped along the row as Allegro's drawer steps them.
        long long ax = a.sx + (from - a.l) * a.dx, ay = a.sy + (from - a.l) * a.dy;
        long long bx = b.sx + (from - b.l) * b.dx, by = b.sy + (from - b.l) * b.dy;
        for (long long x = from; x <= to; x++, ax += a.dx, ay += a.dy, bx += b.dx, by += b.dy) {
            if (!opaque(rows_a[pa.source_row[ay >> 16]][pa.source_column[ax >> 16]])) continue;
            if (opaque(rows_b[pb.source_row[by >> 16]][pb.source_column[bx >> 16]])) return 1;
        }
    }
    return 0;
}
