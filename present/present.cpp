// OpenGL presentation of memory bitmaps through AllegroGL.
#include "present/present.h"

#include <alleggl.h>

#include <cstdint>
#include <vector>

#include "present/mipmap.h"
#include "present/present_internal.h"

#ifndef GL_TEXTURE_SWIZZLE_A
#define GL_TEXTURE_SWIZZLE_A 0x8E45  // OpenGL 3.3 and GL_ARB_texture_swizzle
#endif

BITMAP *buf = nullptr;
BITMAP *gl = nullptr;

// renderGL's state: the latest presentation size, the texture source made on the first call
// and one texture of its size kept for the whole run, refreshed in place every frame.
static int GLw = 0;
static int GLh = 0;
static int GLcr_bmp = 0;
static BITMAP *GLbmp2 = nullptr;
static GLuint GLtex = 0;
static GLenum GLformato = GL_RGBA;  // how GLbmp2's 32-bit pixels read as bytes

// Mipmaps of the texture. A quad facing the viewer and shrunk by less than half samples only
// levels 0 and 1; level 1 is then made here, the way this OpenGL makes it (checked once), and
// every other view gets the whole chain made by OpenGL.
static bool livello1_a_mano = false;        // this OpenGL's level 1 is the one made here
static std::vector<uint32_t> GLlivello1;   // level 1 as made here
static int GLlivelli = -1;                  // how the texture is filtered now (a forma below)

// For a view checked once, level 1 blended into level 0 on the CPU and drawn without mipmaps
// shows the very same pixels for less drawing work. The views checked, with the blend weight
// found for each (-1: that view keeps the mipmaps).
struct vista_provata {
    float tx, ty, tz;
    GLint vp[4];
    int peso;
};
static std::vector<vista_provata> GLviste;
static const size_t VISTE_MAX = 8;          // views a run may check; later new ones keep mipmaps
static std::vector<uint32_t> GLfuso;        // level 0 with level 1 blended in

// A bitmap whose rows lie bottom row first in memory, so that its pixel block is the image
// already flipped the way OpenGL counts rows and uploads with one call.
static BITMAP *bitmap_capovolta(int w, int h)
{
    BITMAP *b = create_bitmap_ex(32, w, h);
    if (!b) return nullptr;
    int pitch = w * 4;
    for (int y = 0; y < h; y++) b->line[y] = (unsigned char *)b->dat + (size_t)(h - 1 - y) * pitch;
    return b;
}

