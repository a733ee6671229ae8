// The offscreen probes that check a view: the quad drawn into a framebuffer of its own with
// textures made to be read back (texel names, a random picture), and what that shows read back.
// Keeps no state: what it finds goes into the checked view it is given.
#include "present/present_internal.h"

#include <cstdint>
#include <vector>

namespace presentation {

namespace {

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

}  // namespace

// Draws probes into a framebuffer object of the window's size: the texel names, the picture
// mipmapped, the picture blended at the weight found, and the window image made here; each is
// compared with the mipmapped picture as read back.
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
            draw_kept(v, true);
            read_frame(fw, fh, frame);
            v.choice.transfer_identical = frame.colour == mipmapped.colour && frame.depth == mipmapped.depth;
        }
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_before);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(2, rb);
}

}  // namespace presentation
