// Time from process start to the demo's first frame on screen, median of several runs of each,
// taken turn about in one run: the real demo binary, timed from just before its start to its
// "frame loop running" line; the same scene's first frame as an SDL2 program and an Allegro 5
// program show it (first_frame_sdl2.c, first_frame_allegro5.c, when built), timed the same way; and
// this program started afresh the same way, making the demo's start-up calls one by one and
// telling when each ends, so the time splits into the process start (loading the libraries),
// Allegro's start, gfxGL, the assets, the first doublebuffering and the second. A third form
// asks AllegroGL directly for the window gfxGL gets on a virtual display and shows one cleared
// frame, the part of gfxGL and of the first frame that is AllegroGL's and Mesa's own.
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

const int RUNS = 15;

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

// Starts program with up to two arguments (null ends them), its standard output on a pipe; the
// pipe's reading end in *out. The pid, or -1.
pid_t start_program(const char *program, const char *argument, FILE **out, const char *second = nullptr)
{
    int fd[2];
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], 1);
        close(fd[1]);
        execl(program, program, argument, second, (char *)nullptr);
        _exit(127);
    }
    close(fd[1]);
    *out = fdopen(fd[0], "r");
    return pid;
}

// Milliseconds from just before program starts (with up to two arguments) to its line holding
// text; -1 if none.
double ms_to_line(const char *program, const char *text, const char *first = nullptr, const char *second = nullptr)
{
    FILE *out = nullptr;
    double t0 = now_ms();
    pid_t pid = start_program(program, first, &out, second);
    if (pid < 0) return -1;
    double spent = -1;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        if (std::strstr(line, text)) {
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
    preload_opengl();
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

// The same start-up with the window gfxGL gets on a display without full-screen switching (a
// virtual one) asked of AllegroGL directly, no driver loaded ahead, no assets, and two cleared
// frames swapped in place of the doublebufferings.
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
    allegro_gl_set(AGL_FULLSCREEN, 0);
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

// The scene's pictures as the peers read them: the sky as it is, and the cloud of nuvola.dat
// as a 24-bit BMP with the mask colour (magenta) where it is transparent, in a scratch directory.
// The cloud's path, "" when the assets cannot be read.
std::string cloud_bmp()
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return "";
    set_color_depth(32);
    set_color_conversion(COLORCONV_TOTAL);
    DATAFILE *dat = load_datafile("nuvola.dat");
    if (!dat) return "";
    static char dir[] = "/tmp/bench_first_frame.XXXXXX";
    if (!mkdtemp(dir)) return "";
    std::string path = std::string(dir) + "/cloud.bmp";
    bool saved = save_bmp(path.c_str(), (BITMAP *)dat[0].dat, nullptr) == 0;
    unload_datafile(dat);
    return saved ? path : "";
}

// A peer's first frame in ms, or -1 when the peer was not built (or shows nothing).
double peer_ms(const char *program, const std::string &cloud)
{
    if (!*program || access(program, X_OK) != 0) return -1;
    return ms_to_line(program, "first frame", "cielo.bmp", cloud.c_str());
}

void print_peer(const char *name, const std::vector<double> &ms, double demo)
{
    if (ms.empty()) return (void)std::printf("%-48s (not built)\n", name);
    std::printf("%-48s %8.1f ms   the demo %.2fx\n", name, median(ms), demo / median(ms));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--phases")) return run_phases();
    if (argc > 1 && !std::strcmp(argv[1], "--bare")) return run_bare();
    std::string cloud = cloud_bmp();
    if (cloud.empty()) {
        std::fprintf(stderr, "bench_first_frame: cannot read nuvola.dat (run it from the build directory)\n");
        return 1;
    }
    std::vector<double> demo, sdl2, allegro5, phases[NPHASES], total, bare[NPHASES], bare_total;
    for (int r = 0; r < RUNS; r++) {
        double ms = ms_to_line(NUVOLAGL_PATH, "frame loop running");
        double sdl2_ms = peer_ms(FIRST_FRAME_SDL2_PATH, cloud), allegro5_ms = peer_ms(FIRST_FRAME_ALLEGRO5_PATH, cloud);
        if (sdl2_ms >= 0) sdl2.push_back(sdl2_ms);
        if (allegro5_ms >= 0) allegro5.push_back(allegro5_ms);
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
    print_peer("the scene's first frame, SDL2's OpenGL renderer", sdl2, median(demo));
    print_peer("the scene's first frame, Allegro 5 (OpenGL)", allegro5, median(demo));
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
