// collisione against ref::collisione, answer for answer: random sprites (sizes from 1x1, mask
// and opaque patterns, 0xFFFFFFFF pixels, sub-bitmaps, 8-bit sprites with a palette), random
// and extreme positions and scan sizes, and play areas that grow and shrink between calls.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fx/scene.h"
#include "support.h"
#include "tests/reference/reference.h"

namespace {

using Rng = std::mt19937;

int between(Rng &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A sprite for the cases and what a failure message says about it; parent is set for sub-bitmaps.
struct TestSprite {
    BITMAP *bmp = nullptr;
    BITMAP *parent = nullptr;
    std::string what;
};

// A random 32-bit pixel: mask colour, 0xFFFFFFFF, mask colour with alpha bits, black or any colour;
// opaque picks how often it is not the mask colour, in percent.
uint32_t pixel32(Rng &rng, int opaque)
{
    if (between(rng, 0, 99) >= opaque) return MASK;
    switch (between(rng, 0, 5)) {
    case 0: return 0xFFFFFFFFu;
    case 1: return 0xFF000000u | 0xFF00FFu;
    case 2: return 0;
    default: return static_cast<uint32_t>(between(rng, 0, 0x7FFFFFFF)) * 2u + between(rng, 0, 1);
    }
}

// A random sprite of the given depth (32 or 8), sometimes a sub-bitmap of a larger one; the
// caller frees it with free_sprite.
TestSprite sprite(Rng &rng, int depth)
{
    TestSprite f;
    int w, h;
    switch (between(rng, 0, 5)) {
    case 0: w = h = 1; break;
    case 1: w = between(rng, 1, 3); h = between(rng, 1, 3); break;
    case 2: w = between(rng, 40, 96); h = between(rng, 40, 96); break;
    default: w = between(rng, 1, 24); h = between(rng, 1, 24); break;
    }
    const int opaque = std::vector<int>{0, 5, 50, 95, 100}[between(rng, 0, 4)];
    if (between(rng, 0, 3) == 0) {
        const int px = between(rng, 0, 5), py = between(rng, 0, 5);
        f.parent = create_bitmap_ex(depth, w + px + between(rng, 0, 5), h + py + between(rng, 0, 5));
        clear_to_color(f.parent, depth == 8 ? 3 : 0x123456);
        f.bmp = create_sub_bitmap(f.parent, px, py, w, h);
    } else {
        f.bmp = create_bitmap_ex(depth, w, h);
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int c;
            if (depth == 8)
                c = between(rng, 0, 99) < opaque ? between(rng, 0, 255) : 0;
            else
                c = static_cast<int>(pixel32(rng, opaque));
            putpixel(f.bmp, x, y, c);
        }
    char s[96];
    snprintf(s, sizeof s, "%dx%d %d-bit%s, %d%% opaque", w, h, depth, f.parent ? " sub-bitmap" : "", opaque);
    f.what = s;
    return f;
}

void free_sprite(TestSprite &f)
{
    destroy_bitmap(f.bmp);
    if (f.parent) destroy_bitmap(f.parent);
}

// The arguments of one call, and how a failure message prints them.
struct Call {
    int cw, ch, aw, ah, x1, y1, x2, y2;
};

std::string describe(const Call &c, const TestSprite &a, const TestSprite &b)
{
    char s[256];
    snprintf(s, sizeof s, "collisione(%d, %d, first [%s], %d, %d, %d, %d, second [%s], %d, %d)", c.cw, c.ch,
             a.what.c_str(), c.aw, c.ah, c.x1, c.y1, b.what.c_str(), c.x2, c.y2);
    return s;
}

// Random arguments: play areas from 1x1 to 640x480 (now and then none), the second sprite
// mostly near the first, now and then far off or wholly off the play area, scans from negative
// to wider than the play area.
Call call(Rng &rng, const TestSprite &a, const TestSprite &b)
{
    Call c;
    switch (between(rng, 0, 9)) {
    case 0: c.cw = 640; c.ch = 480; break;
    case 1: c.cw = between(rng, -2, 0); c.ch = between(rng, -2, 40); break;
    case 2: c.cw = between(rng, 1, 3); c.ch = between(rng, 1, 3); break;
    default: c.cw = between(rng, 1, 200); c.ch = between(rng, 1, 200); break;
    }
    const int W = c.cw > 0 ? c.cw : 10, H = c.ch > 0 ? c.ch : 10;
    const int aw = a.bmp->w, ah = a.bmp->h, bw = b.bmp->w, bh = b.bmp->h;
    c.x1 = between(rng, -aw - 4, W + 4);
    c.y1 = between(rng, -ah - 4, H + 4);
    if (between(rng, 0, 19) == 0) {
        c.x1 = between(rng, 0, 1) ? -1000000 : 1000000;
        c.y1 = between(rng, -1000000, 1000000);
    }
    switch (between(rng, 0, 9)) {
    case 0: c.x2 = between(rng, -W - 100, 2 * W + 100); c.y2 = between(rng, -H - 100, 2 * H + 100); break;
    case 1: c.x2 = c.x1; c.y2 = c.y1; break;
    default:
        c.x2 = c.x1 + between(rng, -bw - 1, aw + 1);
        c.y2 = c.y1 + between(rng, -bh - 1, ah + 1);
        break;
    }
    switch (between(rng, 0, 9)) {
    case 0: c.aw = between(rng, -3, -1); c.ah = between(rng, -3, 3); break;
    case 1: c.aw = between(rng, 0, 3); c.ah = between(rng, -3, 3); break;
    case 2: c.aw = W + between(rng, 0, 50); c.ah = H + between(rng, 0, 50); break;
    case 3: c.aw = between(rng, 0, 2 * aw); c.ah = between(rng, 0, 2 * ah); break;
    default: c.aw = aw - 1 + between(rng, -1, 1); c.ah = ah - 1 + between(rng, -1, 1); break;
    }
    if (c.x1 < -1000 || c.x1 > 1000 || c.y1 < -1000 || c.y1 > 1000) {  // keep the reference's scan short
        if (c.aw > 2000) c.aw = 2000;
        if (c.ah > 2000) c.ah = 2000;
    }
    return c;
}

// Runs n random calls on both forms in the same order, sprites of the given depths, and fails
// with the arguments of the first few mismatches; returns how many calls found a hit.
int compare_with_reference(unsigned seed, int n, int depth1, int depth2)
{
    Rng rng(seed);
    int hits = 0, wrong = 0;
    for (int i = 0; i < n && wrong < 5; i++) {
        TestSprite a = sprite(rng, depth1), b = sprite(rng, depth2);
        const int times = between(rng, 1, 4);  // a few calls with the same sprites
        for (int k = 0; k < times; k++) {
            const Call c = call(rng, a, b);
            const int expected = ref::collisione(c.cw, c.ch, a.bmp, c.aw, c.ah, c.x1, c.y1, b.bmp, c.x2, c.y2);
            const int got = collisione(c.cw, c.ch, a.bmp, c.aw, c.ah, c.x1, c.y1, b.bmp, c.x2, c.y2);
            hits += expected;
            if (got != expected) {
                ADD_FAILURE() << "seed " << seed << " case " << i << ": " << describe(c, a, b) << " gave " << got
                              << ", reference " << expected;
                wrong++;
            }
        }
        free_sprite(a);
        free_sprite(b);
    }
    return hits;
}

}  // namespace

// 32-bit sprites: thousands of random calls, enough of them hits and misses to mean something.
TEST(collisione_against_reference, RandomCallsAgreeWithTheReference)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const int hits = compare_with_reference(seed, 1500, 32, 32);
        EXPECT_GT(hits, 300) << "seed " << seed << ": too few hits to compare";
    }
}

