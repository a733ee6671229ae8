// The demo's frame, straightforward forms (tests/reference) against the toolkit's, side by side
// in one run: frames per second over whole choreography cycles, the median cost of sprite and
// doublebuffering per call, the share of each step of a frame, and the peak memory of one cycle.
// Opens the OpenGL display: run it under a (virtual) X display from the build directory, where
// nuvola.dat and cielo.bmp are:  cd build && xvfb-run -a bench/bench_demo
#include <allegro.h>
#include <alleggl.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/choreo.h"
#include "fx/scene.h"
#include "present/present.h"
#include "tests/reference/reference.h"
#include "stato.h"

namespace {

const int CYCLE = 1457;  // frames in one choreography cycle

DATAFILE *dat = nullptr;
BITMAP *cielo = nullptr;
BITMAP *nuvola = nullptr;

// The two forms of the frame's routines.
struct forma {
    const char *name;
    void (*sprite)(BITMAP *, BITMAP *, int, int, int, int, int, int, int);
    void (*renderGL)(int, int, float, float, float, float, float, float, BITMAP *);
    void (*doublebuffering)(void);
};
const forma RIF = {"reference", ref::sprite, ref::renderGL, ref::doublebuffering};
const forma VELOCE = {"toolkit", sprite, renderGL, doublebuffering};

double adesso_us()
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One demo frame, as the demo's loop runs it: present, step, background, sprite.
void quadro(const forma &f, flight *v)
{
    f.doublebuffering();
    demo_frame(v, buf, cielo, nuvola, f.sprite);
}

// Frames per second of one whole cycle.
double fps_ciclo(const forma &f)
{
    flight v = flight_start();
    double t0 = adesso_us();
    for (int i = 0; i < CYCLE; i++) quadro(f, &v);
    return CYCLE / ((adesso_us() - t0) / 1e6);
}

// Median microseconds of one sprite call, stepping through the choreography.
double us_sprite(const forma &f, int w, int h, int calls)
{
    std::vector<double> t;
    flight v = flight_start();
    for (int i = 0; i < calls; i++) {
        choreography_step(&v);
        double t0 = adesso_us();
        f.sprite(buf, nuvola, w, h, v.x, v.y, v.r, v.z1 * w / 330, v.z2 * h / 105);
        t.push_back(adesso_us() - t0);
    }
    clear_bitmap(buf);
    return mediana(t);
}

// Microseconds per doublebuffering call over a run of calls on the sky, as a frame loop makes
// them: each call's OpenGL work may overlap the next call's, and all of it is done by the end.
double us_doublebuffering(const forma &f, int calls)
{
    glFinish();
    double spent = 0;
    for (int i = 0; i < calls; i++) {
        blit(cielo, buf, 0, 0, 0, 0, 640, 480);  // not counted: the frame's own drawing
        double t0 = adesso_us();
        f.doublebuffering();
        if (i == calls - 1) glFinish();
        spent += adesso_us() - t0;
    }
    return spent / calls;
}

// The steps of a demo frame, each timed to the end of its OpenGL work.
const char *TAPPE[] = {"copy buf to gl", "renderGL (texture, quad, swap)", "OpenGL clear", "clear buf",
                       "choreography step", "background copy", "sprite"};
const int NTAPPE = 7;

void spaccato(const forma &f, int frames, double out[NTAPPE])
{
    std::vector<double> t[NTAPPE];
    flight v = flight_start();
    for (int i = 0; i < frames; i++) {
        double t0 = adesso_us(), t1;
        auto segna = [&](int k) { t1 = adesso_us(); t[k].push_back(t1 - t0); t0 = t1; };
        blit(buf, gl, 0, 0, 0, 0, 640, 480);
        segna(0);
        f.renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
        glFinish();
        segna(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        segna(2);
        clear_bitmap(buf);
        segna(3);
        choreography_step(&v);
        segna(4);
        blit(cielo, buf, 0, 0, 0, 0, 640, 480);
        segna(5);
        f.sprite(buf, nuvola, 330, 105, v.x, v.y, v.r, v.z1, v.z2);
        segna(6);
    }
    for (int k = 0; k < NTAPPE; k++) out[k] = mediana(t[k]);
}

// Starts Allegro, the OpenGL display and the assets as the demo does; 0 when all is there.
int avvia()
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        std::fprintf(stderr, "bench_demo: cannot start Allegro (is DISPLAY set?)\n");
        return 1;
    }
    install_keyboard();
    set_color_depth(32);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    clear_bitmap(buf);
    clear_bitmap(gl);
    gfxGL(640, 480, 1, 32);
    if (!gfx_driver) {
        std::fprintf(stderr, "bench_demo: no OpenGL mode: %s\n", allegro_error);
        return 1;
    }
    dat = load_datafile("nuvola.dat");
    cielo = load_bitmap("cielo.bmp", nullptr);
    if (!dat || dat[0].type != DAT_BITMAP || !cielo) {
        std::fprintf(stderr, "bench_demo: run it where nuvola.dat and cielo.bmp are (the build directory)\n");
        return 1;
    }
    nuvola = (BITMAP *)dat[0].dat;
    return 0;
}

