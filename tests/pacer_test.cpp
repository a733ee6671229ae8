// The pacers on fake clocks: doppiobuffering's controller on a wall clock of whole seconds and
// its FPS overlay on memory bitmaps; pace_frame's frame times over simulated frame costs.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fx/pacer.h"
#include "fx/pacer_internal.h"
#include "support.h"

using namespace pacer;

namespace {

time_t now_second = 0;  // the second the fake wall clock shows
time_t fake_wall_clock(void) { return now_second; }

// The fake monotonic clock: each read costs a microsecond, as a spin on a real clock moves on;
// a sleep wakes at its time plus the oversleep the test sets.
long long now_ns = 0;
long long read_cost = 1000;
long long oversleep = 0;  // a sleep wakes up to this many nanoseconds late, each time a different amount
long long slept = 0;      // nanoseconds spent asleep so far
uint64_t jitter = 1;      // the oversleep's pseudo-random sequence
uint64_t costs = 7;       // the frame costs' pseudo-random sequence
long long fake_monotonic_clock(void) { return now_ns += read_cost; }
void fake_sleep_until(long long ns)
{
    if (ns <= now_ns) return;
    jitter = jitter * 6364136223846793005ULL + 1442695040888963407ULL;
    long long late = oversleep > 0 ? (long long)((jitter >> 33) % (uint64_t)oversleep) : 0;
    slept += ns + late - now_ns;
    now_ns = ns + late;
}

// Puts the fake clocks in place and the pacers in their start state for one test.
struct fake_clocks {
    time_t (*wall)(void) = wall_clock;
    long long (*monotonic)(void) = monotonic_clock;
    void (*sleep)(long long) = sleep_until;
    fake_clocks()
    {
        wall_clock = fake_wall_clock;
        monotonic_clock = fake_monotonic_clock;
        sleep_until = fake_sleep_until;
        now_second = 0;
        now_ns = 1000000000000LL;
        oversleep = 300000;
        slept = 0;
        jitter = 1;
        costs = 7;
        reset_pacer();
    }
    ~fake_clocks()
    {
        wall_clock = wall;
        monotonic_clock = monotonic;
        sleep_until = sleep;
    }
};

// n controller steps in second t.
void steps(int target, time_t t, int n)
{
    now_second = t;
    for (int i = 0; i < n; i++) measure_fps(target, 0, 2);
}

// Runs whole windows with the given frame counts from second 100; each closes two seconds after it opened.
void windows(int target, const std::vector<int> &counts)
{
    time_t t = 100;
    int counted = 0;  // the closing call counts as the first frame of the next window
    for (int c : counts) {
        steps(target, t, c - counted);
        steps(target, t + 2, 1);
        t += 3;
        counted = 1;
    }
}

// One frame's cost, in frame lengths, before its pace_frame call.
using frame_cost = double (*)(int frame_number);

// Costs spread evenly over 0 to 1.5 frame lengths, in a fixed pseudo-random order.
double costs_up_to_one_and_a_half(int)
{
    costs = costs * 6364136223846793005ULL + 1442695040888963407ULL;
    return 1.5 * (double)(costs >> 11) / 9007199254740992.0;
}

// What a loop of n frames saw: each frame's time (from the second call on), in seconds.
struct loop_run {
    std::vector<double> frame_times;
    double mean() const
    {
        double sum = 0;
        for (double t : frame_times) sum += t;
        return frame_times.empty() ? 0 : sum / (double)frame_times.size();
    }
    double shortest() const
    {
        double least = 1e9;
        for (double t : frame_times) least = std::min(least, t);
        return least;
    }
};

// Runs n frames under pace_frame at target, each costing cost(i) (or a fixed share of a frame
// length) before its call, and checks each frame_seconds against the fake clock.
loop_run run_frames(int target, int n, double fixed_cost, frame_cost cost = nullptr)
{
    loop_run run;
    const double period = 1.0 / target;
    for (int i = 0; i < n; i++) {
        double share = cost ? cost(i) : fixed_cost;
        now_ns += (long long)(share * period * 1e9);
        const bool first = paced_frames == 0;
        const long long returned = frame_start;
        pace_frame(target, nullptr, nullptr, 0);
        if (first) {
            EXPECT_EQ(frame_seconds(), 0) << "no frame before the first call";
            continue;
        }
        run.frame_times.push_back(frame_seconds());
        EXPECT_NEAR(frame_seconds(), (double)(now_ns - returned) / 1e9, 1e-9) << "frame " << i;
    }
    return run;
}
}  // namespace

