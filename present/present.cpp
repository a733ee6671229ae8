// OpenGL presentation of memory bitmaps through AllegroGL.
#include "present/present.h"

#include <alleggl.h>

BITMAP *buf = nullptr;
BITMAP *gl = nullptr;

// renderGL's state: the latest presentation size and the texture source made on the first call.
static int GLw = 0;
static int GLh = 0;
static int GLcr_bmp = 0;
static BITMAP *GLbmp2 = nullptr;
static GLuint GLtex = 0;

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
    GLw = width;
    GLh = height;
    if (GLcr_bmp == 0) {
        GLbmp2 = create_bitmap(GLw, GLh);
        GLcr_bmp = 1;
    }
    stretch_blit(source, GLbmp2, 0, 0, source->w, source->h, 0, 0, GLw, GLh);

    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DITHER);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    GLtex = allegro_gl_make_texture(GLbmp2);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 40);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(tx, ty, tz - 1);
    glRotatef(rx, 1, 0, 0);
    glRotatef(ry, 0, 1, 0);
    glRotatef(rz, 0, 0, 1);

    glBindTexture(GL_TEXTURE_2D, GLtex);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1); glVertex3f(-1, 1, 0);
    glTexCoord2f(1, 1); glVertex3f(1, 1, 0);
    glTexCoord2f(1, 0); glVertex3f(1, -1, 0);
    glTexCoord2f(0, 0); glVertex3f(-1, -1, 0);
    glEnd();

    glDeleteTextures(1, &GLtex);
    allegro_gl_flip();
}

void doublebuffering(void)
{
    blit(buf, gl, 0, 0, 0, 0, 640, 480);
    renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    clear_bitmap(buf);
}
