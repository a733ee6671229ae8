// Per-call cost of the three transitions at 640x480, the memory a column-melt run holds, beside the
// straightforward melt (tests/reference) that keeps one copy of the picture to leave per column, and
// the cost of a frame of each timed run at 60 frames a second.
#include "fx/pacer_internal.h"
#include "fx/transitions.h"

#include <allegro.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "process_status.h"
#include "tests/reference/reference.h"

namespace {

const int W = 640, H = 480;

// Pictures shared by the benchmarks: two 640x480 patterns, a work and a display bitmap.
BITMAP *from, *to, *work, *display;

void paint()
{
    from = create_bitmap(W, H);
    to = create_bitmap(W, H);
    work = create_bitmap(W, H);
    display = create_bitmap(W, H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            putpixel(from, x, y, makecol(x & 255, y & 255, 40));
            putpixel(to, x, y, makecol(200, x & 255, y & 255));
        }
    clear_bitmap(work);
    clear_bitmap(display);
}

// Bytes the allocator holds right now, heap and mapped blocks.
size_t live_bytes()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Resident set high-water mark of the process, kB; reset resets it to the current size first.
long peak_rss(bool reset)
{
    if (reset) {
        FILE *f = fopen("/proc/self/clear_refs", "w");
        if (f) { fputs("5", f); fclose(f); }
    }
    return status_kb("VmHWM:");
}

// Resident set size of the process now, kB.
long rss_now() { return status_kb("VmRSS:"); }

void BM_fade_step(benchmark::State &state)
{
    int alpha = 0;
    for (auto _ : state) {
        dissolvenza(work, display, from, 0, to, 0, W, H, alpha);
        alpha = (alpha + 1) & 255;
    }
}
BENCHMARK(BM_fade_step);

void BM_random_block_step(benchmark::State &state)
{
    srand(1);
    for (auto _ : state) benchmark::DoNotOptimize(dissolvcas(work, display, from, 0, to, 0, W, H, 8));
}
BENCHMARK(BM_random_block_step);

void BM_melt_step(benchmark::State &state)
{
    srand(1);
    for (auto _ : state) benchmark::DoNotOptimize(dissolvworm(work, display, from, 0, to, 0, W, H, 8, 8));
}
BENCHMARK(BM_melt_step);

void BM_melt_step_copy_per_column(benchmark::State &state)
{
    srand(1);
    for (auto _ : state) benchmark::DoNotOptimize(ref::dissolvworm(work, display, from, 0, to, 0, W, H, 8, 8));
}
BENCHMARK(BM_melt_step_copy_per_column);

// One whole melt run (step 8, vel 8): peak bytes held by the allocator and peak resident
// growth over the run, and the calls it took.
template <class dissolvwormRun>
void run_peak(benchmark::State &state, dissolvwormRun melt)
{
    double peak = 0, rss = 0, calls = 0;
    for (auto _ : state) {
        srand(1);
        size_t base = live_bytes();
        long rss_start = rss_now();
        peak_rss(true);
        size_t largest = base;
        int n = 0;
        for (;;) {
            n++;
            int fine = melt();
            largest = std::max(largest, live_bytes());
            if (fine) break;
        }
        peak = (double)(largest - base);
        rss = (peak_rss(false) - rss_start) * 1024.0;
        calls = n;
    }
    state.counters["peak_heap_bytes"] = peak;
    state.counters["peak_rss_growth_bytes"] = rss;
    state.counters["calls"] = calls;
}

void BM_melt_run_peak(benchmark::State &state)
{
    run_peak(state, [] { return dissolvworm(work, display, from, 0, to, 0, W, H, 8, 8); });
}
BENCHMARK(BM_melt_run_peak)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_melt_run_peak_copy_per_column(benchmark::State &state)
{
    run_peak(state, [] { return ref::dissolvworm(work, display, from, 0, to, 0, W, H, 8, 8); });
}
BENCHMARK(BM_melt_run_peak_copy_per_column)->Iterations(3)->Unit(benchmark::kMillisecond);

// The pacer's clock for the timed runs: each read is a sixtieth of a second after the one before.
long long sixtieths = 0;
long long clock_at_60_fps(void) { return (sixtieths += 1000000000LL / 60); }

// One frame of a one-second timed run of kind (state.range(0)) drawn at 60 frames a second, runs
// started afresh as they end: what run_transition costs a game frame, averaged over whole runs.
void BM_timed_frame(benchmark::State &state)
{
    long long (*real)(void) = pacer::monotonic_clock;
    pacer::monotonic_clock = clock_at_60_fps;
    srand(1);
    for (auto _ : state) {
        if (!run_transition(display)) start_transition((int)state.range(0), from, to, 1000);
    }
    stop_transition();
    pacer::monotonic_clock = real;
}
BENCHMARK(BM_timed_frame)->Arg(TRANSITION_CROSS_FADE)->Arg(TRANSITION_BLOCKS)->Arg(TRANSITION_MELT);

// Checks, once, that both melts show the same pixels on every call of a run (start
// speeds are drawn on the first call only, so one seed before each first call suffices).
bool same_pixels()
{
    BITMAP *a = create_bitmap(W, H), *b = create_bitmap(W, H);
    bool ok = true;
    for (int k = 0; ok; k++) {
        if (k == 0) srand(7);
        int fa = dissolvworm(work, a, from, 0, to, 0, W, H, 8, 8);
        if (k == 0) srand(7);
        int fb = ref::dissolvworm(work, b, from, 0, to, 0, W, H, 8, 8);
        ok = fa == fb;
        for (int y = 0; ok && y < H; y++) ok = memcmp(a->line[y], b->line[y], W * 4) == 0;
        if (fa || fb) break;
    }
    destroy_bitmap(a);
    destroy_bitmap(b);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 2;
    set_color_depth(32);
    paint();
    if (!same_pixels()) {
        fprintf(stderr, "the two melts show different pixels\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
