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
#include <initializer_list>
#include <string>

#include "fx/pacer.h"
#include "fx/pacer_internal.h"
#include "fx/plane_internal.h"
#include "fx/scene.h"
#include "fx/transitions.h"
#include "fx/transitions_internal.h"
#include "base/error.h"
#include "support.h"

namespace {

// The target's fill; untouched counts every target pixel that differs from it.
const int SKY = 0x102030;

// The bitmaps a misuse call may use, remade for every call.
struct bitmaps {
    // Members initialise in declaration order, before the constructor body, so every bitmap exists
    // by the time the body clears the last three.
    BITMAP *target = filled_bitmap(64, 48, SKY);
    BITMAP *image = filled_bitmap(8, 8, makecol(200, 100, 50));
    // create_bitmap_ex takes depth first: this is an 8-bit 8 x 8 image, image16 a 16-bit 8 x 8 one
    // and target16 a 16-bit 64 x 48 target.
    BITMAP *image8 = create_bitmap_ex(8, 8, 8);
    BITMAP *image16 = create_bitmap_ex(16, 8, 8);
    BITMAP *target16 = create_bitmap_ex(16, 64, 48);
    // Allegro leaves a new bitmap's pixels unspecified, so the three made by create_bitmap_ex are
    // filled here to give each a known colour to check against.
    bitmaps()
    {
        clear_to_color(image8, 7);  // palette entry 7, the default palette's light grey
        clear_to_color(image16, makecol16(0, 255, 0));
        clear_to_color(target16, makecol16(0, 0, 255));
    }
    // One bitmaps is built per case in the loop below, so each call meets fresh bitmaps and
    // nothing drawn by one case reaches the next.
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
    // Compared as a prefix of toolkit_error, so the routine's message may go on after its name.
    const char *refused_by;  // nullptr: not a refusal
    // nullptr: the bitmaps are not checked after the call.
    std::function<bool(bitmaps &)> drawn;
};

// True only when all 64 x 48 pixels of the target are still SKY, i.e. the call drew nothing into
// it.
bool untouched(bitmaps &b) { return count_other_pixels(b.target, 0, 0, 64, 48, SKY) == 0; }

// Returns a reference to one static that every call overwrites, so each caller copies it at once;
// two calls used in one expression without copying would alias. The fields left zero here take dw
// in the seventh place only.
const drawn_sprite &placed(BITMAP *image, int w, int h, int x, int y, int dw = 0)
{
    static drawn_sprite s;
    s = drawn_sprite{image, w, h, x, y, 0, dw, 0, 0};
    return s;
}


// A w x h memory bitmap of the given depth filled with (r, g, b) at that depth, or at 8 bits with
// palette entry 7 (light grey); freed by the caller.
BITMAP *depth_bitmap(int depth, int w, int h, int r, int g, int b)
{
    BITMAP *bmp = create_bitmap_ex(depth, w, h);
    // At 8 bits r, g and b are ignored and palette entry 7 is used directly instead of a colour
    // looked up through makecol_depth.
    clear_to_color(bmp, depth == 8 ? 7 : makecol_depth(depth, r, g, b));
    return bmp;
}

// One sprite call of a sequence: into a fresh 64 x 48 target of target_depth (0 for a 32-bit
// target that holds the image itself, its top-left side x side), from an image_depth image
// side x side, green (light grey at 8 bits).
struct sprite_step {
    // target_depth 0 selects the 32-bit target that holds its own image; any other value is the
    // depth of a separate target.
    int target_depth, image_depth, side;
};

// Runs the steps in order through sprite, which keeps its converted image and scratch bitmap
// from call to call; each target must show the image's colour at the centre of its box.
void sprite_steps(std::initializer_list<sprite_step> steps)
{
    for (const sprite_step &s : steps) {
        SCOPED_TRACE("a " + std::to_string(s.image_depth) + "-bit " + std::to_string(s.side) + "x" +
                     std::to_string(s.side) + " image into a " + std::to_string(s.target_depth) + "-bit target");
        // The 0 case still draws at 32 bits.
        int depth = s.target_depth ? s.target_depth : 32;
        BITMAP *target = depth_bitmap(depth, 64, 48, 0, 0, 255);
        // For target_depth 0 the image is a sub-bitmap over the target's top-left corner, so
        // sprite reads from the same memory it writes to.
        BITMAP *image = s.target_depth ? depth_bitmap(s.image_depth, s.side, s.side, 0, 255, 0)
                                       : create_sub_bitmap(target, 0, 0, s.side, s.side);
        // The sub-bitmap shares the target's blue pixels, so it is repainted green before the
        // draw.
        if (!s.target_depth) clear_to_color(image, makecol32(0, 255, 0));
        // The expected colour is the image's first pixel split into components at its own depth
        // and rebuilt at the target's depth, so the check allows for the precision either depth
        // loses.
        int c = getpixel(image, 0, 0), from = bitmap_color_depth(image);
        int shown = makecol_depth(depth, getr_depth(from, c), getg_depth(from, c), getb_depth(from, c));
        // Drawn at (2, 2) at the image's own size; for side 40 the check below reads (22, 22),
        // inside the box whichever depths meet.
        sprite(target, image, s.side, s.side, 2, 2, 0, 0, 0);
        EXPECT_EQ(getpixel(target, 2 + s.side / 2, 2 + s.side / 2), shown);
        destroy_bitmap(image);
        destroy_bitmap(target);
    }
}
}  // namespace

