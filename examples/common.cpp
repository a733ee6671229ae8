// Command line, start-up and frame end shared by the examples.
#include "examples/common.h"

#include "present/present.h"

#include <loadpng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The example's name (window title and message prefix), its arguments and the status to end with.
static const char *esempio = "example";
static argomenti scelti;
static int esito = 0;

// Parses a whole non-negative decimal number; false on anything else.
static bool numero(const char *s, int *out)
{
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (*end || errno || v < 0 || v > 1000000) return false;
    *out = (int)v;
    return true;
}

int leggi_argomenti(int argc, char **argv, const char *nome, const char *uso, bool con_file,
                    argomenti *a)
{
    esempio = nome;
    bool frame_dato = false;
    for (int i = 1; i < argc; i++) {
        const char *s = argv[i];
        if (!strcmp(s, "--help") || !strcmp(s, "-h")) {
            printf("usage: %s [--shot FILE.png --frame N]%s\n%s\n", nome, con_file ? " [FILE.mp3]" : "", uso);
            return 0;
        }
        if (!strcmp(s, "--shot")) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                fprintf(stderr, "%s: --shot needs a file name\n", nome);
                return 2;
            }
            a->shot = argv[++i];
            continue;
        }
        if (!strcmp(s, "--frame")) {
            if (i + 1 >= argc || !numero(argv[i + 1], &a->frame)) {
                fprintf(stderr, "%s: --frame needs a frame number from 0 to 1000000\n", nome);
                return 2;
            }
            frame_dato = true;
            i++;
            continue;
        }
        if (s[0] == '-' || !con_file || a->file) {
            fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", nome, s);
            return 2;
        }
        a->file = s;
    }
    if (frame_dato && !a->shot) {
        fprintf(stderr, "%s: --frame goes with --shot FILE.png\n", nome);
        return 2;
    }
    scelti = *a;
    return -1;
}

int fallisci(const char *what)
{
    if (gfx_driver) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    allegro_message("%s: %s\n", esempio, what);
    return 1;
}

int avvia(const char *nome)
{
    esempio = nome;
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        static char why[256];
        uszprintf(why, sizeof why, "cannot start Allegro: %s",
                  allegro_error[0] ? allegro_error : "no system driver (is an X display available?)");
        return fallisci(why);
    }
    if (install_keyboard() != 0) return fallisci("cannot install the keyboard");
    set_color_depth(32);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    if (!buf || !gl) return fallisci("cannot make the 640x480 frame bitmaps: out of memory");
    clear_bitmap(buf);
    clear_bitmap(gl);
    set_window_title(nome);
    gfxGL(640, 480, 0, 32);
    if (!gfx_driver) {
        static char why[256];
        uszprintf(why, sizeof why, "cannot set the 640x480 32-bit OpenGL mode: %s", allegro_error);
        return fallisci(why);
    }
    return 0;
}

int salva_png(const char *path, BITMAP *picture)
{
    // At 32 bits the PNG would take the unused top byte as alpha, so save a 24-bit copy.
    BITMAP *opaco = create_bitmap_ex(24, picture->w, picture->h);
    if (!opaco) return -1;
    blit(picture, opaco, 0, 0, 0, 0, picture->w, picture->h);
    int r = save_png(path, opaco, nullptr);
    destroy_bitmap(opaco);
    return r;
}

bool fine_quadro(int n, BITMAP *quadro)
{
    if (key[KEY_ESC]) return true;
    if (!scelti.shot || n != scelti.frame) return false;
    if (salva_png(scelti.shot, quadro) != 0) {
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        allegro_message("%s: cannot write %s\n", esempio, scelti.shot);
        esito = 1;
    }
    return true;
}

int chiudi(void)
{
    allegro_exit();
    return esito;
}
