// Presentation as first written: a fresh mipmapped texture made from a copy of every frame.
#include "tests/reference/reference.h"

#include <alleggl.h>

#include "present/present.h"

namespace ref {

// GLw and GLh take each call's size, but GLbmp2 keeps the first call's size: GLcr_bmp is set once
// and never reset.
static int GLw = 0;
static int GLh = 0;
static int GLcr_bmp = 0;
static BITMAP *GLbmp2 = nullptr;
static GLuint GLtex = 0;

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
    // A new texture is made from the copy on every call and deleted after the quad is drawn, so
    // none outlives the call.
    GLtex = allegro_gl_make_texture(GLbmp2);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 40);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The frustum's near plane is at depth 1 and spans -1 to 1, so with tz -0.01 the quad sits at
    // depth 1.01 and covers about 1/1.01 of the view.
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
    ref::renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, gl);
    // The buffers are cleared after the swap, so the next frame starts empty.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    clear_bitmap(buf);
}

}  // namespace ref
