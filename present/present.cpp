// OpenGL presentation of memory bitmaps through AllegroGL.
#include "present/present.h"

#include "present/present_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifndef GL_TEXTURE_SWIZZLE_A
#define GL_TEXTURE_SWIZZLE_A 0x8E45  // OpenGL 3.3 and GL_ARB_texture_swizzle
#endif

namespace presentation {

// The latest presentation size, the texture source made on the first call and one texture of
// its size kept for the whole run, refreshed in place every frame.
int GLw = 0;
int GLh = 0;
int GLcr_bmp = 0;
BITMAP *GLbmp2 = nullptr;
GLuint GLtex = 0;

drawing_way way_for_new_views = drawing_way::measured;

}  // namespace presentation

using namespace presentation;

namespace {

GLenum pixel_format = GL_RGBA;  // how GLbmp2's 32-bit pixels read as bytes

// Mipmaps of the texture. A quad facing the viewer and shrunk by less than half samples only
// levels 0 and 1; level 1 is then made here, the way this OpenGL makes it (checked once), and
// every other view gets the whole chain made by OpenGL.
bool level1_by_hand = false;         // this OpenGL's level 1 is the one made here
std::vector<uint32_t> level1_made;   // level 1 as made here
int filtering = -1;                  // how the texture is filtered now (a texture_form below)

// A view checked once by drawing probes offscreen. With its blend weight, level 1 blended into
// level 0 and drawn from the nearest texel shows the very same pixels as the mipmaps (-1: the
// view keeps the mipmaps). When the probe also shows which texel each pixel comes from, the
// window image can be made here, kept in a texture and drawn 1:1 at the quad's place and depth
// (the transfer way); that way is taken when it proved identical and its frames, timed against
// the quad's turn about over the view's first frames, cost this OpenGL less.
struct checked_view {
    float tx, ty, tz;
    GLint vp[4];
    int weight;
    bool transfer;
    pixel_map map;
    uint32_t alpha;  // the alpha the quad's fragments carry
    view_choice choice;
    int trials;  // frames timed so far to choose the way, taken turn about
};
const int TRIALS_EACH_WAY = 8;
std::vector<checked_view> checked_views;
const size_t MAX_CHECKED_VIEWS = 8;  // views a run may check; later new ones keep mipmaps
std::vector<uint32_t> blended_texels;  // level 0 with level 1 blended in
std::vector<const uint32_t *> texel_rows;  // GLbmp2's texel rows, for composing the window image

// A second thread for the pixel work of a transferred frame: half of the rows compared and
// copied, and half of the window image made, while this thread does the other half.
class helper_thread {
public:
    // Runs job on the helper; take_back() returns once it is done.
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        job_ = std::move(job);
        busy_ = true;
        changed_.notify_all();
    }
    // Takes back a job the helper has not started (on a busy machine it may not have been given
    // a core yet): true when the caller is to do it; otherwise waits until it is done.
    bool take_back()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_ && !started_) {
            busy_ = false;
            job_ = nullptr;
            return true;
        }
        changed_.wait(lock, [this] { return !busy_; });
        return false;
    }
    ~helper_thread()
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || quit_; });
            if (quit_) return;
            std::function<void()> job = std::move(job_);
            started_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = started_ = false;
            changed_.notify_all();
        }
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false, started_ = false, quit_ = false;
};
helper_thread helper;

// Runs work(first, end) over bands of [0, n) on both threads, each taking the next band in turn
// until none is left.
void in_two(int n, const std::function<void(int, int)> &work)
{
    const int band = 32;
    std::atomic<int> next(0);
    auto bands = [&] {
        for (int y; (y = next.fetch_add(band)) < n;) work(y, std::min(y + band, n));
    };
    helper.run(bands);
    bands();
    helper.take_back();  // nothing left to do if it never started
}

// The window image of the view last shown by transfer, kept in a texture of its own that is
// drawn 1:1 from the nearest texel. It is made from GLbmp2, and a frame makes again only the
// rows made from texel rows of GLbmp2 that changed since.
struct kept_image {
    int view = -1;        // the checked view whose image it holds (index); -1: none
    GLuint texture = 0;
    int w = 0, h = 0;     // the texture's size
    std::vector<uint32_t> pixels;  // the image, w x h, bottom row first
    std::vector<char> stale;       // for each texel row of GLbmp2: changed since the image was made
};
kept_image kept;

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

