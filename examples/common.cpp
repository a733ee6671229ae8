// Command line, failure and frame end shared by the examples, on the installed headers alone.
#include "common.h"

#include <loadpng.h>
#include <nuvolagl/present/present.h>

#include <nuvolagl/version.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The example's name (window title and message prefix), its arguments and the status to end with.
static const char *example_name = "example";
static example_args chosen;
static int status = 0;
static int frames_ended = 0;

// Parses a whole decimal number from 0 to 1000000; false on anything else.
static bool frame_number(const char *s, int *out)
{
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (*end || errno || v < 0 || v > 1000000) return false;
    *out = (int)v;
    return true;
}

// Saves a picture as a 24-bit PNG (a 32-bit one would take the unused top byte as alpha); 0 on success.
static int save_opaque_png(const char *path, BITMAP *picture)
{
    BITMAP *opaque = create_bitmap_ex(24, picture->w, picture->h);
    if (!opaque) return -1;
    blit(picture, opaque, 0, 0, 0, 0, picture->w, picture->h);
    int r = save_png(path, opaque, nullptr);
    destroy_bitmap(opaque);
    return r;
}

int read_arguments(int argc, char **argv, const char *name, const char *usage, const char *file_argument,
                   example_args *args)
{
    example_name = name;
    bool frame_given = false;
    for (int i = 1; i < argc; i++) {
        const char *s = argv[i];
        if (!strcmp(s, "--version")) {
            printf("%s (nuvolagl %s)\n", name, NUVOLAGL_VERSION_STRING);
            return 0;
        }
        if (!strcmp(s, "--help") || !strcmp(s, "-h")) {
            printf("usage: %s [--shot FILE.png --frame N]%s%s%s [--version] [--help]\n%s\n", name,
                   file_argument ? " [" : "", file_argument ? file_argument : "", file_argument ? "]" : "", usage);
            return 0;
        }
        if (!strcmp(s, "--shot")) {
            if (i + 1 >= argc || !argv[i + 1][0]) {
                fprintf(stderr, "%s: --shot needs a file name\n", name);
                return 2;
            }
            args->shot = argv[++i];
            continue;
        }
        if (!strcmp(s, "--frame")) {
            if (i + 1 >= argc || !frame_number(argv[i + 1], &args->frame)) {
                fprintf(stderr, "%s: --frame needs a frame number from 0 to 1000000\n", name);
                return 2;
            }
            frame_given = true;
            i++;
            continue;
        }
        if (s[0] == '-' || !file_argument || args->file) {
            fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", name, s);
            return 2;
        }
        args->file = s;
    }
    if (frame_given && !args->shot) {
        fprintf(stderr, "%s: --frame goes with --shot FILE.png\n", name);
        return 2;
    }
    chosen = *args;
    return -1;
}

int fail(const char *what)
{
    if (gfx_driver) close_window();
    std::fprintf(stderr, "%s: %s\n", example_name, what);
    std::fflush(stderr);
    return 1;
}

bool end_of_frame(int n, BITMAP *frame)
{
    if (++frames_ended == 2) {  // the first frame is on the window
        std::printf("%s: frame loop running\n", example_name);
        std::fflush(stdout);
    }
    if (key[KEY_ESC]) return true;
    if (!chosen.shot || n != chosen.frame) return false;
    if (save_opaque_png(chosen.shot, frame) != 0) {
        fail(("cannot write " + std::string(chosen.shot)).c_str());
        status = 1;
    }
    return true;
}

int exit_status(void)
{
    return status;
}