TEST(fx_misuse, EveryCallReturnsAndRefusalsSaySo)
{
    // Each entry runs its call once on fresh bitmaps; the refusal and drawn checks follow in the
    // loop at the end.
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
             // One sprite passed as both sprites would always overlap, so the 0 comes from the
             // refused threshold, not from a miss.
             EXPECT_EQ(0, sprites_collide(64, 48, &a, &a, 257));
         },
         "sprites_collide", nullptr},
        {"sprites_collide: w = INT_MAX, dw = 1",
         [](bitmaps &b) {
             // w is INT_MAX and dw adds 1, so the drawn width cannot be held in an int; the
             // routine must refuse rather than wrap.
             drawn_sprite a = placed(b.image, INT_MAX, 8, 0, 0, 1);
             EXPECT_EQ(0, sprites_collide(64, 48, &a, &a, 0));
         },
         "sprites_collide", nullptr},
        {"sprites_collide: 8-bit and 16-bit images, converted",
         [](bitmaps &b) {
             // Copied before the second call overwrites placed's static; the two 8 x 8 boxes share
             // (4, 4) to (7, 7), so the converted images must collide.
             drawn_sprite a = placed(b.image8, 8, 8, 0, 0), c = placed(b.image16, 8, 8, 4, 4);
             EXPECT_EQ(1, sprites_collide(64, 48, &a, &c, 0));
         },
         nullptr, nullptr},
        {"sprites_collide: empty and huge play areas",
         [](bitmaps &b) {
             drawn_sprite a = placed(b.image, 8, 8, 0, 0);
             // A play area of no width, or negative sides, holds no pixel in which to collide.
             EXPECT_EQ(0, sprites_collide(0, 48, &a, &a, 0));
             EXPECT_EQ(0, sprites_collide(-5, -5, &a, &a, 0));
             // An area of INT_MAX x INT_MAX still holds a sprite at (0, 0), which overlaps itself.
             EXPECT_EQ(1, sprites_collide(INT_MAX, INT_MAX, &a, &a, 0));
         },
         nullptr, nullptr},
        {"collisione: null sprites, huge scans",
         [](bitmaps &b) {
             EXPECT_EQ(0, collisione(64, 48, nullptr, 8, 8, 0, 0, b.image, 0, 0));
             EXPECT_EQ(1, collisione(INT_MAX, INT_MAX, b.image, INT_MAX, INT_MAX, -4, -4, b.image, 0, 0));
             // A 16-bit and an 8-bit image, both from (0, 0), must be converted and seen to
             // overlap.
             EXPECT_EQ(1, collisione(64, 48, b.image16, 7, 7, 0, 0, b.image8, 0, 0));
         },
         nullptr, nullptr},
        {"livscroll: a view whose byte count wraps",
         [](bitmaps &b) { livscroll(b.image, b.target, 65536, 32770, 1, 1, 0, 0, 0); }, "livscroll", untouched},
        {"livscroll: 16-bit image", [](bitmaps &b) { livscroll(b.image16, b.target, 32, 32, 1, 1, 0, 0, 0); },
         "livscroll", untouched},
        {"livscroll: xstep and ystep INT_MAX, x INT_MAX",
         [](bitmaps &b) {
             // toolkit_error is cleared only before the case, so the prefix check sees whatever
             // the last of these three calls left.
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
             // The work bitmap is 32-bit; only the picture is 16-bit.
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
             // Huge sides with plain colours are not a refusal: the case checks only that the call
             // returns.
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
             // dissolvcas answers 1 on a refusal as well as when a run ends.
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
             // dissolvworm answers nonzero when its run ends; with a step far past the 64-pixel
             // width it must end within 100 calls, leaving every target pixel at colour 5.
             int calls = 0;
             while (!dissolvworm(nullptr, b.target, b.image, 0, nullptr, 5, 64, 48, 8, 1000)) ASSERT_LT(++calls, 100);
         },
         nullptr, [](bitmaps &b) { return count_other_pixels(b.target, 0, 0, 64, 48, 5) == 0; }},
        {"sprite: a 16-bit 40x40 image into an 8-bit target, then into a 32-bit one",
         [](bitmaps &) { sprite_steps({{8, 16, 40}, {32, 16, 40}}); }, nullptr, nullptr},
        {"sprite: one image into targets of every depth in turn, and back",
         [](bitmaps &) { sprite_steps({{32, 16, 40}, {8, 16, 40}, {15, 16, 40}, {24, 16, 40}, {32, 16, 40}, {16, 16, 40}, {8, 16, 40}}); },
         nullptr, nullptr},
        {"sprite: images of other sizes and depths between the same targets",
         [](bitmaps &) { sprite_steps({{8, 16, 40}, {32, 8, 40}, {8, 32, 8}, {32, 16, 40}, {24, 8, 40}, {32, 24, 8}, {16, 32, 40}}); },
         nullptr, nullptr},
        {"sprite: an image inside its 32-bit target after an 8-bit and a 24-bit target",
         [](bitmaps &) { sprite_steps({{8, 16, 40}, {0, 32, 40}, {24, 16, 40}, {0, 32, 40}, {0, 32, 8}}); }, nullptr,
         nullptr},
        {"sprites_collide and alpha_sprite between sprite's calls at other depths",
         [](bitmaps &b) {
             sprite_steps({{8, 16, 40}});
             // Two 40 x 40 images placed at x 0 and x 30 share ten columns, so they must collide
             // though neither is 32-bit.
             BITMAP *a16 = depth_bitmap(16, 40, 40, 0, 255, 0), *a8 = depth_bitmap(8, 40, 40, 0, 255, 0);
             drawn_sprite one = placed(a8, 40, 40, 0, 0), two = placed(a16, 40, 40, 30, 0);
             EXPECT_EQ(1, sprites_collide(64, 48, &one, &two, 0));
             // A 40 x 40 image over the target's own corner, made opaque green with alpha 255,
             // which alpha_sprite then draws back into the same target at (2, 2).
             BITMAP *inside = create_sub_bitmap(b.target, 0, 0, 40, 40);
             clear_to_color(inside, makeacol32(0, 255, 0, 255));
             alpha_sprite(b.target, inside, 40, 40, 2, 2, 0, 0, 0, makeacol32(255, 255, 255, 255), 0);
             // makeacol32 put alpha in the top byte, so only the colour bits are compared.
             EXPECT_EQ(getpixel(b.target, 22, 22) & 0xFFFFFF, makecol32(0, 255, 0));
             // sprite must still convert correctly after the other routines ran between its calls.
             sprite_steps({{32, 8, 40}, {8, 16, 40}});
             destroy_bitmap(inside);
             destroy_bitmap(a16);
             destroy_bitmap(a8);
         },
         nullptr, nullptr},
        {"sprite: huge sizes into a 16-bit target", [](bitmaps &b) {
             sprite(b.target16, b.image, INT_MAX, 8, 0, 0, 0, 1, 0);
             // x INT_MAX and y INT_MIN lie far outside the target; the drawn check wants every
             // target16 pixel still blue.
             sprite(b.target16, b.image, 8, 8, INT_MAX, INT_MIN, 0, 0, 0);
         },
         "sprite", [](bitmaps &b) { return count_other_pixels(b.target16, 0, 0, 64, 48, makecol16(0, 0, 255)) == 0; }},
        {"sprite: dw and dh INT_MIN, w and h INT_MIN", [](bitmaps &b) {
             // Negative drawn sizes are not a refusal here, but nothing may be drawn.
             sprite(b.target, b.image, 8, 8, 0, 0, 0, INT_MIN, INT_MIN);
             sprite(b.target, b.image, INT_MIN, INT_MIN, 0, 0, 0, INT_MIN, INT_MIN);
             sprite(b.target16, b.image, INT_MIN, INT_MIN, 0, 0, 0, INT_MIN, INT_MIN);
         },
         nullptr, untouched},
        {"sprite and alpha_sprite: a target and an image with no rows", [](bitmaps &b) {
             // A bitmap with no rows; if Allegro will not make one the case has nothing to try.
             BITMAP *flat = create_bitmap_ex(32, 8, 0);
             if (!flat) return;
             sprite(b.target, flat, 8, 8, 0, 0, 0, 0, 0);
             // With flat as target nothing can land in b.target, so untouched must hold after all
             // four calls.
             sprite(flat, b.image, 8, 8, 0, 0, 0, 0, 0);
             alpha_sprite(b.target, flat, 8, 8, 0, 0, 0, 0, 0, -1, 0);
             alpha_sprite(flat, b.image, 8, 8, 0, 0, 0, 0, 0, -1, 0);
             destroy_bitmap(flat);
         },
         nullptr, untouched},
        {"sprites_collide and collisione: positions at INT_MIN and INT_MAX",
         [](bitmaps &b) {
             // a sits at INT_MIN on both axes and c ends at x INT_MAX, far from a, so adding sizes
             // to either must not wrap into an overlap.
             drawn_sprite a = placed(b.image, 8, 8, INT_MIN, INT_MIN), c = placed(b.image, 8, 8, INT_MAX - 8, 0);
             EXPECT_EQ(0, sprites_collide(64, 48, &a, &c, 0));
             EXPECT_EQ(0, sprites_collide(INT_MAX, INT_MAX, &c, &c, 0));
             EXPECT_EQ(0, collisione(64, 48, b.image, 8, 8, INT_MIN, INT_MIN, b.image, INT_MAX, INT_MAX));
             // Two 8 x 8 boxes at INT_MAX - 4 and INT_MAX - 8 share four columns and rows just
             // inside an INT_MAX area, so this must collide.
             EXPECT_EQ(1, collisione(INT_MAX, INT_MAX, b.image, 8, 8, INT_MAX - 4, INT_MAX - 4, b.image, INT_MAX - 8, INT_MAX - 8));
             EXPECT_EQ(0, collisione(INT_MIN, INT_MIN, b.image, INT_MIN, INT_MIN, 0, 0, b.image, 0, 0));
         },
         nullptr, nullptr},
        {"livscroll: w = h = INT_MAX",
         [](bitmaps &b) {
             // Each livscroll case starts from reset_plane, so its outcome does not hang on what
             // earlier cases left in the plane.
             plane::reset_plane();
             livscroll(b.image, b.target, INT_MAX, INT_MAX, 1, 1, 0, 0, 0);
         },
         "livscroll", untouched},
        {"livscroll: one side INT_MAX, the other 2",
         [](bitmaps &b) {
             plane::reset_plane();
             livscroll(b.image, b.target, INT_MAX, 2, 1, 1, 0, 0, 0);
             livscroll(b.image, b.target, 2, INT_MAX, 1, 1, 0, 0, 0);
         },
         "livscroll", untouched},
        {"livscroll: later calls larger, smaller and huge after a small first",
         [](bitmaps &b) {
             plane::reset_plane();
             livscroll(b.image, b.target, 32, 32, 1, 1, 0, 0, 0);
             // After a 32 x 32 first call: larger sides, negative steps and offsets, then a 2 x 2
             // call and one with every value at an int limit.
             livscroll(b.image, b.target, 200, 300, -7, -9, -10, -10, 64);
             livscroll(b.image, b.target, 2, 2, 3, 3, 0, 0, 0);
             livscroll(b.image, b.target, INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MIN, 0);
         },
         nullptr, nullptr},
        {"dissolvenza: plain colours at 16 bits, then at 32 bits, then smaller",
         [](bitmaps &b) {
             // dissolvenza runs here at the global colour depth as well as the bitmaps' depth;
             // each switch below moves both together.
             set_color_depth(16);
             BITMAP *work16 = depth_bitmap(16, 64, 48, 0, 0, 0);
             dissolvenza(work16, b.target16, nullptr, makecol16(255, 0, 0), nullptr, makecol16(0, 255, 0), 64, 48, 128);
             set_color_depth(32);
             BITMAP *work = filled_bitmap(64, 48, 0);
             // At amount 255 the whole work bitmap must show the second colour.
             dissolvenza(work, b.target, nullptr, makecol32(255, 0, 0), nullptr, makecol32(0, 255, 0), 64, 48, 255);
             EXPECT_EQ(count_other_pixels(work, 0, 0, 64, 48, makecol32(0, 255, 0)), 0);
             // At amount 0 over 8 x 8 only the first colour may be left.
             dissolvenza(work, b.target, nullptr, makecol32(255, 0, 0), nullptr, makecol32(0, 255, 0), 8, 8, 0);
             EXPECT_EQ(count_other_pixels(work, 0, 0, 8, 8, makecol32(255, 0, 0)), 0);
             set_color_depth(16);
             dissolvenza(work16, b.target16, nullptr, makecol16(255, 0, 0), nullptr, makecol16(0, 255, 0), 64, 48, 255);
             EXPECT_EQ(count_other_pixels(work16, 0, 0, 64, 48, makecol16(0, 255, 0)), 0);
             // Set back to 32 bits, which every other case assumes.
             set_color_depth(32);
             destroy_bitmap(work16);
             destroy_bitmap(work);
         },
         nullptr, nullptr},
        {"dissolvcas: a run at 16 bits met by 32-bit bitmaps, and a run met by a larger size",
         [](bitmaps &b) {
             set_color_depth(16);
             BITMAP *work16 = depth_bitmap(16, 64, 48, 0, 0, 0);
             // A 16-bit run starts and answers 0: not yet ended.
             EXPECT_EQ(0, dissolvcas(work16, b.target16, nullptr, 1, nullptr, 2, 64, 48, 4));
             set_color_depth(32);
             BITMAP *work = filled_bitmap(64, 48, 0);
             // The same run met by 32-bit bitmaps answers 1.
             EXPECT_EQ(1, dissolvcas(work, b.target, nullptr, 1, nullptr, 2, 64, 48, 4));
             // A smaller size starts a run of its own, so it answers 0.
             EXPECT_EQ(0, dissolvcas(work, b.target, nullptr, 1, nullptr, 2, 8, 8, 4));
             // The full-size run must then end within 100 calls.
             int calls = 0;
             while (!dissolvcas(work, b.target, nullptr, 1, b.image, 2, 64, 48, 16)) ASSERT_LT(++calls, 100);
             destroy_bitmap(work16);
             destroy_bitmap(work);
         },
         "dissolvcas", nullptr},
        {"dissolvworm: a run at 16 bits met by 32-bit bitmaps, and a run met by a larger size",
         [](bitmaps &b) {
             set_color_depth(16);
             // As for dissolvcas: a 16-bit run starts, 32-bit bitmaps meet it with 1, an 8 x 8
             // size starts a new run, and the full-size run must end within 100 calls.
             EXPECT_EQ(0, dissolvworm(nullptr, b.target16, b.image16, 0, nullptr, 2, 8, 8, 1, 2));
             set_color_depth(32);
             EXPECT_EQ(1, dissolvworm(nullptr, b.target, b.image, 0, nullptr, 2, 64, 48, 8, 8));
             EXPECT_EQ(0, dissolvworm(nullptr, b.target, b.image, 0, nullptr, 2, 8, 8, 1, 1));
             int calls = 0;
             while (!dissolvworm(nullptr, b.target, b.image, 0, nullptr, 2, 64, 48, 8, 1)) ASSERT_LT(++calls, 100);
         },
         "dissolvworm", nullptr},
        {"start_transition: 8-bit pictures",
         [](bitmaps &b) {
             // 8-bit pictures are refused with -1, leaving no run for run_transition, which
             // answers 0 and draws nothing.
             EXPECT_EQ(-1, start_transition(TRANSITION_MELT, b.image8, b.image8, 100));
             EXPECT_EQ(0, run_transition(b.target));
         },
         "start_transition", untouched},
        {"run_transition: a frame of another size and another depth",
         [](bitmaps &b) {
             // The run is set up from 8 x 8 pictures but offered a 64 x 48 frame.
             ASSERT_EQ(0, start_transition(TRANSITION_BLOCKS, b.image, b.image, 100));
             EXPECT_EQ(0, run_transition(b.target));
             // The run is set up from 32-bit pictures but offered a 16-bit frame.
             ASSERT_EQ(0, start_transition(TRANSITION_CROSS_FADE, b.target, b.target, 100));
             EXPECT_EQ(0, run_transition(b.target16));
         },
         "run_transition", untouched},
        {"timed runs of each kind on 16-bit pictures, a frame every 30 ms",
         [](bitmaps &b) {
             // The real clock is kept so it can be put back at the end of the case.
             long long (*real)(void) = pacer::monotonic_clock;
             // A captureless lambda, so it converts to the function pointer; its static now keeps
             // climbing through all three kinds, 30 ms of nanoseconds per call.
             pacer::monotonic_clock = [] {
                 static long long now = 0;
                 return now += 30000000;
             };
             BITMAP *frame = create_bitmap_ex(16, 8, 8);
             for (int kind : {TRANSITION_CROSS_FADE, TRANSITION_BLOCKS, TRANSITION_MELT}) {
                 ASSERT_EQ(0, start_transition(kind, b.image16, b.image16, 200));
                 // At 30 ms a frame a 200 run ends in a handful of frames, so 10 is a bound no
                 // correct run reaches.
                 int frames = 1;
                 while (run_transition(frame)) ASSERT_LT(++frames, 10);
                 // Every kind's last frame must show the 16-bit green picture over the whole
                 // frame.
                 EXPECT_EQ(count_other_pixels(frame, 0, 0, 8, 8, makecol16(0, 255, 0)), 0);
             }
             destroy_bitmap(frame);
             // Later cases and tests see the real clock again.
             pacer::monotonic_clock = real;
         },
         nullptr, untouched},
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
        // Cleared so that a refusal left by an earlier case is not taken for this one's.
        toolkit_error[0] = 0;
        m.call(b);
        if (m.refused_by) {
            EXPECT_EQ(0, strncmp(toolkit_error, m.refused_by, strlen(m.refused_by))) << "toolkit_error: " << toolkit_error;
        }
        if (m.drawn) {
            EXPECT_TRUE(m.drawn(b));
        }
    }
    // Clears the state livscroll's plane and the melt run hold, so none of it outlives the test.
    plane::reset_plane();
    transitions::end_melt_run();
}