// Pixel rows packed tight, four-byte aligned, both ways; callers save the caller's settings first.
void tight_pixel_rows(void)
{
    const GLenum names[] = {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                            GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
    for (GLenum n : names) glPixelStorei(n, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// Lets OpenGL make level 1 of a probe picture and compares it with ours, byte for byte.
bool level1_as_opengl_makes_it(int w, int h, GLint internal_format)
{
    if (w < 2 || h < 2 || w % 2 || h % 2) return false;
    std::vector<uint32_t> picture((size_t)w * h), ours, theirs((size_t)(w / 2) * (h / 2));
    uint32_t s = 12345;
    for (uint32_t &p : picture) {
        s = s * 1103515245u + 12345u;
        p = s ^ (s >> 13);
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, pixel_format, GL_UNSIGNED_BYTE, picture.data());
    glGetTexImage(GL_TEXTURE_2D, 1, pixel_format, GL_UNSIGNED_BYTE, theirs.data());
    glPopClientAttrib();
    glDeleteTextures(1, &tex);
    make_level1(picture.data(), w, h, ours);
    if (internal_format == GL_RGB8)  // alpha is not kept: compare colours only
        for (size_t i = 0; i < ours.size(); i++) ours[i] = (ours[i] & 0x00FFFFFFu) | (theirs[i] & 0xFF000000u);
    return ours == theirs;
}

// The persistent texture: GLbmp2's size, with alpha read as 1 so that the decal shows the colours
// as they are; its mipmaps are made on every upload, as AllegroGL's textures have them.
GLuint persistent_texture(int w, int h)
{
    GLint internal_format = GL_RGB8;
    bool swizzle = allegro_gl_is_extension_supported("GL_ARB_texture_swizzle") ||
                   allegro_gl_is_extension_supported("GL_EXT_texture_swizzle");
    if (swizzle) internal_format = GL_RGBA8;  // four bytes a texel upload without repacking
    level1_by_hand = level1_as_opengl_makes_it(w, h, internal_format);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    if (swizzle) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, pixel_format, GL_UNSIGNED_BYTE, nullptr);
    if (level1_by_hand)
        glTexImage2D(GL_TEXTURE_2D, 1, internal_format, w / 2, h / 2, 0, pixel_format, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    filtering = -1;
    return tex;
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

// The ways the texture is filtered: as AllegroGL's textures (every level, made by OpenGL);
// levels 0 and 1 only, level 1 made here; or level 0 with level 1 blended in, nearest texel.
enum texture_form { WHOLE_CHAIN = 1000, TWO_LEVELS = 1, BLENDED = 0 };

// Sets the bound texture's filtering for a form.
void set_filtering(texture_form f)
{
    if (filtering == f) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, f);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, f == WHOLE_CHAIN ? GL_TRUE : GL_FALSE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f == BLENDED ? GL_NEAREST : GL_NEAREST_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f == BLENDED ? GL_NEAREST : GL_LINEAR);
    filtering = f;
}

// Uploads pixels (GLbmp2's size, rows as OpenGL counts them) as level 0 of the bound texture,
// and level 1 too when given.
void upload(const void *pixels, const void *level1)
{
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLbmp2->w, GLbmp2->h, pixel_format, GL_UNSIGNED_BYTE, pixels);
    if (level1)
        glTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, GLbmp2->w / 2, GLbmp2->h / 2, pixel_format, GL_UNSIGNED_BYTE, level1);
    glPopClientAttrib();
}

// The projection and the quad's move and turns.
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

// The quad with the bound texture, in the view set.
void draw_quad(void)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1); glVertex3f(-1, 1, 0);
    glTexCoord2f(1, 1); glVertex3f(1, 1, 0);
    glTexCoord2f(1, 0); glVertex3f(1, -1, 0);
    glTexCoord2f(0, 0); glVertex3f(-1, -1, 0);
    glEnd();
}

// Texel row j of a texture source of W x H texels lying in one block, bottom row first.
std::vector<const uint32_t *> rows_of_block(const uint32_t *texels, int W, int H)
{
    std::vector<const uint32_t *> rows(H);
    for (int j = 0; j < H; j++) rows[j] = texels + (size_t)j * W;
    return rows;
}

// A texel as the bytes glReadPixels gives for GL_RGBA (red first), from pixel_format's order.
uint32_t as_rgba(uint32_t v)
{
    return pixel_format == GL_RGBA ? v : ((v & 0xFF) << 16 | (v & 0xFF00FF00u) | (v >> 16 & 0xFF));
}

