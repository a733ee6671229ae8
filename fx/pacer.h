// Frame pacing: holds a frame loop at a target rate, tells each frame how long the last one
// took, and stamps the measured rate into the back buffer before copying it to the front.
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// Counts the frame, re-measures the rate every one to two wall-clock seconds, waits
// (mode 0: vsync, mode 1: OpenGL clears, or the wait unit set by set_doppiobuffering_wait;
// other: none), stamps "FPS: n" at (10, 10)
// of back when show is 1, copies back to front and clears back. target 0 means 32767.
NUVOLAGL_API void doppiobuffering(int target, BITMAP *back, BITMAP *front, int show, int reset, int mode);

// Sets the routine doppiobuffering's mode 1 calls once per wait unit: clear_gl_frame as the library
// loads; null counts the units and waits nothing.
NUVOLAGL_API void set_doppiobuffering_wait(void (*wait_unit)(void));

// Holds the loop at target frames a second (0 or less: no wait) by sleeping on the monotonic
// clock until this frame's deadline, then stamps "FPS: n" (the measured rate) at (10, 10) of
// back when show is 1, copies back to front (SCREEN_W x SCREEN_H) and clears back; with back
// or front null it only paces. Lateness is made up over the next frames, each at least 3/4 of a
// frame long; a frame more than four frame lengths late (a stall) restarts the deadlines instead.
// Both pacers: back and front must share a depth (else no copy, and toolkit_error says so); the
// overlay is stamped only on a back of the depth set at its first use.
NUVOLAGL_API void pace_frame(int target, BITMAP *back, BITMAP *front, int show);

// Seconds from the previous pace_frame call's return to the last one's; 0 before the second call.
NUVOLAGL_API double frame_seconds(void);

// Frames a second pace_frame measured over its last closed window of at least half a second; 0 before.
NUVOLAGL_API double measured_fps(void);

// The clock pace_frame keeps its deadlines on, in nanoseconds: monotonic, its zero unspecified.
// The timed transitions (fx/transitions.h) run on it too.
NUVOLAGL_API long long pacer_nanoseconds(void);

// Stamps "FPS: n" (measured_fps rounded to the nearest whole number) at (10, 10) of frame, white
// letters with frame left as it was around them: pace_frame's overlay without its copy. Frames
// not of the depth the overlay was made at (the depth set at its first use) and null are left alone.
NUVOLAGL_API void stamp_measured_fps(BITMAP *frame);

#ifdef __cplusplus
}
#endif
