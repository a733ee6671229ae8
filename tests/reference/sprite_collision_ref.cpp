// Collision of sprites as drawn, the way a program finds it without sprites_collide: both sprites
// drawn with sprite into two cw x ch bitmaps cleared to mask colour, then every pixel compared.
#include "tests/reference/reference.h"

#include <cstdint>
#include <vector>

namespace ref {

// The image mirrored by flip (SPRITE_FLIP_* bits) with each pixel replaced by 1 + its index in the
// mirrored image, so that a pixel drawn from it tells which image pixel sprite put there.
static BITMAP *index_image(BITMAP *image, int flip)
{
    BITMAP *b = create_bitmap_ex(32, image->w, image->h);
    for (int y = 0; y < image->h; y++)
        for (int x = 0; x < image->w; x++) {
            int fx = flip & SPRITE_FLIP_HORIZONTAL ? image->w - 1 - x : x;
            int fy = flip & SPRITE_FLIP_VERTICAL ? image->h - 1 - y : y;
            ((uint32_t *)b->line[y])[x] = 1u + (uint32_t)(fy * image->w + fx);
        }
    return b;
}

int sprites_collide(int cw, int ch, const drawn_sprite *first, const drawn_sprite *second, int threshold)
{
    const drawn_sprite *s[2] = {first, second};
    static BITMAP *drawn[2] = {nullptr, nullptr};  // kept between calls, remade when the size changes
    BITMAP *shown[2];
    for (int i = 0; i < 2; i++) {
        if (drawn[i] && (drawn[i]->w != cw || drawn[i]->h != ch)) {
            destroy_bitmap(drawn[i]);
            drawn[i] = nullptr;
        }
        if (!drawn[i]) drawn[i] = create_bitmap_ex(32, cw, ch);
        clear_to_color(drawn[i], MASK_COLOR_32);
        // Colour-keyed sprites are drawn as they are; alpha ones as their index images.
        shown[i] = threshold == 0 && s[i]->flip == 0 ? s[i]->image : index_image(s[i]->image, s[i]->flip);
        ::sprite(drawn[i], shown[i], s[i]->w, s[i]->h, s[i]->x, s[i]->y, s[i]->angle, s[i]->dw, s[i]->dh);
    }
    auto opaque = [&](int i, uint32_t c) {
        if (shown[i] == s[i]->image) return true;  // drawn, so not mask colour
        uint32_t index = c - 1;
        uint32_t p = (uint32_t)getpixel(s[i]->image, (int)(index % s[i]->image->w), (int)(index / s[i]->image->w));
        return threshold == 0 ? p != (uint32_t)MASK_COLOR_32 : (int)(p >> 24) >= threshold;
    };
    int hit = 0;
    for (int y = 0; y < ch && !hit; y++)
        for (int x = 0; x < cw && !hit; x++) {
            uint32_t a = ((uint32_t *)drawn[0]->line[y])[x], b = ((uint32_t *)drawn[1]->line[y])[x];
            if (a != (uint32_t)MASK_COLOR_32 && b != (uint32_t)MASK_COLOR_32 && opaque(0, a) && opaque(1, b)) hit = 1;
        }
    for (int i = 0; i < 2; i++) {
        if (shown[i] != s[i]->image) destroy_bitmap(shown[i]);
    }
    return hit;
}

}  // namespace ref