// Makes the kept texture m.w x m.h and nearest-filtered, its contents undefined. This and the
// upload below leave GLtex bound, as the quad's steps expect.
void size_kept_texture(const pixel_map &m)
{
    if (!kept.texture) glGenTextures(1, &kept.texture);
    glBindTexture(GL_TEXTURE_2D, kept.texture);
    if (kept.w != m.w || kept.h != m.h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m.w, m.h, 0, pixel_format, GL_UNSIGNED_BYTE, nullptr);
        kept.w = m.w;
        kept.h = m.h;
    }
    kept.pixels.resize((size_t)m.w * m.h);
    glBindTexture(GL_TEXTURE_2D, GLtex);
}

// Uploads rows first to end - 1 of the kept image into its texture.
void upload_kept_rows(int first, int end)
{
    if (first >= end) return;
    glBindTexture(GL_TEXTURE_2D, kept.texture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    tight_pixel_rows();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, kept.w, end - first, pixel_format, GL_UNSIGNED_BYTE,
                    kept.pixels.data() + (size_t)first * kept.w);
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_2D, GLtex);
}

// Draws the kept image onto the frame in the checked view, set as the caller has it: the quad
// itself, with the image's own pixel as the texel for each window pixel, so that the image lies
// at the quad's place and depth as the quad's fragments would. With keep_depth false the depth
// is tested but not written.
void draw_kept(const checked_view &v, bool keep_depth = true)
{
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, kept.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (!keep_depth) glDepthMask(GL_FALSE);
    // The quad's corners in window pixels; the image's column i covers window pixel x0 + i.
    double d = 1.0 - v.tz;
    auto window_x = [&](double corner) { return v.vp[0] + ((corner + v.tx) / d + 1.0) * v.vp[2] / 2.0; };
    auto window_y = [&](double corner) { return v.vp[1] + ((corner + v.ty) / d + 1.0) * v.vp[3] / 2.0; };
    float s0 = (float)((window_x(-1) - v.map.x0) / v.map.w), s1 = (float)((window_x(1) - v.map.x0) / v.map.w);
    float t0 = (float)((window_y(-1) - v.map.y0) / v.map.h), t1 = (float)((window_y(1) - v.map.y0) / v.map.h);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t1); glVertex3f(-1, 1, 0);
    glTexCoord2f(s1, t1); glVertex3f(1, 1, 0);
    glTexCoord2f(s1, t0); glVertex3f(1, -1, 0);
    glTexCoord2f(s0, t0); glVertex3f(-1, -1, 0);
    glEnd();
    glPopAttrib();
}

// Colour and depth of the offscreen frame, cleared before drawing.
struct offscreen_frame {
    std::vector<uint32_t> colour;
    std::vector<GLuint> depth;
};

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

double now_us(void)
{
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Checks a view facing the viewer with probes drawn offscreen: the blend weight that explains
// the mipmapped texture's pixels (kept only when the blended texture then shows the whole frame
// the same, border included), and whether the window image made here and transferred shows the
// same colours and depths. Leaves the texture's contents undefined.
void check_view(checked_view &v)
{
    v.weight = -1;
    v.transfer = false;
    int W = GLbmp2->w, H = GLbmp2->h;
    if (W > 4000 || H > 4000 || !allegro_gl_extensions_GL.ARB_framebuffer_object) return;
    int fw = v.vp[0] + v.vp[2], fh = v.vp[1] + v.vp[3];
    GLint framebuffer_before = 0;
    GLfloat clear_colour[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_before);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    GLuint fb = 0, rb[2] = {0, 0};
    glGenFramebuffers(1, &fb);
    glGenRenderbuffers(2, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, fw, fh);
    glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, fw, fh);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glClearColor(0, 0, 0, 0);
        probe p;
        p.fw = fw;
        p.fh = fh;
        offscreen_frame frame, mipmapped;
        // 1. Which texel each pixel shows: every texel names itself (plus one, so 0 is no texel).
        std::vector<uint32_t> names((size_t)W * H);
        for (int j = 0; j < H; j++)
            for (int i = 0; i < W; i++) names[(size_t)j * W + i] = as_rgba((uint32_t)(i | j << 12) + 1);  // the swap is its own inverse
        set_filtering(BLENDED);
        upload(names.data(), nullptr);
        draw_probe(v.tx, v.ty, v.tz, fw, fh, frame);
        p.texel_names = frame.colour;
        // 2. A random picture as AllegroGL's mipmapped texture shows it.
        std::vector<uint32_t> picture((size_t)W * H), level1;
        uint32_t s = 2463534242u;
        for (uint32_t &px : picture) {
            s ^= s << 13; s ^= s >> 17; s ^= s << 5;
            px = s;
        }
        set_filtering(WHOLE_CHAIN);
        upload(picture.data(), nullptr);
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
            set_filtering(BLENDED);
            upload(blended.data(), nullptr);
            draw_probe(v.tx, v.ty, v.tz, fw, fh, frame);
            if (frame.colour == mipmapped.colour) v.weight = weight;
        }
        // 5. The window image made here, kept and drawn as the quad: the same colours and depths.
        if (v.weight >= 0 && map_from_probe(p, W, H, v.map)) {
            size_t first = (size_t)v.map.y0 * fw + v.map.x0;
            v.alpha = mipmapped.colour[first] >> 24;
            size_kept_texture(v.map);
            std::vector<const uint32_t *> rows = rows_of_block(picture.data(), W, H);
            compose(v.map, rows.data(), W, H, v.weight, v.alpha, kept.pixels.data(), 0, v.map.h);
            upload_kept_rows(0, v.map.h);
            kept.view = -1;  // it holds the probe's picture
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            set_view(v.tx, v.ty, v.tz, 0, 0, 0);
            draw_kept(v);
            read_frame(fw, fh, frame);
            v.choice.transfer_identical = frame.colour == mipmapped.colour && frame.depth == mipmapped.depth;
        }
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_before);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(2, rb);
}