// 8-bit sprites on the 32-bit canvases go through the palette, index 0 being the mask; the
// palette has magenta entries, which the canvas then holds as mask colour.
TEST(collisione_against_reference, EightBitSpritesThroughThePaletteAgree)
{
    PALETTE pal;
    Rng rng(7);
    for (int i = 0; i < PAL_SIZE; i++) {
        pal[i].r = static_cast<unsigned char>(between(rng, 0, 63));
        pal[i].g = static_cast<unsigned char>(between(rng, 0, 63));
        pal[i].b = static_cast<unsigned char>(between(rng, 0, 63));
        if (i % 5 == 0) pal[i].r = 63, pal[i].g = 0, pal[i].b = 63;
    }
    set_palette(pal);
    // The palette reaches draw_sprite on a 32-bit bitmap: index 1 is drawn in its colour.
    BITMAP *one = create_bitmap_ex(8, 1, 1);
    BITMAP *canvas = filled_bitmap(1, 1, 0);
    putpixel(one, 0, 0, 1);
    draw_sprite(canvas, one, 0, 0);
    EXPECT_EQ(getpixel(canvas, 0, 0),
              makecol32(_rgb_scale_6[pal[1].r], _rgb_scale_6[pal[1].g], _rgb_scale_6[pal[1].b]));
    destroy_bitmap(one);
    destroy_bitmap(canvas);

    compare_with_reference(11, 800, 8, 32);
    compare_with_reference(12, 800, 32, 8);
    compare_with_reference(13, 800, 8, 8);
    set_palette(default_palette);
}

