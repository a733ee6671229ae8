// Cost of one collisione call on a 640x480 play area with two 64x64 sprites (hit found early,
// late, or not at all), of one doppiobuffering and one pace_frame call with the overlay and no
// wait, and the pacer example's whole loop on the real clock at targets 30, 60 and 120, paced by
// pace_frame and by doppiobuffering's mode 1: the rate it holds and the CPU seconds a second the
// example's process uses. Opens the 640x480 OpenGL display, so run it under a (virtual) X display.
// Then (alone with --waits, no display needed) the ways of reaching a frame's deadline side by
// side at 60 fps on processors 0 and 1, idle and with two busy loops on them: how late each returns
// and the CPU its wait costs.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fx/pacer.h"
#include "fx/pacer_internal.h"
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

long long clock_ns(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void sleep_to(long long ns)
{
    timespec t = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The spin margin as pace_frame kept it before its spin was bounded: up at once to a late
// wake-up plus 50 us, down a sixteenth of the way a sleep, between 50 us and 2 ms.
long long margin_before(long long margin, long long late)
{
    long long wanted = (late > 0 ? late : 0) + 50000;
    if (wanted > margin) margin = wanted;
    else margin -= (margin - wanted) / 16;
    return std::min(std::max(margin, 50000LL), 2000000LL);
}

// The ways of waiting compared: each waits for a deadline on the monotonic clock and returns the
// clock when it is done.
enum wait_way { SLEEP_ALONE, SLEEP_FINE, SPIN_200, SPIN_BEFORE, PACE_FRAME, WAYS };
const char *WAY_NAMES[WAYS] = {"sleep to the deadline alone", "sleep alone, timer slack 1 ns",
                               "sleep, then spin 200 us at most", "sleep, then spin up to 2 ms (before)",
                               "pace_frame as built"};

long long spin_before_margin = 500000;

long long wait_for(wait_way way, long long due)
{
    if (way == SLEEP_ALONE || way == SLEEP_FINE) {
        int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (way == SLEEP_FINE) prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
        sleep_to(due);
        if (way == SLEEP_FINE) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
        return clock_ns(CLOCK_MONOTONIC);
    }
    if (way == SPIN_200) {
        sleep_to(due - 200000);
        long long now = clock_ns(CLOCK_MONOTONIC);
        while (now < due) now = clock_ns(CLOCK_MONOTONIC);
        return now;
    }
    long long now = clock_ns(CLOCK_MONOTONIC), wake = due - spin_before_margin;
    if (now < wake) {
        sleep_to(wake);
        now = clock_ns(CLOCK_MONOTONIC);
        spin_before_margin = margin_before(spin_before_margin, now - wake);
    }
    while (now < due) now = clock_ns(CLOCK_MONOTONIC);
    return now;
}

// What one way did over a run of frames: how late each wait that began before its deadline
// returned (us), how many began after it (the frame's work itself ran late), and the thread CPU
// the waits took (ns).
struct wait_run {
    std::vector<double> late_us;
    long behind = 0;
    long long wait_cpu_ns = 0, wall_ns = 0;
};

// frames frames at 60 fps, each 4 ms of computing then the wait.
void run_waits(wait_way way, int frames, wait_run &run)
{
    const long long period = 1000000000LL / 60, work = 4000000;
    pacer::reset_pacer();
    pace_frame(60, nullptr, nullptr, 0);
    long long due = clock_ns(CLOCK_MONOTONIC), t0 = due;
    for (int i = 0; i < frames; i++) {
        long long busy_until = clock_ns(CLOCK_THREAD_CPUTIME_ID) + work;
        while (clock_ns(CLOCK_THREAD_CPUTIME_ID) < busy_until) {
        }
        long long cpu0 = clock_ns(CLOCK_THREAD_CPUTIME_ID), began = clock_ns(CLOCK_MONOTONIC), back;
        if (way == PACE_FRAME) {
            pace_frame(60, nullptr, nullptr, 0);
            back = pacer::frame_start;
            due = pacer::frame_due;
        } else {
            due += period;
            long long now = clock_ns(CLOCK_MONOTONIC);
            if (now - due > 4 * period) due = now;  // a stall: start afresh, as pace_frame does
            back = wait_for(way, due);
        }
        run.wait_cpu_ns += clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        if (began < due) run.late_us.push_back((back - due) / 1e3);
        else run.behind++;
    }
    run.wall_ns += clock_ns(CLOCK_MONOTONIC) - t0;
}

double share(std::vector<double> v, double at)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(at * (double)v.size()))];
}

// The ways side by side on processors 0 and 1, rounds of 90 frames each taking turns, idle and
// then with two busy loops on those processors.
void compare_waits()
{
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(0, sizeof two, &two);
    std::printf("\nWaiting for a frame's deadline at 60 fps, 4 ms of work a frame, processors 0 and 1, timer slack %d ns;\n"
                "late: of the waits begun before the deadline; behind: frames whose work ended after it; load: none of\n"
                "this bench's own (the machine may be busy), or two busy loops on those processors\n",
                prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
    std::printf("%-40s %-6s %8s %8s %8s %8s %14s %7s\n", "way", "load", "late p50", "p90", "p99", "max", "wait CPU ms/s",
                "behind");
    for (int loaded = 0; loaded < 2; loaded++) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> load;
        for (int k = 0; loaded && k < 2; k++)
            load.emplace_back([&stop] {
                volatile unsigned long spins = 0;
                while (!stop.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        wait_run runs[WAYS];
        for (int round = 0; round < 8; round++)
            for (int w = 0; w < WAYS; w++) run_waits((wait_way)w, 90, runs[w]);
        stop = true;
        for (std::thread &t : load) t.join();
        for (int w = 0; w < WAYS; w++)
            std::printf("%-40s %-6s %5.0f us %5.0f us %5.0f us %5.0f us %14.2f %7ld\n", WAY_NAMES[w],
                        loaded ? "2 busy" : "ours 0", share(runs[w].late_us, 0.5), share(runs[w].late_us, 0.9),
                        share(runs[w].late_us, 0.99), share(runs[w].late_us, 1.0),
                        runs[w].wait_cpu_ns / 1e6 / (runs[w].wall_ns / 1e9), runs[w].behind);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && !std::strcmp(argv[1], "--waits")) {
        compare_waits();
        return 0;
    }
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
    compare_waits();
    return 0;
}
