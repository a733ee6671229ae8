// The start-up, the frame call and the shutdown a game needs and nothing more: Allegro, the
// keyboard and a 32-bit OpenGL window of the game's size through gfxGL, one frame bitmap drawn
// into, paced by pace_frame and shown pixel for pixel across the whole window.
#include "present/present.h"

#include "fx/pacer.h"
#include "present/error.h"
#include "present/present_internal.h"

#include <xalleg.h>
#include <GL/glx.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

BITMAP *game_frame = nullptr;   // the frame the game draws into, window-sized, 32-bit
BITMAP *paced_frame = nullptr;  // the frame as pace_frame hands it on (stamped), then shown
GLuint frame_texture = 0;       // paced_frame's pixels on the GPU, 0: none yet
int texture_w = 0;              // its size, texels
int texture_h = 0;

// Fails the start-up: the line goes into toolkit_error (and allegro_error, for programs that
// print that), everything made so far is freed, and null is returned.
BITMAP *refuse_start(const char *step, const char *why)
{
    set_toolkit_error("open_window: %s: %s", step, why);
    std::strncpy(allegro_error, toolkit_error, ALLEGRO_ERROR_SIZE - 1);
    allegro_error[ALLEGRO_ERROR_SIZE - 1] = 0;
    close_window();
    return nullptr;
}

// Fails the start-up before anything is made or changed: a mode the caller has is kept.
BITMAP *refuse_early(const char *step, const char *why)
{
    set_toolkit_error("open_window: %s: %s", step, why);
    std::strncpy(allegro_error, toolkit_error, ALLEGRO_ERROR_SIZE - 1);
    allegro_error[ALLEGRO_ERROR_SIZE - 1] = 0;
    return nullptr;
}

// Whether the X server named by DISPLAY offers GLX, asked the way AllegroGL asks.
bool display_has_glx(void)
{
    return glXQueryExtension(_xwin.display, nullptr, nullptr);
}

}  // namespace

BITMAP *open_window(int width, int height, int fullscreen, const char *title)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return refuse_early("no display", "DISPLAY is not set (run it on X, or under xvfb-run)");
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return refuse_early("a refused size", "each side must be from 1 to 16384 pixels");
    using presentation::window_bytes;
    if (window_bytes(width, height) > presentation::LARGEST_WINDOW_BYTES) {
        char why[160];
        std::snprintf(why, sizeof why, "a %dx%d window takes %lld MiB, more than the %lld MiB allowed", width, height,
                      window_bytes(width, height) >> 20, presentation::LARGEST_WINDOW_BYTES >> 20);
        return refuse_early("a refused size", why);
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
    if (!_xwin.display) return refuse_start("no display", "Allegro has no X display open");
    if (!display_has_glx()) return refuse_start("no GLX", "the X display offers no OpenGL (GLX)");
    if (install_keyboard() != 0) return refuse_start("no keyboard", "Allegro cannot install its keyboard handler");
    set_color_depth(32);
    game_frame = create_bitmap(width, height);
    paced_frame = create_bitmap(width, height);
    if (!game_frame || !paced_frame) return refuse_start("a refused size", "out of memory for the frame bitmaps");
    clear_bitmap(game_frame);
    clear_bitmap(paced_frame);
    if (title) set_window_title(title);
    toolkit_error[0] = 0;
    gfxGL(width, height, fullscreen, 32);
    if (!gfx_driver) {
        char why[256];
        std::strncpy(why, toolkit_error[0] ? toolkit_error : allegro_error, sizeof why);
        why[sizeof why - 1] = 0;
        return refuse_start("a refused size or no 32-bit mode", why);
    }
    if (bitmap_color_depth(screen) != 32) return refuse_start("no 32-bit mode", "the display gave another depth");
    clear_gl_frame();
    return game_frame;
}

void show_frame(BITMAP *frame, int target, int show_fps)
{
    if (!frame || frame != game_frame || !gfx_driver)
        return set_toolkit_error("show_frame: the frame is not the one open_window gave, or no window is open");
    pace_frame(target, game_frame, paced_frame, show_fps ? 1 : 0);  // paced, stamped, copied, game_frame cleared
    using namespace presentation;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, SCREEN_W, SCREEN_H);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_DITHER);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    GLenum format = _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA;
    if (!frame_texture) glGenTextures(1, &frame_texture);
    glBindTexture(GL_TEXTURE_2D, frame_texture);
    tight_pixel_rows();
    int pitch = paced_frame->h > 1 ? (int)(paced_frame->line[1] - paced_frame->line[0]) / 4 : paced_frame->w;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch);
    if (texture_w != paced_frame->w || texture_h != paced_frame->h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, paced_frame->w, paced_frame->h, 0, format, GL_UNSIGNED_BYTE,
                     paced_frame->line[0]);
        texture_w = paced_frame->w;
        texture_h = paced_frame->h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture_w, texture_h, format, GL_UNSIGNED_BYTE, paced_frame->line[0]);
    }
    // Memory row 0 is the picture's top row: texture row 0 goes to the top of the window.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1); glVertex2f(0, 0);
    glTexCoord2f(1, 1); glVertex2f(1, 0);
    glTexCoord2f(1, 0); glVertex2f(1, 1);
    glTexCoord2f(0, 0); glVertex2f(0, 1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    allegro_gl_flip();
}

void close_window(void)
{
    if (frame_texture && gfx_driver) glDeleteTextures(1, &frame_texture);
    frame_texture = 0;
    texture_w = texture_h = 0;
    if (game_frame) destroy_bitmap(game_frame);
    if (paced_frame) destroy_bitmap(paced_frame);
    game_frame = paced_frame = nullptr;
    if (gfx_driver) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
}