// Pixel rows packed tight, four-byte aligned, both ways; callers save the caller's settings first.
static void sfusi(void)
{
    const GLenum names[] = {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                            GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
    for (GLenum n : names) glPixelStorei(n, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// Lets OpenGL make level 1 of a probe picture and compares it with ours, byte for byte.
static bool livello1_come_opengl(int w, int h, GLint interno)
{
    if (w < 2 || h < 2 || w % 2 || h % 2) return false;
    std::vector<uint32_t> probe((size_t)w * h), ours, theirs((size_t)(w / 2) * (h / 2));
    uint32_t s = 12345;
    for (uint32_t &p : probe) {
        s = s * 1103515245u + 12345u;
        p = s ^ (s >> 13);
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    sfusi();
    glTexImage2D(GL_TEXTURE_2D, 0, interno, w, h, 0, GLformato, GL_UNSIGNED_BYTE, probe.data());
    glGetTexImage(GL_TEXTURE_2D, 1, GLformato, GL_UNSIGNED_BYTE, theirs.data());
    glPopClientAttrib();
    glDeleteTextures(1, &tex);
    fai_livello1(probe.data(), w, h, ours);
    if (interno == GL_RGB8)  // alpha is not kept: compare colours only
        for (size_t i = 0; i < ours.size(); i++) ours[i] = (ours[i] & 0x00FFFFFFu) | (theirs[i] & 0xFF000000u);
    return ours == theirs;
}

// The persistent texture: GLbmp2's size, with alpha read as 1 so that the decal shows the colours
// as they are; its mipmaps are made on every upload, as AllegroGL's textures have them.
static GLuint texture_persistente(int w, int h)
{
    GLint interno = GL_RGB8;
    bool swizzle = allegro_gl_is_extension_supported("GL_ARB_texture_swizzle") ||
                   allegro_gl_is_extension_supported("GL_EXT_texture_swizzle");
    if (swizzle) interno = GL_RGBA8;  // four bytes a texel upload without repacking
    livello1_a_mano = livello1_come_opengl(w, h, interno);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    if (swizzle) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTexImage2D(GL_TEXTURE_2D, 0, interno, w, h, 0, GLformato, GL_UNSIGNED_BYTE, nullptr);
    if (livello1_a_mano) glTexImage2D(GL_TEXTURE_2D, 1, interno, w / 2, h / 2, 0, GLformato, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLlivelli = -1;
    return tex;
}

// True when the quad, as this call moves and turns it, samples no mipmap level beyond 1.
static bool solo_livelli_0_e_1(float tz, float rx, float ry, float rz, const GLint vp[4])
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
enum forma { CATENA = 1000, DUE_LIVELLI = 1, FUSO = 0 };

// Sets the bound texture's filtering for a forma.
static void filtra(forma f)
{
    if (GLlivelli == f) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, f);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, f == CATENA ? GL_TRUE : GL_FALSE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f == FUSO ? GL_NEAREST : GL_NEAREST_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f == FUSO ? GL_NEAREST : GL_LINEAR);
    GLlivelli = f;
}

// Uploads pixels (GLbmp2's size, rows as OpenGL counts them) as level 0 of the bound texture,
// and level 1 too when given.
static void carica(const void *pixels, const void *livello1)
{
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    sfusi();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLbmp2->w, GLbmp2->h, GLformato, GL_UNSIGNED_BYTE, pixels);
    if (livello1)
        glTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, GLbmp2->w / 2, GLbmp2->h / 2, GLformato, GL_UNSIGNED_BYTE, livello1);
    glPopClientAttrib();
}

// The projection and the moved and turned quad, with the bound texture.
static void disegna_quad(float tx, float ty, float tz, float rx, float ry, float rz)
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

    glBegin(GL_QUADS);
    glTexCoord2f(0, 1); glVertex3f(-1, 1, 0);
    glTexCoord2f(1, 1); glVertex3f(1, 1, 0);
    glTexCoord2f(1, 0); glVertex3f(1, -1, 0);
    glTexCoord2f(0, 0); glVertex3f(-1, -1, 0);
    glEnd();
}

// A texel as the bytes glReadPixels gives for GL_RGBA (red first), from GLformato's order.
static uint32_t in_rgba(uint32_t v)
{
    return GLformato == GL_RGBA ? v : ((v & 0xFF) << 16 | (v & 0xFF00FF00u) | (v >> 16 & 0xFF));
}

// Draws the quad with the texture as it stands into the offscreen buffer and reads it back.
static void prova(float tx, float ty, float tz, int fw, int fh, std::vector<uint32_t> &out)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    disegna_quad(tx, ty, tz, 0, 0, 0);
    out.resize((size_t)fw * fh);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    sfusi();
    glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPopClientAttrib();
}

