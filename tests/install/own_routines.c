/* A program with routines of its own under three of the library's names (pace_frame, sprite,
   gfxGL) that opens a window and shows frames through the library. The library's open_window and
   show_frame must go on calling their own gfxGL and pace_frame, never these. Prints "own routines
   never called" and ends 0 when that holds; otherwise names the routine, ends 1. */
#include <stdio.h>

#include <allegro.h>
#include <nuvolagl/fx/pacer.h>
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/present/present.h>

static int called_pace_frame, called_sprite, called_gfxGL;

void pace_frame(int target, BITMAP *back, BITMAP *front, int show)
{
    (void)target, (void)back, (void)front, (void)show;
    called_pace_frame++;
}

void sprite(BITMAP *target, BITMAP *image, int w, int h, int x, int y, int angle, int dw, int dh)
{
    (void)target, (void)image, (void)w, (void)h, (void)x, (void)y, (void)angle, (void)dw, (void)dh;
    called_sprite++;
}

void gfxGL(int width, int height, int fullscreen, int depth)
{
    (void)width, (void)height, (void)fullscreen, (void)depth;
    called_gfxGL++;
}

int main(void)
{
    BITMAP *frame = open_window(320, 240, 0, "own_routines");
    int i;
    if (called_gfxGL) return fprintf(stderr, "own_routines: open_window called the program's gfxGL\n"), 1;
    if (!frame) return fprintf(stderr, "own_routines: no window: %s\n", allegro_error), 1;
    for (i = 0; i < 3; i++) {
        rectfill(frame, 10, 10, 100, 100, makecol(250, 200, 40));
        show_frame(frame, 60, 1);
    }
    close_window();
    if (called_pace_frame) return fprintf(stderr, "own_routines: show_frame called the program's pace_frame\n"), 1;
    if (called_sprite) return fprintf(stderr, "own_routines: the library called the program's sprite\n"), 1;
    puts("own routines never called");
    return 0;
}
END_OF_MAIN()
