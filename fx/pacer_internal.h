// The frame pacer's state, its clocks and its pure steps, for fx/pacer.cpp, its tests, the pacer
// example and its benchmark. Not installed: a program uses fx/pacer.h.
#pragma once

#include <allegro.h>

#include <ctime>

#include "pacer.h"

namespace pacer {

// doppiobuffering's state: window opening second (0 = none), frames in the window, last
// window's count (shown), last off-target count, off-target windows, delay, multiplier,
// wait-loop counter, overlay-made flag, the 128x16 overlay bitmap and its text.
extern time_t tempo1;
extern int fps, fps1, fps3, misuratore, rallentatore, frame, intervallo, arrtext;
extern BITMAP *bittext2;
extern char score[80];

// Wait units doppiobuffering has done so far, one per vsync() or OpenGL clear.
extern long wait_units;

// The clocks, which tests replace to drive time without sleeping. wall_clock: whole seconds for
// doppiobuffering's windows (time(NULL)); monotonic_clock: nanoseconds for pace_frame
// (CLOCK_MONOTONIC); sleep_until: sleeps until monotonic_clock reaches the given nanosecond.
extern time_t (*wall_clock)(void);
extern long long (*monotonic_clock)(void);
extern void (*sleep_until)(long long ns);

// pace_frame's state, in nanoseconds of monotonic_clock: calls so far, when the last call
// returned, when its frame was due, how long the last frame took, the measuring window's
// opening time, frames and last result (frames a second), and how long before a deadline
// sleeping gives way to spinning.
extern long long paced_frames;
extern long long frame_start;
extern long long frame_due;
extern long long last_frame;
extern long long window_start;
extern int window_frames;
extern double window_rate;
extern long long spin_margin;

// A frame ends no earlier than this share of a frame length after the one before it, so a late
// frame is made up a little at a time, never by a burst of frames.
const double shortest_frame = 0.75;

// A frame more than this many frame lengths late (a stall) is not made up: the deadlines start afresh.
const int late_frames = 4;

// doppiobuffering's controller step (reset, window, delay, multiplier); returns the wait
// units this frame needs: rallentatore x frame in modes 0 and 1, never below 0, else 0.
int measure_fps(int target, int reset, int mode);

// Stamps "FPS: shown " in white at (10, 10) of back, transparent around the letters (keeps text in score).
void stamp_fps(BITMAP *back, int shown);

// pace_frame's schedule: a frame reaching now after one that started at start and was due at
// due (all ns) ends at the returned time and is due at *next_due. Frames are due one period
// apart; a frame more than late_frames periods late is due now. A period of 0 or less: now.
long long frame_end(long long now, long long start, long long due, long long period, long long *next_due);

// The most pace_frame spins before a deadline, ns: a sleep's late wake-up up to this (a coarse
// timer, the kernel's timer slack) is covered by spinning; a later one is left to the sleep.
const long long most_spin = 500000;

// The next spin margin (ns) after a sleep that woke `late` ns after it was asked to: rises at
// once to cover a late wake-up, falls slowly, kept between 50 us and most_spin; a wake-up later
// than most_spin leaves it as it was.
long long next_spin_margin(long long margin, long long late);

// Returns both pacers to their start state (the overlay bitmap is kept).
void reset_pacer(void);

}  // namespace pacer
