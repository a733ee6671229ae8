// Frame pacers. doppiobuffering: a one-to-two-second measuring window, a one-unit-a-window
// delay controller and a busy wait of retraces or OpenGL clears. pace_frame: deadlines one
// frame length apart on the monotonic clock, slept towards and reached with a short spin.
// Both share the FPS overlay and the back-to-front copy.
#include "fx/pacer.h"

#include "fx/pacer_internal.h"
#include "base/error.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

// Reads the real wall clock, in whole seconds.
static time_t wall_seconds(void)
{
    return time(NULL);
}

// Reads the real monotonic clock, in nanoseconds.
static long long monotonic_nanoseconds(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Sleeps until the monotonic clock reaches ns, again after a signal.
static void sleep_until_nanosecond(long long ns)
{
    timespec t;
    t.tv_sec = (time_t)(ns / 1000000000LL);
    t.tv_nsec = (long)(ns % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The pacers' state and seams sit in a namespace of their own so that short names such as
// fps or frame never clash with a program's own.
namespace pacer {

time_t (*wall_clock)(void) = wall_seconds;
long long (*monotonic_clock)(void) = monotonic_nanoseconds;
void (*sleep_until)(long long ns) = sleep_until_nanosecond;
long wait_units = 0;

time_t tempo1 = 0;
int fps = 0;
int fps1 = 0;
int fps3 = 0;
int misuratore = 0;
int rallentatore = 0;
int frame = 0;
int intervallo = 0;
int arrtext = 0;
BITMAP *bittext2 = nullptr;
char score[80];

const long long first_spin_margin = 500000;  // 0.5 ms, until the first sleeps show how late they wake
long long paced_frames = 0;
long long frame_start = 0;
long long frame_due = 0;
long long last_frame = 0;
long long window_start = 0;
int window_frames = 0;
double window_rate = 0;
long long spin_margin = first_spin_margin;

}  // namespace pacer

using namespace pacer;

void pacer::reset_pacer(void)
{
    tempo1 = 0;
    fps = fps1 = fps3 = 0;
    misuratore = rallentatore = frame = intervallo = 0;
    wait_units = 0;
    paced_frames = frame_start = frame_due = last_frame = 0;
    window_start = 0;
    window_frames = 0;
    window_rate = 0;
    spin_margin = first_spin_margin;
}

int pacer::measure_fps(int target, int reset, int mode)
{
    if (reset == 1) {
        misuratore = 0;
        rallentatore = 0;
        fps3 = 0;
        fps = 0;
    }
    if (target == 0) target = 0x7FFF;

    time_t now = wall_clock();
    if (tempo1 == 0) tempo1 = now;
    if (now - 1 > tempo1) {
        tempo1 = 0;
        fps1 = fps;
        if (misuratore == 0) rallentatore = (fps1 / target) / 2;
        if (target < fps1 - 2 || target > fps1 + 2) {
            misuratore += 1;
            fps3 = fps1;
            if (fps < target) rallentatore -= 1;
            if (fps > target) rallentatore += 1;
        }
        fps = 0;
    }
    fps += 1;

    if (mode == 0) frame = 1;
    if (mode == 1) frame = fps3 * misuratore;
    if (mode != 0 && mode != 1) return 0;
    int n = rallentatore * frame;
    return n > 0 ? n : 0;
}

void pacer::stamp_fps(BITMAP *back, int shown)
{
    if (!back) return;
    if (arrtext == 0) {
        bittext2 = create_bitmap(128, 16);
        clear_to_color(bittext2, makecol(255, 0, 255));
        arrtext = 1;
    }
    snprintf(score, sizeof score, "FPS: %d ", shown);
    textout_ex(bittext2, font, score, 0, 0, makecol(255, 255, 255), makecol(255, 0, 255));
    draw_sprite(back, bittext2, 10, 10);
    clear_to_color(bittext2, makecol(255, 0, 255));
}

// The overlay, made at the depth set at its first use, drawn only on backs of that depth.
static void stamp_at_overlay_depth(BITMAP *back, int shown)
{
    if (back && bitmap_color_depth(back) == (bittext2 ? bitmap_color_depth(bittext2) : get_color_depth()))
        stamp_fps(back, shown);
}

// The end of every frame: the overlay when asked, the copy of SCREEN_W x SCREEN_H, the clear.
static void show_frame(BITMAP *back, BITMAP *front, int show, int shown)
{
    if (bitmap_color_depth(back) != bitmap_color_depth(front)) {  // blit reads out of bounds across depths
        set_toolkit_error("pacer: back is %d-bit, front %d-bit; they must match", bitmap_color_depth(back),
                          bitmap_color_depth(front));
        return;
    }
    if (show == 1) stamp_at_overlay_depth(back, shown);
    blit(back, front, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    clear_bitmap(back);
}

// doppiobuffering's mode-1 wait unit, set by the module that opens the window.
static void (*doppiobuffering_wait_unit)(void) = nullptr;

void set_doppiobuffering_wait(void (*wait_unit)(void)) { doppiobuffering_wait_unit = wait_unit; }

void doppiobuffering(int target, BITMAP *back, BITMAP *front, int show, int reset, int mode)
{
    if (!back || !front) return;
    int n = measure_fps(target, reset, mode);
    for (intervallo = 1; intervallo <= n; intervallo++) {
        if (mode == 0) vsync();
        else if (doppiobuffering_wait_unit) doppiobuffering_wait_unit();
        wait_units++;
    }
    show_frame(back, front, show, fps1);
}

long long pacer::frame_end(long long now, long long start, long long due, long long period, long long *next_due)
{
    *next_due = now;
    if (period <= 0) return now;
    long long deadline = due + period;
    if (now - deadline > late_frames * period) return now;  // a stall: start afresh, no burst to catch up
    *next_due = deadline;
    long long end = start + (long long)(shortest_frame * (double)period);
    if (end < deadline) end = deadline;
    return end > now ? end : now;
}

long long pacer::next_spin_margin(long long margin, long long late)
{
    const long long least = 50000, cushion = 50000;
    // A wake-up later than the spin's budget most likely waited for a processor rather than on a
    // coarse timer: spinning that much longer every frame would cost far more than it buys.
    if (late > most_spin) return margin;
    long long wanted = (late > 0 ? late : 0) + cushion;
    if (wanted > margin) margin = wanted;
    else margin -= (margin - wanted) / 16;
    if (margin < least) margin = least;
    if (margin > most_spin) margin = most_spin;
    return margin;
}

// Sleeps until shortly before end, then spins on the clock until it is reached; returns the clock then.
static long long wait_until(long long end)
{
    long long now = monotonic_clock();
    long long wake = end - spin_margin;
    if (now < wake) {
        sleep_until(wake);
        now = monotonic_clock();
        spin_margin = next_spin_margin(spin_margin, now - wake);
    }
    while (now < end) now = monotonic_clock();
    return now;
}

void pace_frame(int target, BITMAP *back, BITMAP *front, int show)
{
    const long long second = 1000000000LL, window = second / 2;
    long long period = target > 0 ? second / target : 0;
    long long now = monotonic_clock();
    long long due = now, end = now;
    if (paced_frames > 0) end = frame_end(now, frame_start, frame_due, period, &due);
    long long start = wait_until(end);

    if (paced_frames > 0) {
        last_frame = start - frame_start;
        window_frames++;
    } else {
        window_start = start;
    }
    if (start - window_start >= window) {
        window_rate = (double)window_frames * (double)second / (double)(start - window_start);
        window_start = start;
        window_frames = 0;
    }
    frame_start = start;
    frame_due = due;
    paced_frames++;

    if (!back || !front) return;
    show_frame(back, front, show, (int)std::lround(window_rate));
}

double frame_seconds(void)
{
    return (double)last_frame / 1e9;
}

double measured_fps(void)
{
    return window_rate;
}

long long pacer_nanoseconds(void)
{
    return monotonic_clock();
}

void stamp_measured_fps(BITMAP *frame)
{
    stamp_at_overlay_depth(frame, (int)std::lround(window_rate));
}
