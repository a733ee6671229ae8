// collision: a ring steered with the arrow keys and a holed block moving on its own.
// collisione tests the ring's box against the block pixel by pixel; both turn red on a hit.
// Below them two turned, scaled sprites with alpha (alpha_sprite), the second flipped and
// tinted blue, fly at each other; sprites_collide tests them as drawn and a green frame
// shows while they touch.
#include "common.h"
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/base/error.h>
#include <nuvolagl/present/present.h>

#include <cmath>

// The block's x on frame n: from 94 to the right, 4 pixels a frame, and back, every 240 frames.
// With the ring left where it starts, the boxes overlap from frame 57 but the block's corner
// first touches the ring's curve at frame 60.
static int block_x(int n)
{
    int t = n % 240;
    return 94 + 4 * (t < 120 ? t : 240 - t);
}

// A 100x100 ring (a disc with a round hole) in colour, magenta where transparent.
static BITMAP *make_ring(int colour)
{
    BITMAP *b = create_bitmap(100, 100);
    if (!b) return nullptr;
    clear_to_color(b, makecol(255, 0, 255));
    circlefill(b, 50, 50, 49, colour);
    circlefill(b, 50, 50, 24, makecol(255, 0, 255));
    return b;
}

// An 80x80 block with a 4x4 grid of square holes in colour, magenta where transparent.
static BITMAP *make_block(int colour)
{
    BITMAP *b = create_bitmap(80, 80);
    if (!b) return nullptr;
    rectfill(b, 0, 0, 79, 79, colour);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) rectfill(b, 4 + 19 * i, 4 + 19 * j, 14 + 19 * i, 14 + 19 * j, makecol(255, 0, 255));
    return b;
}

// A 120x60 dart with alpha: a soft-edged body, a point to the right, yellow at the tail turning
// orange toward the point, so a flip shows.
static BITMAP *make_dart(void)
{
    BITMAP *b = create_bitmap_ex(32, 120, 60);
    if (!b) return nullptr;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 120; x++) {
            double u = (x - 50) / 48.0, v = (y - 29.5) / 24.0;
            double inside = 1 - std::sqrt(u * u + v * v);                           // the body
            double point = (119 - x) / 30.0 - std::fabs(y - 29.5) / 10.0;            // the point
            double edge = std::fmax(inside * 6, x > 80 ? point : -1);
            int a = (int)(255 * std::fmin(1.0, std::fmax(0.0, edge)));
            ((int *)b->line[y])[x] = makeacol32(255, 230 - x, 40 + (x % 20 < 10 ? 0 : 60), a);
        }
    return b;
}

// The darts' places on frame n: each flies 2 pixels a frame toward the other and back, every
// 240 frames; they overlap from about frame 100 to 140 of each round. Angles turn both ways and
// sizes breathe.
static void place_darts(int n, drawn_sprite *left, drawn_sprite *right, BITMAP *dart)
{
    int t = n % 240, run = t < 120 ? t : 240 - t;
    int grow = (n % 80 < 40 ? n % 80 : 80 - n % 80) - 20;  // -20 to 20
    *left = drawn_sprite{dart, 120, 60, 20 + 2 * run, 330, 2 * n, grow, grow / 2, 0};
    *right = drawn_sprite{dart, 120, 60, 500 - 2 * run, 350, -3 * n, -grow, -grow / 2, SPRITE_FLIP_HORIZONTAL};
}

int main(int argc, char **argv)
{
    // start-up
    example_args a;
    int r = read_arguments(argc, argv, "collision",
                           "Arrow keys move the ring; both sprites turn red while collisione finds a shared\n"
                           "opaque pixel inside the ring's box (outlined). Below, two turned, scaled darts with\n"
                           "alpha (the right one flipped and tinted) fly at each other; a green frame shows\n"
                           "while sprites_collide finds them touching as drawn. Escape ends.", nullptr, &a);
    if (r >= 0) return r;
    BITMAP *frame = open_window(640, 480, 0, "collision");
    if (!frame) return fail(toolkit_error);
    BITMAP *ring = make_ring(makecol(60, 200, 90)), *ring_hit = make_ring(makecol(235, 40, 40));
    BITMAP *block = make_block(makecol(70, 120, 230)), *block_hit = make_block(makecol(235, 40, 40));
    BITMAP *dart = make_dart();
    if (!ring || !ring_hit || !block || !block_hit || !dart) return fail("cannot make the sprites: out of memory");
    const int tint = makeacol32(90, 170, 255, 230);  // the flipped dart: blue, a little see-through

    int rx = 400, ry = 160;  // the ring's top-left, moved by the arrow keys
    for (int n = 0;; n++) {
        // update
        if (key[KEY_LEFT] && rx > 0) rx -= 4;
        if (key[KEY_RIGHT] && rx < 640 - 100) rx += 4;
        if (key[KEY_UP] && ry > 0) ry -= 4;
        if (key[KEY_DOWN] && ry < 480 - 100) ry += 4;
        int bx = block_x(n), by = 100;
        // Scan the ring's whole box, (99 + 1) x (99 + 1) pixels, on the 640x480 play area.
        int hit = collisione(640, 480, ring, 99, 99, rx, ry, block, bx, by);
        // The darts, tested as drawn: opaque where alpha is at least 128.
        drawn_sprite left, right;
        place_darts(n, &left, &right, dart);
        int touching = sprites_collide(640, 480, &left, &right, 128);

        // draw
        for (int y = 0; y < 480; y++) hline(frame, 0, y, 639, makecol(20, 24, 36 + y / 8));
        draw_sprite(frame, hit ? block_hit : block, bx, by);
        draw_sprite(frame, hit ? ring_hit : ring, rx, ry);
        rect(frame, rx, ry, rx + 99, ry + 99, makecol(250, 220, 60));
        alpha_sprite(frame, dart, left.w, left.h, left.x, left.y, left.angle, left.dw, left.dh,
                     makeacol32(255, 255, 255, 255), left.flip);
        alpha_sprite(frame, dart, right.w, right.h, right.x, right.y, right.angle, right.dw, right.dh, tint, right.flip);
        if (touching)
            for (int i = 0; i < 4; i++) rect(frame, 4 + i, 290 + i, 635 - i, 475 - i, makecol(40, 230, 120));
        textprintf_ex(frame, font, 10, 10, makecol(255, 255, 255), -1,
                      "collisione = %d   frame %d   arrows: move the ring   Esc: quit", hit, n);
        textprintf_ex(frame, font, 10, 280, makecol(255, 255, 255), -1, "sprites_collide = %d", touching);
        if (end_of_frame(n, frame)) break;
        show_frame(frame, 60, 0);  // shown at up to 60 frames a second, then cleared
    }

    // end
    destroy_bitmap(ring);
    destroy_bitmap(ring_hit);
    destroy_bitmap(block);
    destroy_bitmap(block_hit);
    destroy_bitmap(dart);
    close_window();
    return exit_status();
}
END_OF_MAIN()
