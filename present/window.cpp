// The start-up, the frame call and the shutdown a game needs and nothing more: Allegro, the
// keyboard and a 32-bit OpenGL window of the game's size through gfxGL, one frame bitmap drawn
// into, paced by pace_frame and shown pixel for pixel across the whole window. show_frame keeps a
// copy of what the window shows and draws only the blocks of the frame that differ from it, where
// the driver promises the window keeps the rest.
#include "present/present.h"

#include "fx/pacer.h"
#include "base/error.h"
#include "present/present_internal.h"

#include <xalleg.h>
#include <GL/glx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef GL_TEXTURE_SWIZZLE_A
#define GL_TEXTURE_SWIZZLE_A 0x8E45  // OpenGL 3.3 and GL_ARB_texture_swizzle
#endif
#ifndef GLX_BACK_BUFFER_AGE_EXT
#define GLX_BACK_BUFFER_AGE_EXT 0x20F4
#endif

namespace presentation {

window_way way_for_windows = window_way::measured;
bool only_whole_frames = false;
int block_for_windows = CHANGE_BLOCK;
window_state shown_window;

}  // namespace presentation

using namespace presentation;

namespace {

BITMAP *game_frame = nullptr;  // the frame the game draws into, window-sized, 32-bit

// glXCopySubBufferMESA, when the display offers it; null otherwise.
typedef void (*copy_sub_buffer_call)(Display *, GLXDrawable, int, int, int, int);
copy_sub_buffer_call copy_sub_buffer = nullptr;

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


// A 32-bit bitmap whose rows lie bottom row first in memory, the way OpenGL counts rows, so that
// any rectangle of it goes to OpenGL as it is.
BITMAP *bottom_first_bitmap(int w, int h)
{
    BITMAP *b = create_bitmap_ex(32, w, h);
    if (!b) return nullptr;
    for (int y = 0; y < h; y++) b->line[y] = (unsigned char *)b->dat + (size_t)(h - 1 - y) * w * 4;
    return b;
}

// True when the GLX extension list of the current display holds name as a whole word.
bool glx_offers(const char *name)
{
    Display *d = glXGetCurrentDisplay();
    const char *all = d ? glXQueryExtensionsString(d, DefaultScreen(d)) : nullptr;
    size_t n = std::strlen(name);
    for (const char *p = all; p && (p = std::strstr(p, name)); p += n)
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

// How old the back buffer is, in frames, as the driver tells it: 0 when it does not know.
int back_buffer_age(void)
{
    unsigned age = 0;
    glXQueryDrawable(glXGetCurrentDisplay(), glXGetCurrentDrawable(), GLX_BACK_BUFFER_AGE_EXT, &age);
    return age > (unsigned)INT_MAX ? 0 : (int)age;
}

// Chooses how the window keeps what it shows: by buffer age when the driver tells an age of 1 or
// more after two swaps of the cleared frame (the window shows black then, as a new one does);
// else by copying rectangles of the back buffer when the display offers that; else whole frames.
void choose_keeping(void)
{
    window_state &s = shown_window;
    copy_sub_buffer = nullptr;
    s.keep = keeping::whole_frames;
    if (only_whole_frames) return;
    if (glx_offers("GLX_EXT_buffer_age")) {
        allegro_gl_flip();
        clear_gl_frame();
        allegro_gl_flip();
        if (back_buffer_age() >= 1) {
            s.keep = keeping::buffer_age;
            return;
        }
    }
    if (glx_offers("GLX_MESA_copy_sub_buffer"))
        copy_sub_buffer = (copy_sub_buffer_call)glXGetProcAddress((const GLubyte *)"glXCopySubBufferMESA");
    if (copy_sub_buffer) s.keep = keeping::copy_sub_buffer;
}

// Opens a connection of our own to the window's X server and asks it for the window's Expose
// and ConfigureNotify events, which Allegro's own event loop then never sees taken from it.
// Without it every frame is drawn whole.
void watch_window(void)
{
    window_state &s = shown_window;
    s.window = _xwin.window;
    s.events = s.window ? XOpenDisplay(DisplayString(_xwin.display)) : nullptr;
    if (!s.events) {
        s.keep = keeping::whole_frames;
        return;
    }
    XWindowAttributes a;
    if (XGetWindowAttributes(s.events, s.window, &a)) {
        s.window_w = a.width;
        s.window_h = a.height;
    }
    XSelectInput(s.events, s.window, ExposureMask | StructureNotifyMask);
    XFlush(s.events);
}

// Reads the window's events that have come, without waiting: an Expose, or a change of size,
// leaves what the window shows unknown.
void read_window_events(void)
{
    window_state &s = shown_window;
    if (!s.events) {
        s.kept = false;
        return;
    }
    while (XPending(s.events)) {
        XEvent e;
        XNextEvent(s.events, &e);
        if (e.type == Expose) s.kept = false;
        if (e.type == ConfigureNotify && (e.xconfigure.width != s.window_w || e.xconfigure.height != s.window_h)) {
            s.window_w = e.xconfigure.width;
            s.window_h = e.xconfigure.height;
            s.kept = false;
        }
        if (e.type == MapNotify) s.kept = false;
    }
}

double now_us(void)
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// The frame texture, made once: the shown copy's size, GL_RGBA8 filled from the frame's own byte
// order without conversion, alpha read as 1, nearest texel.
void make_frame_texture(GLenum format)
{
    window_state &s = shown_window;
    glGenTextures(1, &s.texture);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    if (allegro_gl_is_extension_supported("GL_ARB_texture_swizzle") ||
        allegro_gl_is_extension_supported("GL_EXT_texture_swizzle"))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.shown->w, s.shown->h, 0, format, GL_UNSIGNED_BYTE, nullptr);
}

// Draws the rectangles of the shown copy 1:1 at their places in the back buffer, by the way
// chosen; the caller's OpenGL state is kept.
void draw_rectangles(const std::vector<rectangle> &rects, bool transfer)
{
    window_state &s = shown_window;
    const int W = s.shown->w, H = s.shown->h;
    const GLenum format = _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, W, 0, H, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, W, H);
    const GLenum off[] = {GL_DEPTH_TEST, GL_LIGHTING, GL_BLEND, GL_ALPHA_TEST, GL_DITHER, GL_STENCIL_TEST,
                          GL_SCISSOR_TEST, GL_FOG, GL_COLOR_LOGIC_OP, GL_CULL_FACE, GL_TEXTURE_2D};
    for (GLenum cap : off) glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDrawBuffer(GL_BACK);
    tight_pixel_rows();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, W);
    const void *pixels = s.shown->dat;  // memory row j is window row j from the bottom
    if (transfer) {
        glPixelZoom(1, 1);
        for (const rectangle &r : rects) {
            int row = H - r.y - r.h;
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, row);
            glWindowPos2i(r.x, row);
            glDrawPixels(r.w, r.h, format, GL_UNSIGNED_BYTE, pixels);
        }
    } else {
        if (!s.texture) make_frame_texture(format);
        glBindTexture(GL_TEXTURE_2D, s.texture);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        for (const rectangle &r : rects) {
            int row = H - r.y - r.h;
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, row);
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, row, r.w, r.h, format, GL_UNSIGNED_BYTE, pixels);
        }
        glBegin(GL_QUADS);
        for (const rectangle &r : rects) {
            float x0 = (float)r.x, x1 = (float)(r.x + r.w), y0 = (float)(H - r.y - r.h), y1 = (float)(H - r.y);
            glTexCoord2f(x0 / W, y0 / H); glVertex2f(x0, y0);
            glTexCoord2f(x1 / W, y0 / H); glVertex2f(x1, y0);
            glTexCoord2f(x1 / W, y1 / H); glVertex2f(x1, y1);
            glTexCoord2f(x0 / W, y1 / H); glVertex2f(x0, y1);
        }
        glEnd();
    }
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}

