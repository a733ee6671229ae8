// The demo's per-frame present step. It is a file of its own, apart from renderGL, so that only
// a program calling it needs the globals buf and gl (present/frame_bitmaps.cpp defines them
// unless the program does).
#include "present/present.h"

#include <alleggl.h>

#include "present/present_internal.h"

void doublebuffering(void)
{
    if (presentation::show_and_clear(buf, gl)) return;  // the same, with the copies made during the swap
    blit(buf, gl, 0, 0, 0, 0, 640, 480);
    renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    clear_bitmap(buf);
}
