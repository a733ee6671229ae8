// OpenGL presentation of memory bitmaps through AllegroGL: gfxGL opens the display, renderGL
// shows a bitmap as one textured quad, by the quad itself or, for a checked view, by the kept
// window image (window_image.cpp), choosing between the two ways by what they cost.
#include "present/present.h"

#include "base/error.h"
#include "present/present_internal.h"

#include <xalleg.h>
#include <GL/glx.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#ifndef GL_TEXTURE_SWIZZLE_A
#define GL_TEXTURE_SWIZZLE_A 0x8E45  // OpenGL 3.3 and GL_ARB_texture_swizzle
#endif

namespace presentation {

int GLw = 0;                 // the latest presentation width, pixels
int GLh = 0;                 // the latest presentation height, pixels
int GLcr_bmp = 0;            // 1 once GLbmp2 is made
BITMAP *GLbmp2 = nullptr;    // the texture source, 32-bit, rows bottom first
GLuint GLtex = 0;            // the texture kept for the mode, 0: none yet
GLenum pixel_format = GL_RGBA;                          // GLbmp2's pixels as bytes
drawing_way way_for_new_views = drawing_way::measured;  // the way a newly checked view takes
std::vector<checked_view> checked_views;                // the views checked in this mode

namespace {

// Mipmaps of the texture. A quad facing the viewer and shrunk by less than half samples only
// levels 0 and 1; level 1 is then made here, the way this OpenGL makes it, and every other view
// gets the whole chain made by OpenGL.
bool level1_by_hand = false;           // level 1 is made here (until checked: the texture's sides are even)
bool level1_checked = false;           // level 1 made here was compared with this OpenGL's
GLint texture_internal_format = 0;     // the persistent texture's internal format
bool texture_swizzled = false;         // its alpha is read as 1 (internal format GL_RGBA8)
std::vector<uint32_t> level1_made;     // level 1 as made here, GLbmp2's size halved
int filtering = -1;                    // how the texture is filtered now (a texture_form), -1: unset
std::vector<uint32_t> blended_texels;  // level 0 with level 1 blended in, GLbmp2's size
const size_t MAX_CHECKED_VIEWS = 8;    // views a mode may check; later new ones keep mipmaps
BITMAP *converted_source = nullptr;    // a source of another depth, converted to 32 bits
const int LARGEST_MODE_SIDE = 16384;   // pixels: the most a side of this OpenGL's framebuffer takes

// The checks cost this OpenGL a shader compiled for each new way of drawing (tens of ms on a
// software renderer, and 100 ms for the first mipmaps it makes), so they are made on the helper
// thread's context (probe.cpp), started once a frame is shown, while the frames go on with level
// 1 made here. Where no helper context can be had they are made here, none on a mode's first call
// and at most one on each later one (level 1 against this OpenGL's, then a new view's probes).
int calls_in_mode = 0;                 // renderGL calls since the mode was set
bool checks_here = false;              // no helper context could be had in this mode

// Telling once why a renderGL call shows nothing: a query counting the quad's pixels, read on
// the next call so that nothing waits for it.
GLuint pixels_query = 0;             // OpenGL query name, 0: none in this mode
bool query_pending = false;          // a count was asked for and not read yet
bool query_counts_a_visible_quad = false;  // the counted quad lay in the view, past the near plane
bool told_near_plane = false;        // the near-plane line was printed
bool told_hidden = false;            // the hidden-quad line was printed

// A bitmap whose rows lie bottom row first in memory, so that its pixel block is the image
// already flipped the way OpenGL counts rows and uploads with one call.
BITMAP *bottom_up_bitmap(int w, int h)
{
    BITMAP *b = create_bitmap_ex(32, w, h);
    if (!b) return nullptr;
    int pitch = w * 4;
    for (int y = 0; y < h; y++) b->line[y] = (unsigned char *)b->dat + (size_t)(h - 1 - y) * pitch;
    return b;
}

// The persistent texture: GLbmp2's size, with alpha read as 1 so that the decal shows the colours
// as they are; its mipmaps are made on every upload, as AllegroGL's textures have them.
GLuint persistent_texture(int w, int h)
{
    texture_swizzled = allegro_gl_is_extension_supported("GL_ARB_texture_swizzle") ||
                       allegro_gl_is_extension_supported("GL_EXT_texture_swizzle");
    texture_internal_format = texture_swizzled ? GL_RGBA8 : GL_RGB8;  // four bytes a texel upload without repacking
    level1_by_hand = w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0;  // to be checked
    level1_checked = false;
    filtering = -1;
    return make_frame_texture(w, h, texture_internal_format, texture_swizzled, level1_by_hand);
}

}  // namespace

texture_kind frame_texture_kind(void)
{
    texture_kind k;
    k.W = GLbmp2->w;
    k.H = GLbmp2->h;
    k.internal_format = texture_internal_format;
    k.swizzle = texture_swizzled;
    k.two_levels = level1_by_hand;
    k.framebuffers = allegro_gl_extensions_GL.ARB_framebuffer_object;
    return k;
}

namespace {

// True when the current graphics mode is AllegroGL's, so that an OpenGL context is current.
bool opengl_mode_set(void)
{
    return gfx_driver && (gfx_driver->id == GFX_OPENGL_WINDOWED || gfx_driver->id == GFX_OPENGL_FULLSCREEN);
}

// Where the quad's centre and corners lie from the eye, as set_view places them: false when
// every corner is at or before the near plane (z = -1), so that nothing can be shown;
// *centre_in_view tells whether the centre falls inside the frustum.
bool quad_past_near_plane(float tx, float ty, float tz, float rx, float ry, float rz, bool *centre_in_view)
{
    const double to_radians = 3.14159265358979323846 / 180.0;
    double cx = std::cos(rx * to_radians), sx = std::sin(rx * to_radians);
    double cy = std::cos(ry * to_radians), sy = std::sin(ry * to_radians);
    double cz = std::cos(rz * to_radians), sz = std::sin(rz * to_radians);
    bool past = false;
    for (int corner = 0; corner < 4; corner++) {
        double x = corner & 1 ? 1 : -1, y = corner & 2 ? 1 : -1, z = 0;
        double x1 = cz * x - sz * y, y1 = sz * x + cz * y, z1 = z;        // about z
        double z2 = -sy * x1 + cy * z1;                                   // about y
        double z3 = sx * y1 + cx * z2;                                    // about x
        if (tz - 1 + z3 < -1.0 - 1e-6) past = true;
    }
    double d = 1.0 - tz;  // the centre's distance
    *centre_in_view = d > 1.0 && std::fabs(tx / d) < 1.0 && std::fabs(ty / d) < 1.0;
    return past;
}

// Reads the count of the last quad's pixels when it is ready and tells once, on stderr, when a
// quad that lay in the view showed none.
void read_pixels_count(void)
{
    if (!query_pending) return;
    GLint ready = 0;
    glGetQueryObjectiv(pixels_query, GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) return;
    GLuint count = 0;
    glGetQueryObjectuiv(pixels_query, GL_QUERY_RESULT, &count);
    query_pending = false;
    if (count == 0 && query_counts_a_visible_quad && !told_hidden) {
        std::fprintf(stderr, "renderGL: the quad showed no pixel: the depth buffer was not cleared since the last "
                             "frame (call clear_gl_frame between frames)\n");
        told_hidden = true;
    }
}

// True when a w x h 32-bit bitmap's bytes can be counted in an int, as Allegro counts them.
bool fits_32_bit_bitmap(int w, int h)
{
    return w >= 1 && h >= 1 && (long long)w * h * 4 <= INT_MAX;
}

// The source as a 32-bit bitmap: itself, or a copy converted as blit converts depths (an 8-bit
// one through the current palette), kept for the next frame; null when it cannot be held.
BITMAP *as_32_bit(BITMAP *source)
{
    if (bitmap_color_depth(source) == 32) return source;
    if (!fits_32_bit_bitmap(source->w, source->h)) return nullptr;
    if (!converted_source || converted_source->w != source->w || converted_source->h != source->h) {
        if (converted_source) destroy_bitmap(converted_source);
        converted_source = create_bitmap_ex(32, source->w, source->h);
        if (!converted_source) return nullptr;
    }
    blit(source, converted_source, 0, 0, 0, 0, source->w, source->h);
    return converted_source;
}

// True when the quad, as this call moves and turns it, samples no mipmap level beyond 1.
bool only_levels_0_and_1(float tz, float rx, float ry, float rz, const GLint vp[4])
{
    if (rx != 0 || ry != 0 || rz != 0) return false;  // moving a quad that faces the viewer keeps its scale
    double d = 1.0 - tz;  // the quad's distance from the eye
    if (d <= 0 || vp[2] <= 0 || vp[3] <= 0) return false;
    // Texels per pixel: the quad spans the frustum's 2 units at distance 1, 2/d at distance d.
    double per_x = GLbmp2->w * d / vp[2], per_y = GLbmp2->h * d / vp[3];
    return per_x < 1.9 && per_y < 1.9;  // level of detail below about 0.93
}

double now_us(void)
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// A view of these figures facing the viewer, not checked yet.
checked_view new_view(float tx, float ty, float tz, const GLint vp[4])
{
    checked_view v{};
    v.tx = tx; v.ty = ty; v.tz = tz;
    for (int i = 0; i < 4; i++) v.vp[i] = vp[i];
    return v;
}

// Keeps a view checked (by the probes, here or on the helper) for the rest of the mode.
void keep_checked(checked_view v)
{
    if (find_checked(v.tx, v.ty, v.tz, v.vp) || checked_views.size() >= MAX_CHECKED_VIEWS) return;
    v.choice.checked = true;
    v.choice.weight = v.weight;
    v.trials = 2 * TRIALS_EACH_WAY;  // nothing to choose
    if (v.choice.transfer_identical && way_for_new_views == drawing_way::measured) {
        v.trials = 0;
        v.choice.quad_us = v.choice.transfer_us = 1e30;
    } else if (v.choice.transfer_identical) {
        v.transfer = way_for_new_views == drawing_way::transfer;
    }
    v.choice.transfer = v.transfer;
    checked_views.push_back(std::move(v));
}

// Takes in what the helper found, once it is done.
void take_finished_checks(void)
{
    check_outcome o;
    if (!take_checks(&o)) return;
    if (!o.helper_ran) {
        checks_here = true;
        return;
    }
    if (o.level1_checked) {
        level1_by_hand = o.level1_same;
        level1_checked = true;
    }
    if (o.view_checked) keep_checked(o.view);
}

// What a call's view, facing the viewer with level 1 made here, still needs checked: level 1
// against this OpenGL's first, then the view.
bool level1_unchecked(void) { return !level1_checked; }
bool view_unchecked(float tx, float ty, float tz, const GLint vp[4])
{
    return !find_checked(tx, ty, tz, vp) && checked_views.size() < MAX_CHECKED_VIEWS;
}

// Gives the helper what the view shown still needs checked, when no job runs; without a helper
// context from now on when none can be had.
void ask_helper(float tx, float ty, float tz, const GLint vp[4])
{
    bool level1 = level1_unchecked(), view = view_unchecked(tx, ty, tz, vp);
    if ((!level1 && !view) || checks_pending()) return;
    check_job job;
    job.kind = frame_texture_kind();
    job.check_level1 = level1;
    job.check_a_view = view;
    job.view = new_view(tx, ty, tz, vp);
    if (!start_checks(job)) checks_here = true;
}

// Without a helper: makes one check of what the view needs here, before drawing.
void check_here(float tx, float ty, float tz, const GLint vp[4])
{
    if (level1_unchecked()) {
        level1_by_hand = level1_as_opengl_makes_it(frame_texture_kind());
        level1_checked = true;
    } else if (view_unchecked(tx, ty, tz, vp)) {
        checked_view v = new_view(tx, ty, tz, vp);
        check_view(v, frame_texture_kind());
        keep_checked(std::move(v));
    }
}

// The checked view for this call when it may be drawn by its blend weight; null: not (yet) checked, or keeps the mipmaps.
checked_view *view_for(float tx, float ty, float tz, const GLint vp[4])
{
    const checked_view *v = find_checked(tx, ty, tz, vp);
    return v && v->weight >= 0 ? const_cast<checked_view *>(v) : nullptr;
}

}  // namespace

void tight_pixel_rows(void)
{
    const GLenum names[] = {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                            GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
    for (GLenum n : names) glPixelStorei(n, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

void set_filtering(texture_form f)
{
    if (filtering == f) return;
    apply_filtering(f);
    filtering = f;
}

void apply_filtering(texture_form f)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, f);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, f == WHOLE_CHAIN ? GL_TRUE : GL_FALSE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f == BLENDED ? GL_NEAREST : GL_NEAREST_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f == BLENDED ? GL_NEAREST : GL_LINEAR);
}

GLuint make_frame_texture(int w, int h, GLint internal_format, bool swizzle, bool two_levels)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    if (swizzle) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, pixel_format, GL_UNSIGNED_BYTE, nullptr);
    if (two_levels)
        glTexImage2D(GL_TEXTURE_2D, 1, internal_format, w / 2, h / 2, 0, pixel_format, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

void set_mode_state(void)
{
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

    static const GLfloat diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
    static const GLfloat position[] = {1.0f, 1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
}

void set_drawing_state(void)
{
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DITHER);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
}

void upload(const void *pixels, const void *level1)
{
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLbmp2->w, GLbmp2->h, pixel_format, GL_UNSIGNED_BYTE, pixels);
    if (level1)
        glTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, GLbmp2->w / 2, GLbmp2->h / 2, pixel_format, GL_UNSIGNED_BYTE, level1);
    glPopClientAttrib();
}

