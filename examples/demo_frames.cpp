// demo_frames: the demo's frame loop for one choreography cycle, saving every STEP-th frame
// as DIR/frame-NNNN.png, for the README's animation. Runs where nuvola.dat and cielo.bmp are.
// Usage: demo_frames DIR [STEP]
#include "app/choreo.h"
#include "examples/common.h"
#include "fx/scene.h"
#include "present/present.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    int step = argc > 2 ? atoi(argv[2]) : 12;
    if (argc < 2 || argc > 3 || step < 1) {
        fprintf(stderr, "usage: demo_frames DIR [STEP]   (STEP: a whole number from 1, default 12)\n");
        return 2;
    }
    if (avvia("demo_frames") != 0) return 1;
    DATAFILE *dat = load_datafile("nuvola.dat");
    if (!dat || dat[0].type != DAT_BITMAP) return fallisci("cannot load nuvola.dat (run where the demo's assets are)");
    PALETTE colori;
    BITMAP *cielo = load_bitmap("cielo.bmp", colori);
    if (!cielo) return fallisci("cannot load cielo.bmp (run where the demo's assets are)");

    // The demo's loop; the cycle ends when the choreography starts over (state 10 back to 0).
    volo v = volo_inizio();
    char path[1024];
    for (int n = 0;; n++) {
        int prima = v.cont;
        coreografia(&v);
        if (prima == 10 && v.cont == 0) break;
        blit(cielo, buf, 0, 0, 0, 0, 640, 480);
        sprite(buf, (BITMAP *)dat[0].dat, 330, 105, v.x, v.y, v.r, v.z1, v.z2);
        if (n % step == 0) {
            snprintf(path, sizeof path, "%s/frame-%04d.png", argv[1], n);
            if (salva_png(path, buf) != 0) return fallisci("cannot write a frame into the directory given");
        }
        if (key[KEY_ESC]) break;
        doublebuffering();
    }
    unload_datafile(dat);
    destroy_bitmap(cielo);
    return chiudi();
}
END_OF_MAIN()