// The view checked with these figures, or null when it has not been checked.
const checked_view *find_checked(float tx, float ty, float tz, const GLint vp[4])
{
    for (const checked_view &v : checked_views)
        if (v.tx == tx && v.ty == ty && v.tz == tz && v.vp[0] == vp[0] && v.vp[1] == vp[1] && v.vp[2] == vp[2] &&
            v.vp[3] == vp[3])
            return &v;
    return nullptr;
}

// The checked view for this call, checking it the first time it is seen; null: keep the mipmaps.
checked_view *view_for(float tx, float ty, float tz, const GLint vp[4])
{
    if (const checked_view *v = find_checked(tx, ty, tz, vp)) return v->weight >= 0 ? const_cast<checked_view *>(v) : nullptr;
    if (checked_views.size() >= MAX_CHECKED_VIEWS) return nullptr;
    checked_view v{};
    v.tx = tx; v.ty = ty; v.tz = tz;
    for (int i = 0; i < 4; i++) v.vp[i] = vp[i];
    check_view(v);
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
    return checked_views.back().weight >= 0 ? &checked_views.back() : nullptr;
}

// Makes GLbmp2 the texture source of this frame: source 1:1 or stretched to it. A source that is
// the texture source as it is, row for row, is compared with GLbmp2 row by row and only rows that
// differ are copied, so that the kept image's stale rows are the changed ones; with staging
// given, each source row is also copied there and then cleared, in the same pass.
void take_texture_source(BITMAP *source, bool as_it_is, BITMAP *staging = nullptr)
{
    int W = GLbmp2->w, H = GLbmp2->h;
    kept.stale.resize(H, 1);
    if (!as_it_is) {
        if (source->w == GLw && source->h == GLh && bitmap_color_depth(source) == 32)
            blit(source, GLbmp2, 0, 0, 0, 0, GLw, GLh);  // the same pixels as a 1:1 stretch, at half the cost
        else
            stretch_blit(source, GLbmp2, 0, 0, source->w, source->h, 0, 0, GLw, GLh);
        kept.stale.assign(H, 1);
        return;
    }
    bool compare = kept.view >= 0;  // without a kept image every row is made anyway
    size_t row_bytes = (size_t)W * 4;
    in_two(H, [&](int first, int end) {
        for (int y = first; y < end; y++) {
            if (!compare || std::memcmp(source->line[y], GLbmp2->line[y], row_bytes) != 0) {
                std::memcpy(GLbmp2->line[y], source->line[y], row_bytes);
                kept.stale[H - 1 - y] = 1;
            }
            if (staging) {
                std::memcpy(staging->line[y], source->line[y], row_bytes);
                std::memset(source->line[y], 0, row_bytes);
            }
        }
    });
}

// Brings the kept image of checked view vi up to date with GLbmp2, making again only the window
// rows made from a pair of texel rows with a stale row (level 1 blends each pair), and draws it.
void show_kept(int vi, bool keep_depth)
{
    const checked_view &v = checked_views[vi];
    int W = GLbmp2->w, H = GLbmp2->h;
    if (kept.view != vi) {
        size_kept_texture(v.map);
        kept.stale.assign(H, 1);
    }
    int first = v.map.h, end = 0;
    for (int y = 0; y < v.map.h; y++) {
        int j = v.map.row[y] & ~1;
        if (kept.stale[j] || (j + 1 < H && kept.stale[j + 1])) {
            first = std::min(first, y);
            end = y + 1;
        }
    }
    if ((int)texel_rows.size() != H) texel_rows = rows_of_block((const uint32_t *)GLbmp2->dat, W, H);  // made once, as GLbmp2
    if (first < end)
        in_two(end - first, [&](int a, int b) {
            compose(v.map, texel_rows.data(), W, H, v.weight, v.alpha, kept.pixels.data(), first + a, first + b);
        });
    upload_kept_rows(first, end);
    kept.stale.assign(H, 0);
    kept.view = vi;
    draw_kept(v, keep_depth);
}

