// The offscreen probes that check a view: the quad drawn into a framebuffer of its own with
// textures made to be read back (texel names, a random picture), and what that shows read back;
// and the helper thread that makes them on an OpenGL context of its own while the frames go on.
// The probes keep no state: what they find goes into the checked view they are given.
#include "present/present_internal.h"

#include <allegro/internal/aintern.h>

#include <GL/glx.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace presentation {

namespace {

// The framebuffer object calls, asked of GLX itself rather than reached through AllegroGL's
// table, which belongs to AllegroGL's mode and may be ended (close_window, allegro_exit) while
// the helper still draws. GLX's addresses hold for every context; null when this GL lacks them.
struct framebuffer_calls {
    void (*gen_framebuffers)(GLsizei, GLuint *);
    void (*bind_framebuffer)(GLenum, GLuint);
    void (*delete_framebuffers)(GLsizei, const GLuint *);
    void (*framebuffer_renderbuffer)(GLenum, GLenum, GLenum, GLuint);
    GLenum (*check_framebuffer_status)(GLenum);
    void (*gen_renderbuffers)(GLsizei, GLuint *);
    void (*bind_renderbuffer)(GLenum, GLuint);
    void (*delete_renderbuffers)(GLsizei, const GLuint *);
    void (*renderbuffer_storage)(GLenum, GLenum, GLsizei, GLsizei);
    bool all() const
    {
        return gen_framebuffers && bind_framebuffer && delete_framebuffers && framebuffer_renderbuffer &&
               check_framebuffer_status && gen_renderbuffers && bind_renderbuffer && delete_renderbuffers &&
               renderbuffer_storage;
    }
};

template <typename F> F address_of(const char *name, F)
{
    return reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}

// Asked once, by whichever thread probes first (C++ makes that once safe).
const framebuffer_calls &framebuffers(void)
{
    static const framebuffer_calls calls = {
        address_of("glGenFramebuffers", decltype(framebuffer_calls::gen_framebuffers)()),
        address_of("glBindFramebuffer", decltype(framebuffer_calls::bind_framebuffer)()),
        address_of("glDeleteFramebuffers", decltype(framebuffer_calls::delete_framebuffers)()),
        address_of("glFramebufferRenderbuffer", decltype(framebuffer_calls::framebuffer_renderbuffer)()),
        address_of("glCheckFramebufferStatus", decltype(framebuffer_calls::check_framebuffer_status)()),
        address_of("glGenRenderbuffers", decltype(framebuffer_calls::gen_renderbuffers)()),
        address_of("glBindRenderbuffer", decltype(framebuffer_calls::bind_renderbuffer)()),
        address_of("glDeleteRenderbuffers", decltype(framebuffer_calls::delete_renderbuffers)()),
        address_of("glRenderbufferStorage", decltype(framebuffer_calls::renderbuffer_storage)()),
    };
    return calls;
}

// A texel as the bytes glReadPixels gives for GL_RGBA (red first), from pixel_format's order.
uint32_t as_rgba(uint32_t v)
{
    return pixel_format == GL_RGBA ? v : ((v & 0xFF) << 16 | (v & 0xFF00FF00u) | (v >> 16 & 0xFF));
}

// Colour and depth of the offscreen frame, cleared before drawing.
struct offscreen_frame {
    std::vector<uint32_t> colour;
    std::vector<GLuint> depth;
};

// Reads back the offscreen frame, fw x fh pixels, colours as GL_RGBA bytes.
void read_frame(int fw, int fh, offscreen_frame &out)
{
    out.colour.resize((size_t)fw * fh);
    out.depth.resize((size_t)fw * fh);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, out.colour.data());
    glReadPixels(0, 0, fw, fh, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, out.depth.data());
    glPopClientAttrib();
}

// Draws the quad facing the viewer with the texture as it stands into the offscreen buffer.
void draw_probe(float tx, float ty, float tz, int fw, int fh, offscreen_frame &out)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_view(tx, ty, tz, 0, 0, 0);
    draw_quad();
    read_frame(fw, fh, out);
}

