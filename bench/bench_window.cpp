// Cost of one show_frame call (no wait, no stamp) at 640x480, 1280x720 and 1920x1080 in the same
// run, each size in a window of its own: the copy, the upload, the drawing and the swap. Prints
// the cost per pixel for each, on the wall clock (llvmpipe and the X server work in threads and
// processes of their own). Run it on a display larger than 1920x1080:
//   cd build && xvfb-run -a -s "-screen 0 2048x1200x24" bench/bench_window
#include <allegro.h>
#include <benchmark/benchmark.h>

#include "present/error.h"
#include "present/present.h"

namespace {

void BM_show_frame(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    BITMAP *frame = open_window(w, h, 0, "bench_window");
    if (!frame) {
        state.SkipWithError(toolkit_error);
        return;
    }
    int n = 0;
    for (auto _ : state) {
        rectfill(frame, n % 64, 0, n % 64 + 63, 63, 0xFFFFFF);  // a change each frame, as a game makes
        show_frame(frame, 0, 0);
        n++;
    }
    // Seconds per (pixel x 1e-9): nanoseconds a pixel.
    state.counters["ns_per_pixel"] = benchmark::Counter((double)w * h * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                                benchmark::Counter::kInvert);
    close_window();
}
BENCHMARK(BM_show_frame)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
