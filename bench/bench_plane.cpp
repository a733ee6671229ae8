// Per-call cost of livscroll at two sizes, beside the same rows copied by Allegro's
// stretch_blit from a window inside the strip (the plain form, for comparison) and the
// closing rotated draw alone.
#include "fx/scene.h"
#include "fx/plane_internal.h"

#include <allegro.h>
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>

namespace {

// A checkerboard of 16-pixel squares in two colours, w x h; freed by the caller.
BITMAP *checkerboard(int w, int h)
{
    BITMAP *b = create_bitmap(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            putpixel(b, x, y, ((x / 16 + y / 16) & 1) ? makecol(230, 220, 190) : makecol(60, 90, 140));
    return b;
}

// livscroll(image, target, w, h, 3, -1, 0, 0, 0) once per iteration; args w, h.
void BM_livscroll(benchmark::State &state)
{
    int w = (int)state.range(0), h = (int)state.range(1);
    plane::reset_plane();
    BITMAP *image = checkerboard(w / 2, h), *target = create_bitmap(w, 2 * h);
    clear_bitmap(target);
    livscroll(image, target, w, h, 3, -1, 0, 0, 0);  // set-up outside the timing
    for (auto _ : state) livscroll(image, target, w, h, 3, -1, 0, 0, 0);
    plane::reset_plane();
    destroy_bitmap(image);
    destroy_bitmap(target);
}
BENCHMARK(BM_livscroll)->Args({640, 240})->Args({1280, 480})->Unit(benchmark::kMicrosecond);

// The same rows by stretch_blit from window 0, which Allegro clips pixel by pixel from dx.
void BM_rows_stretch_blit(benchmark::State &state)
{
    int w = (int)state.range(0), h = (int)state.range(1), s = w / 2;
    BITMAP *strip = checkerboard(s, 2 * h - 1), *view = create_bitmap(s, h - 1);
    for (auto _ : state)
        for (int a = 0; a <= h; a++) {
            int c = 2 * a + 3;
            stretch_blit(strip, view, 0, a, s, 1, -c * (h / 2), a, s + h * c, 1);
        }
    destroy_bitmap(strip);
    destroy_bitmap(view);
}
BENCHMARK(BM_rows_stretch_blit)->Args({640, 240})->Args({1280, 480})->Unit(benchmark::kMicrosecond);

// The closing pivot_sprite alone, at angle 0, for the share of a call it takes.
void BM_pivot_view(benchmark::State &state)
{
    int w = (int)state.range(0), h = (int)state.range(1);
    BITMAP *view = checkerboard(w / 2, h - 1), *target = create_bitmap(w, 2 * h);
    for (auto _ : state) pivot_sprite(target, view, w / 4, h / 2, w / 4, h / 2, itofix(0));
    destroy_bitmap(view);
    destroy_bitmap(target);
}
BENCHMARK(BM_pivot_view)->Args({640, 240})->Args({1280, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 2;
    set_color_depth(32);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