// Peak resident memory in kB of a process that starts like the demo and runs one cycle with f.
long picco_ciclo(const forma &f)
{
    int fd[2];
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        long kb = -1;
        if (avvia() == 0) {
            flight v = flight_start();
            for (int i = 0; i < CYCLE; i++) quadro(f, &v);
            kb = stato_kb("VmHWM:");
        }
        if (write(fd[1], &kb, sizeof kb) != (ssize_t)sizeof kb) _exit(1);
        _exit(0);
    }
    close(fd[1]);
    long kb = -1;
    if (read(fd[0], &kb, sizeof kb) != (ssize_t)sizeof kb) kb = -1;
    close(fd[0]);
    waitpid(pid, nullptr, 0);
    return kb;
}

void rapporto(const char *what, const char *unit, double rif, double veloce, double ratio, const char *target)
{
    std::printf("%-44s reference %8.1f %s, toolkit %8.1f %s, ratio %5.2fx (target %s)\n", what, rif, unit, veloce,
                unit, ratio, target);
}

}  // namespace

int main()
{
    // Memory first, each form in a process of its own started from nothing.
    long mem_rif = picco_ciclo(RIF);
    long mem_veloce = picco_ciclo(VELOCE);
    if (avvia() != 0) return 1;

    // Both forms warm (first-call bitmaps and textures made), then measured turn about.
    flight v = flight_start();
    for (int i = 0; i < 30; i++) {
        quadro(RIF, &v);
        quadro(VELOCE, &v);
    }
    std::vector<double> fps[2];
    for (int r = 0; r < 3; r++) {
        fps[0].push_back(fps_ciclo(RIF));
        fps[1].push_back(fps_ciclo(VELOCE));
    }
    std::vector<double> sp[2], sp_small[2], db[2];
    for (int r = 0; r < 5; r++) {
        sp[0].push_back(us_sprite(RIF, 330, 105, 200));
        sp[1].push_back(us_sprite(VELOCE, 330, 105, 200));
        sp_small[0].push_back(us_sprite(RIF, 33, 10, 200));
        sp_small[1].push_back(us_sprite(VELOCE, 33, 10, 200));
        db[0].push_back(us_doublebuffering(RIF, 60));
        db[1].push_back(us_doublebuffering(VELOCE, 60));
    }
    double parti[2][NTAPPE];
    spaccato(RIF, 300, parti[0]);
    spaccato(VELOCE, 300, parti[1]);

    std::printf("\nFrame-time breakdown (median per step, each step timed to the end of its OpenGL work)\n");
    std::printf("%-32s %12s %7s %12s %7s\n", "step", "reference", "share", "toolkit", "share");
    double tot[2] = {0, 0};
    for (int k = 0; k < NTAPPE; k++) {
        tot[0] += parti[0][k];
        tot[1] += parti[1][k];
    }
    for (int k = 0; k < NTAPPE; k++)
        std::printf("%-32s %9.0f us %6.1f%% %9.0f us %6.1f%%\n", TAPPE[k], parti[0][k], 100 * parti[0][k] / tot[0],
                    parti[1][k], 100 * parti[1][k] / tot[1]);
    std::printf("%-32s %9.0f us %7s %9.0f us\n\n", "whole frame", tot[0], "", tot[1]);

    double f0 = mediana(fps[0]), f1 = mediana(fps[1]);
    rapporto("demo cycle, frames per second (1457 frames)", "fps", f0, f1, f1 / f0, "2x");
    double s0 = mediana(sp[0]), s1 = mediana(sp[1]);
    rapporto("sprite per call, demo sizes and angles", "us", s0, s1, s0 / s1, "5x");
    double m0 = mediana(sp_small[0]), m1 = mediana(sp_small[1]);
    rapporto("sprite per call, a 33x10 sprite", "us", m0, m1, m0 / m1, "cost follows the sprite");
    double d0 = mediana(db[0]), d1 = mediana(db[1]);
    rapporto("doublebuffering per call", "us", d0, d1, d0 / d1, "2x");
    std::printf("%-44s reference %8.1f MB,  toolkit %8.1f MB (target: no more)\n", "demo peak memory over one cycle",
                mem_rif / 1024.0, mem_veloce / 1024.0);

    bool met = f1 / f0 >= 2 && s0 / s1 >= 5 && d0 / d1 >= 2 && mem_veloce <= mem_rif;
    std::printf("%s\n", met ? "all demo targets met" : "a demo target is NOT met");
    return 0;
}
END_OF_MAIN()
