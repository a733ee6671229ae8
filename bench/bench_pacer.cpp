// Cost of one collisione call on a 640x480 play area with two 64x64 sprites (hit
// found early, late, or not at all) and of one doppiobuffering call with the overlay
// and no wait. Opens the 640x480 OpenGL display, so run it under a (virtual) X display.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>

#include "fx/pacer.h"
#include "fx/scene.h"
#include "present/present.h"

using namespace pacer;

namespace {

// A 64x64 opaque sprite.
BITMAP *blocco(int colour)
{
    BITMAP *b = create_bitmap(64, 64);
    clear_to_color(b, colour);
    return b;
}

// x2 = y2 = 100 + offset: 0 overlaps at the first point scanned, 63 only at the last, 200 nowhere.
void BM_collisione(benchmark::State &state)
{
    BITMAP *a = blocco(makecol(200, 40, 40));
    BITMAP *b = blocco(makecol(40, 200, 40));
    const int at = 100 + static_cast<int>(state.range(0));
    const int expected = state.range(0) < 64 ? 1 : 0;
    for (auto _ : state) {
        int r = collisione(640, 480, a, 63, 63, 100, 100, b, at, at);
        benchmark::DoNotOptimize(r);
        if (r != expected) state.SkipWithError("unexpected collision result");
    }
    destroy_bitmap(a);
    destroy_bitmap(b);
}
BENCHMARK(BM_collisione)->Arg(0)->Arg(63)->Arg(200)->ArgNames({"offset"})->Unit(benchmark::kMicrosecond);

// show = 1, mode 2: measuring, overlay, the 640x480 copy and the clear, no waits.
void BM_doppiobuffering(benchmark::State &state)
{
    BITMAP *back = create_bitmap(640, 480);
    BITMAP *front = create_bitmap(640, 480);
    for (auto _ : state) {
        doppiobuffering(60, back, front, 1, 0, 2);
        benchmark::ClobberMemory();
    }
    destroy_bitmap(back);
    destroy_bitmap(front);
}
BENCHMARK(BM_doppiobuffering)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        std::fprintf(stderr, "bench_pacer: cannot start Allegro (is DISPLAY set?)\n");
        return 2;
    }
    set_color_depth(32);
    gfxGL(640, 480, 0, 32);
    if (!gfx_driver) {
        std::fprintf(stderr, "bench_pacer: no OpenGL mode: %s\n", allegro_error);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
