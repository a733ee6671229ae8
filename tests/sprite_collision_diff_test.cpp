// sprites_collide against drawing both sprites with sprite and comparing (ref::sprites_collide),
// answer for answer: random placements, angles and growths, sprites touching by a pixel, one
// inside the other, both off the play area, sizes grown to nothing, colour-keyed and alpha
// images, flips and every kind of threshold. No mode is set: sprite's scratch follows the play area.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fx/scene.h"
#include "support.h"
#include "tests/reference/reference.h"

namespace {

using Rng = std::mt19937;

int between(Rng &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A w x h 32-bit image: with alpha, every pixel gets a random alpha (runs of 0 and 255 common);
// colour-keyed, holes of mask colour take `holes` percent of it.
BITMAP *make_image(Rng &rng, int w, int h, bool alpha, int holes)
{
    BITMAP *b = create_bitmap_ex(32, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = (uint32_t)between(rng, 0, 0xFFFFFF);
            if (alpha) {
                int pick = between(rng, 0, 3);
                uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : (uint32_t)between(rng, 0, 255);
                c |= a << 24;
            } else if (between(rng, 0, 99) < holes) {
                c = MASK;
            } else if (c == (uint32_t)MASK) {
                c = 0;
            }
            ((uint32_t *)b->line[y])[x] = c;
        }
    return b;
}

struct images {
    BITMAP *keyed[5];
    BITMAP *alpha[3];
    explicit images(Rng &rng)
    {
        keyed[0] = make_image(rng, 1, 1, false, 0);
        keyed[1] = make_image(rng, 12, 7, false, 0);
        keyed[2] = make_image(rng, 40, 30, false, 50);
        keyed[3] = make_image(rng, 64, 64, false, 90);
        keyed[4] = make_image(rng, 130, 45, false, 20);
        alpha[0] = make_image(rng, 1, 1, true, 0);
        alpha[1] = make_image(rng, 17, 23, true, 0);
        alpha[2] = make_image(rng, 64, 48, true, 0);
    }
    ~images()
    {
        for (BITMAP *b : keyed) destroy_bitmap(b);
        for (BITMAP *b : alpha) destroy_bitmap(b);
    }
};

std::string describe(const drawn_sprite &s)
{
    char text[160];
    snprintf(text, sizeof text, "{%dx%d image, w %d h %d x %d y %d angle %d dw %d dh %d flip %d}", s.image->w,
             s.image->h, s.w, s.h, s.x, s.y, s.angle, s.dw, s.dh, s.flip);
    return text;
}

// A sprite of a random image, size, growth and angle somewhere about a cw x ch area.
drawn_sprite random_sprite(Rng &rng, BITMAP *image, int cw, int ch)
{
    drawn_sprite s{};
    s.image = image;
    s.w = between(rng, 1, 4) == 1 ? between(rng, 1, 4) : between(rng, 1, 160);
    s.h = between(rng, 1, 4) == 1 ? between(rng, 1, 4) : between(rng, 1, 120);
    switch (between(rng, 0, 5)) {
    case 0: s.dw = s.dh = 0; break;
    case 1: s.dw = -s.w - between(rng, 0, 3); s.dh = between(rng, -s.h, 20); break;  // grown to nothing
    case 2: s.dw = between(rng, 200, 900); s.dh = between(rng, 100, 700); break;     // beyond the scratch
    default: s.dw = between(rng, -s.w + 1, 120); s.dh = between(rng, -s.h + 1, 90); break;
    }
    s.x = between(rng, -150, cw + 50);
    s.y = between(rng, -120, ch + 40);
    int pick = between(rng, 0, 5);
    s.angle = pick == 0 ? 0 : pick == 1 ? 64 * between(rng, -4, 8) : between(rng, -300, 600);
    s.flip = image->w > 1 && between(rng, 0, 3) == 0 ? between(rng, 1, 3) : 0;
    return s;
}

// Runs `count` cases made by `make`; each returns the two sprites, the area and the threshold.
template <typename Make> void compare_cases(unsigned seed, int count, Make make)
{
    Rng rng(seed);
    images pictures(rng);
    int failures = 0, hits = 0;
    for (int i = 0; i < count && failures < 5; i++) {
        int cw, ch, threshold;
        drawn_sprite a, b;
        make(rng, pictures, &cw, &ch, &a, &b, &threshold);
        int expected = ref::sprites_collide(cw, ch, &a, &b, threshold);
        int got = sprites_collide(cw, ch, &a, &b, threshold);
        hits += expected;
        if (got != expected) {
            failures++;
            ADD_FAILURE() << "case " << i << ": area " << cw << "x" << ch << ", threshold " << threshold << ", "
                          << describe(a) << " and " << describe(b) << ": drawn " << expected << ", answered " << got;
        }
    }
    // Both answers must be common, or the cases test little.
    EXPECT_GT(hits, count / 20);
    EXPECT_LT(hits, count - count / 20);
}

void random_area(Rng &rng, int *cw, int *ch)
{
    *cw = between(rng, 0, 9) == 0 ? between(rng, 1, 12) : between(rng, 40, 320);
    *ch = between(rng, 0, 9) == 0 ? between(rng, 1, 12) : between(rng, 30, 240);
}

// Colour-keyed images with threshold 0, or alpha images with a threshold from 1 to 256.
void random_kind(Rng &rng, images &pictures, BITMAP **first, BITMAP **second, int *threshold)
{
    if (between(rng, 0, 2) == 0) {
        *first = pictures.alpha[between(rng, 0, 2)];
        *second = pictures.alpha[between(rng, 0, 2)];
        int pick = between(rng, 0, 3);
        *threshold = pick == 0 ? 1 : pick == 1 ? 256 : between(rng, 1, 255);
    } else {
        *first = pictures.keyed[between(rng, 0, 4)];
        *second = pictures.keyed[between(rng, 0, 4)];
        *threshold = 0;
    }
}

}  // namespace

TEST(sprites_collide_against_drawing, RandomPlacementsAnglesAndGrowths)
{
    compare_cases(20261217, 4000, [](Rng &rng, images &p, int *cw, int *ch, drawn_sprite *a, drawn_sprite *b, int *t) {
        random_area(rng, cw, ch);
        BITMAP *first, *second;
        random_kind(rng, p, &first, &second, t);
        *a = random_sprite(rng, first, *cw, *ch);
        *b = random_sprite(rng, second, *cw, *ch);
        if (between(rng, 0, 2) != 0) {  // near each other, so the answer is often close
            b->x = a->x + between(rng, -a->w, a->w);
            b->y = a->y + between(rng, -a->h, a->h);
        }
    });
}

// Unturned solid blocks side by side with a gap from -2 to 2 pixels, and turned ones nudged past
// each other one pixel at a time: the answer turns on a single pixel.
TEST(sprites_collide_against_drawing, SpritesTouchingByOnePixel)
{
    compare_cases(7, 3000, [](Rng &rng, images &p, int *cw, int *ch, drawn_sprite *a, drawn_sprite *b, int *t) {
        *cw = 320;
        *ch = 240;
        *t = 0;
        BITMAP *solid = p.keyed[1];
        *a = drawn_sprite{solid, between(rng, 5, 60), between(rng, 5, 60), 100, 80, 0, 0, 0, 0};
        *b = drawn_sprite{solid, between(rng, 5, 60), between(rng, 5, 60), 0, 0, 0, 0, 0, 0};
        int gap = between(rng, -2, 2);
        switch (between(rng, 0, 3)) {
        case 0: b->x = a->x + a->w + gap; b->y = a->y + between(rng, -b->h, a->h); break;  // to the right
        case 1: b->x = a->x - b->w - gap; b->y = a->y + between(rng, -b->h, a->h); break;  // to the left
        case 2: b->y = a->y + a->h + gap; b->x = a->x + between(rng, -b->w, a->w); break;  // below
        default:  // turned, along a line through the first's centre
            a->angle = between(rng, 0, 255);
            b->angle = between(rng, 0, 255);
            b->x = a->x + between(rng, -80, 80);
            b->y = a->y + between(rng, -80, 80);
            break;
        }
    });
}

TEST(sprites_collide_against_drawing, OneInsideTheOtherAndBothOffTheArea)
{
    compare_cases(99, 3000, [](Rng &rng, images &p, int *cw, int *ch, drawn_sprite *a, drawn_sprite *b, int *t) {
        random_area(rng, cw, ch);
        BITMAP *first, *second;
        random_kind(rng, p, &first, &second, t);
        *a = random_sprite(rng, first, *cw, *ch);
        *b = random_sprite(rng, second, *cw, *ch);
        if (between(rng, 0, 1) == 0) {  // a small one inside a big one
            a->w = between(rng, 60, 200);
            a->h = between(rng, 60, 150);
            a->dw = a->dh = 0;
            b->w = between(rng, 1, 20);
            b->h = between(rng, 1, 20);
            b->dw = between(rng, -b->w, 10);
            b->dh = between(rng, -b->h, 10);
            b->x = a->x + between(rng, 0, a->w - b->w);
            b->y = a->y + between(rng, 0, a->h - b->h);
            if (between(rng, 0, 1)) std::swap(*a, *b);
        } else {  // overlapping, partly or wholly outside the area
            int side = between(rng, 0, 3);
            int ox = side == 0 ? -between(rng, 20, 200) : side == 1 ? *cw + between(rng, -20, 100) : between(rng, 0, *cw);
            int oy = side == 2 ? -between(rng, 20, 150) : side == 3 ? *ch + between(rng, -20, 80) : between(rng, 0, *ch);
            a->x = ox;
            a->y = oy;
            b->x = ox + between(rng, -30, 30);
            b->y = oy + between(rng, -30, 30);
        }
    });
}
