// Time from process start to the demo's first frame on screen, median of several runs of each:
// the real demo binary, timed from just before its start to its "frame loop running" line; and
// this program started afresh the same way, making the demo's start-up calls one by one and
// telling when each ends, so the time splits into the process start (loading the libraries),
// Allegro's start, gfxGL, the assets, the first doublebuffering and the second. A third form
// asks AllegroGL for the same mode directly and shows one cleared frame, the part of gfxGL and
// of the first frame that is AllegroGL's and Mesa's own.
// Run it under a (virtual) X display from the build directory, where nuvola.dat and cielo.bmp
// are:  cd build && xvfb-run -a bench/bench_first_frame
#include <allegro.h>
#include <alleggl.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/assets.h"
#include "present/present.h"

namespace {

const int RUNS = 9;

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Starts program with one argument (or none), its standard output on a pipe; the pipe's
// reading end in *out. The pid, or -1.
pid_t start_program(const char *program, const char *argument, FILE **out)
{
    int fd[2];
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], 1);
        close(fd[1]);
        execl(program, program, argument, (char *)nullptr);
        _exit(127);
    }
    close(fd[1]);
    *out = fdopen(fd[0], "r");
    return pid;
}

// Milliseconds from just before the demo starts to its "frame loop running" line; -1 if none.
double demo_first_frame_ms()
{
    FILE *out = nullptr;
    double t0 = now_ms();
    pid_t pid = start_program(NUVOLAGL_PATH, nullptr, &out);
    if (pid < 0) return -1;
    double spent = -1;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        if (std::strstr(line, "frame loop running")) {
            spent = now_ms() - t0;
            break;
        }
    kill(pid, SIGTERM);
    fclose(out);
    waitpid(pid, nullptr, 0);
    return spent;
}

const char *PHASES[] = {"process start to main", "Allegro, keyboard, frame bitmaps", "gfxGL", "assets",
                        "first doublebuffering", "second doublebuffering"};
const int NPHASES = 6;

// This program started afresh in its --phases (or --bare) form; the milliseconds of each phase
// in out.
bool phases_ms(const char *form, double out[NPHASES])
{
    FILE *out_pipe = nullptr;
    double t0 = now_ms();
    pid_t pid = start_program("/proc/self/exe", form, &out_pipe);
    if (pid < 0) return false;
    double ends[NPHASES];
    int read = 0;
    while (read < NPHASES && std::fscanf(out_pipe, "%lf", &ends[read]) == 1) read++;
    fclose(out_pipe);
    waitpid(pid, nullptr, 0);
    if (read < NPHASES) return false;
    double previous = t0;
    for (int k = 0; k < NPHASES; k++) {
        out[k] = ends[k] - previous;
        previous = ends[k];
    }
    return true;
}

// The demo's start-up, each call's end told on standard output as a CLOCK_MONOTONIC time in ms.
int run_phases()
{
    auto tell = [] { std::printf("%.3f\n", now_ms()); };
    tell();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0 || install_keyboard() != 0) return 1;
    set_color_depth(32);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    if (!buf || !gl) return 1;
    clear_bitmap(buf);
    clear_bitmap(gl);
    set_window_title("nuvolagl");
    tell();
    gfxGL(640, 480, 1, 32);
    if (!gfx_driver) return 1;
    tell();
    std::string why;
    PALETTE palette;
    if (!assets::load_sprite_file("nuvola.dat", &why) || !assets::load_background("cielo.bmp", palette, &why)) {
        std::fprintf(stderr, "bench_first_frame: %s\n", why.c_str());
        return 1;
    }
    tell();
    doublebuffering();
    tell();
    doublebuffering();
    tell();
    std::fflush(stdout);
    return 0;
}

// The same start-up with the mode asked of AllegroGL directly, as gfxGL asks it, no assets,
// and two cleared frames swapped in place of the doublebufferings.
int run_bare()
{
    auto tell = [] { std::printf("%.3f\n", now_ms()); };
    tell();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0 || install_keyboard() != 0) return 1;
    set_color_depth(32);
    set_window_title("nuvolagl");
    tell();
    install_allegro_gl();
    install_timer();
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, 32);
    allegro_gl_set(AGL_Z_DEPTH, 32);
    allegro_gl_set(AGL_FULLSCREEN, 1);
    allegro_gl_set(AGL_SUGGEST, AGL_COLOR_DEPTH | AGL_Z_DEPTH | AGL_DOUBLEBUFFER | AGL_FULLSCREEN);
    allegro_gl_set(AGL_RENDERMETHOD, 1);
    if (set_gfx_mode(GFX_OPENGL, 640, 480, 0, 0) != 0) return 1;
    tell();
    tell();
    for (int i = 0; i < 2; i++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        allegro_gl_flip();
        glFinish();
        tell();
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--phases")) return run_phases();
    if (argc > 1 && !std::strcmp(argv[1], "--bare")) return run_bare();
    std::vector<double> demo, phases[NPHASES], total, bare[NPHASES], bare_total;
    for (int r = 0; r < RUNS; r++) {
        double ms = demo_first_frame_ms();
        if (ms < 0) {
            std::fprintf(stderr, "bench_first_frame: %s showed no first frame (run it under X from the build directory)\n",
                         NUVOLAGL_PATH);
            return 1;
        }
        demo.push_back(ms);
        double split[NPHASES];
        double bare_split[NPHASES];
        if (!phases_ms("--phases", split) || !phases_ms("--bare", bare_split)) {
            std::fprintf(stderr, "bench_first_frame: the start-up calls did not all run\n");
            return 1;
        }
        double bare_first_frame = 0;
        for (int k = 0; k < NPHASES; k++) {
            bare[k].push_back(bare_split[k]);
            if (k < NPHASES - 1) bare_first_frame += bare_split[k];
        }
        bare_total.push_back(bare_first_frame);
        double to_first_frame = 0;
        for (int k = 0; k < NPHASES; k++) {
            phases[k].push_back(split[k]);
            if (k < NPHASES - 1) to_first_frame += split[k];
        }
        total.push_back(to_first_frame);
    }
    std::printf("demo binary, start to \"frame loop running\" (median of %d): %8.1f ms\n", RUNS, median(demo));
    std::printf("the same start-up call by call, and AllegroGL alone (median of each phase over %d runs):\n", RUNS);
    const char *bare_phases[NPHASES] = {"", "", "AllegroGL's set_gfx_mode", "", "first clear and swap",
                                        "second clear and swap"};
    for (int k = 0; k < NPHASES; k++) {
        std::printf("  %-34s %8.1f ms", PHASES[k], median(phases[k]));
        if (k != 3) std::printf("   AllegroGL alone %8.1f ms %s", median(bare[k]), bare_phases[k]);
        std::printf("\n");
    }
    std::printf("  %-34s %8.1f ms   AllegroGL alone %8.1f ms\n", "start to the first frame shown", median(total),
                median(bare_total));
    return 0;
}
END_OF_MAIN()
