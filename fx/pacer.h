// Frame pacing: holds a frame loop near a target rate by lengthening frames with
// waits, and stamps the measured rate into the back buffer.
#pragma once

#include <allegro.h>

// Counts the frame, re-measures the rate every one to two wall-clock seconds, waits
// (mode 0: vsync, mode 1: OpenGL clears, other: none), stamps "FPS: n" at (10, 10)
// of back when show is 1, copies back to front and clears back. target 0 means 32767.
void doppiobuffering(int target, BITMAP *back, BITMAP *front, int show, int reset, int mode);
