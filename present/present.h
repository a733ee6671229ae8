// OpenGL presentation: opens the display through AllegroGL and shows software-drawn
// memory bitmaps on it as one textured quad per frame.
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// The demo's back buffer and staging bitmap, both 640x480, that doublebuffering shows; the caller
// makes them. A program with globals of its own under these names, which never calls
// doublebuffering, defines NUVOLAGL_OWN_BUF_AND_GL before including this header.
#ifndef NUVOLAGL_OWN_BUF_AND_GL
extern NUVOLAGL_API BITMAP *buf;
extern NUVOLAGL_API BITMAP *gl;
#endif

// Starts loading the OpenGL driver for the X display named by DISPLAY on a helper thread, so
// that a gfxGL called soon after finds it loaded (about 90 ms with a software renderer, which
// the program's own start-up then overlaps); gfxGL waits for it. Optional: open_window calls it.
// A program that ends (exit, or a return from main) while the driver still loads waits for it;
// should the driver not have loaded within 30 seconds, the process ends at once with status 1,
// after a line on stderr that says so.
NUVOLAGL_API void preload_opengl(void);

// Opens the OpenGL display (full screen suggested, a window when that fails) and sets
// the fixed-function state. Check gfx_driver afterwards: null means no mode was set. Sizes with a
// side below 1 or above 16384 pixels, whose buffers (width x height x 12 bytes) pass 512 MiB, or
// beyond this OpenGL's largest frame, are refused (no mode is left set, a line in toolkit_error).
NUVOLAGL_API void gfxGL(int width, int height, int fullscreen, int depth);

// Scales source to width x height into a bitmap kept from the first call, textures
// it onto one quad moved by (tx, ty, tz) and turned by rx, ry, rz degrees, and swaps.
// Takes sources of every depth (8, 15, 16, 24 are converted as blit converts, 8 through the
// current palette); needs a gfxGL mode. A null source, a side below 1 or above the OpenGL
// texture limit, or more than 2 GiB of pixels is refused: nothing drawn, a line in toolkit_error.
// A quad that can show nothing (behind the near plane, or hidden by the depth buffer not cleared
// since the last frame) is told once on stderr.
NUVOLAGL_API void renderGL(int width, int height, float tx, float ty, float tz,
                           float rx, float ry, float rz, BITMAP *source);

// Shows buf through gl on the quad, clears the OpenGL buffers for the next frame and clears buf.
// buf and gl may be of any depth and are read as 640x480; before both are made it does nothing
// but write a line in toolkit_error. Showing a black buf while gl was written since the last
// call (pace_frame's copy) is told once on stderr.
NUVOLAGL_API void doublebuffering(void);

// Clears the OpenGL colour and depth buffers once (nothing else): doppiobuffering's mode-1 wait unit.
NUVOLAGL_API void clear_gl_frame(void);

// Starts a game: Allegro, the keyboard, 32-bit colour and a width x height OpenGL window (full
// screen when fullscreen is 1 and the display allows it) titled title (null: the program's
// name). Returns the frame to draw each frame into, width x height, 32-bit, black; or null
// with one line in toolkit_error (and allegro_error) naming the step that failed and why: no
// display, no GLX, no 32-bit mode, a refused size: a side below 1 or above 16384, or more than
// 512 MiB of frames and buffers (width x height x 24 bytes: 4096x4096 passes, 8192x4096 does not).
// A size or a missing DISPLAY is refused before anything is changed. It exits nothing;
// close_window undoes it.
NUVOLAGL_API BITMAP *open_window(int width, int height, int fullscreen, const char *title);

// Ends a frame: waits as pace_frame does for target frames a second (0 or less: no wait), stamps
// "FPS: n" at (10, 10) of frame when show_fps is 1, shows frame pixel for pixel over the whole
// window and clears frame to black for the next one. frame is the one open_window gave. It costs
// what changed: frame is compared with what the window shows in 16x16 blocks and only the blocks
// that differ are drawn, where the display keeps the rest of the window (else every frame that
// changed is drawn whole); a frame with nothing changed draws nothing. The window is drawn whole
// on the first frame, after an Expose or a resize, and after renderGL or doublebuffering drew.
NUVOLAGL_API void show_frame(BITMAP *frame, int target, int show_fps);

// Frees what open_window made and leaves the mode; Allegro itself ends at exit.
NUVOLAGL_API void close_window(void);

#ifdef __cplusplus
}
#endif