// renderGL's OpenGL state, set on every call before drawing.
void set_render_state(void)
{
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DITHER);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glBindTexture(GL_TEXTURE_2D, GLtex);
}

// A 32-bit memory bitmap of 640x480 that blit and clear_bitmap reach whole: its rows can be
// copied and cleared directly, as they would.
bool whole_640x480(BITMAP *b)
{
    return b && is_memory_bitmap(b) && bitmap_color_depth(b) == 32 && b->w == 640 && b->h == 480 &&
           (!b->clip || (b->cl == 0 && b->ct == 0 && b->cr == 640 && b->cb == 480));
}

}  // namespace

void gfxGL(int width, int height, int fullscreen, int depth)
{
    install_allegro_gl();
    install_timer();
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, depth);
    allegro_gl_set(AGL_Z_DEPTH, depth);
    allegro_gl_set(AGL_FULLSCREEN, fullscreen);
    allegro_gl_set(AGL_SUGGEST, AGL_COLOR_DEPTH | AGL_Z_DEPTH | AGL_DOUBLEBUFFER | AGL_FULLSCREEN);
    allegro_gl_set(AGL_RENDERMETHOD, 1);
    if (set_gfx_mode(GFX_OPENGL, width, height, 0, 0) != 0)
        return;  // the caller sees gfx_driver still null and reports allegro_error
    // A new mode is a new OpenGL context: renderGL makes its texture and checks its views afresh.
    GLtex = 0;
    checked_views.clear();
    kept = kept_image();
    allegro_gl_use_mipmapping(TRUE);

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

void renderGL(int width, int height, float tx, float ty, float tz,
              float rx, float ry, float rz, BITMAP *source)
{
    if (!source || width < 1 || height < 1) return;
    GLw = width;
    GLh = height;
    if (GLcr_bmp == 0) {
        GLbmp2 = bottom_up_bitmap(GLw, GLh);
        if (!GLbmp2) return;
        pixel_format = _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA;
        GLcr_bmp = 1;
    }
    if (GLtex == 0) GLtex = persistent_texture(GLbmp2->w, GLbmp2->h);
    int W = GLbmp2->w, H = GLbmp2->h;
    // A 32-bit memory bitmap of GLbmp2's own size is the texture source as it is, row for row.
    bool as_it_is = source->w == W && source->h == H && GLw == W && GLh == H &&
                    bitmap_color_depth(source) == 32 && is_memory_bitmap(source);

    set_render_state();
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    bool two_levels = level1_by_hand && only_levels_0_and_1(tz, rx, ry, rz, vp);
    checked_view *view = two_levels ? view_for(tx, ty, tz, vp) : nullptr;
    // While the view's way is being chosen, its frames take each way in turn and are timed.
    bool timed = view && view->trials < 2 * TRIALS_EACH_WAY;
    bool by_transfer = view && (timed ? view->trials % 2 == 0 : view->transfer);
    double started = timed ? now_us() : 0;
    set_view(tx, ty, tz, rx, ry, rz);
    take_texture_source(source, as_it_is);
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
    glBindTexture(GL_TEXTURE_2D, 0);
    allegro_gl_flip();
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

bool presentation::show_and_clear(BITMAP *frame, BITMAP *staging)
{
    if (GLcr_bmp == 0 || GLtex == 0 || frame == staging || !whole_640x480(frame) || !whole_640x480(staging) ||
        GLbmp2->w != 640 || GLbmp2->h != 480)
        return false;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const checked_view *view = find_checked(0.0f, 0.0f, -0.01f, vp);
    if (!view || view->weight < 0 || view->trials < 2 * TRIALS_EACH_WAY || !view->transfer) return false;
    GLw = 640;
    GLh = 480;
    set_render_state();
    set_view(0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f);
    take_texture_source(frame, true, staging);
    show_kept((int)(view - checked_views.data()), false);  // depths are cleared right after the frame is shown
    glBindTexture(GL_TEXTURE_2D, 0);
    allegro_gl_flip();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

view_choice presentation::choice_for_view(float tx, float ty, float tz)
{
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const checked_view *v = find_checked(tx, ty, tz, vp);
    return v ? v->choice : view_choice();
}

void presentation::clear_gl_frame(void)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
