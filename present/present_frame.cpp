// present_frame: a frame bitmap shown on the window, scaled to the window's size now. It keeps a
// copy of what the window shows and draws only the blocks of the frame that differ from it, where
// the driver promises the window keeps the rest; and the window's size, its resizing and full
// screen, watched and changed through an X connection of its own.
#include "present/present.h"

#include "base/error.h"
#include "present/present_internal.h"

#include <xalleg.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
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
bool drawn_elsewhere = false;

}  // namespace presentation

using namespace presentation;

namespace {

// glXCopySubBufferMESA, when the display offers it; null otherwise.
typedef void (*copy_sub_buffer_call)(Display *, GLXDrawable, int, int, int, int);
copy_sub_buffer_call copy_sub_buffer = nullptr;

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
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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
    if (s.events) return;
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
            s.resized = true;
        }
        if (e.type == MapNotify) s.kept = false;
    }
}

double now_us(void)
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// A texture of w x h GL_RGBA8 filled from the frame's own byte order without conversion, alpha
// read as 1, filtered by filter, its contents undefined.
GLuint make_texture(int w, int h, GLenum format, GLint filter)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    if (allegro_gl_is_extension_supported("GL_ARB_texture_swizzle") ||
        allegro_gl_is_extension_supported("GL_EXT_texture_swizzle"))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
    return t;
}

GLenum frame_format(void) { return _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA; }

// The caller's OpenGL state saved, and a pixel projection over the whole window set, with
// everything off that could change a pixel drawn.
void begin_window_drawing(void)
{
    window_state &s = shown_window;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, s.window_w, 0, s.window_h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, s.window_w, s.window_h);
    const GLenum off[] = {GL_DEPTH_TEST, GL_LIGHTING, GL_BLEND, GL_ALPHA_TEST, GL_DITHER, GL_STENCIL_TEST,
                          GL_SCISSOR_TEST, GL_FOG, GL_COLOR_LOGIC_OP, GL_CULL_FACE, GL_TEXTURE_2D};
    for (GLenum cap : off) glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    glClearColor(0, 0, 0, 1);
    glPixelZoom(1, 1);
    tight_pixel_rows();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s.shown->w);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

void end_window_drawing(void)
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}

// A rectangle of the frame as window pixels counted from the bottom left, the frame's bottom left
// corner put at (x0, y0) and each frame pixel kx x ky window pixels.
rectangle on_window(const rectangle &r, int x0, int y0, int kx, int ky)
{
    return {x0 + r.x * kx, y0 + (shown_window.shown->h - r.y - r.h) * ky, r.w * kx, r.h * ky};
}

