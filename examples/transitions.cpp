// transitions: the three transitions in turn, looping: a cross-fade from the first picture
// to the second, a random-block dissolve from the second to a plain colour, and a column
// melt from the plain colour back to the first; each name is shown while it runs.
#include "common.h"
#include <nuvolagl/fx/transitions.h>
#include <nuvolagl/present/present.h>

#include <cmath>

// Frames each screen holds still before the next transition, and the fade's alpha step.
static const int HOLD_FRAMES = 30;
static const int ALPHA_STEP = 5;

// The first picture: warm diagonal bands with a row of light discs.
static BITMAP *first_picture(void)
{
    BITMAP *b = create_bitmap(640, 480);
    if (!b) return nullptr;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) putpixel(b, x, y, ((x + y) / 40) % 2 ? makecol(230, 120, 40) : makecol(170, 40, 30));
    for (int i = 0; i < 5; i++) circlefill(b, 80 + 120 * i, 240, 40, makecol(250, 220, 120));
    return b;
}

// The second picture: cool concentric rings around the centre.
static BITMAP *second_picture(void)
{
    BITMAP *b = create_bitmap(640, 480);
    if (!b) return nullptr;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            int d = (int)std::sqrt(double((x - 320) * (x - 320) + (y - 240) * (y - 240)));
            putpixel(b, x, y, (d / 30) % 2 ? makecol(40, 90, 200) : makecol(60, 200, 190));
        }
    return b;
}

// Where the loop is: a transition running, or a screen held still after one.
enum phase { FADE, HOLD_SECOND, BLOCKS, HOLD_PLAIN, MELT, HOLD_FIRST };

int main(int argc, char **argv)
{
    example_args a;
    int r = read_arguments(argc, argv, "transitions",
                           "Shows dissolvenza, dissolvcas and dissolvworm in turn, looping. Escape ends.",
                           nullptr, &a);
    if (r >= 0) return r;
    if (start_example("transitions") != 0) return 1;

    BITMAP *pa = first_picture(), *pb = second_picture(), *work = create_bitmap(640, 480);
    if (!pa || !pb || !work) return fail("cannot make the pictures: out of memory");
    const int plain = makecol(20, 20, 20);  // the plain colour, standing for a null picture
    clear_bitmap(work);

    phase f = HOLD_FIRST;
    int t = 0;  // frames into the current phase
    for (int n = 0;; n++, t++) {
        const char *caption = "";
        switch (f) {
        case FADE:  // alpha rises 0..255; the shown blend is the previous call's
            dissolvenza(work, buf, pa, 0, pb, 0, 640, 480, t * ALPHA_STEP > 255 ? 255 : t * ALPHA_STEP);
            caption = "dissolvenza: cross-fade";
            if (t * ALPHA_STEP > 255 + ALPHA_STEP) f = HOLD_SECOND, t = -1;
            break;
        case HOLD_SECOND:
            blit(pb, buf, 0, 0, 0, 0, 640, 480);
            if (t == HOLD_FRAMES) f = BLOCKS, t = -1;
            break;
        case BLOCKS:  // 48x48 squares; the ending call shows nothing, so show the end here
            caption = "dissolvcas: random blocks";
            if (dissolvcas(work, buf, pb, 0, nullptr, plain, 640, 480, 48)) {
                clear_to_color(buf, plain);
                f = HOLD_PLAIN, t = -1;
            }
            break;
        case HOLD_PLAIN:
            clear_to_color(buf, plain);
            if (t == HOLD_FRAMES) f = MELT, t = -1;
            break;
        case MELT:  // 8-pixel columns, then 12 pixels a call
            caption = "dissolvworm: column melt";
            if (dissolvworm(work, buf, nullptr, plain, pa, 0, 640, 480, 12, 8)) f = HOLD_FIRST, t = -1;
            break;
        case HOLD_FIRST:
            blit(pa, buf, 0, 0, 0, 0, 640, 480);
            if (t == HOLD_FRAMES) f = FADE, t = -1;
            break;
        }
        if (caption[0]) {
            rectfill(buf, 0, 0, 639, 23, makecol(0, 0, 0));
            textout_ex(buf, font, caption, 10, 8, makecol(255, 255, 255), -1);
        }
        if (end_of_frame(n, buf)) break;
        doublebuffering();
    }
    destroy_bitmap(pa);
    destroy_bitmap(pb);
    destroy_bitmap(work);
    return finish();
}
END_OF_MAIN()
