// sprites_collide against drawing both sprites with sprite into two cleared 640x480 bitmaps and
// comparing every pixel (ref::sprites_collide), in one run: the demo's cloud (330x105, at poses
// taken from the fly-by every 8 frames) against a 64x64 ring, hits and misses timed apart. The
// misses are placements whose drawn boxes overlap, found by the reference. No display needed.
// Prints reference/fast per kind at the end. Run: bench/bench_sprite_collision
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/choreo.h"
#include "fx/scene.h"
#include "tests/reference/reference.h"

namespace {

BITMAP *cloud = nullptr, *ring = nullptr;
std::vector<drawn_sprite> clouds;
std::vector<drawn_sprite> hits[2], misses[2];  // [0] cloud, [1] ring, case by case

// A cloud of overlapping discs on mask colour, and a 64x64 ring.
void make_sprites()
{
    cloud = create_bitmap_ex(32, CLOUD_W, CLOUD_H);
    clear_to_color(cloud, MASK_COLOR_32);
    const int discs[][3] = {{60, 65, 38}, {120, 50, 48}, {190, 45, 44}, {250, 60, 40}, {290, 72, 30}, {160, 75, 30}};
    for (auto &d : discs) circlefill(cloud, d[0], d[1], d[2], makecol32(240, 240, 250));
    ring = create_bitmap_ex(32, 64, 64);
    clear_to_color(ring, MASK_COLOR_32);
    circlefill(ring, 32, 32, 31, makecol32(200, 60, 60));
    circlefill(ring, 32, 32, 14, MASK_COLOR_32);
}

// The fly-by's poses every 8 frames, then for each a few ring placements near the cloud, sorted
// by the reference's answer into hits and misses (up to 200 of each).
void make_cases()
{
    flight v = flight_start();
    for (int frame = 0; frame < 4000; frame++) {
        choreography_step(&v);
        if (frame % 8 == 0) clouds.push_back(drawn_sprite{cloud, CLOUD_W, CLOUD_H, v.x, v.y, v.r, v.z1, v.z2, 0});
    }
    std::mt19937 rng(5);
    for (size_t i = 0; hits[0].size() < 200 || misses[0].size() < 200; i++) {
        const drawn_sprite &c = clouds[i % clouds.size()];
        int w = c.w + c.dw, h = c.h + c.dh;
        if (w <= 0 || h <= 0) continue;
        int left = c.x - c.dw / 2, top = c.y - c.dh / 2;
        std::uniform_int_distribution<int> along(-60, w), down(-60, h);
        drawn_sprite r{ring, 64, 64, left + along(rng), top + down(rng), (int)(rng() % 256), 0, 0, 0};
        bool hit = ref::sprites_collide(640, 480, &c, &r, 0) == 1;
        std::vector<drawn_sprite> *kind = hit ? hits : misses;
        if (kind[0].size() >= 200) continue;
        kind[0].push_back(c);
        kind[1].push_back(r);
    }
}

using Collide = int (*)(int, int, const drawn_sprite *, const drawn_sprite *, int);

// range(0): 0 for hits, 1 for misses; every call is checked against the answer the case was sorted by.
void measure(benchmark::State &state, Collide f)
{
    std::vector<drawn_sprite> *kind = state.range(0) == 0 ? hits : misses;
    int expected = state.range(0) == 0 ? 1 : 0;
    size_t i = 0;
    for (auto _ : state) {
        int r = f(640, 480, &kind[0][i], &kind[1][i], 0);
        benchmark::DoNotOptimize(r);
        if (r != expected) state.SkipWithError("unexpected collision result");
        i = (i + 1) % kind[0].size();
    }
    state.SetLabel(state.range(0) == 0 ? "hits" : "misses, boxes overlapping");
}

void BM_draw_both_and_compare(benchmark::State &state) { measure(state, ref::sprites_collide); }
void BM_sprites_collide(benchmark::State &state) { measure(state, sprites_collide); }
BENCHMARK(BM_draw_both_and_compare)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sprites_collide)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// Shows the usual table and keeps each run's real time per call, in microseconds, by name.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred) us[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "bench_sprite_collision: cannot start Allegro\n");
        return 2;
    }
    set_color_depth(32);
    make_sprites();
    make_cases();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const char *kinds[2] = {"hits", "misses"};
    for (int i = 0; i < 2; i++) {
        const std::string n = "/" + std::to_string(i);
        auto r = collector.us.find("BM_draw_both_and_compare" + n), f = collector.us.find("BM_sprites_collide" + n);
        if (r == collector.us.end() || f == collector.us.end()) continue;
        std::printf("cloud against a 64x64 ring, %s: draw both and compare %.3g us, sprites_collide %.3g us, ratio %.0fx"
                    " (target 20x)\n", kinds[i], r->second, f->second, r->second / f->second);
    }
    destroy_bitmap(cloud);
    destroy_bitmap(ring);
    benchmark::Shutdown();
    return 0;
}