// The blend weight with which level 0 blended with level 1 and drawn from the nearest texel shows
// exactly what the mipmapped texture shows in this view, found by drawing probes offscreen; -1
// when there is none or it cannot be checked here. Leaves the texture's contents undefined.
static int peso_per_vista(float tx, float ty, float tz, const GLint vp[4])
{
    int W = GLbmp2->w, H = GLbmp2->h;
    if (W > 4000 || H > 4000 || !allegro_gl_extensions_GL.ARB_framebuffer_object) return -1;
    int fw = vp[0] + vp[2], fh = vp[1] + vp[3];
    GLint fb_prima = 0;
    GLfloat sfondo[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb_prima);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, sfondo);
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
    int peso = -1;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glClearColor(0, 0, 0, 0);
        // 1. Which texel each pixel shows: every texel names itself (plus one, so 0 is no texel).
        std::vector<uint32_t> nomi((size_t)W * H), chi, vero, fuso;
        for (int j = 0; j < H; j++)
            for (int i = 0; i < W; i++) {
                nomi[(size_t)j * W + i] = in_rgba((uint32_t)(i | j << 12) + 1);  // the swap is its own inverse
            }
        filtra(FUSO);
        carica(nomi.data(), nullptr);
        prova(tx, ty, tz, fw, fh, chi);
        // 2. A random picture as AllegroGL's mipmapped texture shows it.
        std::vector<uint32_t> immagine((size_t)W * H), l1;
        uint32_t s = 2463534242u;
        for (uint32_t &p : immagine) {
            s ^= s << 13; s ^= s >> 17; s ^= s << 5;
            p = s;
        }
        filtra(CATENA);
        carica(immagine.data(), nullptr);
        prova(tx, ty, tz, fw, fh, vero);
        fai_livello1(immagine.data(), W, H, l1);
        // 3. The weight that explains every pixel shown, from the texels it came from.
        auto spiega = [&](int p) {
            for (size_t k = 0; k < chi.size(); k++) {
                uint32_t n = (chi[k] & 0xFFFFFF) - 1;
                if ((chi[k] & 0xFFFFFF) == 0) continue;
                int i = n & 0xFFF, j = n >> 12;
                if (i >= W || j >= H) return false;
                uint32_t a = in_rgba(immagine[(size_t)j * W + i]), b = in_rgba(l1[(size_t)(j / 2) * (W / 2) + i / 2]);
                for (int c = 0; c < 24; c += 8) {
                    uint32_t x = a >> c & 255, y = b >> c & 255, shown = vero[k] >> c & 255;
                    if (((x * (256 - p) + y * p + 128) >> 8) != shown) return false;
                }
            }
            return true;
        };
        // 4. Drawn that way, the whole offscreen frame must match, border included.
        for (int p = 0; p <= 256 && peso < 0; p++) {
            if (!spiega(p)) continue;
            fondi_livelli(immagine.data(), W, H, p, fuso);
            filtra(FUSO);
            carica(fuso.data(), nullptr);
            prova(tx, ty, tz, fw, fh, fuso);
            if (fuso == vero) peso = p;
            break;
        }
        glClearColor(sfondo[0], sfondo[1], sfondo[2], sfondo[3]);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fb_prima);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(2, rb);
    return peso;
}

// The blend weight for this view, checking it the first time it is seen; -1: keep the mipmaps.
static int peso_vista(float tx, float ty, float tz, const GLint vp[4])
{
    for (const vista_provata &v : GLviste)
        if (v.tx == tx && v.ty == ty && v.tz == tz && v.vp[0] == vp[0] && v.vp[1] == vp[1] && v.vp[2] == vp[2] &&
            v.vp[3] == vp[3])
            return v.peso;
    if (GLviste.size() >= VISTE_MAX) return -1;
    vista_provata v = {tx, ty, tz, {vp[0], vp[1], vp[2], vp[3]}, peso_per_vista(tx, ty, tz, vp)};
    GLviste.push_back(v);
    return v.peso;
}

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
    GLviste.clear();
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
        GLbmp2 = bitmap_capovolta(GLw, GLh);
        if (!GLbmp2) return;
        GLformato = _rgb_r_shift_32 == 0 ? GL_RGBA : GL_BGRA;
        GLcr_bmp = 1;
    }
    if (GLtex == 0) GLtex = texture_persistente(GLbmp2->w, GLbmp2->h);
    if (source->w == GLw && source->h == GLh && bitmap_color_depth(source) == 32)
        blit(source, GLbmp2, 0, 0, 0, 0, GLw, GLh);  // the same pixels as a 1:1 stretch, at half the cost
    else
        stretch_blit(source, GLbmp2, 0, 0, source->w, source->h, 0, 0, GLw, GLh);

    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DITHER);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glBindTexture(GL_TEXTURE_2D, GLtex);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    bool due_livelli = livello1_a_mano && solo_livelli_0_e_1(tz, rx, ry, rz, vp);
    int peso = due_livelli ? peso_vista(tx, ty, tz, vp) : -1;
    const uint32_t *pixels = (const uint32_t *)GLbmp2->dat;
    if (peso >= 0) {
        fondi_livelli(pixels, GLbmp2->w, GLbmp2->h, peso, GLfuso);
        filtra(FUSO);
        carica(GLfuso.data(), nullptr);
    } else if (due_livelli) {
        fai_livello1(pixels, GLbmp2->w, GLbmp2->h, GLlivello1);
        filtra(DUE_LIVELLI);
        carica(pixels, GLlivello1.data());
    } else {
        filtra(CATENA);
        carica(pixels, nullptr);
    }
    disegna_quad(tx, ty, tz, rx, ry, rz);
    glBindTexture(GL_TEXTURE_2D, 0);
    allegro_gl_flip();
}

void doublebuffering(void)
{
    blit(buf, gl, 0, 0, 0, 0, 640, 480);
    renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    clear_bitmap(buf);
}

void presentation::clear_gl_frame(void)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
