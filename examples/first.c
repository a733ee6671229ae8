/* first: a window, a turning sprite that meets a wall, music; Escape ends. */
#include <stdio.h>
#include <allegro.h>
#include <nuvolagl/audio/mp3.h>
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/present/error.h>
#include <nuvolagl/present/present.h>

int main(int argc, char **argv)
{
    BITMAP *frame = open_window(800, 600, 0, "first"), *ball, *wall;
    MP3_HANDLE *music = NULL;
    int n;
    if (!frame) return fprintf(stderr, "first: %s\n", toolkit_error), 1;
    ball = create_bitmap(64, 64); /* the sprite: a PNG can be loaded here instead */
    clear_to_color(ball, makecol(255, 0, 255)); /* magenta is see-through */
    circlefill(ball, 32, 32, 30, makecol(250, 200, 40));
    wall = create_bitmap(40, 600);
    clear_to_color(wall, makecol(60, 160, 60));
    if (argc > 1 && install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL) == 0 && (music = open_mp3_file(argv[1])))
        play_mp3_file(music, 32768, 255, 128);
    for (n = 0; !key[KEY_ESC]; n++) {
        int x = 100 + n * 3 % 600, hit = collisione(800, 600, ball, 63, 63, x, 268, wall, 500, 0);
        clear_to_color(frame, hit ? makecol(160, 30, 30) : makecol(30, 60, 120));
        blit(wall, frame, 0, 0, 500, 0, 40, 600);
        sprite(frame, ball, 64, 64, x, 268, n, 0, 0);
        if (music) poll_mp3_file(music);
        show_frame(frame, 60, 1);
        if (n == 0) printf("first: showing\n"), fflush(stdout);
    }
    close_window();
    return 0;
}
END_OF_MAIN()