void set_view(float tx, float ty, float tz, float rx, float ry, float rz)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 40);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(tx, ty, tz - 1);
    glRotatef(rx, 1, 0, 0);
    glRotatef(ry, 0, 1, 0);
    glRotatef(rz, 0, 0, 1);
}

void draw_quad(void)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1); glVertex3f(-1, 1, 0);
    glTexCoord2f(1, 1); glVertex3f(1, 1, 0);
    glTexCoord2f(1, 0); glVertex3f(1, -1, 0);
    glTexCoord2f(0, 0); glVertex3f(-1, -1, 0);
    glEnd();
}

const checked_view *find_checked(float tx, float ty, float tz, const GLint vp[4])
{
    for (const checked_view &v : checked_views)
        if (v.tx == tx && v.ty == ty && v.tz == tz && v.vp[0] == vp[0] && v.vp[1] == vp[1] && v.vp[2] == vp[2] &&
            v.vp[3] == vp[3])
            return &v;
    return nullptr;
}

void set_render_state(void)
{
    set_drawing_state();
    glBindTexture(GL_TEXTURE_2D, GLtex);
}

}  // namespace presentation

using namespace presentation;

namespace {

// True when full screen surely cannot be had: Allegro runs on an X display that lacks the
// XFree86-VidMode extension, through which AllegroGL switches modes (a virtual framebuffer has
// none). Asking for it there costs a pass over every framebuffer configuration, 80-100 ms on a
// software renderer, before the window that it then falls back to.
bool full_screen_cannot_switch(void)
{
    if (!system_driver || system_driver->id != SYSTEM_XWINDOWS || !_xwin.display) return false;
    int opcode = 0, first_event = 0, first_error = 0;
    return !XQueryExtension(_xwin.display, "XFree86-VidModeExtension", &opcode, &first_event, &first_error);
}

// preload_opengl's helper thread, and the display connection through which it had the OpenGL
// driver loaded, kept open until the mode is set so that the driver stays loaded.
std::thread preloading;
Display *preloaded_display = nullptr;

// Set by the helper as its last step, for an ending program's bounded wait.
std::mutex preload_lock;
std::condition_variable preload_finished;
bool preload_done = false;

// Waits for preload_opengl's helper, if one runs.
void wait_for_preload(void)
{
    if (preloading.joinable()) preloading.join();
}

// As the program ends: the helper must not be running, nor its display open. On a heavily loaded
// machine the driver's start has been seen to take more than ten seconds; the program's end waits
// for it PRELOAD_EXIT_WAIT_MS at most, and then says so and ends the process at once, since running
// the driver's destructors under the helper would crash it.
void end_preload(void)
{
    if (preloading.joinable()) {
        std::unique_lock<std::mutex> lock(preload_lock);
        if (!preload_finished.wait_for(lock, std::chrono::milliseconds(PRELOAD_EXIT_WAIT_MS), [] { return preload_done; })) {
            std::fflush(nullptr);
            std::fprintf(stderr, "preload_opengl: the OpenGL driver was still loading after %d s: the program ends at once\n",
                         PRELOAD_EXIT_WAIT_MS / 1000);
            _exit(EXIT_FAILURE);
        }
    }
    wait_for_preload();
    if (preloaded_display) XCloseDisplay(preloaded_display);
    preloaded_display = nullptr;
}

// Ends the preload as the thread that started it ends, which covers that thread calling exit or
// returning from main. exit runs the calling thread's thread_local destructors before any handler
// registered with atexit, and so before the static destructors of the driver's libraries, which
// register as the helper loads them (after any handler of ours): were the helper still inside the
// driver when those ran, the program would abort or hang on its way out.
struct preload_ender {
    ~preload_ender() { end_preload(); }
};

void set_mode(int width, int height, int fullscreen, int depth)
{
    wait_for_preload();
    wait_for_checks();  // what the helper checks belongs to the mode left
    check_outcome stale;
    take_checks(&stale);
    install_allegro_gl();
    install_timer();
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, depth);
    allegro_gl_set(AGL_Z_DEPTH, depth);
    allegro_gl_set(AGL_FULLSCREEN, fullscreen && full_screen_cannot_switch() ? 0 : fullscreen);
    allegro_gl_set(AGL_SUGGEST, AGL_COLOR_DEPTH | AGL_Z_DEPTH | AGL_DOUBLEBUFFER | AGL_FULLSCREEN);
    allegro_gl_set(AGL_RENDERMETHOD, 1);
    int set = set_gfx_mode(GFX_OPENGL, width, height, 0, 0);
    if (preloaded_display) XCloseDisplay(preloaded_display);  // AllegroGL's own connection holds the driver now
    preloaded_display = nullptr;
    if (set != 0) {
        set_toolkit_error("gfxGL: no %dx%d OpenGL mode: %s", width, height, allegro_error);
        return;  // the caller sees gfx_driver still null and reports allegro_error
    }
    GLint largest[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
    if (width > largest[0] || height > largest[1]) {
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        set_toolkit_error("gfxGL: %dx%d is larger than this OpenGL's largest frame, %dx%d", width, height,
                          (int)largest[0], (int)largest[1]);
        return;
    }
    // A new mode is a new OpenGL context: renderGL makes its texture and checks its views afresh.
    GLtex = 0;
    calls_in_mode = 0;
    checks_here = false;
    pixels_query = 0;
    query_pending = false;
    checked_views.clear();
    kept = kept_image();
    allegro_gl_use_mipmapping(TRUE);
    // A new window's depth buffer may hold anything (this software renderer's holds 0, in front of
    // everything), which would hide the first frame's quad.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_mode_state();
}

}  // namespace

