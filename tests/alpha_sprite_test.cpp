// alpha_sprite against a straightforward form: each target pixel inverse-mapped through sprite
// itself (an index image drawn with sprite names the image pixel under each target pixel) and
// blended in floating point; and sprite with no graphics mode set, then with one.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "fx/scene.h"
#include "fx/sprite_internal.h"
#include "support.h"

namespace {

using Rng = std::mt19937;

int between(Rng &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A w x h image of random colours and alphas, runs of 0 and 255 common.
BITMAP *alpha_image(Rng &rng, int w, int h)
{
    BITMAP *b = create_bitmap_ex(32, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int pick = between(rng, 0, 3);
            uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : (uint32_t)between(rng, 1, 254);
            ((uint32_t *)b->line[y])[x] = a << 24 | (uint32_t)between(rng, 0, 0xFFFFFF);
        }
    return b;
}

void fill_with_noise(BITMAP *b, Rng &rng)
{
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) ((uint32_t *)b->line[y])[x] = (uint32_t)between(rng, 0, 0x7FFFFFFF) * 2u;
}

struct call {
    int w, h, x, y, angle, dw, dh, tint, flip;
};

std::string describe(BITMAP *image, BITMAP *target, const call &c)
{
    char s[200];
    snprintf(s, sizeof s, "image %dx%d on %dx%d: w %d h %d x %d y %d angle %d dw %d dh %d tint %08x flip %d",
             image->w, image->h, target->w, target->h, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh, (unsigned)c.tint,
             c.flip);
    return s;
}

// "" when alpha_sprite's pixels on a copy of target lie within 1 per channel of the blend worked
// out in floating point, its top bytes and uncovered pixels unchanged; else the first difference.
std::string compare_with_blend(BITMAP *image, BITMAP *target, const call &c)
{
    BITMAP *drawn = create_bitmap_ex(32, target->w, target->h);
    blit(target, drawn, 0, 0, 0, 0, target->w, target->h);
    alpha_sprite(drawn, image, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh, c.tint, c.flip);

    // Where each image pixel lands, as sprite draws it: 1 + the index of the mirrored image's pixel.
    BITMAP *index = create_bitmap_ex(32, image->w, image->h), *where = create_bitmap_ex(32, target->w, target->h);
    for (int y = 0; y < image->h; y++)
        for (int x = 0; x < image->w; x++) {
            int fx = c.flip & SPRITE_FLIP_HORIZONTAL ? image->w - 1 - x : x;
            int fy = c.flip & SPRITE_FLIP_VERTICAL ? image->h - 1 - y : y;
            ((uint32_t *)index->line[y])[x] = 1u + (uint32_t)(fy * image->w + fx);
        }
    clear_to_color(where, 0);
    sprite(where, index, c.w, c.h, c.x, c.y, c.angle, c.dw, c.dh);

    std::string diff;
    const double tr = getr32(c.tint) / 255.0, tg = getg32(c.tint) / 255.0, tb = getb32(c.tint) / 255.0,
                 ta = geta32(c.tint) / 255.0;
    for (int y = 0; y < target->h && diff.empty(); y++)
        for (int x = 0; x < target->w && diff.empty(); x++) {
            uint32_t d = ((uint32_t *)target->line[y])[x], got = ((uint32_t *)drawn->line[y])[x];
            uint32_t at = ((uint32_t *)where->line[y])[x];
            uint32_t expected = d;
            bool near = true;
            if (at != 0) {
                int i = (int)at - 1;
                int s = ((int *)image->line[i / image->w])[i % image->w];
                double a = geta32(s) / 255.0 * ta;
                auto blend = [&](double sc, double t, double dc) { return sc * t * a + dc * (1 - a); };
                double r = blend(getr32(s), tr, getr32(d)), g = blend(getg32(s), tg, getg32(d)),
                       b = blend(getb32(s), tb, getb32(d));
                near = std::fabs(getr32(got) - r) <= 1 && std::fabs(getg32(got) - g) <= 1 &&
                       std::fabs(getb32(got) - b) <= 1 && (got >> 24) == (d >> 24);
                expected = (d & 0xFF000000u) | (uint32_t)makecol32((int)std::lround(r), (int)std::lround(g), (int)std::lround(b));
            } else {
                near = got == d;
            }
            if (!near) {
                char s[120];
                snprintf(s, sizeof s, "(%d, %d): %08x, expected about %08x over %08x", x, y, got, expected, d);
                diff = s;
            }
        }
    destroy_bitmap(drawn);
    destroy_bitmap(index);
    destroy_bitmap(where);
    return diff;
}

}  // namespace

