/* bench_game's scene (game_scene.h) as an Allegro 5 program draws it: the sky and the sprites made
 * bitmaps once, each frame drawn with al_draw_bitmap, the bar with al_draw_filled_rectangle, the
 * score and the FPS counter with the built-in font, then al_flip_display, on a 60 Hz timer's
 * events. bench_game starts it: game_allegro5 SECONDS SHOT. SHOT 0: one second of warm-up, then
 * SECONDS measured, told as "played F frames in W s, CPU U s"; else "shown SHOT" once frame SHOT
 * is shown, and it ends when its standard input closes. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "game_scene.h"

/* Seconds of the monotonic clock. */
static double monotonic_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* User and system CPU seconds of this process, all its threads. */
static double cpu_seconds(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: game_allegro5 SECONDS SHOT\n");
        return 2;
    }
    double seconds = atof(argv[1]);
    int shot = atoi(argv[2]);
    if (!al_init() || !al_init_font_addon() || !al_init_primitives_addon()) {
        fprintf(stderr, "game_allegro5: cannot start Allegro 5\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(GAME_W, GAME_H);
    ALLEGRO_FONT *font = display ? al_create_builtin_font() : NULL;
    ALLEGRO_TIMER *timer = al_create_timer(1.0 / GAME_RATE);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (!display || !font || !timer || !queue) {
        fprintf(stderr, "game_allegro5: no display, font, timer or event queue\n");
        return 1;
    }
    al_set_window_title(display, "bench_game Allegro 5");
    ALLEGRO_BITMAP *sky = al_create_bitmap(GAME_W, GAME_H);
    al_set_target_bitmap(sky);
    al_lock_bitmap(sky, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < GAME_H; y++)
        for (int x = 0; x < GAME_W; x++) {
            int r, g, b;
            game_sky(x, y, &r, &g, &b);
            al_put_pixel(x, y, al_map_rgb(r, g, b));
        }
    al_unlock_bitmap(sky);
    ALLEGRO_BITMAP *ball[GAME_SPRITES];
    for (int i = 0; i < GAME_SPRITES; i++) {
        ball[i] = al_create_bitmap(GAME_SPRITE_SIDE, GAME_SPRITE_SIDE);
        al_set_target_bitmap(ball[i]);
        al_lock_bitmap(ball[i], ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
        for (int y = 0; y < GAME_SPRITE_SIDE; y++)
            for (int x = 0; x < GAME_SPRITE_SIDE; x++) {
                int r, g, b, a;
                game_sprite_pixel(i, x, y, &r, &g, &b, &a);
                al_put_pixel(x, y, al_map_rgba(r, g, b, a));  /* see-through pixels are all zero: premultiplied alike */
            }
        al_unlock_bitmap(ball[i]);
    }
    al_set_target_backbuffer(display);
    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_timer_event_source(timer));
    al_start_timer(timer);

    double started = monotonic_seconds(), opened = 0, cpu_opened = 0, counted_since = started;
    long frames = 0, frames_opened = 0;
    int counted = 0, fps = 0;
    for (int n = 0;;) {
        ALLEGRO_EVENT event;
        al_wait_for_event(queue, &event);
        if (event.type != ALLEGRO_EVENT_TIMER) continue;
        al_draw_bitmap(sky, 0, 0, 0);
        al_draw_filled_rectangle(GAME_BAR_X, GAME_BAR_Y, GAME_BAR_X + GAME_BAR_W, GAME_BAR_Y + GAME_BAR_H,
                                 al_map_rgb(60, 60, 60));
        al_draw_filled_rectangle(GAME_FILL_X, GAME_FILL_Y, GAME_FILL_X + GAME_FILL_W, GAME_FILL_Y + GAME_FILL_H,
                                 al_map_rgb(80, 220, 80));
        al_draw_textf(font, al_map_rgb(255, 255, 255), GAME_SCORE_X, GAME_SCORE_Y, 0, "SCORE %06d", game_score(n));
        al_draw_textf(font, al_map_rgb(255, 255, 255), GAME_FPS_X, GAME_FPS_Y, 0, "FPS: %d", fps);
        for (int i = 0; i < GAME_SPRITES; i++) {
            int x, y;
            game_sprite_place(i, n, &x, &y);
            al_draw_bitmap(ball[i], x, y, 0);
        }
        al_flip_display();

        double now = monotonic_seconds();
        frames++;
        if (++counted, now - counted_since >= 1) {
            fps = (int)(counted / (now - counted_since));
            counted = 0;
            counted_since = now;
        }
        if (shot > 0) {
            if (n >= shot) {
                char c;
                printf("shown %d\n", n);
                fflush(stdout);
                while (read(0, &c, 1) > 0) {
                }
                break;
            }
        } else if (opened == 0) {
            if (now - started >= 1) {
                opened = now;
                cpu_opened = cpu_seconds();
                frames_opened = frames;
            }
        } else if (now - opened >= seconds) {
            printf("played %ld frames in %.3f s, CPU %.4f s\n", frames - frames_opened, now - opened, cpu_seconds() - cpu_opened);
            fflush(stdout);
            break;
        }
        n++;
    }
    al_destroy_display(display);
    return 0;
}
