// nuvolagl: a cloud flies over the sky in a fixed choreography until Escape is held.
// Every frame is drawn into a memory bitmap and shown through OpenGL.
#include <allegro.h>
#include <cerrno>
#include <cstdlib>

#include "app/choreo.h"
#include "fx/scene.h"
#include "present/present.h"

static DATAFILE *dat = nullptr;
static BITMAP *cielo = nullptr;
static PALETTE colori;
static volo v;

// Reports a start-up failure on one line and ends the program with status 1.
static int fallisci(const char *what)
{
    if (gfx_driver) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    allegro_message("nuvolagl: %s\n", what);
    return 1;
}

// Loads the sprite's data file and checks that object 0 is a bitmap.
static const char *carica_nuvola(void)
{
    if (!exists("nuvola.dat")) return "cannot load nuvola.dat: file not found";
    dat = load_datafile("nuvola.dat");
    if (!dat) return "cannot load nuvola.dat: not a readable Allegro data file";
    if (dat[0].type != DAT_BITMAP || !dat[0].dat) return "cannot use nuvola.dat: object 0 is not a bitmap";
    return nullptr;
}

// Loads the background and checks that it covers the whole 640x480 frame.
static const char *carica_cielo(void)
{
    static char why[96];
    if (!exists("cielo.bmp")) return "cannot load cielo.bmp: file not found";
    cielo = load_bitmap("cielo.bmp", colori);
    if (!cielo) return "cannot load cielo.bmp: not a readable BMP picture";
    if (cielo->w < 640 || cielo->h < 480) {
        uszprintf(why, sizeof why, "cannot use cielo.bmp: it is %dx%d, smaller than 640x480",
                  cielo->w, cielo->h);
        return why;
    }
    return nullptr;
}

int main(void)
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        static char why[256];
        uszprintf(why, sizeof why, "cannot start Allegro: %s",
                  allegro_error[0] ? allegro_error : "no system driver (is an X display available?)");
        return fallisci(why);
    }
    if (install_keyboard() != 0) return fallisci("cannot install the keyboard");
    set_color_depth(32);
    set_palette(colori);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    if (!buf || !gl) return fallisci("cannot make the 640x480 frame bitmaps: out of memory");
    clear_bitmap(buf);
    clear_bitmap(gl);

    gfxGL(640, 480, 1, 32);
    if (!gfx_driver) {
        static char why[256];
        uszprintf(why, sizeof why, "cannot set the 640x480 32-bit OpenGL mode: %s", allegro_error);
        return fallisci(why);
    }
    if (const char *why = carica_nuvola()) return fallisci(why);
    if (const char *why = carica_cielo()) return fallisci(why);

    v = volo_inizio();
    while (!key[KEY_ESC]) {
        doublebuffering();
        coreografia(&v);
        blit(cielo, buf, 0, 0, 0, 0, 640, 480);
        sprite(buf, (BITMAP *)dat[0].dat, 330, 105, v.x, v.y, v.r, v.z1, v.z2);
    }
    allegro_exit();
    return 0;
}
END_OF_MAIN()
