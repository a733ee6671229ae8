// Frame pacing: holds a frame loop near a target rate by lengthening frames with
// waits, and stamps the measured rate into the back buffer.
#pragma once

#include <allegro.h>

#include <ctime>

// Counts the frame, re-measures the rate every one to two wall-clock seconds, waits
// (mode 0: vsync, mode 1: OpenGL clears, other: none), stamps "FPS: n" at (10, 10)
// of back when show is 1, copies back to front and clears back. target 0 means 32767.
void doppiobuffering(int target, BITMAP *back, BITMAP *front, int show, int reset, int mode);

// The controller step of doppiobuffering (reset, window, delay, multiplier); returns the
// wait units this frame needs: rallentatore x frame in modes 0 and 1, never below 0, else 0.
int misurafps(int target, int reset, int mode);

// Stamps "FPS: fps1 " in white at (10, 10) of back, transparent around the letters.
void stampafps(BITMAP *back);

namespace pacer {

// Wall clock the pacer reads, in whole seconds; time(NULL) unless a test puts its own here.
extern time_t (*orologio)(void);

// Wait units done so far, one per vsync() or glClear() call; tests read it to count a frame's waits.
extern long attese;

// The pacer's state (pacer.cpp): window opening second (0 = none), frames in the window,
// last window's count (shown), last off-target count, off-target windows, delay, multiplier.
extern time_t tempo1;
extern int fps, fps1, fps3, misuratore, rallentatore, frame;
extern char score[80];

// Test-only: returns the controller to its start state (the overlay bitmap is kept).
void azzerapacer(void);

}  // namespace pacer
