// The start-up, the frame call and the shutdown a game needs and nothing more: Allegro, the
// keyboard and a 32-bit OpenGL window through gfxGL, one frame bitmap of the game's size drawn
// into, paced by pace_frame and shown by present_frame scaled to the window's size now; the
// window's full-screen switch and the mouse's way back from window to frame pixels.
#include "window/window.h"

#include "base/error.h"
#include "fx/pacer.h"
#include "present/present.h"
#include "window/window_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace game_window {

window_module_state open_game;

}  // namespace game_window

using namespace game_window;

namespace {

// doppiobuffering's mode 1 waits by OpenGL clears in every program that links the toolkit, as it
// always has: fx/ cannot call present/, so this module, above both, hands it the wait as the
// library loads.
struct doppiobuffering_waits_by_clears {
    doppiobuffering_waits_by_clears() { set_doppiobuffering_wait(clear_gl_frame); }
} set_at_load;

// Fails the start-up before anything is made or changed: a mode the caller has is kept. The line
// goes into toolkit_error and allegro_error, for programs that print that.
BITMAP *refuse_early(const char *step, const char *why)
{
    set_toolkit_error("open_window: %s: %s", step, why);
    std::strncpy(allegro_error, toolkit_error, ALLEGRO_ERROR_SIZE - 1);
    allegro_error[ALLEGRO_ERROR_SIZE - 1] = 0;
    return nullptr;
}

// Fails the start-up: as refuse_early, and everything made so far is freed.
BITMAP *refuse_start(const char *step, const char *why)
{
    refuse_early(step, why);
    close_window();
    return nullptr;
}

bool a_scaling(int scaling)
{
    return scaling == SCALE_WHOLE_NUMBER || scaling == SCALE_SHARP_FIT || scaling == SCALE_STRETCH;
}

// Switches full screen on a new press of Alt+Enter, when the game allows it.
void take_full_screen_key(void)
{
    window_module_state &g = open_game;
    if (!keyboard_driver) return;
    bool down = key[KEY_ENTER] && (key_shifts & KB_ALT_FLAG);
    if (down && !g.enter_held && g.full_screen_key) present_full_screen(present_full_screen(-1) == 1 ? 0 : 1);
    g.enter_held = down;
}

// Keeps Allegro's mouse range the window's, so that mouse_x and mouse_y reach every window pixel.
void follow_window_with_mouse(void)
{
    window_module_state &g = open_game;
    if (!mouse_driver) return;
    int w = 0, h = 0;
    present_window_size(&w, &h);
    if (w < 1 || h < 1 || (w == g.mouse_w && h == g.mouse_h)) return;
    set_mouse_range(0, 0, w - 1, h - 1);
    g.mouse_w = w;
    g.mouse_h = h;
}

}  // namespace

bool game_window::frame_pixel_at(int wx, int wy, int ax, int ay, int aw, int ah, int frame_w, int frame_h, int *fx,
                                 int *fy)
{
    *fx = *fy = -1;
    if (aw < 1 || ah < 1 || frame_w < 1 || frame_h < 1) return false;
    if (wx < ax || wy < ay || wx >= ax + aw || wy >= ay + ah) return false;
    *fx = (int)((long long)(wx - ax) * frame_w / aw);
    *fy = (int)((long long)(wy - ay) * frame_h / ah);
    return true;
}