TEST(doppiobuffering, WindowOpensClosesAndReopens)
{
    fake_clocks clocks;
    struct { time_t second; time_t tempo1; int fps, fps1; } step[] = {
        {100, 100, 1, 0}, {100, 100, 2, 0}, {101, 100, 3, 0}, {101, 100, 4, 0},
        {102, 0, 1, 4},     // closes with 4, counts as frame 1 of the next window
        {102, 102, 2, 4},   // opens the next window at its own second
        {103, 102, 3, 4},
        {104, 0, 1, 3},
    };
    for (auto &p : step) {
        now_second = p.second;
        measure_fps(4, 0, 2);
        EXPECT_EQ(tempo1, p.tempo1) << "second " << p.second;
        EXPECT_EQ(fps, p.fps) << "second " << p.second;
        EXPECT_EQ(fps1, p.fps1) << "second " << p.second;
    }
}

TEST(doppiobuffering, DelayAndWaitsPerMode)
{
    fake_clocks clocks;
    steps(30, 100, 300);
    now_second = 102;
    EXPECT_EQ(measure_fps(30, 0, 0), 6);  // closes: seeded (300 / 30) / 2 = 5, above target so 6
    EXPECT_EQ(rallentatore, 6);
    EXPECT_EQ(misuratore, 1);
    EXPECT_EQ(fps3, 300);
    EXPECT_EQ(measure_fps(30, 0, 1), 1800);  // 6 x 300 x 1
    EXPECT_EQ(frame, 300);
    EXPECT_EQ(measure_fps(30, 0, 2), 0);
    EXPECT_EQ(frame, 300) << "other modes keep the multiplier";
    EXPECT_EQ(measure_fps(30, 0, 0), 6);
    EXPECT_EQ(frame, 1);

    // The four calls above opened a second window at 102; fill it to 300. No re-seed now,
    // one more unit, and mode 1 grows with misuratore.
    steps(30, 102, 300 - 4);
    now_second = 104;
    EXPECT_EQ(measure_fps(30, 0, 0), 7);
    EXPECT_EQ(misuratore, 2);
    EXPECT_EQ(measure_fps(30, 0, 1), 7 * 300 * 2);
}

TEST(doppiobuffering, WindowsAgainstTarget)
{
    fake_clocks clocks;
    struct {
        const char *what;
        int target;
        std::vector<int> counts;
        int misuratore, rallentatore, fps3;
        int waits0, waits1;  // wait units of the next frame in mode 0 and mode 1
    } cases[] = {
        {"on target, 2 under", 30, {300, 28}, 1, 6, 300, 6, 1800},
        {"on target", 30, {300, 30}, 1, 6, 300, 6, 1800},
        {"on target, 2 over", 30, {300, 32}, 1, 6, 300, 6, 1800},
        {"3 under", 30, {300, 27}, 2, 5, 27, 5, 5 * 27 * 2},
        {"3 over", 30, {300, 33}, 2, 7, 33, 7, 7 * 33 * 2},
        {"target 1, twice on target re-seeds to 1", 1, {2}, 0, 1, 0, 1, 0},
        {"target 1, count 3", 1, {3}, 0, 1, 0, 1, 0},
        {"target 2, count 4", 2, {4}, 0, 1, 0, 1, 0},
        {"target 2, count 3", 2, {3}, 0, 0, 0, 0, 0},
        {"target 2, re-seeds until off target", 2, {4, 8}, 1, 3, 8, 3, 24},
        {"on target 30 seeds 0", 30, {30}, 0, 0, 0, 0, 0},
        {"three times the target", 30, {90}, 1, 2, 90, 2, 180},
        {"under target: negative delay waits none", 30, {10}, 1, -1, 10, 0, 0},
        {"target 0 is 32767: on target", 0, {32765}, 0, 0, 0, 0, 0},
        {"target 0 is 32767: off target", 0, {32764}, 1, -1, 32764, 0, 0},
        {"target 32767 itself", 32767, {32764}, 1, -1, 32764, 0, 0},
    };
    for (auto &c : cases) {
        reset_pacer();
        windows(c.target, c.counts);
        EXPECT_EQ(fps1, c.counts.back()) << c.what;
        EXPECT_EQ(misuratore, c.misuratore) << c.what;
        EXPECT_EQ(rallentatore, c.rallentatore) << c.what;
        EXPECT_EQ(fps3, c.fps3) << c.what;
        EXPECT_EQ(measure_fps(c.target, 0, 0), c.waits0) << c.what;
        EXPECT_EQ(measure_fps(c.target, 0, 1), c.waits1) << c.what;
    }
}

