// demo_frames: the demo's frame loop for one choreography cycle, saving every STEP-th frame
// as DIR/frame-NNNN.png, for the README's animation. Runs where nuvola.dat and cielo.bmp are.
// Usage: demo_frames DIR [STEP]
#include "app/assets.h"
#include "app/choreo.h"
#include "app/startup.h"
#include "present/present.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    int step = 12;
    if (argc < 2 || argc > 3 || (argc == 3 && (!startup::frame_number(argv[2], &step) || step < 1))) {
        fprintf(stderr, "usage: demo_frames DIR [STEP]   (STEP: a whole number from 1, default 12)\n");
        return 2;
    }
    if (startup::start("demo_frames", 0, nullptr) != 0) return 1;
    std::string why;
    DATAFILE *dat = assets::load_sprite_file("nuvola.dat", &why);
    if (!dat) return startup::fail("demo_frames", why.c_str());
    BITMAP *cielo = assets::load_background("cielo.bmp", nullptr, &why);
    if (!cielo) return startup::fail("demo_frames", why.c_str());

    // The demo's loop; the cycle ends when the choreography starts over (state 10 back to 0).
    flight v = flight_start();
    char path[1024];
    for (int n = 0;; n++) {
        int state_before = v.cont;
        demo_frame(&v, buf, cielo, (BITMAP *)dat[0].dat);
        if (state_before == 10 && v.cont == 0) break;
        if (n % step == 0) {
            snprintf(path, sizeof path, "%s/frame-%04d.png", argv[1], n);
            if (startup::save_opaque_png(path, buf) != 0)
                return startup::fail("demo_frames", ("cannot write " + std::string(path)).c_str());
        }
        if (key[KEY_ESC]) break;
        doublebuffering();
    }
    unload_datafile(dat);
    destroy_bitmap(cielo);
    allegro_exit();
    return 0;
}
END_OF_MAIN()
