// What a user sees of a program's start, side by side in one run for the demo and for the same
// scene as an SDL2 program and an Allegro 5 program show it (first_frame_sdl2.c,
// first_frame_allegro5.c, when built), taken turn about, median of several runs of each: from just
// before the program is started to its first picture with the sky on the X server, and the
// longest of its first 60 frames from there, both seen through the X server's DAMAGE extension
// on the program's own window (what the server shows, not what the program says), with the time
// to the line the program prints for comparison. Then this program started afresh, making the
// demo's start-up calls one by one and telling when each ends, so the time splits into the
// process start (loading the libraries), Allegro's start, gfxGL, the assets, the first
// doublebuffering and the second; and a form that asks AllegroGL directly for the window gfxGL
// gets on a virtual display and shows one cleared frame, the part of gfxGL and of the first
// frame that is AllegroGL's and Mesa's own.
// Run it on two cores under a virtual X display from the build directory, where nuvola.dat and
// cielo.bmp are:  cd build && taskset -c 0,1 xvfb-run -a bench/bench_first_frame [DEMO_BINARY]
// (another build's demo in place of this one's, to compare; NUVOLA_FIRST_FRAME_RUNS=3 for a quick look).
#include <allegro.h>
#include <alleggl.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sched.h>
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

// Runs of each program; NUVOLA_FIRST_FRAME_RUNS=3 for a quick look.
int runs(void)
{
    const char *n = std::getenv("NUVOLA_FIRST_FRAME_RUNS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 15;
}
const int RUNS = runs();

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

// The watcher's own connection to the X server, and the DAMAGE extension's first event number.
Display *watcher = nullptr;
int damage_event = 0;

// Errors on windows that went before the watcher looked at them are expected and ignored.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

// True when the window shows the sky: at least a quarter of a grid of its pixels are sky blue
// (the cloud may cover much of it; a black frame, a root window's pattern or an empty window show none).
bool shows_the_sky(Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(watcher, w, &a) || a.map_state != IsViewable || a.width < 64 || a.height < 64) return false;
    XImage *image = XGetImage(watcher, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return false;
    int sky = 0, all = 0;
    for (int y = 4; y < a.height; y += 8)
        for (int x = 4; x < a.width; x += 8) {
            unsigned long p = XGetPixel(image, x, y);
            int r = (int)(p >> 16 & 255), g = (int)(p >> 8 & 255), b = (int)(p & 255);
            sky += b > 120 && b > r + 60 && b > g + 20;
            all++;
        }
    XDestroyImage(image);
    return sky * 4 >= all;
}

// What the watcher saw of one start of a program, ms from just before it was started; -1: not seen.
struct start_seen {
    double line = -1;           // its line holding the text it prints
    double first_picture = -1;  // its first picture showing the sky, on the X server
    double longest_frame = -1;  // the longest time between two of its first 60 frames from there
};

const int FRAMES_WATCHED = 60;

// Starts program with up to two arguments and watches its windows until it has shown its first
// picture and FRAMES_WATCHED frames after it and printed its line holding text (or a minute has
// passed); then ends it. A frame is an update of at least 90% of a 640x480 window.
start_seen watch_start(const char *program, const char *text, const char *first = nullptr, const char *second = nullptr)
{
    start_seen seen;
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    XSync(watcher, True);  // nothing left over from the program before
    FILE *out = nullptr;
    double t0 = now_ms();
    pid_t pid = start_program(program, first, &out, second);
    if (pid < 0) return seen;
    std::vector<Window> windows;
    std::vector<double> frames;  // from the first picture on
    char line[256];
    bool output_open = true;
    auto done = [&] { return (seen.line >= 0 || !output_open) && (int)frames.size() > FRAMES_WATCHED; };
    while (!done() && now_ms() - t0 < 60000) {
        pollfd ready[2] = {{ConnectionNumber(watcher), POLLIN, 0}, {output_open ? fileno(out) : -1, POLLIN, 0}};
        if (!XPending(watcher) && poll(ready, 2, 1000) <= 0) continue;
        if (ready[1].revents) {
            if (!std::fgets(line, sizeof line, out)) output_open = false;
            else if (seen.line < 0 && std::strstr(line, text)) seen.line = now_ms() - t0;
        }
        while (XPending(watcher)) {
            XEvent e;
            XNextEvent(watcher, &e);
            // The server stamps its events in ms of the same monotonic clock as now_ms, 32 bits of it:
            // the time the damage was made, however long the event waited in the server's output.
            double t = e.type == damage_event + XDamageNotify
                           ? (double)(uint32_t)(((const XDamageNotifyEvent *)&e)->timestamp - (uint32_t)(long long)t0)
                           : now_ms() - t0;
            if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(watcher)) {
                XDamageCreate(watcher, e.xcreatewindow.window, XDamageReportRawRectangles);
                windows.push_back(e.xcreatewindow.window);
            } else if (e.type == damage_event + XDamageNotify) {
                const XDamageNotifyEvent &d = *(const XDamageNotifyEvent *)&e;
                if (seen.first_picture < 0) {
                    if (!shows_the_sky(d.drawable)) continue;
                    // Damage the server made before it read the picture comes before the reply: the
                    // picture read may be the latest of those frames, which is taken as the first.
                    XEvent later;
                    while (XCheckTypedWindowEvent(watcher, d.drawable, damage_event + XDamageNotify, &later)) {
                        const XDamageNotifyEvent &l = *(const XDamageNotifyEvent *)&later;
                        if ((long)l.area.width * l.area.height >= 640L * 480 * 9 / 10)
                            t = (double)(uint32_t)(l.timestamp - (uint32_t)(long long)t0);
                    }
                    seen.first_picture = t;
                    frames.push_back(t);
                } else if ((long)d.area.width * d.area.height >= 640L * 480 * 9 / 10) {
                    frames.push_back(t);
                }
            }
        }
    }
    kill(pid, SIGTERM);
    fclose(out);
    waitpid(pid, nullptr, 0);
    for (size_t k = 1; k < frames.size() && (int)k <= FRAMES_WATCHED; k++)
        seen.longest_frame = std::max(seen.longest_frame, frames[k] - frames[k - 1]);
    XSync(watcher, True);
    return seen;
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

// One program's starts, watched.
struct starts {
    const char *name;
    const char *program;
    const char *text;
    std::vector<double> line, first_picture, longest_frame;
};

void print_starts(const starts &s, const starts &demo)
{
    if (s.first_picture.empty()) return (void)std::printf("  %-34s (not built, or it showed no sky)\n", s.name);
    double picture = median(s.first_picture), printed = median(s.line);
    std::printf("  %-34s %8.1f ms %8.1f ms %8.1f ms", s.name, picture, median(s.longest_frame), printed);
    if (&s != &demo && !demo.first_picture.empty())
        std::printf("   the demo %.2fx (%.2fx by the lines)", median(demo.first_picture) / picture, median(demo.line) / printed);
    std::printf("\n");
}

// The processors this process may run on, as "0,1".
std::string cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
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
    watcher = XOpenDisplay(nullptr);
    int damage_error = 0;
    if (!watcher || !XDamageQueryExtension(watcher, &damage_event, &damage_error)) {
        std::fprintf(stderr, "bench_first_frame: no X display with the DAMAGE extension (run it under xvfb-run)\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    const char *demo_program = argc > 1 ? argv[1] : NUVOLAGL_PATH;  // another build's demo, to compare
    starts watched[] = {{"the demo (nuvolagl)", demo_program, "frame loop running", {}, {}, {}},
                        {"SDL2's OpenGL renderer", FIRST_FRAME_SDL2_PATH, "first frame", {}, {}, {}},
                        {"Allegro 5 (OpenGL)", FIRST_FRAME_ALLEGRO5_PATH, "first frame", {}, {}, {}}};
    std::vector<double> phases[NPHASES], total, bare[NPHASES], bare_total;
    for (int r = 0; r < RUNS; r++) {
        for (starts &s : watched) {
            if (!*s.program || access(s.program, X_OK) != 0) continue;
            bool demo = &s == watched;
            start_seen seen = demo ? watch_start(s.program, s.text) : watch_start(s.program, s.text, "cielo.bmp", cloud.c_str());
            if (seen.first_picture < 0 || seen.longest_frame < 0) {
                if (demo) {
                    std::fprintf(stderr, "bench_first_frame: %s showed no sky (run it under X from the build directory)\n",
                                 s.program);
                    return 1;
                }
                continue;
            }
            s.first_picture.push_back(seen.first_picture);
            s.longest_frame.push_back(seen.longest_frame);
            s.line.push_back(seen.line);
        }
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
    std::printf("on cores %s, medians of %d runs each, taken turn about; ms from just before the start\n", cores().c_str(),
                RUNS);
    std::printf("  %-34s %11s %11s %11s\n", "", "first sky", "longest of", "its line");
    std::printf("  %-34s %11s %11s %11s\n", "", "on X", "60 frames", "printed");
    for (const starts &s : watched) print_starts(s, watched[0]);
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
