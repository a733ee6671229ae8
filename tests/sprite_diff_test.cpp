// The fast sprite against the straightforward one: every pixel of the target, over many
// random and extreme sizes, growths, angles and positions, in one long sequence of calls
// (so a scratch bitmap left unclean by one call would show in the next).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "fx/scene.h"
#include "support.h"
#include "tests/reference/reference.h"

namespace {

// An image of random colours with random magenta holes, and now and then all-ones pixels.
BITMAP *random_image(std::mt19937 &rng, int w, int h)
{
    BITMAP *b = create_bitmap(w, h);
    std::uniform_int_distribution<uint32_t> any;
    int holes = (int)(rng() % 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = any(rng) & 0xFFFFFF;
            unsigned pick = rng() % 16;
            if (pick < (unsigned)holes * 3) c = MASK;
            else if (pick == 15) c = 0xFFFFFFFF;
            ((uint32_t *)b->line[y])[x] = c;
        }
    return b;
}

// Fills b with a pattern that shows any pixel written or left behind.
void fill_with_noise(BITMAP *b, uint32_t seed)
{
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) ((uint32_t *)b->line[y])[x] = (seed + x * 2654435761u + y * 40503u) & 0xFFFFFF;
}

bool same_pixels(BITMAP *a, BITMAP *b)
{
    for (int y = 0; y < a->h; y++)
        if (std::memcmp(a->line[y], b->line[y], a->w * 4) != 0) return false;
    return true;
}

struct sprite_call {
    int tw, th, w, h, x, y, angle, dw, dh;
};

// Draws one case with both forms on identical targets; "" when every pixel agrees.
std::string compare_with_reference(BITMAP *img, const sprite_call &c, bool sub)
{
    BITMAP *a = create_bitmap(c.tw, c.th), *b = create_bitmap(c.tw, c.th);
    fill_with_noise(a, c.x * 7 + c.y);
    fill_with_noise(b, c.x * 7 + c.y);
    BITMAP *ta = a, *tb = b;
    if (sub && c.tw > 8 && c.th > 8) {  // a sub-bitmap inset in its parent: rows are not contiguous
        ta = create_sub_bitmap(a, 3, 5, c.tw - 7, c.th - 8);
        tb = create_sub_bitmap(b, 3, 5, c.tw - 7, c.th - 8);
    }
    ref::sprite(ta, img, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh);
    sprite(tb, img, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh);
    std::string diff = same_pixels(a, b) ? "" : first_difference(a, b);
    if (ta != a) {
        destroy_bitmap(ta);
        destroy_bitmap(tb);
    }
    destroy_bitmap(a);
    destroy_bitmap(b);
    return diff;
}

}  // namespace

TEST(sprite_against_reference, RandomCasesMatchTheStraightforwardFormPixelForPixel)
{
    std::mt19937 rng(20261215);
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    BITMAP *imgs[] = {random_image(rng, 1, 1), random_image(rng, 7, 3), random_image(rng, 33, 21), random_image(rng, 330, 105)};
    int failures = 0;
    for (int i = 0; i < 2500 && failures < 5; i++) {
        sprite_call c;
        c.tw = in(1, 5) == 1 ? in(1, 40) : in(200, 800);
        c.th = in(1, 5) == 1 ? in(1, 40) : in(150, 600);
        c.w = in(1, 400);
        c.h = in(1, 300);
        switch (in(0, 5)) {
        case 0: c.dw = 0; c.dh = 0; break;
        case 1: c.dw = -c.w - in(0, 5); c.dh = in(-c.h, 50); break;  // shrunk to nothing or below
        case 2: c.dw = in(1500, 2600); c.dh = in(1000, 1800); break;  // beyond the scratch bitmap
        default: c.dw = in(-c.w + 1, 500); c.dh = in(-c.h + 1, 400); break;
        }
        c.x = in(-900, 1300);
        c.y = in(-700, 1000);
        int pick = in(0, 7);
        c.angle = pick == 0 ? 64 * in(-4, 8) : pick == 1 ? 0 : in(-600, 1200);
        BITMAP *img = imgs[in(0, 3)];
        bool sub = in(0, 9) == 0;
        std::string diff = compare_with_reference(img, c, sub);
        if (!diff.empty()) {
            failures++;
            ADD_FAILURE() << "case " << i << ": target " << c.tw << "x" << c.th << (sub ? " (sub-bitmap)" : "")
                          << ", image " << img->w << "x" << img->h << ", w " << c.w << " h " << c.h << " x " << c.x
                          << " y " << c.y << " angle " << c.angle << " dw " << c.dw << " dh " << c.dh
                          << ": first difference at " << diff;
        }
    }
    for (BITMAP *b : imgs) destroy_bitmap(b);
}

TEST(sprite_against_reference, EveryAngleOfOneTurnAtTheDemoSize)
{
    std::mt19937 rng(7);
    BITMAP *img = random_image(rng, 330, 105);
    for (int angle = 0; angle < 256; angle++) {
        sprite_call c{640, 480, 330, 105, 155 + angle % 13, 187 - angle % 7, angle, (angle * 3) % 200 - 60, angle % 90 - 20};
        std::string diff = compare_with_reference(img, c, false);
        ASSERT_EQ(diff, "") << "angle " << angle;
    }
    destroy_bitmap(img);
}

// A sprite cut from the target itself: the image is read whole before anything is drawn over it.
TEST(sprite_against_reference, AnImageInsideTheTargetIsReadBeforeItIsDrawnOver)
{
    const sprite_call calls[] = {{640, 480, 60, 40, 0, 0, 0, 0, 0}, {640, 480, 60, 40, 20, 15, 30, 40, 20},
                         {640, 480, 60, 40, 5, 5, 200, -10, 30}};
    for (const sprite_call &c : calls) {
        BITMAP *a = create_bitmap(c.tw, c.th), *b = create_bitmap(c.tw, c.th);
        fill_with_noise(a, 99);
        fill_with_noise(b, 99);
        rectfill(a, 20, 20, 40, 30, MASK);
        rectfill(b, 20, 20, 40, 30, MASK);
        BITMAP *ia = create_sub_bitmap(a, 10, 10, 60, 40), *ib = create_sub_bitmap(b, 10, 10, 60, 40);
        ref::sprite(a, ia, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh);
        sprite(b, ib, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh);
        EXPECT_EQ(same_pixels(a, b) ? "" : first_difference(a, b), "") << "angle " << c.angle;
        destroy_bitmap(ia);
        destroy_bitmap(ib);
        destroy_bitmap(a);
        destroy_bitmap(b);
    }
}
