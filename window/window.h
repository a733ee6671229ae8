// The start-up, the frame call and the shutdown a game needs: Allegro, the keyboard and a 32-bit
// OpenGL window, one frame bitmap of the game's own size drawn into each frame, paced as
// pace_frame paces and shown scaled to whatever size the window has (resized by the user, or full
// screen). Built on fx/pacer.h and present/present.h.
#pragma once

#include <nuvolagl/export.h>
#include <nuvolagl/present/present.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts a game: Allegro, the keyboard, 32-bit colour and a frame_w x frame_h frame shown in a
// window_w x window_h OpenGL window (full screen at the desktop's size when fullscreen is 1) titled
// title (null: the program's name), scaled by scaling (a frame_scaling of present.h). The window
// may be resized by the user; Alt+Enter switches full screen (see full_screen_key). Returns the
// frame to draw each frame into, frame_w x frame_h, 32-bit, black; or null with one line in
// toolkit_error (and allegro_error) naming the step that failed and why: no display, no GLX, no
// 32-bit mode, a refused size (a side below 1 or above 16384, or more than 512 MiB of frames and
// buffers: window_w x window_h x 12 + frame_w x frame_h x 12 bytes), a scaling not of the three.
// Sizes, the scaling and a missing DISPLAY are refused before anything is changed. It exits
// nothing; close_window undoes it.
NUVOLAGL_API BITMAP *open_window_scaled(int frame_w, int frame_h, int window_w, int window_h, int fullscreen,
                                        const char *title, int scaling);

// open_window_scaled(width, height, width, height, fullscreen, title, SCALE_WHOLE_NUMBER): the
// window the frame's size, shown pixel for pixel until the window is resized.
NUVOLAGL_API BITMAP *open_window(int width, int height, int fullscreen, const char *title);

// Ends a frame: takes Alt+Enter (when full_screen_key allows it), waits as pace_frame does for
// target frames a second (0 or less: no wait), stamps "FPS: n" at (10, 10) of frame when show_fps
// is 1, shows frame on the window as present_frame does (scaled, only what changed) and clears
// frame to black for the next one. frame is the one open_window gave.
NUVOLAGL_API void show_frame(BITMAP *frame, int target, int show_fps);

// Frees what open_window made and leaves the mode; Allegro itself ends at exit.
NUVOLAGL_API void close_window(void);

// Sets how show_frame scales the frame from the next frame on (a frame_scaling); others are
// refused with a line in toolkit_error, the scaling kept.
NUVOLAGL_API void set_frame_scaling(int scaling);

// 1: full screen at the desktop's size, 0: back to the window as it was; as present_full_screen.
// Returns whether the window is full screen now (0 or 1), -1 with no window open.
NUVOLAGL_API int set_full_screen(int full_screen);

// 1 (the default after open_window): Alt+Enter switches between window and full screen at
// show_frame; 0: the game keeps those keys to itself.
NUVOLAGL_API void full_screen_key(int allowed);

// Maps a window position (window pixels, row 0 at the top: Allegro's mouse_x, mouse_y) to the
// frame pixel shown there as the latest frame was shown: 1 with *frame_x, *frame_y set (0 to
// frame_w - 1, 0 to frame_h - 1); 0 outside the picture (on a bar, off the window, or before the
// first frame), with both set to -1. Either pointer may be null.
NUVOLAGL_API int window_to_frame(int window_x, int window_y, int *frame_x, int *frame_y);

#ifdef __cplusplus
}
#endif
