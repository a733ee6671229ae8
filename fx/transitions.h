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

#ifdef __cplusplus
}
#endif