TEST(alpha_sprite, PixelsMatchTheBlendOfEachInverseMappedPixel)
{
    Rng rng(1217);
    BITMAP *images[] = {alpha_image(rng, 1, 1), alpha_image(rng, 9, 5), alpha_image(rng, 40, 31),
                        alpha_image(rng, 130, 45)};
    int failures = 0;
    for (int i = 0; i < 600 && failures < 5; i++) {
        BITMAP *target = create_bitmap_ex(32, between(rng, 1, 4) == 1 ? between(rng, 1, 20) : between(rng, 60, 260),
                                          between(rng, 1, 4) == 1 ? between(rng, 1, 20) : between(rng, 40, 200));
        fill_with_noise(target, rng);
        call c;
        c.w = between(rng, 1, 150);
        c.h = between(rng, 1, 120);
        c.dw = between(rng, 0, 3) == 0 ? -c.w - between(rng, 0, 2) : between(rng, -c.w + 1, 200);
        c.dh = between(rng, -c.h + 1, 150);
        c.x = between(rng, -100, target->w + 20);
        c.y = between(rng, -100, target->h + 20);
        c.angle = between(rng, 0, 2) == 0 ? 64 * between(rng, -2, 5) : between(rng, -300, 600);
        int pick = between(rng, 0, 3);
        c.tint = pick == 0 ? makeacol32(255, 255, 255, 255)
                           : makeacol32(between(rng, 0, 255), between(rng, 0, 255), between(rng, 0, 255),
                                        pick == 1 ? 255 : between(rng, 0, 255));
        c.flip = between(rng, 0, 3);
        BITMAP *image = images[between(rng, 0, 3)];
        std::string diff = compare_with_blend(image, target, c);
        if (!diff.empty()) {
            failures++;
            ADD_FAILURE() << "case " << i << ": " << describe(image, target, c) << ": first difference at " << diff;
        }
        destroy_bitmap(target);
    }
    for (BITMAP *b : images) destroy_bitmap(b);
}

// An opaque image with no tint covers exactly what sprite covers, with the same colours.
TEST(alpha_sprite, OpaqueUntintedCoversSpritesPixelsExactly)
{
    Rng rng(64);
    BITMAP *image = create_bitmap_ex(32, 33, 21);
    for (int y = 0; y < image->h; y++)
        for (int x = 0; x < image->w; x++)
            ((uint32_t *)image->line[y])[x] = 0xFF000000u | (uint32_t)between(rng, 1, 0xFFFFFF);
    BITMAP *keyed = create_bitmap_ex(32, image->w, image->h);  // the same colours, top byte 0
    for (int y = 0; y < image->h; y++)
        for (int x = 0; x < image->w; x++) ((uint32_t *)keyed->line[y])[x] = ((uint32_t *)image->line[y])[x] & 0xFFFFFF;
    for (int angle = -20; angle < 300; angle += 7) {
        BITMAP *a = create_bitmap_ex(32, 200, 160), *b = create_bitmap_ex(32, 200, 160);
        clear_to_color(a, 0);
        clear_to_color(b, 0);
        sprite(a, keyed, 60, 40, 70, 50, angle, angle % 50 - 20, angle % 30 - 10);
        alpha_sprite(b, image, 60, 40, 70, 50, angle, angle % 50 - 20, angle % 30 - 10, makeacol32(255, 255, 255, 255), 0);
        EXPECT_EQ("", first_difference(a, b)) << "angle " << angle;
        destroy_bitmap(a);
        destroy_bitmap(b);
    }
    destroy_bitmap(image);
    destroy_bitmap(keyed);
}

