// Screen transitions from one full-screen picture to another, one step per call.
// A null picture stands for a plain w x h area of its fallback colour. Bitmaps passed
// in stay the caller's; each routine releases or reuses every scratch bitmap it makes.
// Every bitmap passed must have the colour depth set when the run starts (dissolvenza: the work
// bitmap's, or the depth set now when a picture is null); a call that refuses its bitmaps
// draws nothing and says why in toolkit_error (present/error.h).
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// Cross-fade: shows the blend of the previous call in display, then blends from and
// to at opacity alpha (0 = only from, 255 = only to) into work; leaves the
// translucency blender set to alpha. Does nothing with a null work or display bitmap.
NUVOLAGL_API void dissolvenza(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                              BITMAP *to, int tocolour, int w, int h, int alpha);

// Random-block dissolve: copies one block x block square of to at a random place per
// call (two rand() values, x first); returns 1 on the call that ends the run, else 0.
// A null work or display bitmap ends the run at once (1).
NUVOLAGL_API int dissolvcas(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                            BITMAP *to, int tocolour, int w, int h, int block);

// Column melt: from slides down in columns step pixels wide, each at its own start
// speed (at least 1) and then at vel pixels per call; returns 1 on the call that ends the run,
// judged on the column at x = step (the only column when step is past w). Does not draw into
// work. A run that could never end (w, h or step below 1, vel below 1) and a null display end
// the run at once (1).
NUVOLAGL_API int dissolvworm(BITMAP *work, BITMAP *display, BITMAP *from, int fromcolour,
                             BITMAP *to, int tocolour, int w, int h, int vel, int step);

// --- By duration: one call a frame takes a picture to another over a given time.
//
//     start_transition(TRANSITION_CROSS_FADE, playing, game_over, 1000);
//     while (run_transition(frame)) show_frame(frame, 60, 0);
//
// One timed run at a time, its state kept by the toolkit. The routines above are its steps.

// The kinds of timed run: dissolvenza's cross-fade, dissolvcas's random blocks, dissolvworm's column melt.
enum transition_kind { TRANSITION_CROSS_FADE = 0, TRANSITION_BLOCKS = 1, TRANSITION_MELT = 2 };

// Starts a transition of kind (a transition_kind) from the picture from to the picture to over
// milliseconds (0 or more) of the pacer's clock (pacer_nanoseconds, fx/pacer.h), drawn by
// run_transition once a frame. from and to stay the caller's and must live until the run ends; they
// are read on every frame, share one size and one depth of 15, 16, 24 or 32 bits. Ends any timed
// run under way and any dissolvcas or dissolvworm run. 0 when started; -1 when refused, with no run
// under way and a line in toolkit_error.
NUVOLAGL_API int start_transition(int kind, BITMAP *from, BITMAP *to, int milliseconds);

// Draws the run's next frame into frame (the pictures' size and depth, not one of them) and
// returns 1 while the run goes on. The first call draws from exactly and starts the clock; later
// calls draw as far as the time since then has come (a late frame jumps ahead); the first call at
// or past the end draws to exactly, ends the run and returns 0, so a run has at least two frames.
// 0 with nothing drawn when no run is under way, and for a frame refused (the run is ended, a line
// in toolkit_error). The cross-fade leaves the translucency blender set, as dissolvenza does.
NUVOLAGL_API int run_transition(BITMAP *frame);

// Ends the timed run under way, if any, at once; draws nothing.
NUVOLAGL_API void stop_transition(void);

#ifdef __cplusplus
}
#endif