// Draws the rectangles of the shown copy into the back buffer, each frame pixel a kx x ky block
// of window pixels, the frame's bottom left corner at window pixel (x0, y0) from the bottom left,
// by the way chosen; inside begin_window_drawing.
void draw_rectangles(const std::vector<rectangle> &rects, bool transfer, int x0, int y0, int kx, int ky)
{
    window_state &s = shown_window;
    const int W = s.shown->w, H = s.shown->h;
    const GLenum format = frame_format();
    const void *pixels = s.shown->dat;  // memory row j is frame row j from the bottom
    if (transfer) {
        glPixelZoom((float)kx, (float)ky);
        for (const rectangle &r : rects) {
            rectangle o = on_window(r, x0, y0, kx, ky);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, H - r.y - r.h);
            glWindowPos2i(o.x, o.y);
            glDrawPixels(r.w, r.h, format, GL_UNSIGNED_BYTE, pixels);
        }
        glPixelZoom(1, 1);
        return;
    }
    if (!s.texture) s.texture = make_texture(W, H, format, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glEnable(GL_TEXTURE_2D);
    for (const rectangle &r : rects) {
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, H - r.y - r.h);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, H - r.y - r.h, r.w, r.h, format, GL_UNSIGNED_BYTE, pixels);
    }
    glBegin(GL_QUADS);
    for (const rectangle &r : rects) {
        rectangle o = on_window(r, x0, y0, kx, ky);
        float s0 = (float)r.x / W, s1 = (float)(r.x + r.w) / W;
        float t0 = (float)(H - r.y - r.h) / H, t1 = (float)(H - r.y) / H;
        float X0 = (float)o.x, X1 = (float)(o.x + o.w), Y0 = (float)o.y, Y1 = (float)(o.y + o.h);
        glTexCoord2f(s0, t0); glVertex2f(X0, Y0);
        glTexCoord2f(s1, t0); glVertex2f(X1, Y0);
        glTexCoord2f(s1, t1); glVertex2f(X1, Y1);
        glTexCoord2f(s0, t1); glVertex2f(X0, Y1);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

// Brings the nearest step of a two-step scaling (the frame at its whole factors, kept in a
// texture of its own) up to the shown copy in the frame rectangles given: each made here on the
// processor, a frame pixel copied into its kx x ky block, and uploaded.
void update_nearest_step(const std::vector<rectangle> &rects)
{
    window_state &s = shown_window;
    const placement &a = s.area;
    const int W = s.shown->w, H = s.shown->h, kx = a.factor_x, ky = a.factor_y, sw = W * kx, sh = H * ky;
    if (s.scaled && (s.scaled_w != sw || s.scaled_h != sh)) {
        glDeleteTextures(1, &s.scaled);
        s.scaled = 0;
    }
    if (!s.scaled) {
        s.scaled = make_texture(sw, sh, frame_format(), GL_LINEAR);
        s.scaled_w = sw;
        s.scaled_h = sh;
    }
    glBindTexture(GL_TEXTURE_2D, s.scaled);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    std::vector<uint32_t> block;
    for (const rectangle &r : rects) {
        const int bw = r.w * kx, bh = r.h * ky, first_row = H - r.y - r.h;  // texel rows count from the bottom
        const void *pixels;
        if (kx == 1 && ky == 1) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, W);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, first_row);
            pixels = s.shown->dat;
        } else {
            block.resize((size_t)bw * bh);
            for (int j = 0; j < r.h; j++) {
                const uint32_t *from = (const uint32_t *)s.shown->dat + (size_t)(first_row + j) * W + r.x;
                uint32_t *row = block.data() + (size_t)j * ky * bw;
                for (int i = 0; i < r.w; i++) std::fill(row + i * kx, row + (i + 1) * kx, from[i]);
                for (int copy = 1; copy < ky; copy++) std::memcpy(row + (size_t)copy * bw, row, (size_t)bw * 4);
            }
            glPixelStorei(GL_UNPACK_ROW_LENGTH, bw);
            pixels = block.data();
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x * kx, first_row * ky, bw, bh, frame_format(), GL_UNSIGNED_BYTE, pixels);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, W);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

// The window pixels (from the bottom left) that the linear step draws from a frame rectangle's
// texels: those whose sample reaches one of them, a pixel more each side, inside the picture.
rectangle linear_reach(const rectangle &r)
{
    const window_state &s = shown_window;
    const placement &a = s.area;
    const int H = s.shown->h, left = a.x, bottom = s.window_h - a.y - a.h;
    const double sx = (double)a.w / s.scaled_w, sy = (double)a.h / s.scaled_h;
    const double t0 = r.x * a.factor_x, t1 = (r.x + r.w) * a.factor_x;
    const double u0 = (H - r.y - r.h) * a.factor_y, u1 = (H - r.y) * a.factor_y;
    int x0 = std::max(left, (int)std::floor(left + (t0 - 0.5) * sx - 1.5));
    int x1 = std::min(left + a.w, (int)std::ceil(left + (t1 + 0.5) * sx + 1.5));
    int y0 = std::max(bottom, (int)std::floor(bottom + (u0 - 0.5) * sy - 1.5));
    int y1 = std::min(bottom + a.h, (int)std::ceil(bottom + (u1 + 0.5) * sy + 1.5));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The linear step over these window rectangles (from the bottom left, inside the picture): the
// nearest step's texture drawn as one quad over the whole picture, cut to each rectangle by the
// scissor, so that every pixel is the very one the whole quad draws.
void draw_linear(const std::vector<rectangle> &window_rects)
{
    const window_state &s = shown_window;
    const placement &a = s.area;
    const float X0 = (float)a.x, X1 = (float)(a.x + a.w), Y0 = (float)(s.window_h - a.y - a.h), Y1 = Y0 + a.h;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, s.scaled);
    glEnable(GL_SCISSOR_TEST);
    for (const rectangle &o : window_rects) {
        glScissor(o.x, o.y, o.w, o.h);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0); glVertex2f(X0, Y0);
        glTexCoord2f(1, 0); glVertex2f(X1, Y0);
        glTexCoord2f(1, 1); glVertex2f(X1, Y1);
        glTexCoord2f(0, 1); glVertex2f(X0, Y1);
        glEnd();
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
}

