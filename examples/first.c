/* first: a window, a turning sprite that meets a wall, music; Escape ends.
   The sprite is ball.png (alpha kept) when the folder has one, else a ball drawn here;
   the music is the MP3, OGG or WAV file given as the argument, if any. */
#include <stdio.h>
#include <allegro.h>
#include <nuvolagl/audio/music.h>
#include <nuvolagl/fx/image.h>
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/base/error.h>
#include <nuvolagl/present/present.h>

int main(int argc, char **argv)
{
    // start-up
    BITMAP *frame = open_window(800, 600, 0, "first"), *ball, *wall;
    MUSIC *music = NULL;
    int n;
    if (!frame) return fprintf(stderr, "first: %s\n", toolkit_error), 1;
    if (exists("ball.png")) {
        if (!(ball = load_image("ball.png"))) return fprintf(stderr, "first: %s\n", toolkit_error), 1;
    } else {
        ball = create_bitmap(64, 64);
        clear_to_color(ball, makeacol32(0, 0, 0, 0)); /* alpha 0: see-through */
        circlefill(ball, 32, 32, 30, makeacol32(250, 200, 40, 255));
    }
    wall = create_bitmap(40, 600);
    clear_to_color(wall, makeacol32(60, 160, 60, 255));
    if (argc > 1 && !(music = open_music_file(argv[1]))) return fprintf(stderr, "first: %s\n", music_error()), 1;
    if (music && install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL) == 0)
        play_music(music, 32768, 255, 128); /* MP3, OGG Vorbis, OGG Opus, FLAC or WAV, refilled in the background */
    for (n = 0; !key[KEY_ESC]; n++) {
        // update
        /* image, w, h, x, y, angle (256 a turn), growth dw, dh, flip: as sprite draws them */
        drawn_sprite a = {ball, 64, 64, 100 + n * 3 % 600, 268, n & 255, 0, 0, 0};
        drawn_sprite b = {wall, 40, 600, 500, 0, 0, 0, 0, 0};
        int hit = sprites_collide(800, 600, &a, &b, 128); /* opaque: alpha 128 or more */
        // draw
        clear_to_color(frame, hit ? makecol(160, 30, 30) : makecol(30, 60, 120));
        blit(wall, frame, 0, 0, 500, 0, 40, 600);
        alpha_sprite(frame, ball, a.w, a.h, a.x, a.y, a.angle, 0, 0, makeacol32(255, 255, 255, 255), 0);
        show_frame(frame, 60, 1);
        if (n == 0) printf("first: showing\n"), fflush(stdout);
    }
    // end
    close_music(music);
    close_window();
    return 0;
}
END_OF_MAIN()