TEST(doppiobuffering, ResetComesBeforeTheWindowCloses)
{
    fake_clocks clocks;
    steps(30, 100, 10);
    now_second = 102;
    EXPECT_EQ(measure_fps(30, 1, 0), 0);
    EXPECT_EQ(fps1, 0) << "the window closed with the count reset to 0";
    EXPECT_EQ(misuratore, 1);
    EXPECT_EQ(fps3, 0);
    EXPECT_EQ(rallentatore, -1);
    EXPECT_EQ(fps, 1);
    EXPECT_EQ(tempo1, 0);
}

TEST(doppiobuffering, ResetKeepsWindowAndShownCount)
{
    fake_clocks clocks;
    windows(30, {300});
    steps(30, 103, 4);
    ASSERT_EQ(rallentatore, 6);
    EXPECT_EQ(measure_fps(30, 1, 0), 0);
    EXPECT_EQ(misuratore, 0);
    EXPECT_EQ(rallentatore, 0);
    EXPECT_EQ(fps3, 0);
    EXPECT_EQ(fps, 1);
    EXPECT_EQ(tempo1, 103);
    EXPECT_EQ(fps1, 300);
}

// The overlay on a coloured back buffer must equal the text drawn there directly, transparently.
TEST(doppiobuffering, OverlayShowsLastWindowInWhite)
{
    fake_clocks clocks;
    kept_bitmaps keep;
    const int background = makecol(20, 60, 160);
    BITMAP *back = keep(create_bitmap(200, 60));
    BITMAP *expected = keep(create_bitmap(200, 60));
    struct { int fps1; const char *text; } cases[] = {{0, "FPS: 0 "}, {888, "FPS: 888 "}, {1, "FPS: 1 "}};
    for (auto &c : cases) {
        fps1 = c.fps1;
        clear_to_color(back, background);
        clear_to_color(expected, background);
        textout_ex(expected, font, c.text, 10, 10, makecol(255, 255, 255), -1);
        stamp_fps(back, fps1);
        EXPECT_STREQ(score, c.text);
        EXPECT_GT(count_other_pixels(expected, 10, 10, 138, 26, background), 0) << "the text draws nothing?";
        EXPECT_EQ(first_difference(back, expected), "") << c.text;
    }
}

TEST(doppiobuffering, OverlayBeforeAndAfterTheFirstWindow)
{
    fake_clocks clocks;
    kept_bitmaps keep;
    BITMAP *back = keep(create_bitmap(160, 40));
    clear_to_color(back, 0);
    stamp_fps(back, fps1);
    EXPECT_STREQ(score, "FPS: 0 ");
    windows(5, {7});
    stamp_fps(back, fps1);
    EXPECT_STREQ(score, "FPS: 7 ");
}

// Without a graphics mode SCREEN_W is 0, so nothing reaches front; back is still cleared.
TEST(doppiobuffering, BackIsClearedWithoutAScreen)
{
    fake_clocks clocks;
    kept_bitmaps keep;
    BITMAP *back = keep(filled_bitmap(64, 32, makecol(1, 2, 3)));
    BITMAP *front = keep(filled_bitmap(64, 32, makecol(9, 9, 9)));
    now_second = 100;
    doppiobuffering(30, back, front, 1, 0, 2);
    EXPECT_EQ(count_other_pixels(back, 0, 0, 64, 32, 0), 0);
    EXPECT_EQ(count_other_pixels(front, 0, 0, 64, 32, makecol(9, 9, 9)), 0);
    EXPECT_EQ(fps, 1);
}