// The window rectangles (from the bottom left) that showing these frame rectangles draws.
std::vector<rectangle> on_window_all(const std::vector<rectangle> &rects)
{
    const window_state &s = shown_window;
    const placement &a = s.area;
    std::vector<rectangle> out;
    for (const rectangle &r : rects)
        out.push_back(a.exact ? on_window(r, a.x, s.window_h - a.y - a.h, a.factor_x, a.factor_y) : linear_reach(r));
    return out;
}

// Draws the frame rectangles at their places on the window: at a whole factor straight there;
// else into the nearest step, then the linear step over the window pixels they reach.
void draw_parts(const std::vector<rectangle> &rects, bool transfer)
{
    const window_state &s = shown_window;
    const placement &a = s.area;
    if (a.exact) return draw_rectangles(rects, transfer, a.x, s.window_h - a.y - a.h, a.factor_x, a.factor_y);
    update_nearest_step(rects);
    draw_linear(on_window_all(rects));
}

// The window whole: black, and the frame on it at its place.
void draw_whole(bool transfer)
{
    const window_state &s = shown_window;
    glClear(GL_COLOR_BUFFER_BIT);
    draw_parts({{0, 0, s.shown->w, s.shown->h}}, transfer);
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

// Makes the first frame's choices: how the window keeps what it shows, the watch on it, the way.
void start_showing(void)
{
    window_state &s = shown_window;
    if (s.started) return;
    choose_keeping();
    watch_window();
    s.quad_us = s.transfer_us = 1e30;
    s.block = block_for_windows > 0 ? block_for_windows : CHANGE_BLOCK;
    s.started = true;
}

// Brings the window up to the frame: compares it with what the window shows and draws only what
// changed, or the whole frame when what the window shows is unknown, the way is being timed or the
// frame is scaled in two steps.
void show_changes(BITMAP *frame, int scaling)
{
    window_state &s = shown_window;
    start_showing();
    read_window_events();
    if (drawn_elsewhere) s.kept = false;
    drawn_elsewhere = false;
    if (s.resized) {  // the driver takes the window's new size at a swap (drisw re-reads it there)
        allegro_gl_flip();
        s.resized = false;
        s.kept = false;
    }
    if (s.window_w < 1 || s.window_h < 1) s.window_w = SCREEN_W, s.window_h = SCREEN_H;
    placement area = place_frame(frame->w, frame->h, s.window_w, s.window_h, scaling);
    if (scaling != s.scaling || area.x != s.area.x || area.y != s.area.y || area.w != s.area.w || area.h != s.area.h)
        s.kept = false;
    s.scaling = scaling;
    s.area = area;
    changed_rectangles(frame, s.shown, s.block, MOST_RECTANGLES, s.changed);
    bool timed = way_for_windows == window_way::measured && s.trials < 2 * TRIALS_EACH_WAY;
    bool transfer = way_for_windows == window_way::measured ? (timed ? s.trials % 2 == 0 : s.transfer)
                                                             : way_for_windows == window_way::transfer;
    bool whole = !s.kept || timed;
    if (whole) s.changed.assign(1, rectangle{0, 0, frame->w, frame->h});
    double started = timed ? now_us() : 0;
    if (s.changed.empty()) {
        s.idle++;
    } else {
        begin_window_drawing();
        std::vector<rectangle> rects;
        if (s.keep == keeping::whole_frames || (s.keep == keeping::buffer_age && !whole &&
                                                !changes_over_age(back_buffer_age(), rects)))
            whole = true;
        else if (s.keep != keeping::buffer_age || whole)
            rects = s.changed;
        if (whole) draw_whole(transfer);
        else draw_parts(rects, transfer);
        end_window_drawing();
        if (s.keep == keeping::copy_sub_buffer) {
            // Never swapped: the back buffer holds what was drawn into it, and only that is copied.
            Display *d = glXGetCurrentDisplay();
            GLXDrawable drawable = glXGetCurrentDrawable();
            if (whole) copy_sub_buffer(d, drawable, 0, 0, s.window_w, s.window_h);
            else
                for (const rectangle &o : on_window_all(rects)) copy_sub_buffer(d, drawable, o.x, o.y, o.w, o.h);
        } else {
            if (s.keep == keeping::buffer_age) remember_changes(whole);
            allegro_gl_flip();
        }
        if (whole) s.whole++;
        else s.partial++;
    }
    if (timed) {
        double spent = now_us() - started;
        double &best = transfer ? s.transfer_us : s.quad_us;
        best = std::min(best, spent);  // what other work on the machine adds is never negative
        if (++s.trials == 2 * TRIALS_EACH_WAY) s.transfer = s.transfer_us < s.quad_us;
    }
    s.kept = true;
}

// The shown copy made, or made again, for a frame of this size: what the window shows is unknown.
bool have_shown_copy(int w, int h)
{
    window_state &s = shown_window;
    if (s.shown && s.shown->w == w && s.shown->h == h) return true;
    if (s.shown) destroy_bitmap(s.shown);
    if (s.texture) glDeleteTextures(1, &s.texture);
    s.texture = 0;
    s.shown = bottom_first_bitmap(w, h);
    s.kept = false;
    if (!s.shown) return false;
    clear_bitmap(s.shown);
    return true;
}

// The window's place on the root window, and its size.
bool window_geometry(int &x, int &y, int &w, int &h)
{
    window_state &s = shown_window;
    XWindowAttributes a;
    Window child;
    if (!XGetWindowAttributes(s.events, s.window, &a)) return false;
    if (!XTranslateCoordinates(s.events, s.window, a.root, 0, 0, &x, &y, &child)) return false;
    w = a.width;
    h = a.height;
    return true;
}

// Adds or removes _NET_WM_STATE_FULLSCREEN: told to the window manager by a client message, as
// the window is mapped, and written into the property for a manager that reads it later.
void mark_full_screen(bool on)
{
    window_state &s = shown_window;
    Atom state = XInternAtom(s.events, "_NET_WM_STATE", False);
    Atom full = XInternAtom(s.events, "_NET_WM_STATE_FULLSCREEN", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s.window;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    e.xclient.data.l[1] = (long)full;
    e.xclient.data.l[3] = 1;  // an application's request
    XSendEvent(s.events, DefaultRootWindow(s.events), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    if (on) XChangeProperty(s.events, s.window, state, XA_ATOM, 32, PropModeReplace, (unsigned char *)&full, 1);
    else XDeleteProperty(s.events, s.window, state);
}

}  // namespace

placement presentation::place_frame(int frame_w, int frame_h, int window_w, int window_h, int scaling)
{
    placement p;
    if (frame_w < 1 || frame_h < 1 || window_w < 1 || window_h < 1) {
        p.w = p.h = 0;
        return p;
    }
    if (scaling == SCALE_WHOLE_NUMBER) {
        int k = std::min(window_w / frame_w, window_h / frame_h);
        if (k >= 1) {
            p.w = frame_w * k;
            p.h = frame_h * k;
            p.factor_x = p.factor_y = k;
        } else {
            scaling = SCALE_SHARP_FIT;  // smaller than the frame: fitted
        }
    }
    if (scaling == SCALE_SHARP_FIT) {
        if ((long long)window_w * frame_h <= (long long)window_h * frame_w) {
            p.w = window_w;
            p.h = (int)std::max(1LL, (2LL * frame_h * window_w + frame_w) / (2LL * frame_w));
        } else {
            p.h = window_h;
            p.w = (int)std::max(1LL, (2LL * frame_w * window_h + frame_h) / (2LL * frame_h));
        }
        p.factor_x = p.factor_y = std::max(1, std::min(p.w / frame_w, p.h / frame_h));
    } else if (scaling != SCALE_WHOLE_NUMBER) {
        p.w = window_w;
        p.h = window_h;
        p.factor_x = std::max(1, window_w / frame_w);
        p.factor_y = std::max(1, window_h / frame_h);
    }
    p.x = (window_w - p.w) / 2;
    p.y = (window_h - p.h) / 2;
    p.exact = p.w == frame_w * p.factor_x && p.h == frame_h * p.factor_y;
    return p;
}

int opengl_available(void)
{
    return _xwin.display && glXQueryExtension(_xwin.display, nullptr, nullptr) ? 1 : 0;
}

void present_frame(BITMAP *frame, int scaling)
{
    if (!frame || !gfx_driver || (gfx_driver->id != GFX_OPENGL_WINDOWED && gfx_driver->id != GFX_OPENGL_FULLSCREEN))
        return set_toolkit_error("present_frame: no frame, or no OpenGL mode is set (gfxGL first)");
    if (!is_memory_bitmap(frame) || bitmap_color_depth(frame) != 32)
        return set_toolkit_error("present_frame: the frame must be a 32-bit memory bitmap, not %d-bit",
                                 bitmap_color_depth(frame));
    if (scaling != SCALE_WHOLE_NUMBER && scaling != SCALE_SHARP_FIT && scaling != SCALE_STRETCH)
        return set_toolkit_error("present_frame: scaling %d is none of SCALE_WHOLE_NUMBER, SCALE_SHARP_FIT, "
                                 "SCALE_STRETCH", scaling);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (frame->w > largest || frame->h > largest)
        return set_toolkit_error("present_frame: a %dx%d frame is larger than this OpenGL's %d-pixel textures",
                                 frame->w, frame->h, (int)largest);
    try {
        if (!have_shown_copy(frame->w, frame->h))
            return set_toolkit_error("present_frame: out of memory for a %dx%d copy", frame->w, frame->h);
        show_changes(frame, scaling);
    } catch (...) {  // out of memory for the rectangles: the next frame is drawn whole
        shown_window.kept = false;
        set_toolkit_error("present_frame: out of memory showing the frame");
    }
}

void present_window_size(int *width, int *height)
{
    const window_state &s = shown_window;
    int w = gfx_driver ? (s.window_w > 0 ? s.window_w : SCREEN_W) : 0;
    int h = gfx_driver ? (s.window_h > 0 ? s.window_h : SCREEN_H) : 0;
    if (width) *width = w;
    if (height) *height = h;
}

void present_frame_area(int *x, int *y, int *w, int *h)
{
    const placement &a = shown_window.area;
    bool any = shown_window.started;
    if (x) *x = any ? a.x : 0;
    if (y) *y = any ? a.y : 0;
    if (w) *w = any ? a.w : 0;
    if (h) *h = any ? a.h : 0;
}

void present_resizable(int resizable)
{
    if (!gfx_driver) return set_toolkit_error("present_resizable: no OpenGL mode is set");
    watch_window();
    window_state &s = shown_window;
    if (!s.events) return set_toolkit_error("present_resizable: no X connection to the window");
    XSizeHints *hints = XAllocSizeHints();
    if (!hints) return set_toolkit_error("present_resizable: out of memory");
    long supplied = 0;
    XGetWMNormalHints(s.events, s.window, hints, &supplied);
    int w = s.window_w > 0 ? s.window_w : SCREEN_W, h = s.window_h > 0 ? s.window_h : SCREEN_H;
    hints->flags &= ~(PMinSize | PMaxSize);
    hints->flags |= PMinSize;
    hints->min_width = resizable ? 1 : w;
    hints->min_height = resizable ? 1 : h;
    if (!resizable) {
        hints->flags |= PMaxSize;
        hints->max_width = w;
        hints->max_height = h;
    }
    XSetWMNormalHints(s.events, s.window, hints);
    XFree(hints);
    XFlush(s.events);
}

int present_full_screen(int full_screen)
{
    if (!gfx_driver) {
        set_toolkit_error("present_full_screen: no OpenGL mode is set");
        return -1;
    }
    watch_window();
    window_state &s = shown_window;
    if (!s.events) {
        set_toolkit_error("present_full_screen: no X connection to the window");
        return -1;
    }
    bool on = full_screen != 0;
    if (full_screen == -1 || on == s.full_screen) return s.full_screen;
    if (on) {
        if (!window_geometry(s.windowed_x, s.windowed_y, s.windowed_w, s.windowed_h)) return 0;
        present_resizable(1);  // a manager that honours the hints lets it take the screen's size
        mark_full_screen(true);
        XMoveResizeWindow(s.events, s.window, 0, 0, DisplayWidth(s.events, DefaultScreen(s.events)),
                          DisplayHeight(s.events, DefaultScreen(s.events)));
        XRaiseWindow(s.events, s.window);
    } else {
        mark_full_screen(false);
        XMoveResizeWindow(s.events, s.window, s.windowed_x, s.windowed_y, s.windowed_w, s.windowed_h);
    }
    XFlush(s.events);
    s.full_screen = on;
    return on;
}

void present_frame_end(void)
{
    window_state &s = shown_window;
    if (gfx_driver) {
        if (s.texture) glDeleteTextures(1, &s.texture);
        if (s.scaled) glDeleteTextures(1, &s.scaled);
    }
    if (s.events) XCloseDisplay(s.events);
    if (s.shown) destroy_bitmap(s.shown);
    s = window_state();
    copy_sub_buffer = nullptr;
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
