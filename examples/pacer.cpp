// pacer: a frame loop held at a target rate by show_frame (which paces as pace_frame does), or after
// M by doppiobuffering's mode 1, showing the measured rate, the target and the share of a CPU the
// process uses.
#include "common.h"
#include <nuvolagl/fx/pacer.h>
#include <nuvolagl/base/error.h>
#include <nuvolagl/present/present.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Seconds on the given clock.
double seconds_on(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Frames a second and CPU seconds a second of the whole process, over windows of half a second.
struct rate_meter {
    double wall = seconds_on(CLOCK_MONOTONIC);
    double cpu = seconds_on(CLOCK_PROCESS_CPUTIME_ID);
    int frames = 0;
    double rate = 0, cpu_share = 0;

    void count_frame()
    {
        frames++;
        double now = seconds_on(CLOCK_MONOTONIC);
        if (now - wall < 0.5) return;
        double cpu_now = seconds_on(CLOCK_PROCESS_CPUTIME_ID);
        rate = frames / (now - wall);
        cpu_share = (cpu_now - cpu) / (now - wall);
        wall = now;
        cpu = cpu_now;
        frames = 0;
    }
};

// This example's own options, taken out of the command line before the shared ones are read.
struct pacer_options {
    int target = 60;
    bool doppiobuffering_mode = false;
    double seconds = 0;  // 0: until Escape
};

// Parses a whole number from low to high; false on anything else.
bool whole_number(const char *s, long low, long high, long *out)
{
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (*end || errno || v < low || v > high) return false;
    *out = v;
    return true;
}

// Takes --target N, --doppiobuffering and --seconds S out of argv; false after a one-line error.
bool take_options(int *argc, char **argv, pacer_options *o)
{
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        long v = 0;
        if (!strcmp(argv[i], "--target")) {
            if (i + 1 >= *argc || !whole_number(argv[i + 1], 1, 1000, &v)) {
                fprintf(stderr, "pacer: --target needs a frame rate from 1 to 1000\n");
                return false;
            }
            o->target = (int)v;
            i++;
        } else if (!strcmp(argv[i], "--seconds")) {
            if (i + 1 >= *argc || !whole_number(argv[i + 1], 2, 3600, &v)) {
                fprintf(stderr, "pacer: --seconds needs a whole number of seconds from 2 to 3600\n");
                return false;
            }
            o->seconds = (double)v;
            i++;
        } else if (!strcmp(argv[i], "--doppiobuffering")) {
            o->doppiobuffering_mode = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // start-up
    pacer_options o;
    if (!take_options(&argc, argv, &o)) return 2;
    example_args a;
    int r = read_arguments(argc, argv, "pacer",
                            "  [--target N] [--doppiobuffering] [--seconds S]\n"
                            "Holds the loop at N frames a second (default 60) with show_frame, which sleeps until\n"
                            "each frame's deadline as pace_frame does; M switches to doppiobuffering's mode 1 (a busy\n"
                            "wait of OpenGL clears, its rate measured over one to two seconds) and back;\n"
                            "--doppiobuffering starts there. Up/Down change the target by 10. Shown: the measured\n"
                            "rate, the target, the CPU share. --seconds S runs S seconds, then prints the rate and\n"
                            "the CPU seconds a second measured after the first second. Escape ends.",
                            nullptr, &a);
    if (r >= 0) return r;
    BITMAP *frame = open_window(640, 480, 0, "pacer");
    if (!frame) return fail(toolkit_error);
    // In doppiobuffering's mode the scene is drawn into a bitmap of its own, which it copies into the frame.
    BITMAP *scene = create_bitmap(640, 480);
    if (!scene) return fail("cannot make the scene bitmap: out of memory");
    clear_bitmap(scene);

    int target = o.target;
    bool busy_mode = o.doppiobuffering_mode, switched = true;
    rate_meter meter;
    const double began = seconds_on(CLOCK_MONOTONIC);
    double run_wall = 0, run_cpu = 0;  // where the reported run begins, after its first second
    int run_frames = -1;
    bool escape = false;  // also a tap of Escape that came and went between two frames
    for (int n = 0; !escape; n++) {
        // update
        while (keypressed()) {
            int k = readkey() >> 8;
            if (k == KEY_UP && target < 1000) target += 10;
            if (k == KEY_DOWN && target > 10) target -= 10;
            if (k == KEY_M) busy_mode = !busy_mode, switched = true;
            if (k == KEY_ESC) escape = true;
        }

        // draw: something that moves, so the rate can be seen as well as read
        BITMAP *canvas = busy_mode ? scene : frame;
        for (int y = 0; y < 480; y++) hline(canvas, 0, y, 639, makecol(30, 30 + y / 6, 60));
        int x = n * 4 % 1280;
        circlefill(canvas, x < 640 ? x : 1279 - x, 260, 30, makecol(240, 200, 60));
        const int white = makecol(255, 255, 255), grey = makecol(200, 200, 200);
        textprintf_ex(canvas, font, 10, 40, white, -1, "%s, target %d fps (Up/Down)",
                      busy_mode ? "doppiobuffering mode 1" : "show_frame (pace_frame)", target);
        textprintf_ex(canvas, font, 10, 56, white, -1, "measured %.1f fps, CPU %.0f %%", meter.rate,
                      100 * meter.cpu_share);
        if (busy_mode) {
            textprintf_ex(canvas, font, 10, 72, grey, -1, "waits by clearing the OpenGL frame; its rate is stamped");
        } else {
            textprintf_ex(canvas, font, 10, 72, grey, -1, "last frame %.1f ms", 1000 * frame_seconds());
        }
        textprintf_ex(canvas, font, 10, 88, grey, -1, "M: %s   Esc: quit",
                      busy_mode ? "back to show_frame" : "switch to doppiobuffering mode 1");
        // doppiobuffering waits, stamps "FPS: n" into the scene, copies it into the frame and clears it;
        // show_frame then shows the frame at once. Otherwise show_frame waits and stamps.
        if (busy_mode) doppiobuffering(target, scene, frame, 1, switched ? 1 : 0, 1);
        switched = false;
        if (end_of_frame(n, frame)) break;
        show_frame(frame, busy_mode ? 0 : target, busy_mode ? 0 : 1);
        meter.count_frame();

        if (o.seconds > 0) {
            double now = seconds_on(CLOCK_MONOTONIC);
            if (run_frames < 0 && now - began >= 1) {
                run_wall = now, run_cpu = seconds_on(CLOCK_PROCESS_CPUTIME_ID), run_frames = 0;
            } else if (run_frames >= 0) {
                run_frames++;
            }
            if (now - began >= o.seconds) {
                double wall = now - run_wall, cpu = seconds_on(CLOCK_PROCESS_CPUTIME_ID) - run_cpu;
                printf("pacer: %s target %d: %.2f fps, %.3f CPU seconds a second, over %.1f s\n",
                       busy_mode ? "doppiobuffering-mode-1" : "pace_frame", target, run_frames / wall,
                       cpu / wall, wall);
                break;
            }
        }
    }

    // end
    destroy_bitmap(scene);
    close_window();
    return exit_status();
}
END_OF_MAIN()