// Frames that cost up to a frame length take exactly one; costlier ones take what they cost (no
// wait, no burst to catch up); costs that vary from 0 to 1.5 frame lengths still average the target.
TEST(pace_frame, FrameTimesAverageTheTargetOverFrameCosts)
{
    struct {
        const char *what;
        double cost;       // share of a frame length, fixed
        frame_cost varies; // or varying
        double expected;   // mean frame time, in frame lengths
        bool steady;       // every frame takes the mean
    } cases[] = {
        {"no cost", 0, nullptr, 1, true},
        {"half a frame", 0.5, nullptr, 1, true},
        {"0.9 of a frame", 0.9, nullptr, 1, true},
        {"a whole frame", 1.0, nullptr, 1, true},
        {"0 to 1.5 frames", 0, costs_up_to_one_and_a_half, 1, false},
        {"1.25 frames", 1.25, nullptr, 1.25, true},
        {"1.5 frames", 1.5, nullptr, 1.5, true},
    };
    for (int target : {30, 60, 144}) {
        for (auto &c : cases) {
            fake_clocks clocks;
            SCOPED_TRACE(std::to_string(target) + " fps, " + c.what);
            const double period = 1.0 / target;
            loop_run run = run_frames(target, c.varies ? 3000 : 600, c.cost, c.varies);
            EXPECT_NEAR(run.mean(), c.expected * period, 0.01 * c.expected * period);
            if (c.steady) {
                for (size_t i = 0; i < run.frame_times.size(); i++)
                    ASSERT_NEAR(run.frame_times[i], c.expected * period, 0.01 * c.expected * period) << "frame " << i + 1;
            } else {
                EXPECT_GE(run.shortest(), shortest_frame * period - 1e-6) << "a late frame is made up a little at a time";
                continue;  // the last half second's rate varies with its costs
            }
            EXPECT_NEAR(measured_fps(), target / c.expected, 0.01 * target / c.expected);
        }
    }
}

// After a single 200 ms stall the next frame is a whole frame, and so is every one after it.
TEST(pace_frame, AStallIsFollowedByANormalFrame)
{
    for (int target : {30, 60, 144}) {
        fake_clocks clocks;
        SCOPED_TRACE(std::to_string(target) + " fps");
        const double period = 1.0 / target;
        run_frames(target, 100, 0.5);
        now_ns += 200000000;
        run_frames(target, 1, 0.5);
        EXPECT_GE(frame_seconds(), 0.2 + 0.5 * period) << "the stalled frame";
        EXPECT_LE(frame_seconds(), 0.2 + 0.5 * period + 0.001) << "the stalled frame";
        loop_run after = run_frames(target, 2 * target, 0.5);
        for (size_t i = 0; i < after.frame_times.size(); i++)
            ASSERT_NEAR(after.frame_times[i], period, 0.01 * period) << "frame " << i + 1 << " after the stall";
        EXPECT_NEAR(measured_fps(), target, 0.01 * target);
    }
}

// The wait is slept, all but a short spin on the clock at its end.
TEST(pace_frame, SleepsMostOfTheWaitAndSpinsBriefly)
{
    for (int target : {30, 60, 144}) {
        fake_clocks clocks;
        SCOPED_TRACE(std::to_string(target) + " fps");
        loop_run run = run_frames(target, 300, 0.25);
        double waited = (run.mean() - 0.25 / target) * (double)run.frame_times.size() * 1e9;
        EXPECT_GT((double)slept, 0.95 * waited);
        EXPECT_LE((double)slept, waited);
    }
}

// A new target holds from the next frame on.
TEST(pace_frame, ANewTargetHoldsFromTheNextFrame)
{
    struct { int from, to; } cases[] = {{60, 30}, {30, 144}, {144, 60}, {60, 0}};
    for (auto &c : cases) {
        fake_clocks clocks;
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        run_frames(c.from, 50, 0.25);
        now_ns += 2000000;
        pace_frame(c.to, nullptr, nullptr, 0);
        EXPECT_NEAR(frame_seconds(), c.to > 0 ? 1.0 / c.to : 0.002, 0.00001);
    }
}

// With no target (0 or less) nothing waits, and the rate is still measured.
TEST(pace_frame, WithoutATargetNothingWaits)
{
    for (int target : {0, -5}) {
        fake_clocks clocks;
        for (int i = 0; i < 1000; i++) {
            now_ns += 2000000;
            pace_frame(target, nullptr, nullptr, 0);
            if (i > 0) {
                ASSERT_NEAR(frame_seconds(), 0.002, 0.00001) << "frame " << i;
            }
        }
        EXPECT_EQ(slept, 0);
        EXPECT_NEAR(measured_fps(), 500, 5);
    }
}

