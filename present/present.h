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

// Clears the OpenGL colour and depth buffers once (nothing else): doppiobuffering's mode-1 wait
// unit (set_doppiobuffering_wait).
NUVOLAGL_API void clear_gl_frame(void);

// How present_frame (and show_frame) fits a frame into a window of another size. In each the frame
// is centred and the rest of the window is black; a frame the window holds at a whole factor (1:1
// included) is shown at that factor, each frame pixel a square of whole window pixels, in every mode.
enum frame_scaling {
    SCALE_WHOLE_NUMBER = 0,  // the largest whole factor that fits (pixel-perfect, black bars); fit as
                             // SCALE_SHARP_FIT does in a window smaller than the frame
    SCALE_SHARP_FIT = 1,     // as large as fits keeping the aspect: nearest texel up to the whole factor
                             // below, then one linear step to the fitted size (square, crisp pixels)
    SCALE_STRETCH = 2        // the whole window, each axis on its own, by the same two steps
};

// 1 when Allegro's X display offers OpenGL (GLX), 0 when it does not or Allegro has no display open.
NUVOLAGL_API int opengl_available(void);

// Shows frame (a 32-bit memory bitmap, any size) on the window of the current gfxGL mode, scaled by
// scaling (a frame_scaling) to the window's size now, and leaves frame as it is. It costs what
// changed: frame is compared with what the window shows in 16x16 blocks and only the blocks that
// differ are drawn (scaled; in the two-step modes, the window pixels they reach), where the display
// keeps the rest of the window (else every frame that changed is drawn whole); a frame with
// nothing changed draws nothing. The window is
// drawn whole on the first frame, after an Expose or a resize, a change of scaling or frame size,
// and after renderGL, doublebuffering or clear_gl_frame drew. No mode, null, not 32-bit, a side
// beyond this OpenGL's texture limit or a scaling not of the three: nothing drawn, a line in toolkit_error.
NUVOLAGL_API void present_frame(BITMAP *frame, int scaling);

// The window's size in pixels as present_frame last saw it (it follows resizes and full screen;
// SCREEN_W and SCREEN_H stay the mode's); the mode's size before the first frame, 0 x 0 with no mode.
NUVOLAGL_API void present_window_size(int *width, int *height);

// Where the latest present_frame put the frame: the top left corner (x, y) and the size (w x h),
// window pixels, row 0 at the top; all 0 before the first frame.
NUVOLAGL_API void present_frame_area(int *x, int *y, int *w, int *h);

// 1: the window may be resized by the user (any size from 1 x 1); 0: it keeps its size. Told to the
// window manager (WM_NORMAL_HINTS); without one any client can resize the window either way.
NUVOLAGL_API void present_resizable(int resizable);

// 1: full screen at the desktop's size (the window moved to 0,0, sized as the screen and marked
// _NET_WM_STATE_FULLSCREEN for a window manager); 0: back to the size and place it had; -1: only
// asks. Returns whether it is full screen now (0 or 1), -1 with no mode.
NUVOLAGL_API int present_full_screen(int full_screen);

// Frees present_frame's copies, texture and X connection; close_window calls it before leaving the mode.
NUVOLAGL_API void present_frame_end(void);

// Starts a game, shows and paces its frames, and ends it: window/window.h, which declares these too.
NUVOLAGL_API BITMAP *open_window(int width, int height, int fullscreen, const char *title);
NUVOLAGL_API void show_frame(BITMAP *frame, int target, int show_fps);
NUVOLAGL_API void close_window(void);

#ifdef __cplusplus
}
#endif