// Hand-picked extremes on one pair of sprites with opaque corners and a 0xFFFFFFFF pixel:
// scans wider than the play area, huge offsets, 1x1 play areas, and the play area growing
// past and shrinking below every earlier size between calls.
TEST(collisione_against_reference, ExtremeArgumentsAgree)
{
    BITMAP *a = filled_bitmap(5, 4, 0x00AA00);
    BITMAP *b = filled_bitmap(3, 3, MASK);
    putpixel(b, 0, 0, 0x0000AA);
    putpixel(b, 2, 2, static_cast<int>(0xFFFFFFFFu));
    putpixel(b, 2, 0, 0);
    BITMAP *pixel = filled_bitmap(1, 1, 0x010203);
    BITMAP *s[] = {a, b, pixel};
    const struct {
        int cw, ch, first, aw, ah, x1, y1, second, x2, y2;
    } cases[] = {
        {1, 1, 2, 0, 0, 0, 0, 2, 0, 0},
        {1, 1, 2, 0, 0, 1, 0, 2, 1, 0},
        {1, 1, 0, 4, 3, -4, -3, 1, 0, 0},
        {1, 1, 0, 4, 3, -4, -3, 1, -2, -2},
        {700, 500, 0, 4, 3, 636, 477, 1, 638, 479},
        {700, 500, 0, 4, 3, 636, 477, 1, 638, 478},
        {640, 480, 0, 4, 3, 636, 477, 1, 638, 478},
        {640, 480, 0, 2000, 2000, -1000, -1000, 1, 3, 3},
        {640, 480, 0, 2000, 2000, -1000, -1000, 1, 1, 1},
        {640, 480, 0, 2000, 2000, 1, 1, 1, -1, -1},
        {2, 2, 0, 4, 3, 0, 0, 1, 1, 1},
        {2, 2, 0, 4, 3, 0, 0, 1, 0, 0},
        {640, 480, 2, -1, 0, 5, 5, 2, 5, 5},
        {640, 480, 2, 0, -1, 5, 5, 2, 5, 5},
        {640, 480, 2, 0, 0, 1000000, 5, 2, 1000000, 5},
        {640, 480, 2, 0, 0, -1000000, -1000000, 2, -1000000, -1000000},
        {0, 480, 2, 0, 0, 5, 5, 2, 5, 5},
        {640, -1, 2, 0, 0, 5, 5, 2, 5, 5},
        {3000, 10, 0, 4, 3, 2990, 5, 0, 2993, 8},
        {10, 3000, 0, 4, 3, 5, 2990, 0, 8, 2993},
        {10, 10, 0, 4, 3, 5, 5, 0, 8, 8},
    };
    for (const auto &c : cases) {
        const int expected = ref::collisione(c.cw, c.ch, s[c.first], c.aw, c.ah, c.x1, c.y1, s[c.second], c.x2, c.y2);
        EXPECT_EQ(collisione(c.cw, c.ch, s[c.first], c.aw, c.ah, c.x1, c.y1, s[c.second], c.x2, c.y2), expected)
            << "collisione(" << c.cw << ", " << c.ch << ", sprite " << c.first << ", " << c.aw << ", " << c.ah
            << ", " << c.x1 << ", " << c.y1 << ", sprite " << c.second << ", " << c.x2 << ", " << c.y2 << ")";
    }
    // Either form with a null sprite: no hit.
    EXPECT_EQ(collisione(64, 64, nullptr, 4, 4, 0, 0, a, 0, 0), 0);
    EXPECT_EQ(collisione(64, 64, a, 4, 4, 0, 0, nullptr, 0, 0), 0);
    destroy_bitmap(a);
    destroy_bitmap(b);
    destroy_bitmap(pixel);
}

// collisioneTest of 15, 16 or 24 bits cannot go through draw_sprite onto 32 bits (it would read past
// their rows); they answer as their 32-bit conversion does, own mask colour left out.
TEST(collisione_against_reference, OtherDepthsAnswerAsTheir32BitConversion)
{
    for (int depth : {15, 16, 24}) {
        Rng rng(100 + depth);
        for (int i = 0; i < 600; i++) {
            const int w = between(rng, 1, 12), h = between(rng, 1, 12);
            BITMAP *low = create_bitmap_ex(depth, w, h);
            BITMAP *twin = create_bitmap_ex(32, w, h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    if (between(rng, 0, 1)) {
                        putpixel(low, x, y, bitmap_mask_color(low));
                        putpixel(twin, x, y, MASK);
                        continue;
                    }
                    const int c = between(rng, 0, 9) == 0 ? 0 : makecol_depth(depth, between(rng, 0, 255), between(rng, 0, 255), between(rng, 0, 255));
                    putpixel(low, x, y, c);
                    putpixel(twin, x, y, makecol32(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c)));
                }
            TestSprite other = sprite(rng, 32);
            const int cw = between(rng, 1, 40), ch = between(rng, 1, 40);
            const int x1 = between(rng, -5, 30), y1 = between(rng, -5, 30);
            const int x2 = x1 + between(rng, -5, 5), y2 = y1 + between(rng, -5, 5);
            const int sw = between(rng, -1, 14), sh = between(rng, -1, 14);
            const bool low_first = between(rng, 0, 1);
            BITMAP *f = low_first ? low : other.bmp, *fr = low_first ? twin : other.bmp;
            BITMAP *s = low_first ? other.bmp : low, *sr = low_first ? other.bmp : twin;
            EXPECT_EQ(collisione(cw, ch, f, sw, sh, x1, y1, s, x2, y2),
                      ref::collisione(cw, ch, fr, sw, sh, x1, y1, sr, x2, y2))
                << depth << "-bit " << w << "x" << h << (low_first ? " first" : " second") << ", other ["
                << other.what << "]: collisione(" << cw << ", " << ch << ", first, " << sw << ", " << sh << ", "
                << x1 << ", " << y1 << ", second, " << x2 << ", " << y2 << ")";
            destroy_bitmap(low);
            destroy_bitmap(twin);
            free_sprite(other);
        }
    }
}