// The rate is 0 until half a second of frames has been measured, then the true rate.
TEST(pace_frame, RateAfterTheFirstHalfSecond)
{
    fake_clocks clocks;
    EXPECT_EQ(measured_fps(), 0);
    run_frames(60, 30, 0.1);  // 29 frame lengths
    EXPECT_EQ(measured_fps(), 0);
    run_frames(60, 2, 0.1);
    EXPECT_NEAR(measured_fps(), 60, 0.6);
}

// The overlay shows the measured rate; back is copied (nothing without a screen) and cleared.
TEST(pace_frame, StampsTheMeasuredRateAndClearsBack)
{
    fake_clocks clocks;
    kept_bitmaps keep;
    BITMAP *back = keep(filled_bitmap(64, 32, makecol(1, 2, 3)));
    BITMAP *front = keep(filled_bitmap(64, 32, makecol(9, 9, 9)));
    pace_frame(60, back, front, 1);
    EXPECT_STREQ(score, "FPS: 0 ");
    EXPECT_EQ(count_other_pixels(back, 0, 0, 64, 32, 0), 0);
    EXPECT_EQ(count_other_pixels(front, 0, 0, 64, 32, makecol(9, 9, 9)), 0);
    run_frames(60, 40, 0.2);
    clear_to_color(back, makecol(1, 2, 3));
    pace_frame(60, back, front, 1);
    EXPECT_STREQ(score, "FPS: 60 ");
    EXPECT_EQ(count_other_pixels(back, 0, 0, 64, 32, 0), 0);

    clear_to_color(back, makecol(1, 2, 3));
    pace_frame(60, back, nullptr, 1);
    EXPECT_EQ(count_other_pixels(back, 0, 0, 64, 32, makecol(1, 2, 3)), 0) << "no front: paced only";
}

// pace_frame's schedule step alone, in nanoseconds, with a frame length of 1000.
TEST(pace_frame, ScheduleOfOneFrame)
{
    struct {
        const char *what;
        long long now, start, due, period;
        long long end, next_due;
    } cases[] = {
        {"early: waits for the deadline", 10300, 10000, 10000, 1000, 11000, 11000},
        {"on the deadline", 11000, 10000, 10000, 1000, 11000, 11000},
        {"late: ends at once, still due on time", 11400, 10000, 10000, 1000, 11400, 11000},
        {"behind: made up, but not below 3/4 of a frame", 11500, 11400, 10000, 1000, 12150, 11000},
        {"behind: the deadline comes first", 10500, 9000, 9500, 1000, 10500, 10500},
        {"four frames late: still made up", 15000, 14000, 10000, 1000, 15000, 11000},
        {"more than four frames late: due now", 15001, 14000, 10000, 1000, 15001, 15001},
        {"no frame length: at once", 10300, 10000, 10000, 0, 10300, 10300},
    };
    for (auto &c : cases) {
        long long next_due = -1;
        EXPECT_EQ(frame_end(c.now, c.start, c.due, c.period, &next_due), c.end) << c.what;
        EXPECT_EQ(next_due, c.next_due) << c.what;
    }
}

// The spin margin rises at once to cover a late wake-up, falls a sixteenth of the way a sleep,
// and is never raised by a wake-up later than the most it may spin.
TEST(pace_frame, SpinMarginFollowsTheWakeUps)
{
    struct { long long margin, late, next; } cases[] = {
        {500000, 300000, 490625},  // 500000 - (500000 - 350000) / 16
        {100000, 300000, 350000},  // the wake-up plus a 50 us cushion
        {500000, 0, 471875},       // 500000 - (500000 - 50000) / 16
        {50000, 0, 50000},         // never below 50 us
        {300000, 480000, 500000},  // never above 500 us
        {300000, 5000000, 300000}, // a wake-up later than that is not spun for: kept as it was
        {500000, -20, 471875},     // a clock that reads early counts as on time
    };
    for (auto &c : cases) EXPECT_EQ(next_spin_margin(c.margin, c.late), c.next) << c.margin << " " << c.late;
}