void preload_opengl(void)
{
    if (preloading.joinable() || preloaded_display) return;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    XInitThreads();  // before any other X call of the program's, for Allegro's threads and this one
    try {
        static thread_local preload_ender ender;  // constructed here, on the starting thread
        (void)ender;
        static bool end_registered = false;  // for an exit from another thread than the starting one
        if (!end_registered) std::atexit(end_preload);
        end_registered = true;
        preload_done = false;
        preloading = std::thread([] {
            // Loading the driver's libraries is most of the first GLX call's cost: a software
            // renderer brings LLVM, about 90 ms here.
            Display *d = XOpenDisplay(nullptr);
            if (d) {
                int count = 0;
                if (GLXFBConfig *configs = glXGetFBConfigs(d, DefaultScreen(d), &count)) XFree(configs);
                preloaded_display = d;
            }
            std::lock_guard<std::mutex> lock(preload_lock);
            preload_done = true;
            preload_finished.notify_all();
        });
    } catch (...) {  // no thread: gfxGL loads the driver itself
    }
}

void gfxGL(int width, int height, int fullscreen, int depth)
{
    if (width < 1 || height < 1 || width > LARGEST_MODE_SIDE || height > LARGEST_MODE_SIDE) {
        if (opengl_mode_set()) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);  // gfx_driver null: no mode, as for any refusal
        set_toolkit_error("gfxGL: %dx%d is no size for a mode: each side from 1 to %d pixels", width, height,
                          LARGEST_MODE_SIDE);
        return;
    }
    if (mode_bytes(width, height) > LARGEST_WINDOW_BYTES) {
        if (opengl_mode_set()) set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        set_toolkit_error("gfxGL: a %dx%d mode takes %lld MiB, more than the %lld MiB allowed", width, height,
                          mode_bytes(width, height) >> 20, LARGEST_WINDOW_BYTES >> 20);
        return;
    }
    try {
        set_mode(width, height, fullscreen, depth);
    } catch (...) {
        set_toolkit_error("gfxGL: out of memory setting the %dx%d mode", width, height);
    }
}

