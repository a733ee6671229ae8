// plane: livscroll's perspective floor below a sky, scrolling every frame.
// Left/Right change xstep, Up/Down change ystep, A/Z turn the view (angle).
#include "common.h"
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/base/error.h>
#include <nuvolagl/present/present.h>

// A 640x240 floor tile, as wide as the plane's strip (w/2) and as tall as h: columns 2 pixels
// wide in three colours, bands 20 rows high that shift them, a red line every 16 columns.
// livscroll magnifies the rows from about 3x at the top of the view to hundreds of times at
// the bottom, so fine columns are what reads as a floor.
static BITMAP *floor_tile(void)
{
    BITMAP *b = create_bitmap(640, 240);
    if (!b) return nullptr;
    const int colours[3] = {makecol(235, 225, 190), makecol(40, 70, 130), makecol(90, 150, 90)};
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 640; x++) {
            int c = colours[(x / 2 + y / 20) % 3];
            if (x % 16 == 0) c = makecol(200, 30, 30);
            putpixel(b, x, y, c);
        }
    return b;
}

int main(int argc, char **argv)
{
    // start-up
    example_args a;
    int r = read_arguments(argc, argv, "plane",
                           "Left/Right change xstep, Up/Down change ystep, A/Z change the angle. Escape ends.",
                           nullptr, &a);
    if (r >= 0) return r;
    BITMAP *frame = open_window(640, 480, 0, "plane");
    if (!frame) return fail(toolkit_error);
    BITMAP *tile = floor_tile();
    if (!tile) return fail("cannot make the floor tile: out of memory");

    int xstep = 3, ystep = -1, angle = 0;
    for (int n = 0;; n++) {
        // update: one change per key press, so a held key does not race
        while (keypressed()) {
            int k = readkey() >> 8;
            if (k == KEY_LEFT) xstep--;
            if (k == KEY_RIGHT) xstep++;
            if (k == KEY_UP) ystep--;
            if (k == KEY_DOWN) ystep++;
            if (k == KEY_A) angle = (angle + 4) & 255;
            if (k == KEY_Z) angle = (angle - 4) & 255;
        }

        // draw
        for (int y = 0; y < 480; y++) hline(frame, 0, y, 639, makecol(90 + y / 4, 140 + y / 6, 220));
        // w = 1280, h = 240: a 640x239 view of the plane over the lower half of the frame.
        livscroll(tile, frame, 1280, 240, xstep, ystep, 0, 240, angle);
        textprintf_ex(frame, font, 10, 10, makecol(255, 255, 255), -1,
                      "xstep %d (Left/Right)   ystep %d (Up/Down)   angle %d (A/Z)   Esc: quit", xstep, ystep, angle);
        if (end_of_frame(n, frame)) break;
        show_frame(frame, 60, 0);
    }

    // end
    destroy_bitmap(tile);
    close_window();
    return exit_status();
}
END_OF_MAIN()
