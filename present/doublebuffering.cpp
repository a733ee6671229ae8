// The demo's per-frame present step. It is a file of its own, apart from renderGL, so that only
// a program calling it needs the globals buf and gl (present/frame_bitmaps.cpp defines them
// unless the program does).
#include "present/present.h"

#include "base/error.h"
#include "present/present_internal.h"

#include <cstdio>

void doublebuffering(void)
{
    if (!buf || !gl) return set_toolkit_error("doublebuffering: buf and gl are not made yet");
    presentation::drawn_elsewhere = true;
    static bool told_black = false;
    if (!told_black && presentation::written_since_shown(buf, gl)) {
        std::fprintf(stderr, "doublebuffering: buf is black and gl was written since the last frame: pace_frame "
                             "copies buf into gl and clears buf; give pace_frame another bitmap, or use show_frame\n");
        told_black = true;
    }
    try {
        if (presentation::show_and_clear(buf, gl)) return;  // the same, with the copies made during the swap
    } catch (...) {  // no memory or thread for its working copies: the frame may be half taken in
        return set_toolkit_error("doublebuffering: out of memory showing the frame");
    }
    blit(buf, gl, 0, 0, 0, 0, 640, 480);
    renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
    clear_gl_frame();
    clear_bitmap(buf);
}