// The rectangles a buffer of this age lacks: this frame's changes and those of the age - 1
// frames before; false when those are not all known.
bool changes_over_age(int age, std::vector<rectangle> &out)
{
    window_state &s = shown_window;
    if (age < 1 || age - 1 > s.history_frames) return false;
    out = s.changed;
    for (int i = 0; i < age - 1; i++) out.insert(out.end(), s.history[i].begin(), s.history[i].end());
    merge_rectangles(out, MOST_RECTANGLES);
    return true;
}

// Notes this frame's changes as the latest of the buffer age's history; whole: everything before is moot.
void remember_changes(bool whole)
{
    window_state &s = shown_window;
    for (int i = AGE_HISTORY - 1; i > 0; i--) s.history[i].swap(s.history[i - 1]);
    s.history[0] = whole ? std::vector<rectangle>{{0, 0, s.shown->w, s.shown->h}} : s.changed;
    s.history_frames = whole ? 1 : std::min(s.history_frames + 1, AGE_HISTORY);
}

// Brings the window up to the frame: compares it with what the window shows and draws only what
// changed, or the whole frame when what the window shows is unknown or the way is being timed.
void show_changes(BITMAP *frame)
{
    window_state &s = shown_window;
    if (!s.started) {  // the first frame, drawn whole: a program that never calls show_frame pays for none of it
        choose_keeping();
        watch_window();
        s.quad_us = s.transfer_us = 1e30;
        s.block = block_for_windows > 0 ? block_for_windows : CHANGE_BLOCK;
        s.started = true;
    }
    read_window_events();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (!s.texture || (GLuint)bound != s.texture) s.kept = false;  // someone else drew since (renderGL unbinds it)
    changed_rectangles(frame, s.shown, s.block, MOST_RECTANGLES, s.changed);
    bool timed = way_for_windows == window_way::measured && s.trials < 2 * TRIALS_EACH_WAY;
    bool transfer = way_for_windows == window_way::measured ? (timed ? s.trials % 2 == 0 : s.transfer)
                                                             : way_for_windows == window_way::transfer;
    bool whole = !s.kept || timed;
    const std::vector<rectangle> all{{0, 0, frame->w, frame->h}};
    double started = timed ? now_us() : 0;
    if (!whole && s.changed.empty()) {
        s.idle++;
    } else if (s.keep == keeping::copy_sub_buffer) {
        // Never swapped: the back buffer holds what was drawn into it, and only that is copied.
        const std::vector<rectangle> &rects = whole ? all : s.changed;
        draw_rectangles(rects, transfer);
        Display *d = glXGetCurrentDisplay();
        GLXDrawable drawable = glXGetCurrentDrawable();
        for (const rectangle &r : rects) copy_sub_buffer(d, drawable, r.x, frame->h - r.y - r.h, r.w, r.h);
    } else if (s.keep == keeping::buffer_age) {
        std::vector<rectangle> lacking;
        if (!whole && !changes_over_age(back_buffer_age(), lacking)) whole = true;
        draw_rectangles(whole ? all : lacking, transfer);
        remember_changes(whole);
        allegro_gl_flip();
    } else {
        draw_rectangles(all, transfer);
        whole = true;
        allegro_gl_flip();
    }
    if (whole) s.whole++;
    else if (!s.changed.empty()) s.partial++;
    if (timed) {
        double spent = now_us() - started;
        double &best = transfer ? s.transfer_us : s.quad_us;
        best = std::min(best, spent);  // what other work on the machine adds is never negative
        if (++s.trials == 2 * TRIALS_EACH_WAY) s.transfer = s.transfer_us < s.quad_us;
    }
    s.kept = true;
    if (!s.texture) make_frame_texture(_rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA);
    glBindTexture(GL_TEXTURE_2D, s.texture);  // the witness that show_frame drew last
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
    shown_window.shown = bottom_first_bitmap(width, height);
    if (!game_frame || !shown_window.shown) return refuse_start("a refused size", "out of memory for the frame bitmaps");
    clear_bitmap(game_frame);
    clear_bitmap(shown_window.shown);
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
    pace_frame(target, nullptr, nullptr, 0);  // only waits
    if (show_fps) stamp_measured_fps(frame);
    try {
        show_changes(frame);
    } catch (...) {  // out of memory for the rectangles: the next frame is drawn whole
        shown_window.kept = false;
        set_toolkit_error("show_frame: out of memory showing the frame");
    }
    clear_bitmap(frame);
}

