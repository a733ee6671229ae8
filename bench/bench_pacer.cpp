// Cost of one collisione call on a 640x480 play area with two 64x64 sprites (hit found early,
// late, or not at all), of one doppiobuffering and one pace_frame call with the overlay and no
// wait, and the pacer example's whole loop on the real clock at targets 30, 60 and 120, paced by
// pace_frame and by doppiobuffering's mode 1: the rate it holds and the CPU seconds a second the
// example's process uses. Opens the 640x480 OpenGL display, so run it under a (virtual) X display.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <string>

#include "fx/pacer.h"
#include "fx/scene.h"
#include "present/present.h"

namespace {

// A 64x64 opaque sprite.
BITMAP *solid_square(int colour)
{
    BITMAP *b = create_bitmap(64, 64);
    clear_to_color(b, colour);
    return b;
}

// x2 = y2 = 100 + offset: 0 overlaps at the first point scanned, 63 only at the last, 200 nowhere.
void BM_collisione(benchmark::State &state)
{
    BITMAP *a = solid_square(makecol(200, 40, 40));
    BITMAP *b = solid_square(makecol(40, 200, 40));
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

// show = 1, no target: measuring, overlay, the 640x480 copy and the clear, no waits.
void BM_pace_frame(benchmark::State &state)
{
    BITMAP *back = create_bitmap(640, 480);
    BITMAP *front = create_bitmap(640, 480);
    for (auto _ : state) {
        pace_frame(0, back, front, 1);
        benchmark::ClobberMemory();
    }
    destroy_bitmap(back);
    destroy_bitmap(front);
}
BENCHMARK(BM_pace_frame)->Unit(benchmark::kMicrosecond);

// The pacer example run for 8 s at a target, paced by pace_frame (mode1 = 0) or doppiobuffering's
// mode 1 (mode1 = 1); it reports the rate and the CPU seconds a second of its last 7 s.
void BM_example_loop(benchmark::State &state)
{
    const int target = static_cast<int>(state.range(0));
    const bool mode1 = state.range(1) != 0;
    for (auto _ : state) {
        std::string command = std::string("'") + EXPACER_PATH + "' --seconds 8 --target " + std::to_string(target) +
                              (mode1 ? " --doppiobuffering" : "") + " 2>/dev/null";
        FILE *example = popen(command.c_str(), "r");
        if (!example) {
            state.SkipWithError("cannot start the pacer example");
            break;
        }
        char line[256] = "", routine[64] = "";
        int reported_target = 0;
        double fps = 0, cpu = 0, seconds = 0;
        bool read = false;
        while (fgets(line, sizeof line, example))
            if (sscanf(line, "pacer: %63s target %d: %lf fps, %lf CPU seconds a second, over %lf s", routine,
                       &reported_target, &fps, &cpu, &seconds) == 5)
                read = true;
        if (pclose(example) != 0 || !read) {
            state.SkipWithError("the pacer example did not report its run");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["fps"] = fps;
        state.counters["cpu_share"] = cpu;
        state.counters["off_target"] = (fps - target) / target;
    }
}
BENCHMARK(BM_example_loop)
    ->ArgsProduct({{30, 60, 120}, {0, 1}})
    ->ArgNames({"target", "mode1"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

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
