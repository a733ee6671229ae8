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

// Opens the OpenGL display (full screen suggested, a window when that fails) and sets
// the fixed-function state. Check gfx_driver afterwards: null means no mode was set.
NUVOLAGL_API void gfxGL(int width, int height, int fullscreen, int depth);

// Scales source to width x height into a bitmap kept from the first call, textures
// it onto one quad moved by (tx, ty, tz) and turned by rx, ry, rz degrees, and swaps.
NUVOLAGL_API void renderGL(int width, int height, float tx, float ty, float tz,
                           float rx, float ry, float rz, BITMAP *source);

// Shows buf through gl on the quad, clears the OpenGL buffers for the next frame and clears buf.
NUVOLAGL_API void doublebuffering(void);

#ifdef __cplusplus
}
#endif
