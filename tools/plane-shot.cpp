// Draws the scrolling plane for a number of frames into a 640x480 picture and saves the
// last frame as a PNG, to look at by eye.
// Usage: plane-shot OUT.png [FRAMES [ANGLE [XSTEP [YSTEP]]]]
#include "fx/scene.h"

#include <allegro.h>
#include <loadpng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// A 320x240 floor tile: cells 2 pixels wide and 20 high in two colours, a red plank line
// every 8 columns. The view magnifies the rows 3x at the top to several hundred times at the
// bottom, so only the few columns around the centre ever show.
static BITMAP *pavimento(void)
{
    BITMAP *b = create_bitmap(320, 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            int c = ((x / 2 + y / 20) & 1) ? makecol(225, 215, 185) : makecol(50, 80, 130);
            if (x % 8 == 0) c = makecol(200, 30, 30);
            putpixel(b, x, y, c);
        }
    return b;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: plane-shot OUT.png [FRAMES [ANGLE [XSTEP [YSTEP]]]]\n");
        return 2;
    }
    int frames = argc > 2 ? atoi(argv[2]) : 1;
    int angle = argc > 3 ? atoi(argv[3]) : 0;
    int xstep = argc > 4 ? atoi(argv[4]) : 3;
    int ystep = argc > 5 ? atoi(argv[5]) : -1;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        fprintf(stderr, "plane-shot: Allegro did not start\n");
        return 1;
    }
    set_color_depth(32);

    BITMAP *image = pavimento(), *frame = create_bitmap(640, 480);
    for (int i = 0; i < frames; i++) {
        // A sky above the horizon, then the 320x239 view of the plane below it.
        for (int y = 0; y < 480; y++) hline(frame, 0, y, 639, makecol(90 + y / 4, 140 + y / 6, 220));
        livscroll(image, frame, 640, 240, xstep, ystep, 160, 200, angle);
    }
    // At 32 bits the PNG would take the unused top byte as alpha, so save a 24-bit copy.
    BITMAP *opaco = create_bitmap_ex(24, 640, 480);
    blit(frame, opaco, 0, 0, 0, 0, 640, 480);
    int esito = save_png(argv[1], opaco, nullptr);
    destroy_bitmap(opaco);
    if (esito != 0) {
        fprintf(stderr, "plane-shot: could not write %s\n", argv[1]);
        return 1;
    }
    destroy_bitmap(image);
    destroy_bitmap(frame);
    return 0;
}
