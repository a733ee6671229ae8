// The demo's frame rate over one whole choreography cycle (1457 frames), and the median
// per-call cost of sprite and doublebuffering. Opens the OpenGL display: run it under a
// (virtual) X display, from a directory holding nuvola.dat and cielo.bmp (the build directory).
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>

#include "app/choreo.h"
#include "fx/scene.h"
#include "present/present.h"

namespace {

DATAFILE *dat = nullptr;
BITMAP *cielo = nullptr;

// One demo frame: present, step, background, sprite.
void quadro(volo *v)
{
    doublebuffering();
    coreografia(v);
    blit(cielo, buf, 0, 0, 0, 0, 640, 480);
    sprite(buf, (BITMAP *)dat[0].dat, 330, 105, v->x, v->y, v->r, v->z1, v->z2);
}

// Frames per second over whole choreography cycles.
void BM_demo_cycle(benchmark::State &state)
{
    for (auto _ : state) {
        volo v = volo_inizio();
        for (int i = 0; i < 1457; i++) quadro(&v);
    }
    state.counters["fps"] = benchmark::Counter(1457.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_demo_cycle)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// sprite alone at the demo's size, stepping through the choreography.
void BM_sprite(benchmark::State &state)
{
    volo v = volo_inizio();
    for (auto _ : state) {
        coreografia(&v);
        sprite(buf, (BITMAP *)dat[0].dat, 330, 105, v.x, v.y, v.r, v.z1, v.z2);
    }
    clear_bitmap(buf);
}
BENCHMARK(BM_sprite)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// doublebuffering of a full frame.
void BM_doublebuffering(benchmark::State &state)
{
    for (auto _ : state) {
        blit(cielo, buf, 0, 0, 0, 0, 640, 480);
        doublebuffering();
    }
}
BENCHMARK(BM_doublebuffering)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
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
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
END_OF_MAIN()
