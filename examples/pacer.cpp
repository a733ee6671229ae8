// pacer: a frame loop held near a target rate by doppiobuffering, with its FPS overlay.
// Up/Down raise and lower the target by 10 frames a second.
#include "examples/common.h"
#include "fx/pacer.h"
#include "present/present.h"

int main(int argc, char **argv)
{
    example_args a;
    int r = read_arguments(argc, argv, "pacer",
                           "Up/Down change the target frame rate; the pacer's FPS shows at the top left.\n"
                           "The rate is measured over one to two seconds, and the wait changes one step a window.\n"
                           "Escape ends.",
                           false, &a);
    if (r >= 0) return r;
    if (start_example("pacer") != 0) return 1;

    // The scene is drawn into its own bitmap; the pacer copies it into buf for doublebuffering.
    BITMAP *scena = create_bitmap(640, 480);
    if (!scena) return fail("cannot make the scene bitmap: out of memory");
    clear_bitmap(scena);

    int target = 60;
    for (int n = 0;; n++) {
        while (keypressed()) {
            int k = readkey() >> 8;
            if (k == KEY_UP) target += 10;
            if (k == KEY_DOWN && target > 10) target -= 10;
        }
        // Something that moves, so the rate can be seen as well as read.
        for (int y = 0; y < 480; y++) hline(scena, 0, y, 639, makecol(30, 30 + y / 6, 60));
        int x = n * 4 % 1280;
        circlefill(scena, x < 640 ? x : 1279 - x, 260, 30, makecol(240, 200, 60));
        textprintf_ex(scena, font, 10, 40, makecol(255, 255, 255), -1, "target %d fps (Up/Down)   Esc: quit", target);
        textprintf_ex(scena, font, 10, 56, makecol(200, 200, 200), -1, "waits per frame %d, off-target windows %d",
                      pacer::rallentatore * pacer::frame > 0 ? pacer::rallentatore * pacer::frame : 0,
                      pacer::misuratore);

        // Mode 1 waits with OpenGL clears (vsync returns at once on some displays); the
        // pacer stamps "FPS: n" into the scene, copies it into buf and clears it.
        doppiobuffering(target, scena, buf, 1, 0, 1);
        if (end_of_frame(n, buf)) break;
        doublebuffering();
    }
    destroy_bitmap(scena);
    return finish();
}
END_OF_MAIN()
