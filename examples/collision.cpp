// collision: a ring steered with the arrow keys and a holed block moving on its own.
// collisione tests the ring's box against the block pixel by pixel; both turn red on a hit.
#include "common.h"
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/present/present.h>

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

int main(int argc, char **argv)
{
    example_args a;
    int r = read_arguments(argc, argv, "collision",
                           "Arrow keys move the ring; both sprites turn red while collisione finds a shared\n"
                           "opaque pixel inside the ring's box (outlined). Escape ends.", false, &a);
    if (r >= 0) return r;
    if (start_example("collision") != 0) return 1;

    BITMAP *ring = make_ring(makecol(60, 200, 90)), *ring_hit = make_ring(makecol(235, 40, 40));
    BITMAP *block = make_block(makecol(70, 120, 230)), *block_hit = make_block(makecol(235, 40, 40));
    if (!ring || !ring_hit || !block || !block_hit) return fail("cannot make the sprites: out of memory");

    int rx = 400, ry = 160;  // the ring's top-left, moved by the arrow keys
    for (int n = 0;; n++) {
        if (key[KEY_LEFT] && rx > 0) rx -= 4;
        if (key[KEY_RIGHT] && rx < 640 - 100) rx += 4;
        if (key[KEY_UP] && ry > 0) ry -= 4;
        if (key[KEY_DOWN] && ry < 480 - 100) ry += 4;
        int bx = block_x(n), by = 100;

        // Scan the ring's whole box, (99 + 1) x (99 + 1) pixels, on the 640x480 play area.
        int hit = collisione(640, 480, ring, 99, 99, rx, ry, block, bx, by);

        for (int y = 0; y < 480; y++) hline(buf, 0, y, 639, makecol(20, 24, 36 + y / 8));
        draw_sprite(buf, hit ? block_hit : block, bx, by);
        draw_sprite(buf, hit ? ring_hit : ring, rx, ry);
        rect(buf, rx, ry, rx + 99, ry + 99, makecol(250, 220, 60));
        textprintf_ex(buf, font, 10, 10, makecol(255, 255, 255), -1,
                      "collisione = %d   frame %d   arrows: move the ring   Esc: quit", hit, n);
        if (end_of_frame(n, buf)) break;
        doublebuffering();
    }
    destroy_bitmap(ring);
    destroy_bitmap(ring_hit);
    destroy_bitmap(block);
    destroy_bitmap(block_hit);
    return finish();
}
END_OF_MAIN()