// A tint's colour and alpha, and each flip, seen on one unturned 2x2 image of four colours.
TEST(alpha_sprite, TintAndFlipsOnAFourColourImage)
{
    BITMAP *image = create_bitmap_ex(32, 2, 2);
    const int colours[4] = {makeacol32(200, 0, 0, 255), makeacol32(0, 200, 0, 255), makeacol32(0, 0, 200, 255),
                            makeacol32(100, 100, 100, 255)};
    for (int i = 0; i < 4; i++) ((int *)image->line[i / 2])[i % 2] = colours[i];
    struct { int tint, flip; int expect[4]; } cases[] = {
        {makeacol32(255, 255, 255, 255), 0, {makecol32(200, 0, 0), makecol32(0, 200, 0), makecol32(0, 0, 200), makecol32(100, 100, 100)}},
        {makeacol32(255, 255, 255, 255), SPRITE_FLIP_HORIZONTAL, {makecol32(0, 200, 0), makecol32(200, 0, 0), makecol32(100, 100, 100), makecol32(0, 0, 200)}},
        {makeacol32(255, 255, 255, 255), SPRITE_FLIP_VERTICAL, {makecol32(0, 0, 200), makecol32(100, 100, 100), makecol32(200, 0, 0), makecol32(0, 200, 0)}},
        {makeacol32(255, 255, 255, 255), SPRITE_FLIP_HORIZONTAL | SPRITE_FLIP_VERTICAL, {makecol32(100, 100, 100), makecol32(0, 0, 200), makecol32(0, 200, 0), makecol32(200, 0, 0)}},
        // red halved: 200 * 128 / 255 = 100; over black at half alpha: 100 * 0.5 and 200 * 0.5
        {makeacol32(128, 255, 255, 255), 0, {makecol32(100, 0, 0), makecol32(0, 200, 0), makecol32(0, 0, 200), makecol32(50, 100, 100)}},
        {makeacol32(255, 255, 255, 0), 0, {0x000040, 0x000040, 0x000040, 0x000040}},  // alpha 0: target untouched
    };
    for (auto &c : cases) {
        BITMAP *t = create_bitmap_ex(32, 40, 40);
        clear_to_color(t, 0x000040);
        alpha_sprite(t, image, 20, 20, 10, 10, 0, 0, 0, c.tint, c.flip);
        int at[4][2] = {{15, 15}, {25, 15}, {15, 25}, {25, 25}};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(getpixel(t, at[i][0], at[i][1]), c.expect[i]) << "tint " << std::hex << c.tint << " flip " << c.flip << " quarter " << i;
        destroy_bitmap(t);
    }
    // Half the tint's alpha over the target: halfway between the image and the target.
    BITMAP *t = create_bitmap_ex(32, 40, 40);
    clear_to_color(t, makecol32(0, 0, 0));
    alpha_sprite(t, image, 20, 20, 10, 10, 0, 0, 0, makeacol32(255, 255, 255, 128), 0);
    EXPECT_EQ(getpixel(t, 15, 15), makecol32(100, 0, 0));
    destroy_bitmap(t);
    destroy_bitmap(image);
}

// No mode set: the scratch is three times the target; once a mode appears, its size holds.
class sprite_with_no_mode : public testing::Test {
protected:
    void TearDown() override
    {
        gfx_driver = nullptr;
        sprite_drawing::reset_sprite_state();
    }
};