void close_window(void)
{
    window_state &s = shown_window;
    if (s.texture && gfx_driver) glDeleteTextures(1, &s.texture);
    if (s.events) XCloseDisplay(s.events);
    if (s.shown) destroy_bitmap(s.shown);
    s = window_state();
    copy_sub_buffer = nullptr;
    if (game_frame) destroy_bitmap(game_frame);
    game_frame = nullptr;
    if (gfx_driver) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
}

// ---- the changed rectangles, pure steps ----

namespace {

long long area(const rectangle &r) { return (long long)r.w * r.h; }

rectangle bounding_box(const rectangle &a, const rectangle &b)
{
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Pixels the pair's bounding box adds to the pair's own (negative when they overlap).
long long waste(const rectangle &a, const rectangle &b) { return area(bounding_box(a, b)) - area(a) - area(b); }

}  // namespace

void presentation::merge_rectangles(std::vector<rectangle> &r, int most)
{
    if (most < 1) most = 1;
    // Many small ones (a frame of scattered changes): first into bounding boxes of runs in
    // reading order, so that the pairwise merge below stays cheap.
    const size_t many = 32;
    if (r.size() > many) {
        std::sort(r.begin(), r.end(), [](const rectangle &a, const rectangle &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        size_t run = (r.size() + many - 1) / many, n = 0;
        for (size_t i = 0; i < r.size(); i += run) {
            rectangle box = r[i];
            for (size_t j = i + 1; j < std::min(r.size(), i + run); j++) box = bounding_box(box, r[j]);
            r[n++] = box;
        }
        r.resize(n);
    }
    while (r.size() > 1) {
        size_t bi = 0, bj = 1;
        long long best = LLONG_MAX;
        for (size_t i = 0; i < r.size(); i++)
            for (size_t j = i + 1; j < r.size(); j++) {
                long long w = waste(r[i], r[j]);
                if (w < best) best = w, bi = i, bj = j;
            }
        if (best > 0 && r.size() <= (size_t)most) return;
        r[bi] = bounding_box(r[bi], r[bj]);
        r.erase(r.begin() + (long)bj);
    }
}

void presentation::changed_rectangles(BITMAP *frame, BITMAP *shown, int block, int most, std::vector<rectangle> &out)
{
    out.clear();
    const int w = frame->w, h = frame->h;
    if (block < 1) block = 1;
    const int columns = (w + block - 1) / block;
    std::vector<char> changed((size_t)columns);
    size_t band_start = 0;  // the rectangles of the band above begin here in out
    for (int y0 = 0; y0 < h; y0 += block) {
        const int y1 = std::min(h, y0 + block);
        std::fill(changed.begin(), changed.end(), 0);
        int count = 0;
        for (int y = y0; y < y1 && count < columns; y++) {
            const uint32_t *a = (const uint32_t *)frame->line[y], *b = (const uint32_t *)shown->line[y];
            if (std::memcmp(a, b, (size_t)w * 4) == 0) continue;
            for (int c = 0; c < columns; c++) {
                if (changed[c]) continue;
                int x = c * block, n = std::min(block, w - x);
                if (std::memcmp(a + x, b + x, (size_t)n * 4)) changed[c] = 1, count++;
            }
        }
        size_t above_start = band_start, above_end = out.size();
        band_start = out.size();
        if (!count) continue;
        for (int c = 0; c < columns;) {
            if (!changed[c]) {
                c++;
                continue;
            }
            int c1 = c;
            while (c1 < columns && changed[c1]) c1++;
            const int x0 = c * block, x1 = std::min(w, c1 * block);
            for (int y = y0; y < y1; y++)
                std::memcpy((uint32_t *)shown->line[y] + x0, (const uint32_t *)frame->line[y] + x0, (size_t)(x1 - x0) * 4);
            // The same columns changed in the band above: one rectangle grows down over both.
            bool grown = false;
            for (size_t i = above_start; i < above_end && !grown; i++) {
                rectangle &r = out[i];
                if (r.x == x0 && r.w == x1 - x0 && r.y + r.h == y0) {
                    r.h += y1 - y0;
                    std::swap(out[i], out[above_end - 1]);  // out of the band above, into this one
                    above_end--;
                    band_start--;
                    grown = true;
                }
            }
            if (!grown) out.push_back({x0, y0, x1 - x0, y1 - y0});
            c = c1;
        }
    }
    merge_rectangles(out, most);
}