// Uploads pixels (k's size) as level 0 of the bound texture.
void upload_probe(const texture_kind &k, const void *pixels)
{
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, k.W, k.H, pixel_format, GL_UNSIGNED_BYTE, pixels);
    glPopClientAttrib();
}

}  // namespace

bool level1_as_opengl_makes_it(const texture_kind &k)
{
    int w = k.W, h = k.H;
    if (w < 2 || h < 2 || w % 2 || h % 2) return false;
    std::vector<uint32_t> picture((size_t)w * h), ours, theirs((size_t)(w / 2) * (h / 2));
    uint32_t s = 12345;
    for (uint32_t &p : picture) {
        s = s * 1103515245u + 12345u;
        p = s ^ (s >> 13);
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glTexImage2D(GL_TEXTURE_2D, 0, k.internal_format, w, h, 0, pixel_format, GL_UNSIGNED_BYTE, picture.data());
    glGetTexImage(GL_TEXTURE_2D, 1, pixel_format, GL_UNSIGNED_BYTE, theirs.data());
    glPopClientAttrib();
    glDeleteTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    make_level1(picture.data(), w, h, ours);
    if (k.internal_format == GL_RGB8)  // alpha is not kept: compare colours only
        for (size_t i = 0; i < ours.size(); i++) ours[i] = (ours[i] & 0x00FFFFFFu) | (theirs[i] & 0xFF000000u);
    return ours == theirs;
}

// Draws probes into a framebuffer object of the window's size: the texel names, the picture
// mipmapped, the picture blended at the weight found, and the window image made here; each is
// compared with the mipmapped picture as read back.
void check_view(checked_view &v, const texture_kind &k)
{
    v.weight = -1;
    v.transfer = false;
    int W = k.W, H = k.H;
    const framebuffer_calls &fbo = framebuffers();
    if (W > 4000 || H > 4000 || !k.framebuffers || !fbo.all()) return;
    int fw = v.vp[0] + v.vp[2], fh = v.vp[1] + v.vp[3];
    GLint framebuffer_before = 0;
    GLfloat clear_colour[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_before);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    GLint texture_before = 0, viewport_before[4];
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_before);
    glGetIntegerv(GL_VIEWPORT, viewport_before);
    glViewport(v.vp[0], v.vp[1], v.vp[2], v.vp[3]);
    GLuint texture = make_frame_texture(W, H, k.internal_format, k.swizzle, k.two_levels), image = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    GLuint fb = 0, rb[2] = {0, 0};
    fbo.gen_framebuffers(1, &fb);
    fbo.gen_renderbuffers(2, rb);
    fbo.bind_renderbuffer(GL_RENDERBUFFER, rb[0]);
    fbo.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, fw, fh);
    fbo.bind_renderbuffer(GL_RENDERBUFFER, rb[1]);
    fbo.renderbuffer_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, fw, fh);
    fbo.bind_renderbuffer(GL_RENDERBUFFER, 0);
    fbo.bind_framebuffer(GL_FRAMEBUFFER, fb);
    fbo.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    fbo.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
    if (fbo.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glClearColor(0, 0, 0, 0);
        probe p;
        p.fw = fw;
        p.fh = fh;
        offscreen_frame frame, mipmapped;
        // 1. Which texel each pixel shows: every texel names itself (plus one, so 0 is no texel).
        std::vector<uint32_t> names((size_t)W * H);
        for (int j = 0; j < H; j++)
            for (int i = 0; i < W; i++) names[(size_t)j * W + i] = as_rgba((uint32_t)(i | j << 12) + 1);  // the swap is its own inverse
        apply_filtering(BLENDED);
        upload_probe(k, names.data());
        draw_probe(v.tx, v.ty, v.tz, fw, fh, frame);
        p.texel_names = frame.colour;
        // 2. A random picture as AllegroGL's mipmapped texture shows it.
        std::vector<uint32_t> picture((size_t)W * H), level1;
        uint32_t s = 2463534242u;
        for (uint32_t &px : picture) {
            s ^= s << 13; s ^= s >> 17; s ^= s << 5;
            px = s;
        }
        apply_filtering(WHOLE_CHAIN);
        upload_probe(k, picture.data());
        draw_probe(v.tx, v.ty, v.tz, fw, fh, mipmapped);
        p.shown = mipmapped.colour;
        make_level1(picture.data(), W, H, level1);
        // 3. The weight that explains every pixel shown, from the texels it came from.
        std::vector<uint32_t> picture_rgba(picture), level1_rgba(level1);
        for (uint32_t &px : picture_rgba) px = as_rgba(px);
        for (uint32_t &px : level1_rgba) px = as_rgba(px);
        int weight = weight_explaining(p, picture_rgba.data(), level1_rgba.data(), W, H);
        // 4. Drawn that way, the whole offscreen frame must match, border included.
        std::vector<uint32_t> blended;
        if (weight >= 0) {
            blend_levels(picture.data(), W, H, weight, blended);
            apply_filtering(BLENDED);
            upload_probe(k, blended.data());
            draw_probe(v.tx, v.ty, v.tz, fw, fh, frame);
            if (frame.colour == mipmapped.colour) v.weight = weight;
        }
        // 5. The window image made here, kept and drawn as the quad: the same colours and depths.
        if (v.weight >= 0 && map_from_probe(p, W, H, v.map)) {
            size_t first = (size_t)v.map.y0 * fw + v.map.x0;
            v.alpha = mipmapped.colour[first] >> 24;
            std::vector<uint32_t> pixels((size_t)v.map.w * v.map.h);
            std::vector<const uint32_t *> rows = rows_of_block(picture.data(), W, H);
            compose(v.map, rows.data(), W, H, v.weight, v.alpha, pixels.data(), 0, v.map.h);
            glGenTextures(1, &image);  // made as the kept image's texture is
            glBindTexture(GL_TEXTURE_2D, image);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
            tight_pixel_rows();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, v.map.w, v.map.h, 0, pixel_format, GL_UNSIGNED_BYTE, pixels.data());
            glPopClientAttrib();
            glBindTexture(GL_TEXTURE_2D, texture);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            set_view(v.tx, v.ty, v.tz, 0, 0, 0);
            draw_image(v, image, true);
            read_frame(fw, fh, frame);
            v.choice.transfer_identical = frame.colour == mipmapped.colour && frame.depth == mipmapped.depth;
        }
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    fbo.bind_framebuffer(GL_FRAMEBUFFER, framebuffer_before);
    fbo.delete_framebuffers(1, &fb);
    fbo.delete_renderbuffers(2, rb);
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture_before);
    glDeleteTextures(1, &texture);
    if (image) glDeleteTextures(1, &image);
    glViewport(viewport_before[0], viewport_before[1], viewport_before[2], viewport_before[3]);
}

