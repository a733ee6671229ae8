// Command line, start-up and frame end shared by the examples.
#include "examples/common.h"

#include "app/startup.h"

#include <nuvolagl/version.h>

#include <cstdio>
#include <cstring>
#include <string>

// The example's name (window title and message prefix), its arguments and the status to end with.
static const char *example_name = "example";
static example_args chosen;
static int exit_status = 0;
static bool loop_told = false;

int read_arguments(int argc, char **argv, const char *name, const char *usage, bool takes_file,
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
            printf("usage: %s [--shot FILE.png --frame N]%s [--version] [--help]\n%s\n", name,
                   takes_file ? " [FILE.mp3]" : "", usage);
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
            if (i + 1 >= argc || !startup::frame_number(argv[i + 1], &args->frame)) {
                fprintf(stderr, "%s: --frame needs a frame number from 0 to 1000000\n", name);
                return 2;
            }
            frame_given = true;
            i++;
            continue;
        }
        if (s[0] == '-' || !takes_file || args->file) {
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
    return startup::fail(example_name, what);
}

int start_example(const char *name)
{
    example_name = name;
    return startup::start(name, 0, nullptr);
}

bool end_of_frame(int n, BITMAP *picture)
{
    if (!loop_told) startup::announce(example_name, "frame loop running");
    loop_told = true;
    if (key[KEY_ESC]) return true;
    if (!chosen.shot || n != chosen.frame) return false;
    if (startup::save_opaque_png(chosen.shot, picture) != 0) {
        fail(("cannot write " + std::string(chosen.shot)).c_str());
        exit_status = 1;
    }
    return true;
}

int finish(void)
{
    allegro_exit();
    return exit_status;
}
