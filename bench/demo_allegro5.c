/* The demo's scene as an Allegro 5 program draws it, for bench_demo: the sky and the cloud (its
 * magenta made transparent) read from BMP files, each frame the sky drawn whole and the cloud with
 * al_draw_scaled_rotated_bitmap, then al_flip_display, as fast as it goes. Where the cloud goes
 * comes on standard input, worked out by bench_demo as the toolkit's sprite places it: a line
 * "FRAMES SHOT", then FRAMES lines "x y w h cx cy angle" (its top-left at angle 0, its stretched
 * size, the pivot within it, 256 angle units a turn). SHOT 0: frames a second over all but the
 * first 60 frames, told as one number; else "shown" once the last frame is flipped, and it ends when
 * its standard input closes.  demo_allegro5 SKY.bmp CLOUD.bmp < places */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

struct place {
    int x, y, w, h, cx, cy, angle;
};

static double monotonic_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    int frames = 0, shot = 0;
    if (argc != 3 || scanf("%d %d", &frames, &shot) != 2 || frames < 1) {
        fprintf(stderr, "usage: demo_allegro5 SKY.bmp CLOUD.bmp < places (\"FRAMES SHOT\", then the frames' places)\n");
        return 2;
    }
    struct place *places = calloc((size_t)frames, sizeof *places);
    for (int i = 0; i < frames; i++) {
        struct place *p = &places[i];
        if (scanf("%d %d %d %d %d %d %d", &p->x, &p->y, &p->w, &p->h, &p->cx, &p->cy, &p->angle) != 7) {
            fprintf(stderr, "demo_allegro5: frame %d's place is missing on standard input\n", i);
            return 2;
        }
    }
    if (!al_init() || !al_init_image_addon()) {
        fprintf(stderr, "demo_allegro5: cannot start Allegro 5\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
    al_set_new_display_option(ALLEGRO_VSYNC, 2, ALLEGRO_SUGGEST); /* 2: no waiting for the retrace */
    ALLEGRO_DISPLAY *display = al_create_display(640, 480);
    ALLEGRO_BITMAP *sky = display ? al_load_bitmap(argv[1]) : NULL;
    ALLEGRO_BITMAP *cloud = display ? al_load_bitmap(argv[2]) : NULL;
    if (!sky || !cloud) {
        fprintf(stderr, "demo_allegro5: no display, or the BMP files cannot be read\n");
        return 1;
    }
    al_set_window_title(display, "bench_demo Allegro 5");
    al_convert_mask_to_alpha(cloud, al_map_rgb(255, 0, 255));
    float cloud_w = (float)al_get_bitmap_width(cloud), cloud_h = (float)al_get_bitmap_height(cloud);
    double t0 = 0;
    for (int i = 0; i < frames; i++) {
        const struct place *p = &places[i];
        if (i == 60 && frames > 60) t0 = monotonic_seconds();
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_draw_bitmap(sky, 0, 0, 0);
        /* The pivot is given in the cloud's own pixels, then scaled to the stretched size. */
        float sx = p->w / cloud_w, sy = p->h / cloud_h;
        if (sx != 0 && sy != 0)
            al_draw_scaled_rotated_bitmap(cloud, p->cx / sx, p->cy / sy, p->x + p->cx, p->y + p->cy, sx, sy,
                                          p->angle * ALLEGRO_PI / 128, 0);
        al_flip_display();
    }
    if (shot) {
        char c;
        printf("shown\n");
        fflush(stdout);
        while (fread(&c, 1, 1, stdin) == 1) {
        }
    } else {
        printf("%f\n", frames > 60 ? (frames - 60) / (monotonic_seconds() - t0) : 0);
    }
    al_destroy_display(display);
    free(places);
    return 0;
}