namespace {

// The helper thread's nice value (0 is the frames').
const int HELPER_NICE = 10;

// The helper's latest job and its outcome, guarded by check_lock.
std::mutex check_lock;
std::condition_variable check_finished;  // check_running turned false
bool check_running = false;              // a job runs
bool outcome_ready = false;              // its outcome waits to be taken
check_outcome outcome;                   // the latest job's, once done
std::thread checking;                    // the thread of the latest job, joined before the next starts
bool exit_wait_registered = false;       // wait_at_exit is registered with atexit

// Where the context to be copied lives: its X display's name, screen and framebuffer configuration.
struct context_like {
    std::string display_name;
    int screen = 0;
    int config_id = 0;
};

// The helper's own X connection, context and 1x1 pbuffer (it draws into framebuffer objects).
struct helper_context {
    Display *display = nullptr;
    GLXContext context = nullptr;
    GLXPbuffer pbuffer = 0;
};

// Opens a connection and makes a context of the same framebuffer configuration (or, when that
// one has no pbuffers, an 8-bit RGBA one that has), current on this thread; false when it cannot.
bool make_helper_context(const context_like &like, helper_context &h)
{
    h.display = XOpenDisplay(like.display_name.c_str());
    if (!h.display) return false;
    GLXFBConfig config = nullptr;
    int n = 0;
    const int by_id[] = {GLX_FBCONFIG_ID, like.config_id, None};
    if (GLXFBConfig *configs = glXChooseFBConfig(h.display, like.screen, by_id, &n)) {
        int drawables = 0;
        if (n > 0 && glXGetFBConfigAttrib(h.display, configs[0], GLX_DRAWABLE_TYPE, &drawables) == Success &&
            (drawables & GLX_PBUFFER_BIT))
            config = configs[0];
        XFree(configs);
    }
    if (!config) {
        const int any[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                           GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        if (GLXFBConfig *configs = glXChooseFBConfig(h.display, like.screen, any, &n)) {
            if (n > 0) config = configs[0];
            XFree(configs);
        }
    }
    if (!config) return false;
    h.context = glXCreateNewContext(h.display, config, GLX_RGBA_TYPE, nullptr, True);
    if (!h.context) return false;
    const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    h.pbuffer = glXCreatePbuffer(h.display, config, size);
    return h.pbuffer && glXMakeContextCurrent(h.display, h.pbuffer, h.pbuffer, h.context);
}

void end_helper_context(helper_context &h)
{
    if (!h.display) return;
    glXMakeContextCurrent(h.display, None, None, nullptr);
    if (h.pbuffer) glXDestroyPbuffer(h.display, h.pbuffer);
    if (h.context) glXDestroyContext(h.display, h.context);
    XCloseDisplay(h.display);
}

// The helper thread's whole run: a context like the caller's, set as renderGL sets its own, the
// checks, and the outcome handed back.
void run_checks(check_job job, context_like like)
{
    check_outcome out;
    helper_context h;
    // Below the frames, which on a machine of few cores it would otherwise slow (by a tenth as
    // much time as theirs, at nice 10); the threads its context starts take the same.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), HELPER_NICE);
    try {
        if (make_helper_context(like, h)) {
            out.helper_ran = true;
            set_mode_state();
            set_drawing_state();
            bool level1_same = true;
            if (job.check_level1) {
                level1_same = out.level1_same = level1_as_opengl_makes_it(job.kind);
                out.level1_checked = true;
            }
            if (job.check_a_view && level1_same) {
                out.view = job.view;
                check_view(out.view, job.kind);
                out.view_checked = true;
            }
        }
    } catch (...) {  // out of memory for the probes: renderGL checks on its own context instead
        out = check_outcome();
    }
    end_helper_context(h);
    std::lock_guard<std::mutex> lock(check_lock);
    outcome = std::move(out);
    outcome_ready = true;
    check_running = false;
    check_finished.notify_all();
}

// As the program ends, before the OpenGL driver's libraries end: no helper may still be inside them.
void wait_at_exit(void)
{
    wait_for_checks();
    if (checking.joinable()) checking.join();
}

}  // namespace

bool start_checks(const check_job &job)
{
    std::lock_guard<std::mutex> lock(check_lock);
    if (check_running || outcome_ready) return false;
    Display *display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!display || !context) return false;
    context_like like;
    like.display_name = DisplayString(display);
    if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &like.config_id) != Success ||
        glXQueryContext(display, context, GLX_SCREEN, &like.screen) != Success)
        return false;
    if (checking.joinable()) checking.join();  // done: it handed its outcome back
    if (!exit_wait_registered) std::atexit(wait_at_exit);  // after the driver's libraries registered theirs
    exit_wait_registered = true;
    // allegro_exit closes the X display, and the driver's teardown with it frees what the helper's
    // compiles still use: Allegro runs its exit routines latest first, so this one comes before the
    // mode's and the display's, whether the program calls allegro_exit or it runs at exit. Allegro
    // keeps a routine once however often it is added, and drops it once run.
    _add_exit_func(wait_at_exit, "the presentation's helper checks");
    try {
        checking = std::thread(run_checks, job, like);
    } catch (...) {
        return false;
    }
    check_running = true;
    return true;
}

bool checks_pending(void)
{
    std::lock_guard<std::mutex> lock(check_lock);
    return check_running || outcome_ready;
}

bool take_checks(check_outcome *out)
{
    std::lock_guard<std::mutex> lock(check_lock);
    if (!outcome_ready) return false;
    *out = std::move(outcome);
    outcome_ready = false;
    return true;
}

void wait_for_checks(void)
{
    std::unique_lock<std::mutex> lock(check_lock);
    check_finished.wait(lock, [] { return !check_running; });
}

}  // namespace presentation