TEST_F(sprite_with_no_mode, UsesTheTargetsSizeThenTheFirstModesSize)
{
    ASSERT_EQ(SCREEN_W, 0);
    BITMAP *image = filled_bitmap(10, 10, makecol(200, 200, 200));
    // 400 wide from x = -250: cut at 3 x 100 = 300, so the part from x = 50 on is not drawn.
    BITMAP *t = filled_bitmap(100, 40, 0x102030);
    sprite(t, image, 400, 20, -250, 0, 0, 0, 0);
    EXPECT_EQ(count_other_pixels(t, 0, 0, 50, 20, makecol(200, 200, 200)), 0) << "drawn with no mode";
    EXPECT_EQ(count_other_pixels(t, 50, 0, 100, 40, 0x102030), 0) << "cut at three times the target's width";
    // A wider target widens the scratch with it while no mode is set.
    BITMAP *wide = filled_bitmap(200, 40, 0x102030);
    sprite(wide, image, 400, 20, -250, 0, 0, 0, 0);
    EXPECT_EQ(count_other_pixels(wide, 0, 0, 150, 20, makecol(200, 200, 200)), 0);

    // A 40x30 mode: from now on the scratch is 120 x 90 whatever the target.
    GFX_DRIVER mode = GFX_DRIVER();
    mode.w = 40;
    mode.h = 30;
    gfx_driver = &mode;
    clear_to_color(t, 0x102030);
    sprite(t, image, 400, 20, -250, 0, 0, 0, 0);
    EXPECT_EQ(count_other_pixels(t, 0, 0, 100, 40, 0x102030), 0) << "cut at 120: nothing reaches x = 0";
    sprite(t, image, 400, 20, -100, 0, 0, 0, 0);
    EXPECT_EQ(count_other_pixels(t, 0, 0, 20, 20, makecol(200, 200, 200)), 0);
    EXPECT_EQ(count_other_pixels(t, 20, 0, 100, 40, 0x102030), 0);
    mode.w = 400;  // a later mode does not remake it
    clear_to_color(t, 0x102030);
    sprite(t, image, 400, 20, -100, 0, 0, 0, 0);
    EXPECT_EQ(count_other_pixels(t, 20, 0, 100, 40, 0x102030), 0);
    destroy_bitmap(t);
    destroy_bitmap(wide);
    destroy_bitmap(image);
}

// The reset releases every scratch bitmap sprite and alpha_sprite keep, and the calls after it draw
// what they drew before it: converted 16-bit images, copies of an image inside the target, alpha.
TEST(sprite_drawing, ResetReleasesTheScratchAndDrawsTheSameAfter)
{
    kept_bitmaps keep;
    BITMAP *image16 = keep(create_bitmap_ex(16, 12, 9));
    BITMAP *image32 = keep(create_bitmap_ex(32, 12, 9));
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 12; x++) {
            putpixel(image16, x, y, makecol16(20 * x, 25 * y, 90));
            putpixel(image32, x, y, makeacol32(20 * x, 25 * y, 90, 30 * y));
        }
    auto draw = [&](BITMAP *t) {
        clear_to_color(t, makecol32(5, 6, 7));
        sprite(t, image16, 12, 9, 10, 8, 37, 20, 10);
        alpha_sprite(t, image32, 12, 9, 30, 20, -50, 8, 4, makeacol32(255, 200, 255, 255), SPRITE_FLIP_VERTICAL);
        BITMAP *inside = create_sub_bitmap(t, 0, 0, 12, 9);  // an image sharing the target's memory is copied first
        sprite(t, inside, 12, 9, 40, 5, 64, 0, 0);
        destroy_bitmap(inside);
    };
    BITMAP *before = keep(create_bitmap_ex(32, 64, 48)), *after = keep(create_bitmap_ex(32, 64, 48));
    draw(before);
    using namespace sprite_drawing;
    ASSERT_TRUE(stretch_indices && stretched_indices && converted_image) << "the calls keep scratch bitmaps";
    reset_sprite_state();
    EXPECT_TRUE(!oggetto1 && !stretch_indices && !stretched_indices && !converted_image && !alpha_image_copy);
    EXPECT_EQ(data, 1);
    draw(after);
    EXPECT_EQ("", first_difference(before, after));
    sprite_drawing::reset_sprite_state();
}
