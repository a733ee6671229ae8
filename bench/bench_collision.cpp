// collisione against ref::collisione in one run: 640x480 play area, two 64x64 sprites, with no
// hit, a hit at the first point scanned, a hit at the last point, and a full overlap whose only
// opaque pair is the last point. Prints reference/fast per case at the end. No display needed.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "fx/scene.h"
#include "tests/reference/reference.h"

namespace {

using Collisione = int (*)(int, int, BITMAP *, int, int, int, int, BITMAP *, int, int);

// One benchmark case: where the second sprite goes, whether it is opaque only at (63, 63), the answer.
struct Case {
    const char *what;
    int at;
    bool last_only;
    int expected;
};

const Case CASES[] = {
    {"no hit", 300, false, 0},
    {"hit found early", 100, false, 1},
    {"hit found late", 163, false, 1},
    {"full overlap, hit on the last point", 100, true, 1},
};

// A 64x64 sprite of one colour, or of mask colour but for its last pixel; freed by the caller.
BITMAP *block(int colour, bool last_only)
{
    BITMAP *b = create_bitmap(64, 64);
    clear_to_color(b, last_only ? makecol(255, 0, 255) : colour);
    putpixel(b, 63, 63, colour);
    return b;
}

// The first sprite at (100, 100), scanned over its own 64x64; range(0) picks the case.
void measure(benchmark::State &state, Collisione f)
{
    const Case &c = CASES[state.range(0)];
    BITMAP *a = block(makecol(200, 40, 40), false);
    BITMAP *b = block(makecol(40, 200, 40), c.last_only);
    if (ref::collisione(640, 480, a, 63, 63, 100, 100, b, c.at, c.at) !=
        collisione(640, 480, a, 63, 63, 100, 100, b, c.at, c.at))
        state.SkipWithError("reference and fast form disagree");
    for (auto _ : state) {
        int r = f(640, 480, a, 63, 63, 100, 100, b, c.at, c.at);
        benchmark::DoNotOptimize(r);
        if (r != c.expected) state.SkipWithError("unexpected collision result");
    }
    state.SetLabel(c.what);
    destroy_bitmap(a);
    destroy_bitmap(b);
}

void BM_reference(benchmark::State &state) { measure(state, ref::collisione); }
void BM_fast(benchmark::State &state) { measure(state, collisione); }
BENCHMARK(BM_reference)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fast)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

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
        std::fprintf(stderr, "bench_collision: cannot start Allegro\n");
        return 2;
    }
    set_color_depth(32);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (int i = 0; i < 4; i++) {
        const std::string n = "/" + std::to_string(i);
        auto r = collector.us.find("BM_reference" + n), f = collector.us.find("BM_fast" + n);
        if (r == collector.us.end() || f == collector.us.end()) continue;
        std::printf("collisione %s: reference %.3g us, fast %.3g us, ratio %.0fx%s\n", CASES[i].what, r->second,
                    f->second, r->second / f->second, i == 0 ? " (target 20x)" : "");
    }
    benchmark::Shutdown();
    return 0;
}
