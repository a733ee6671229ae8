// Misuse of every sprite, scene, transition and pacer routine on memory bitmaps: null bitmaps,
// depths other than 32 bits, huge and negative sizes, runs that could never end. Each call
// returns; a refusal says which routine refused in toolkit_error, and a bitmap drawn into shows
// what the call did. The sanitizer build runs these with AddressSanitizer, UndefinedBehaviorSanitizer
// and leak detection.
#include <allegro.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "fx/pacer.h"
#include "fx/plane_internal.h"
#include "fx/scene.h"
#include "fx/transitions.h"
#include "fx/transitions_internal.h"
#include "present/error.h"
#include "support.h"

namespace {

const int SKY = 0x102030;

// The bitmaps a misuse call may use, remade for every call.
struct bitmaps {
    BITMAP *target = filled_bitmap(64, 48, SKY);
    BITMAP *image = filled_bitmap(8, 8, makecol(200, 100, 50));
    BITMAP *image8 = create_bitmap_ex(8, 8, 8);
    BITMAP *image16 = create_bitmap_ex(16, 8, 8);
    BITMAP *target16 = create_bitmap_ex(16, 64, 48);
    bitmaps()
    {
        clear_to_color(image8, 7);  // palette entry 7, the default palette's light grey
        clear_to_color(image16, makecol16(0, 255, 0));
        clear_to_color(target16, makecol16(0, 0, 255));
    }
    ~bitmaps()
    {
        for (BITMAP *b : {target, image, image8, image16, target16}) destroy_bitmap(b);
    }
};

// What a call must leave: refused says toolkit_error must name the routine; drawn, when set,
// checks the target afterwards.
struct misuse {
    const char *what;
    std::function<void(bitmaps &)> call;
    const char *refused_by;  // nullptr: not a refusal
    std::function<bool(bitmaps &)> drawn;
};

bool untouched(bitmaps &b) { return count_other_pixels(b.target, 0, 0, 64, 48, SKY) == 0; }

const drawn_sprite &placed(BITMAP *image, int w, int h, int x, int y, int dw = 0)
{
    static drawn_sprite s;
    s = drawn_sprite{image, w, h, x, y, 0, dw, 0, 0};
    return s;
}

}  // namespace