namespace {

void render(int width, int height, float tx, float ty, float tz, float rx, float ry, float rz, BITMAP *source)
{
    GLw = width;
    GLh = height;
    if (GLcr_bmp == 0) {
        GLbmp2 = bottom_up_bitmap(GLw, GLh);
        if (!GLbmp2) {
            set_toolkit_error("renderGL: out of memory for the %dx%d texture source", GLw, GLh);
            return;
        }
        pixel_format = _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA;
        GLcr_bmp = 1;
    }
    if (GLtex == 0) GLtex = persistent_texture(GLbmp2->w, GLbmp2->h);
    int W = GLbmp2->w, H = GLbmp2->h;
    // A 32-bit memory bitmap of GLbmp2's own size is the texture source as it is, row for row.
    bool as_it_is = source->w == W && source->h == H && GLw == W && GLh == H &&
                    bitmap_color_depth(source) == 32 && is_memory_bitmap(source);

    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    bool first_call = calls_in_mode++ == 0;
    bool facing = only_levels_0_and_1(tz, rx, ry, rz, vp);
    take_finished_checks();
    if (facing && level1_by_hand && checks_here && !first_call) check_here(tx, ty, tz, vp);
    set_render_state();
    bool two_levels = level1_by_hand && facing;
    checked_view *view = two_levels && level1_checked ? view_for(tx, ty, tz, vp) : nullptr;
    // While the view's way is being chosen, its frames take each way in turn and are timed.
    bool timed = view && view->trials < 2 * TRIALS_EACH_WAY;
    bool by_transfer = view && (timed ? view->trials % 2 == 0 : view->transfer);
    double started = timed ? now_us() : 0;
    set_view(tx, ty, tz, rx, ry, rz);
    take_texture_source(source, as_it_is, nullptr);
    bool centre_in_view = false;
    if (!quad_past_near_plane(tx, ty, tz, rx, ry, rz, &centre_in_view) && !told_near_plane) {
        std::fprintf(stderr, "renderGL: nothing is shown: the quad lies at or before the near plane (tz %g; "
                             "tz below 0 moves it past, the demo's view is tz -0.01)\n", (double)tz);
        told_near_plane = true;
    }
    read_pixels_count();
    // Only a drawn quad is counted: the kept window image puts no quad on the window.
    bool counting = !by_transfer && !told_hidden && !query_pending && allegro_gl_extensions_GL.ARB_occlusion_query;
    if (counting) {
        if (!pixels_query) glGenQueries(1, &pixels_query);
        glBeginQuery(GL_SAMPLES_PASSED, pixels_query);
        query_counts_a_visible_quad = centre_in_view && rx == 0 && ry == 0 && rz == 0;
    }
    if (by_transfer) {
        show_kept((int)(view - checked_views.data()), true);
    } else {
        const uint32_t *pixels = (const uint32_t *)GLbmp2->dat;
        if (view) {
            blend_levels(pixels, W, H, view->weight, blended_texels);
            set_filtering(BLENDED);
            upload(blended_texels.data(), nullptr);
        } else if (two_levels) {
            make_level1(pixels, W, H, level1_made);
            set_filtering(TWO_LEVELS);
            upload(pixels, level1_made.data());
        } else {
            set_filtering(WHOLE_CHAIN);
            upload(pixels, nullptr);
        }
        draw_quad();
    }
    if (counting) {
        glEndQuery(GL_SAMPLES_PASSED);
        query_pending = true;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    allegro_gl_flip();
    // The helper starts once the frame is shown, so that the frame waits for none of its work.
    if (facing && level1_by_hand && !checks_here) ask_helper(tx, ty, tz, vp);
    if (timed) {
        double spent = now_us() - started;
        double &best = by_transfer ? view->choice.transfer_us : view->choice.quad_us;
        best = std::min(best, spent);  // what other work on the machine adds is never negative
        if (++view->trials == 2 * TRIALS_EACH_WAY) {
            view->transfer = view->choice.transfer_us < view->choice.quad_us;
            view->choice.transfer = view->transfer;
        }
    }
}

}  // namespace

void renderGL(int width, int height, float tx, float ty, float tz,
              float rx, float ry, float rz, BITMAP *source)
{
    if (!source) return set_toolkit_error("renderGL: no source bitmap");
    if (!opengl_mode_set()) return set_toolkit_error("renderGL: no OpenGL mode is set (gfxGL first)");
    presentation::drawn_elsewhere = true;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (width < 1 || height < 1 || width > largest || height > largest || !fits_32_bit_bitmap(width, height))
        return set_toolkit_error("renderGL: cannot show at %dx%d: each side from 1 to %d pixels, under 2 GiB in all",
                                 width, height, (int)largest);
    try {
        BITMAP *picture = as_32_bit(source);
        if (!picture)
            return set_toolkit_error("renderGL: cannot convert the %dx%d %d-bit source to 32 bits", source->w,
                                     source->h, bitmap_color_depth(source));
        render(width, height, tx, ty, tz, rx, ry, rz, picture);
    } catch (...) {  // out of memory for a frame's working copies: nothing is shown
        set_toolkit_error("renderGL: out of memory showing %dx%d", width, height);
    }
}

view_choice presentation::choice_for_view(float tx, float ty, float tz)
{
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const checked_view *v = find_checked(tx, ty, tz, vp);
    return v ? v->choice : view_choice();
}

void clear_gl_frame(void)
{
    presentation::drawn_elsewhere = true;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
