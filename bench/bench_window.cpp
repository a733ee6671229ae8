// Cost of one show_frame call (no wait, no stamp) at 640x480 and 800x600 with 0 %, 5 %, 25 % and
// 100 % of the frame changed each frame (a box of that share of the window, its colour changed
// every frame), each way of drawing (texture and quads, pixel transfer) with the window kept as
// this driver allows, and whole frames forced through the seam for the ratio; each size in a
// window of its own, all in one run. Then eight moving sprites shown with blocks of 16, 32 and
// 64 pixels (and 8), and the comparison alone on memory, with the pixels each block size makes show. Medians of 5 repetitions on
// the wall clock (llvmpipe and the X server work in threads and processes of their own), and at
// the end each figure as a share of the whole frame of its size and way. Run it pinned, on a
// display larger than 800x600:
//   cd build && taskset -c 0,1 xvfb-run -a -s "-screen 0 1024x768x24" bench/bench_window
#include <allegro.h>
#include <benchmark/benchmark.h>

#include "base/error.h"
#include "present/present.h"
#include "present/present_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace presentation;

namespace {

const char *way_names[] = {"quad", "transfer"};

// The box of share percent of a w x h frame, centred: its sides are the frame's times sqrt(share).
rectangle changed_box(int w, int h, int percent)
{
    double side = std::sqrt(percent / 100.0);
    int bw = (int)std::lround(w * side), bh = (int)std::lround(h * side);
    return {(w - bw) / 2, (h - bh) / 2, bw, bh};
}

// Arguments: width, height, percent changed, way (0: texture and quads, 1: pixel transfer), whole frames only.
void BM_show_frame(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1), percent = (int)state.range(2);
    way_for_windows = state.range(3) ? window_way::transfer : window_way::quad;
    only_whole_frames = state.range(4) != 0;
    BITMAP *frame = open_window(w, h, 0, "bench_window");
    if (!frame) {
        state.SkipWithError(toolkit_error);
        return;
    }
    const rectangle box = changed_box(w, h, percent);
    for (int i = 0; i < 20; i++) show_frame(frame, 0, 0);  // the window mapped and drawn whole
    int n = 0;
    for (auto _ : state) {
        // The frame is black after each show_frame: a box whose colour changes every frame.
        if (percent > 0) rectfill(frame, box.x, box.y, box.x + box.w - 1, box.y + box.h - 1, makecol(n & 255, 90, 200));
        show_frame(frame, 0, 0);
        n++;
    }
    state.SetLabel(std::string(only_whole_frames ? "whole frames, " : "kept, ") + way_names[state.range(3)]);
    close_window();
    way_for_windows = window_way::measured;
    only_whole_frames = false;
}

void show_frame_cases(benchmark::internal::Benchmark *b)
{
    for (auto size : {std::pair<int, int>{640, 480}, {800, 600}})
        for (int way = 0; way < 2; way++) {
            for (int percent : {0, 5, 25, 100}) b->Args({size.first, size.second, percent, way, 0});
            b->Args({size.first, size.second, 100, way, 1});
        }
}
BENCHMARK(BM_show_frame)->Apply(show_frame_cases)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

// show_frame at 640x480 with eight 24x24 sprites moved by a few pixels each frame, comparing in
// blocks of the given side, each way: what the block size costs and saves on the window.
void BM_show_frame_sprites(benchmark::State &state)
{
    const int W = 640, H = 480;
    block_for_windows = (int)state.range(0);
    way_for_windows = state.range(1) ? window_way::transfer : window_way::quad;
    BITMAP *frame = open_window(W, H, 0, "bench_window");
    if (!frame) {
        state.SkipWithError(toolkit_error);
        return;
    }
    for (int i = 0; i < 20; i++) show_frame(frame, 0, 0);
    int n = 0;
    for (auto _ : state) {
        for (int s = 0; s < 8; s++) {
            int x = (s * 83 + n * 3) % (W - 24), y = (s * 59 + n * 2) % (H - 24);
            rectfill(frame, x, y, x + 23, y + 23, makecol(255, s * 30, 0));
        }
        show_frame(frame, 0, 0);
        n++;
    }
    state.SetLabel(way_names[state.range(1)]);
    close_window();
    block_for_windows = CHANGE_BLOCK;
    way_for_windows = window_way::measured;
}
BENCHMARK(BM_show_frame_sprites)->ArgsProduct({{8, 16, 32, 64}, {0, 1}})->Unit(benchmark::kMicrosecond)->MinTime(0.5)
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Comparing a 640x480 frame with what is shown, in blocks of the given side: eight 24x24 sprites
// moved by a few pixels each frame. Counts the pixels the rectangles cover.
void BM_changed_rectangles(benchmark::State &state)
{
    const int W = 640, H = 480, block = (int)state.range(0);
    BITMAP *frame = create_bitmap_ex(32, W, H), *shown = create_bitmap_ex(32, W, H);
    clear_bitmap(frame);
    clear_bitmap(shown);
    std::vector<rectangle> out;
    long long pixels = 0, frames = 0;
    int n = 0;
    for (auto _ : state) {
        clear_bitmap(frame);
        for (int s = 0; s < 8; s++) {
            int x = (s * 83 + n * 3) % (W - 24), y = (s * 59 + n * 2) % (H - 24);
            rectfill(frame, x, y, x + 23, y + 23, 0xFF0000 + s);
        }
        changed_rectangles(frame, shown, block, MOST_RECTANGLES, out);
        for (const rectangle &r : out) pixels += (long long)r.w * r.h;
        frames++;
        n++;
    }
    state.counters["pixels_shown"] = frames ? (double)pixels / frames : 0;
    destroy_bitmap(frame);
    destroy_bitmap(shown);
}
BENCHMARK(BM_changed_rectangles)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Prints as the console does, and at the end each show_frame median as a share of the whole frame
// forced at its size and way.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.aggregate_name == "median" && r.run_name.function_name == "BM_show_frame")
                medians[r.run_name.args] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nshow_frame medians against the whole frame forced (same size and way):\n");
        for (auto &m : medians) {
            int w = 0, h = 0, percent = 0, way = 0, whole = 0;
            if (std::sscanf(m.first.c_str(), "%d/%d/%d/%d/%d", &w, &h, &percent, &way, &whole) != 5 || whole) continue;
            char key[64];
            std::snprintf(key, sizeof key, "%d/%d/100/%d/1", w, h, way);
            auto full = medians.find(key);
            if (full == medians.end()) continue;
            std::printf("  %dx%d %-8s %3d%% changed: %8.1f us, %5.3f of the whole frame (%.1f us)\n", w, h,
                        way_names[way], percent, m.second, m.second / full->second, full->second);
        }
    }

  private:
    // by "w/h/percent/way/whole", in the order of those numbers
    struct by_numbers {
        bool operator()(const std::string &a, const std::string &b) const
        {
            int x[5] = {0}, y[5] = {0};
            std::sscanf(a.c_str(), "%d/%d/%d/%d/%d", &x[0], &x[1], &x[3], &x[2], &x[4]);
            std::sscanf(b.c_str(), "%d/%d/%d/%d/%d", &y[0], &y[1], &y[3], &y[2], &y[4]);
            return std::lexicographical_compare(x, x + 5, y, y + 5);
        }
    };
    std::map<std::string, double, by_numbers> medians;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