TEST(fx_misuse, EveryCallReturnsAndRefusalsSaySo)
{
    const misuse cases[] = {
        {"sprite: null target", [](bitmaps &b) { sprite(nullptr, b.image, 8, 8, 0, 0, 0, 0, 0); }, nullptr, nullptr},
        {"sprite: null image", [](bitmaps &b) { sprite(b.target, nullptr, 8, 8, 0, 0, 0, 0, 0); }, nullptr, untouched},
        {"sprite: 8-bit image, converted through the palette",
         [](bitmaps &b) { sprite(b.target, b.image8, 8, 8, 4, 4, 0, 0, 0); }, nullptr,
         [](bitmaps &b) { return getpixel(b.target, 5, 5) == makecol32(getr8(7), getg8(7), getb8(7)); }},
        {"sprite: 16-bit image, converted", [](bitmaps &b) { sprite(b.target, b.image16, 8, 8, 4, 4, 0, 0, 0); },
         nullptr, [](bitmaps &b) { return getpixel(b.target, 5, 5) == makecol32(0, 255, 0); }},
        {"sprite: 32-bit image on a 16-bit target, converted",
         [](bitmaps &b) { sprite(b.target16, b.image, 8, 8, 4, 4, 0, 0, 0); }, nullptr,
         [](bitmaps &b) { return getpixel(b.target16, 5, 5) == makecol16(200, 100, 50); }},
        {"sprite: w = INT_MAX, dw = 1", [](bitmaps &b) { sprite(b.target, b.image, INT_MAX, 8, 0, 0, 0, 1, 0); },
         "sprite", untouched},
        {"sprite: x = INT_MAX", [](bitmaps &b) { sprite(b.target, b.image, 8, 8, INT_MAX, 0, 0, 0, 0); }, "sprite",
         untouched},
        {"sprite: y = INT_MIN, h = -8", [](bitmaps &b) { sprite(b.target, b.image, 8, -8, 0, INT_MIN, 0, 0, 0); },
         "sprite", untouched},
        {"sprite: w + dw = INT_MAX", [](bitmaps &b) { sprite(b.target, b.image, 8, 8, 0, 0, 0, INT_MAX - 8, 0); },
         nullptr, nullptr},
        {"sprite: angle INT_MIN", [](bitmaps &b) { sprite(b.target, b.image, 8, 8, 0, 0, INT_MIN, 0, 0); }, nullptr,
         nullptr},
        {"alpha_sprite: 8-bit image",
         [](bitmaps &b) { alpha_sprite(b.target, b.image8, 8, 8, 0, 0, 0, 0, 0, -1, 0); }, "alpha_sprite", untouched},
        {"alpha_sprite: 16-bit target",
         [](bitmaps &b) { alpha_sprite(b.target16, b.image, 8, 8, 0, 0, 0, 0, 0, -1, 0); }, "alpha_sprite", nullptr},
        {"alpha_sprite: x = INT_MAX",
         [](bitmaps &b) { alpha_sprite(b.target, b.image, 8, 8, INT_MAX, 0, 0, 0, 0, -1, 0); }, "alpha_sprite",
         untouched},
        {"alpha_sprite: null image", [](bitmaps &b) { alpha_sprite(b.target, nullptr, 8, 8, 0, 0, 0, 0, 0, -1, 3); },
         nullptr, untouched},
        {"sprites_collide: null sprite",
         [](bitmaps &b) { EXPECT_EQ(0, sprites_collide(64, 48, nullptr, &placed(b.image, 8, 8, 0, 0), 0)); }, nullptr,
         nullptr},
        {"sprites_collide: threshold 257",
         [](bitmaps &b) {
             drawn_sprite a = placed(b.image, 8, 8, 0, 0);
             EXPECT_EQ(0, sprites_collide(64, 48, &a, &a, 257));
         },
         "sprites_collide", nullptr},
        {"sprites_collide: w = INT_MAX, dw = 1",
         [](bitmaps &b) {
             drawn_sprite a = placed(b.image, INT_MAX, 8, 0, 0, 1);
             EXPECT_EQ(0, sprites_collide(64, 48, &a, &a, 0));
         },
         "sprites_collide", nullptr},
        {"sprites_collide: 8-bit and 16-bit images, converted",
         [](bitmaps &b) {
             drawn_sprite a = placed(b.image8, 8, 8, 0, 0), c = placed(b.image16, 8, 8, 4, 4);
             EXPECT_EQ(1, sprites_collide(64, 48, &a, &c, 0));
         },
         nullptr, nullptr},
        {"sprites_collide: empty and huge play areas",
         [](bitmaps &b) {
             drawn_sprite a = placed(b.image, 8, 8, 0, 0);
             EXPECT_EQ(0, sprites_collide(0, 48, &a, &a, 0));
             EXPECT_EQ(0, sprites_collide(-5, -5, &a, &a, 0));
             EXPECT_EQ(1, sprites_collide(INT_MAX, INT_MAX, &a, &a, 0));
         },
         nullptr, nullptr},
        {"collisione: null sprites, huge scans",
         [](bitmaps &b) {
             EXPECT_EQ(0, collisione(64, 48, nullptr, 8, 8, 0, 0, b.image, 0, 0));
             EXPECT_EQ(1, collisione(INT_MAX, INT_MAX, b.image, INT_MAX, INT_MAX, -4, -4, b.image, 0, 0));
             EXPECT_EQ(1, collisione(64, 48, b.image16, 7, 7, 0, 0, b.image8, 0, 0));
         },
         nullptr, nullptr},
        {"livscroll: a view whose byte count wraps",
         [](bitmaps &b) { livscroll(b.image, b.target, 65536, 32770, 1, 1, 0, 0, 0); }, "livscroll", untouched},
        {"livscroll: 16-bit image", [](bitmaps &b) { livscroll(b.image16, b.target, 32, 32, 1, 1, 0, 0, 0); },
         "livscroll", untouched},
        {"livscroll: xstep and ystep INT_MAX, x INT_MAX",
         [](bitmaps &b) {
             livscroll(b.image, b.target, 32, 32, INT_MAX, INT_MAX, 0, 0, INT_MIN);
             livscroll(b.image, b.target, 32, 32, INT_MIN, INT_MIN, 0, 0, 0);
             livscroll(b.image, b.target, 32, 32, 0, 0, INT_MAX, 0, 0);
         },
         "livscroll", nullptr},
        {"livscroll: w below 2", [](bitmaps &b) { livscroll(b.image, b.target, 1, 32, 0, 0, 0, 0, 0); }, "livscroll",
         untouched},
        {"dissolvenza: null work", [](bitmaps &b) { dissolvenza(nullptr, b.target, b.image, 0, b.image, 0, 64, 48, 9); },
         nullptr, untouched},
        {"dissolvenza: 16-bit picture",
         [](bitmaps &b) {
             BITMAP *work = filled_bitmap(64, 48, 0);
             dissolvenza(work, b.target, b.image16, 0, b.image, 0, 64, 48, 9);
             destroy_bitmap(work);
         },
         "dissolvenza", untouched},
        {"dissolvenza: 8-bit work", [](bitmaps &b) { dissolvenza(b.image8, b.target, nullptr, 0, nullptr, 0, 8, 8, 9); },
         "dissolvenza", untouched},
        {"dissolvenza: huge size, plain colours",
         [](bitmaps &b) {
             BITMAP *work = filled_bitmap(64, 48, 0);
             dissolvenza(work, b.target, nullptr, 1, nullptr, 2, INT_MAX, INT_MAX, 9);
             destroy_bitmap(work);
         },
         nullptr, nullptr},
        {"dissolvcas: null display",
         [](bitmaps &b) { EXPECT_EQ(1, dissolvcas(b.target, nullptr, b.image, 0, nullptr, 0, 64, 48, 4)); },
         "dissolvcas", untouched},
        {"dissolvcas: 8-bit picture",
         [](bitmaps &b) {
             BITMAP *work = filled_bitmap(64, 48, 0);
             EXPECT_EQ(1, dissolvcas(work, b.target, b.image8, 0, nullptr, 0, 64, 48, 4));
             destroy_bitmap(work);
         },
         "dissolvcas", untouched},
        {"dissolvworm: vel 0", [](bitmaps &b) { EXPECT_EQ(1, dissolvworm(nullptr, b.target, b.image, 0, nullptr, 0, 64, 48, 0, 8)); },
         "dissolvworm", untouched},
        {"dissolvworm: null display", [](bitmaps &b) { EXPECT_EQ(1, dissolvworm(nullptr, nullptr, b.image, 0, nullptr, 0, 64, 48, 8, 8)); },
         "dissolvworm", untouched},
        {"dissolvworm: 16-bit picture to reach",
         [](bitmaps &b) { EXPECT_EQ(1, dissolvworm(nullptr, b.target, nullptr, 0, b.image16, 0, 64, 48, 8, 8)); },
         "dissolvworm", untouched},
        {"dissolvworm: step past w ends",
         [](bitmaps &b) {
             int calls = 0;
             while (!dissolvworm(nullptr, b.target, b.image, 0, nullptr, 5, 64, 48, 8, 1000)) ASSERT_LT(++calls, 100);
         },
         nullptr, [](bitmaps &b) { return count_other_pixels(b.target, 0, 0, 64, 48, 5) == 0; }},
        {"pace_frame: null bitmaps", [](bitmaps &) { pace_frame(0, nullptr, nullptr, 1); }, nullptr, nullptr},
        {"pace_frame: back and front of other depths",
         [](bitmaps &b) { pace_frame(0, b.target16, b.target, 1); }, "pacer", untouched},
        {"doppiobuffering: null and mixed depths",
         [](bitmaps &b) {
             doppiobuffering(60, nullptr, b.target, 1, 1, 2);
             doppiobuffering(60, b.target16, b.target, 1, 1, 2);
         },
         "pacer", untouched},
    };
    for (const misuse &m : cases) {
        SCOPED_TRACE(m.what);
        bitmaps b;
        toolkit_error[0] = 0;
        m.call(b);
        if (m.refused_by) {
            EXPECT_EQ(0, strncmp(toolkit_error, m.refused_by, strlen(m.refused_by))) << "toolkit_error: " << toolkit_error;
        }
        if (m.drawn) {
            EXPECT_TRUE(m.drawn(b));
        }
    }
    plane::reset_plane();
    transitions::end_melt_run();
}