BITMAP *open_window_scaled(int frame_w, int frame_h, int window_w, int window_h, int fullscreen, const char *title,
                           int scaling)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return refuse_early("no display", "DISPLAY is not set (run it on X, or under xvfb-run)");
    const int sides[] = {frame_w, frame_h, window_w, window_h};
    for (int side : sides)
        if (side < 1 || side > 16384) return refuse_early("a refused size", "each side must be from 1 to 16384 pixels");
    if (window_bytes(frame_w, frame_h, window_w, window_h) > LARGEST_WINDOW_BYTES) {
        char why[200];
        std::snprintf(why, sizeof why, "a %dx%d frame in a %dx%d window takes %lld MiB, more than the %lld MiB allowed",
                      frame_w, frame_h, window_w, window_h, window_bytes(frame_w, frame_h, window_w, window_h) >> 20,
                      LARGEST_WINDOW_BYTES >> 20);
        return refuse_early("a refused size", why);
    }
    if (!a_scaling(scaling)) {
        char why[160];
        std::snprintf(why, sizeof why, "scaling %d is none of SCALE_WHOLE_NUMBER, SCALE_SHARP_FIT, SCALE_STRETCH", scaling);
        return refuse_early("a refused scaling", why);
    }
    preload_opengl();  // while Allegro starts
    if (!system_driver && install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {  // once a run
        // Allegro gives no reason when it finds no X server: say it.
        if (!allegro_error[0]) return refuse_start("no display", "cannot start Allegro on the X display");
        char why[ALLEGRO_ERROR_SIZE];
        std::strncpy(why, allegro_error, sizeof why);
        why[sizeof why - 1] = 0;
        return refuse_start("cannot start Allegro", why);
    }
    if (!opengl_available()) return refuse_start("no GLX", "the X display offers no OpenGL (GLX)");
    if (install_keyboard() != 0) return refuse_start("no keyboard", "Allegro cannot install its keyboard handler");
    set_color_depth(32);
    window_module_state &g = open_game;
    g.frame = create_bitmap(frame_w, frame_h);
    if (!g.frame) return refuse_start("a refused size", "out of memory for the frame bitmap");
    clear_bitmap(g.frame);
    if (title) set_window_title(title);
    toolkit_error[0] = 0;
    gfxGL(window_w, window_h, 0, 32);
    if (!gfx_driver) {
        char why[256];
        std::strncpy(why, toolkit_error[0] ? toolkit_error : allegro_error, sizeof why);
        why[sizeof why - 1] = 0;
        return refuse_start("a refused size or no 32-bit mode", why);
    }
    if (bitmap_color_depth(screen) != 32) return refuse_start("no 32-bit mode", "the display gave another depth");
    g.scaling = scaling;
    g.full_screen_key = true;
    clear_gl_frame();
    present_resizable(1);
    if (fullscreen == 1) present_full_screen(1);
    return g.frame;
}

BITMAP *open_window(int width, int height, int fullscreen, const char *title)
{
    return open_window_scaled(width, height, width, height, fullscreen, title, SCALE_WHOLE_NUMBER);
}

void show_frame(BITMAP *frame, int target, int show_fps)
{
    window_module_state &g = open_game;
    if (!frame || frame != g.frame || !gfx_driver)
        return set_toolkit_error("show_frame: the frame is not the one open_window gave, or no window is open");
    take_full_screen_key();
    pace_frame(target, nullptr, nullptr, 0);  // only waits
    if (show_fps) stamp_measured_fps(frame);
    present_frame(frame, g.scaling);
    follow_window_with_mouse();
    clear_bitmap(frame);
}

void close_window(void)
{
    window_module_state &g = open_game;
    present_frame_end();
    if (g.frame) destroy_bitmap(g.frame);
    g = window_module_state();
    if (gfx_driver) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
}

void set_frame_scaling(int scaling)
{
    if (!a_scaling(scaling))
        return set_toolkit_error("set_frame_scaling: %d is none of SCALE_WHOLE_NUMBER, SCALE_SHARP_FIT, SCALE_STRETCH",
                                 scaling);
    open_game.scaling = scaling;
}

int set_full_screen(int full_screen)
{
    if (!open_game.frame) {
        set_toolkit_error("set_full_screen: no window is open (open_window first)");
        return -1;
    }
    return present_full_screen(full_screen ? 1 : 0);
}

void full_screen_key(int allowed) { open_game.full_screen_key = allowed != 0; }

int window_to_frame(int window_x, int window_y, int *frame_x, int *frame_y)
{
    int x = 0, y = 0, w = 0, h = 0, fx = -1, fy = -1;
    present_frame_area(&x, &y, &w, &h);
    BITMAP *f = open_game.frame;
    bool inside = f && frame_pixel_at(window_x, window_y, x, y, w, h, f->w, f->h, &fx, &fy);
    if (frame_x) *frame_x = fx;
    if (frame_y) *frame_y = fy;
    return inside ? 1 : 0;
}
