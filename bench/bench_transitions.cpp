// Per-call cost of the three transitions at 640x480, and the memory a column-melt run holds,
// beside the straightforward melt that keeps one copy of the picture to leave per column.
#include "fx/transitions.h"

#include <allegro.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stato.h"

namespace {

const int W = 640, H = 480;

// The straightforward melt: the same steps as dissolvworm, but one full copy of the
// picture to leave per column, as the tables of the original form hold them.
int copieflag = 0;
BITMAP *copiedest3 = nullptr;
std::vector<BITMAP *> copiedest4;
std::vector<int> copiev;
std::vector<float> copiec;

// One call of the straightforward melt; returns 1 on the call that ends the run.
int dissolvworm_copie(BITMAP *display, BITMAP *from, BITMAP *to, int w, int h, int vel, int step)
{
    int colonne = w / step + 1;
    if (copieflag == 0) {
        copiedest3 = create_bitmap(w, h);
        clear_bitmap(copiedest3);
        copiedest4.assign(colonne, nullptr);
        copiev.assign(colonne, 0);
        copiec.assign(colonne, 0.0f);
        for (int i = 0; i < colonne; i++) {
            copiedest4[i] = create_bitmap(w, h);
            clear_bitmap(copiedest4[i]);
            blit(from, copiedest4[i], 0, 0, 0, 0, w, h);
            copiev[i] = std::max(rand() % (h / 20), h / 240);
        }
        copieflag = 1;
    }
    blit(to, copiedest3, 0, 0, 0, 0, w, h);
    for (int i = 0; i < colonne; i++) {
        int x = i * step;
        copiec[i] += copiev[i];
        if (copiec[i] >= h / 20) copiev[i] = vel;
        blit(copiedest4[i], copiedest3, x, 0, x, (int)copiec[i], std::min(step, w - x), h);
    }
    blit(copiedest3, display, 0, 0, 0, 0, w, h);
    if (copiec[1] <= 2 * (h / 20 + h)) return 0;
    for (BITMAP *b : copiedest4) destroy_bitmap(b);
    destroy_bitmap(copiedest3);
    copiedest4.clear();
    copieflag = 0;
    return 1;
}

// Pictures shared by the benchmarks: two 640x480 patterns, a work and a display bitmap.
BITMAP *from, *to, *work, *display;

void dipingi()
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
size_t vivi()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Resident set high-water mark of the process, kB; reset resets it to the current size first.
long rss_picco(bool reset)
{
    if (reset) {
        FILE *f = fopen("/proc/self/clear_refs", "w");
        if (f) { fputs("5", f); fclose(f); }
    }
    return stato_kb("VmHWM:");
}

// Resident set size of the process now, kB.
long rss_ora() { return stato_kb("VmRSS:"); }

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
    for (auto _ : state) benchmark::DoNotOptimize(dissolvworm_copie(display, from, to, W, H, 8, 8));
}
BENCHMARK(BM_melt_step_copy_per_column);

// One whole melt run (step 8, vel 8): peak bytes held by the allocator and peak resident
// growth over the run, and the calls it took.
template <class Melt>
void picco_run(benchmark::State &state, Melt melt)
{
    double picco = 0, rss = 0, calls = 0;
    for (auto _ : state) {
        srand(1);
        size_t base = vivi();
        long rss0 = rss_ora();
        rss_picco(true);
        size_t massimo = base;
        int n = 0;
        for (;;) {
            n++;
            int fine = melt();
            massimo = std::max(massimo, vivi());
            if (fine) break;
        }
        picco = (double)(massimo - base);
        rss = (rss_picco(false) - rss0) * 1024.0;
        calls = n;
    }
    state.counters["peak_heap_bytes"] = picco;
    state.counters["peak_rss_growth_bytes"] = rss;
    state.counters["calls"] = calls;
}

void BM_melt_run_peak(benchmark::State &state)
{
    picco_run(state, [] { return dissolvworm(work, display, from, 0, to, 0, W, H, 8, 8); });
}
BENCHMARK(BM_melt_run_peak)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_melt_run_peak_copy_per_column(benchmark::State &state)
{
    picco_run(state, [] { return dissolvworm_copie(display, from, to, W, H, 8, 8); });
}
BENCHMARK(BM_melt_run_peak_copy_per_column)->Iterations(3)->Unit(benchmark::kMillisecond);

// Checks, once, that both melts show the same pixels on every call of a run (start
// speeds are drawn on the first call only, so one seed before each first call suffices).
bool uguali()
{
    BITMAP *a = create_bitmap(W, H), *b = create_bitmap(W, H);
    bool ok = true;
    for (int k = 0; ok; k++) {
        if (k == 0) srand(7);
        int fa = dissolvworm(work, a, from, 0, to, 0, W, H, 8, 8);
        if (k == 0) srand(7);
        int fb = dissolvworm_copie(b, from, to, W, H, 8, 8);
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
    dipingi();
    if (!uguali()) {
        fprintf(stderr, "the two melts show different pixels\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
