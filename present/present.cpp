// OpenGL presentation of memory bitmaps through AllegroGL.
#include "present/present.h"

#include <alleggl.h>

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

// The persistent texture: GLbmp2's size, mipmapped by OpenGL on every upload like the
// textures AllegroGL makes, with alpha read as 1 so that the decal shows the colours as they are.
static GLuint texture_persistente(int w, int h)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    GLint interno = GL_RGB8;
    if (allegro_gl_is_extension_supported("GL_ARB_texture_swizzle") ||
        allegro_gl_is_extension_supported("GL_EXT_texture_swizzle")) {
        interno = GL_RGBA8;  // four bytes a texel upload without repacking
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, interno, w, h, 0, GLformato, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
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
        GLtex = texture_persistente(GLw, GLh);
        GLcr_bmp = 1;
    }
    if (source->w == GLw && source->h == GLh && bitmap_color_depth(source) == 32)
        blit(source, GLbmp2, 0, 0, 0, 0, GLw, GLh);  // the same pixels as a 1:1 stretch, at half the cost
    else
        stretch_blit(source, GLbmp2, 0, 0, source->w, source->h, 0, 0, GLw, GLh);

    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DITHER);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glBindTexture(GL_TEXTURE_2D, GLtex);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLbmp2->w, GLbmp2->h, GLformato, GL_UNSIGNED_BYTE, GLbmp2->dat);
    glPopClientAttrib();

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
