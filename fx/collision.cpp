// Pixel-exact collision test: the scanned rectangle is cut to the play area and both sprites'
// boxes, and the two sprites' pixels are compared there directly, with no play-area canvases.
// A pixel is opaque when it is not 0xFF00FF, the mask colour at 32 bits: the test relies on
// 32-bit colour depth, as the canvases it stands for were made at the current depth.
#include "fx/scene.h"
#include "fx/collision_internal.h"

#include <climits>
#include <cstdint>

namespace collision {

BITMAP *bit2 = nullptr;
BITMAP *bit4 = nullptr;

// Draws sprite's part (sx0, sy0)-(sx1, sy1) exclusive onto *scratch (grown as needed) as draw_sprite
// leaves it on mask colour; 15/16/24-bit sprites, which draw_sprite cannot put on 32 bits, are
// converted pixel by pixel, their own mask colour skipped. False when the scratch cannot be made.
static bool draw_on_scratch(BITMAP **scratch, BITMAP *sprite, int sx0, int sy0, int sx1, int sy1)
{
    const int w = sx1 - sx0, h = sy1 - sy0;
    if (!*scratch || (*scratch)->w < w || (*scratch)->h < h) {
        int nw = w, nh = h;
        if (*scratch) {
            if ((*scratch)->w > nw) nw = (*scratch)->w;
            if ((*scratch)->h > nh) nh = (*scratch)->h;
            destroy_bitmap(*scratch);
        }
        *scratch = (long long)nw * nh * 4 <= INT_MAX ? create_bitmap_ex(32, nw, nh) : nullptr;
        if (!*scratch) return false;
    }
    BITMAP *s = *scratch;
    set_clip_rect(s, 0, 0, w - 1, h - 1);
    rectfill(s, 0, 0, w - 1, h - 1, MASK_COLOUR);
    const int depth = bitmap_color_depth(sprite);
    if (depth == 8 || depth == 32) {
        draw_sprite(s, sprite, -sx0, -sy0);
    } else {
        const int mask = bitmap_mask_color(sprite);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int c = getpixel(sprite, sx0 + x, sy0 + y);
                if (c == mask) continue;
                putpixel(s, x, y,
                         makecol32(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c)));
            }
    }
    set_clip_rect(s, 0, 0, s->w - 1, s->h - 1);
    return true;
}

bool view_sprite(sprite_view *v, BITMAP **scratch, BITMAP *sprite, int sx0, int sy0, int sx1, int sy1)
{
    if (is_memory_bitmap(sprite) && bitmap_color_depth(sprite) == 32) {
        *v = {sprite, 0, 0};
        return true;
    }
    if (!draw_on_scratch(scratch, sprite, sx0, sy0, sx1, sy1)) return false;
    *v = {*scratch, sx0, sy0};
    return true;
}

void clip_interval(long long *from, long long *to, long long lo, long long hi)
{
    if (*from < lo) *from = lo;
    if (*to > hi) *to = hi;
}

}  // namespace collision

using namespace collision;

int collisione(int cw, int ch, BITMAP *first, int aw, int ah, int x1, int y1,
               BITMAP *second, int x2, int y2)
{
    if (cw <= 0 || ch <= 0 || !first || !second) return 0;
    if (aw < 0 || ah < 0) return 0;

    // The scanned rectangle [x1, x1 + aw] x [y1, y1 + ah], cut to the play area and both boxes;
    // points outside either box are mask colour on that sprite's canvas and never count.
    long long ax = x1, bx = static_cast<long long>(x1) + aw + 1;
    long long ay = y1, by = static_cast<long long>(y1) + ah + 1;
    clip_interval(&ax, &bx, 0, cw);
    clip_interval(&ay, &by, 0, ch);
    clip_interval(&ax, &bx, x1, static_cast<long long>(x1) + first->w);
    clip_interval(&ay, &by, y1, static_cast<long long>(y1) + first->h);
    clip_interval(&ax, &bx, x2, static_cast<long long>(x2) + second->w);
    clip_interval(&ay, &by, y2, static_cast<long long>(y2) + second->h);
    if (ax >= bx || ay >= by) return 0;

    // Now every bound lies inside the play area, so plain ints hold them.
    const int x0 = static_cast<int>(ax), xe = static_cast<int>(bx);
    const int y0 = static_cast<int>(ay), ye = static_cast<int>(by);
    sprite_view a, b;
    if (!view_sprite(&a, &bit2, first, x0 - x1, y0 - y1, xe - x1, ye - y1)) return 0;
    if (!view_sprite(&b, &bit4, second, x0 - x2, y0 - y2, xe - x2, ye - y2)) return 0;

    // collx, colly: the scan position relative to the first sprite's position, row by row; the
    // answer does not depend on the order. collcolore is the second's pixel, collcolore2 the first's.
    const int n = xe - x0;
    for (int colly = y0 - y1; colly < ye - y1; colly++) {
        const uint32_t *pa = reinterpret_cast<const uint32_t *>(a.rows->line[colly - a.oy]) +
                             (x0 - x1 - a.ox);
        const uint32_t *pb = reinterpret_cast<const uint32_t *>(b.rows->line[colly + y1 - y2 - b.oy]) +
                             (x0 - x2 - b.ox);
        for (int collx = 0; collx < n; collx++) {
            const uint32_t collcolore = pb[collx], collcolore2 = pa[collx];
            if (collcolore != MASK_COLOUR && collcolore2 != MASK_COLOUR && collcolore != 0xFFFFFFFFu) return 1;
        }
    }
    return 0;
}
