// The kept window image: the picture renderGL would show for a checked view, made here from the
// texture source, kept in a texture of its own and drawn 1:1 at the quad's place (the transfer
// way); and doublebuffering's pass, which takes a frame in through it in one go.
#include "present/present_internal.h"

#include <algorithm>
#include <cstring>

namespace presentation {

// The window image of the latest view shown by transfer.
kept_image kept;

namespace {

// GLbmp2's texel rows, listed once for composing the window image.
std::vector<const uint32_t *> texel_rows;

// A 32-bit memory bitmap of 640x480 that blit and clear_bitmap reach whole: its rows can be
// copied and cleared directly, as they would.
bool whole_640x480(BITMAP *b)
{
    return b && is_memory_bitmap(b) && bitmap_color_depth(b) == 32 && b->w == 640 && b->h == 480 &&
           (!b->clip || (b->cl == 0 && b->ct == 0 && b->cr == 640 && b->cb == 480));
}

}  // namespace

std::vector<const uint32_t *> rows_of_block(const uint32_t *texels, int W, int H)
{
    std::vector<const uint32_t *> rows(H);
    for (int j = 0; j < H; j++) rows[j] = texels + (size_t)j * W;
    return rows;
}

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

void draw_kept(const checked_view &v, bool keep_depth)
{
    draw_image(v, kept.texture, keep_depth);
}

void draw_image(const checked_view &v, GLuint texture, bool keep_depth)
{
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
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

void take_texture_source(BITMAP *source, bool as_it_is, BITMAP *staging)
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

bool show_and_clear(BITMAP *frame, BITMAP *staging)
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

bool written_since_shown(BITMAP *frame, BITMAP *staging)
{
    if (!whole_640x480(frame) || !whole_640x480(staging) || GLcr_bmp == 0 || GLbmp2->w != 640 || GLbmp2->h != 480)
        return false;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if (((const uint32_t *)frame->line[y])[x] & 0xFFFFFF) return false;
    for (int y = 0; y < 480; y++)
        if (std::memcmp(staging->line[y], GLbmp2->line[y], 640 * 4) != 0) return true;
    return false;
}

}  // namespace presentation
