// transitions: the three transitions in turn, looping, each run by duration with start_transition and
// run_transition: a one-second cross-fade from the first picture to the second, a two-second
// random-block dissolve from the second to a plain colour, and a column melt of a second and a half
// from the plain colour back to the first; each name is shown while it runs, and each screen is
// held for 31 frames between them. --begin NAME starts the loop at the hold before NAME.
#include "common.h"
#include <nuvolagl/fx/transitions.h>
#include <nuvolagl/base/error.h>
#include <nuvolagl/present/present.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Frames each screen is held still before the next transition.
static const int HOLD_FRAMES = 31;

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

// A 640x480 picture of one colour.
static BITMAP *plain_picture(int colour)
{
    BITMAP *b = create_bitmap(640, 480);
    if (b) clear_to_color(b, colour);
    return b;
}

// One transition of the loop: its routine's name, caption, kind, pictures and length.
struct transition_step {
    const char *name, *caption;
    int kind;
    BITMAP *from, *to;
    int milliseconds;
};

// Takes --begin NAME out of argv into *begin (0, 1 or 2: which transition comes first); false
// after a one-line error.
static bool take_begin(int *argc, char **argv, const transition_step *steps, int *begin)
{
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strcmp(argv[i], "--begin") != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        *begin = -1;
        for (int k = 0; k < 3; k++)
            if (i + 1 < *argc && !strcmp(argv[i + 1], steps[k].name)) *begin = k;
        if (*begin < 0) {
            fprintf(stderr, "transitions: --begin needs dissolvenza, dissolvcas or dissolvworm\n");
            return false;
        }
        i++;
    }
    *argc = kept;
    argv[kept] = nullptr;
    return true;
}

int main(int argc, char **argv)
{
    // start-up
    transition_step steps[3] = {
        {"dissolvenza", "dissolvenza: cross-fade", TRANSITION_CROSS_FADE, nullptr, nullptr, 1000},
        {"dissolvcas", "dissolvcas: random blocks", TRANSITION_BLOCKS, nullptr, nullptr, 2000},
        {"dissolvworm", "dissolvworm: column melt", TRANSITION_MELT, nullptr, nullptr, 1500},
    };
    int at = 0;  // the transition that comes next
    if (!take_begin(&argc, argv, steps, &at)) return 2;
    example_args a;
    int r = read_arguments(argc, argv, "transitions",
                           "  [--begin dissolvenza|dissolvcas|dissolvworm]\n"
                           "Shows dissolvenza, dissolvcas and dissolvworm in turn, looping, each over a given time\n"
                           "(start_transition, run_transition); --begin starts at the one named. Escape ends.",
                           nullptr, &a);
    if (r >= 0) return r;
    BITMAP *frame = open_window(640, 480, 0, "transitions");
    if (!frame) return fail(toolkit_error);
    BITMAP *first = first_picture(), *second = second_picture(), *plain = plain_picture(makecol(20, 20, 20));
    if (!first || !second || !plain) return fail("cannot make the pictures: out of memory");
    steps[0].from = first, steps[0].to = second;
    steps[1].from = second, steps[1].to = plain;
    steps[2].from = plain, steps[2].to = first;

    bool running = false;
    int held = 0;  // frames the screen has been held
    for (int n = 0;; n++) {
        // update
        const transition_step &step = steps[at];
        if (!running && held == HOLD_FRAMES) {
            if (start_transition(step.kind, step.from, step.to, step.milliseconds) != 0) return fail(toolkit_error);
            running = true;
            printf("transitions: %s starts at frame %d\n", step.name, n);
            fflush(stdout);
        }

        // draw
        if (running) {
            if (!run_transition(frame)) {  // this frame is the picture reached
                running = false;
                held = 0;
                at = (at + 1) % 3;
                printf("transitions: %s done at frame %d\n", step.name, n);
                fflush(stdout);
            }
            rectfill(frame, 0, 0, 639, 23, makecol(0, 0, 0));
            textout_ex(frame, font, step.caption, 10, 8, makecol(255, 255, 255), -1);
        } else {
            blit(step.from, frame, 0, 0, 0, 0, 640, 480);
            held++;
        }
        if (end_of_frame(n, frame)) break;
        show_frame(frame, 60, 0);
    }

    // end
    stop_transition();
    destroy_bitmap(first);
    destroy_bitmap(second);
    destroy_bitmap(plain);
    close_window();
    return exit_status();
}
END_OF_MAIN()
