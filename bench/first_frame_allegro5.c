/* The demo's scene as an Allegro 5 program shows it on an OpenGL display: the sky and the cloud
 * (its magenta made transparent) read from BMP files, the cloud turning a degree a frame, frame
 * after frame as fast as it goes until it is ended (at most FRAMES). Prints "first frame" once
 * the first is flipped. bench_first_frame starts it: first_frame_allegro5 SKY.bmp CLOUD.bmp */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <stdio.h>

enum { FRAMES = 3000 };

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: first_frame_allegro5 SKY.bmp CLOUD.bmp\n");
        return 2;
    }
    if (!al_init() || !al_init_image_addon()) {
        fprintf(stderr, "first_frame_allegro5: cannot start Allegro 5\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(640, 480);
    ALLEGRO_BITMAP *sky = display ? al_load_bitmap(argv[1]) : NULL;
    ALLEGRO_BITMAP *cloud = display ? al_load_bitmap(argv[2]) : NULL;
    if (!sky || !cloud) {
        fprintf(stderr, "first_frame_allegro5: no display, or the BMP files cannot be read\n");
        return 1;
    }
    al_convert_mask_to_alpha(cloud, al_map_rgb(255, 0, 255));
    float w = al_get_bitmap_width(cloud), h = al_get_bitmap_height(cloud);
    for (int frame = 0; frame < FRAMES; frame++) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_draw_bitmap(sky, 0, 0, 0);
        al_draw_scaled_rotated_bitmap(cloud, w / 2, h / 2, 155 + w / 2, 187 + h / 2, 1, 1,
                                      (10 + frame) * ALLEGRO_PI / 180, 0);
        al_flip_display();
        if (frame == 0) {
            printf("first frame\n");
            fflush(stdout);
        }
    }
    al_destroy_display(display);
    return 0;
}
