/* A C program using the installed toolkit: collision, scrolling plane, cross-fade, pacer and
   music routines on memory bitmaps, no display. Prints the version and what it checked; status 0 when all
   held. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <allegro.h>

#include <nuvolagl/audio/mp3.h>
#include <nuvolagl/audio/music.h>
#include <nuvolagl/audio/sound.h>
#include <nuvolagl/fx/image.h>
#include <nuvolagl/fx/pacer.h>
#include <nuvolagl/fx/scene.h>
#include <nuvolagl/fx/transitions.h>
#include <nuvolagl/present/error.h>
#include <nuvolagl/present/present.h>
#include <nuvolagl/version.h>

/* Counts failed checks; a nonzero count makes the summary print FAILED and the exit status 1. */
static int failures = 0;

/* Records a failure without stopping, so every later check still runs and each failure gets its
   own line on stderr. */
static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "use_from_c: %s\n", what);
        failures++;
    }
}

int main(void)
{
    BITMAP *target, *image, *work, *display, *block, *picture, *keyed;
    static const unsigned char two_pixels[] = "P6\n2 1\n255\n\xff\x00\x00\x00\x00\xff";
    static const char words[] = "no sound in these words";
    /* A WAV of two mono 16-bit samples at 8 kHz: 0x0100 and -2. */
    static const unsigned char blip[] = "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0"
                                        "data\x04\0\0\0\x00\x01\xfe\xff";
    SAMPLE *sound;
    /* SYSTEM_NONE sets Allegro up without a display, so the test runs on memory bitmaps only; if
       that setup fails, it exits 1 without printing anything. */
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
    set_color_depth(32);
    target = create_bitmap(64, 48);
    image = create_bitmap(10, 10);
    work = create_bitmap(64, 48);
    display = create_bitmap(64, 48);
    block = create_bitmap(10, 10);

    clear_to_color(target, makecol(0, 0, 0));
    clear_to_color(image, makecol(255, 0, 0));
    /* The checks expect the view's top-left image pixel to land at target (20, 20), with column 19
       still black from the clear above. */
    livscroll(image, target, 20, 10, 0, 0, 20, 20, 0);
    expect(getpixel(target, 20, 20) == makecol(255, 0, 0), "livscroll did not draw its view's top-left pixel at (x, y)");
    expect(getpixel(target, 19, 20) == makecol(0, 0, 0), "livscroll drew left of its view");

    clear_to_color(block, makecol(0, 255, 0));
    /* Both blocks are 10x10: at (0, 0) and (5, 5) they share a 5x5 area, while the block at (30,
       30) starts past the image's far edge at 10. */
    expect(collisione(64, 48, image, 10, 10, 0, 0, block, 5, 5) == 1, "overlapping blocks do not collide");
    expect(collisione(64, 48, image, 10, 10, 0, 0, block, 30, 30) == 0, "far blocks collide");

    /* The last argument is 255, so after this call work should hold only the plain colour being
       faded to. */
    dissolvenza(work, display, NULL, makecol(0, 0, 255), NULL, makecol(255, 255, 0), 64, 48, 255);
    expect(getpixel(work, 3, 3) == makecol(255, 255, 0), "a full cross-fade does not hold the picture to reach");

    /* After showing work, this call is expected to leave work cleared to 0. */
    doppiobuffering(60, work, display, 0, 0, 2);
    expect(getpixel(work, 3, 3) == 0, "doppiobuffering left the back buffer uncleared");

    expect(open_mp3_file("no such file.mp3") == NULL, "open_mp3_file opened a missing file");
    expect(open_music_memory(words, (long)sizeof words - 1) == NULL, "open_music_memory took words for music");
    expect(music_error()[0] != '\0' && strchr(music_error(), '\n') == NULL, "open_music_memory's refusal is not one line");

    /* sizeof counts the literal's closing NUL, so the length passes one byte less, leaving only
       the WAV bytes. */
    sound = load_sound_memory(blip, (long)sizeof blip - 1);
    /* The stored 16-bit data is checked as unsigned: 0x0100 becomes 0x8100 and -2 becomes 0x7ffe,
       each offset by 0x8000. */
    expect(sound && sound->freq == 8000 && !sound->stereo && sound->bits == 16 && sound->len == 2 &&
               ((unsigned short *)sound->data)[0] == 0x8100 && ((unsigned short *)sound->data)[1] == 0x7ffe,
           "load_sound_memory did not read a WAV of two samples");
    if (sound) destroy_sample(sound);
    expect(load_sound("no such file.ogg") == NULL && strchr(sound_error(), '\n') == NULL, "load_sound read a missing file");

    /* The name's .ppm extension goes with the bytes, and the length again leaves out the literal's
       closing NUL. */
    picture = load_image_memory(two_pixels, sizeof two_pixels - 1, "two.ppm");
    expect(picture && getpixel(picture, 0, 0) == makeacol32(255, 0, 0, 255), "load_image_memory did not read a PPM");
    /* Runs only when the PPM loaded, with 128 as the threshold; the check expects opaque pixel (1,
       0) to keep its colour. */
    keyed = picture ? alpha_to_mask(picture, 128) : NULL;
    expect(keyed && getpixel(keyed, 1, 0) == makecol32(0, 0, 255), "alpha_to_mask did not keep an opaque pixel");
    expect(load_image("no such file.png") == NULL, "load_image read a missing file");
    if (keyed) destroy_bitmap(keyed);
    if (picture) destroy_bitmap(picture);

    destroy_bitmap(target);
    destroy_bitmap(image);
    destroy_bitmap(work);
    destroy_bitmap(display);
    destroy_bitmap(block);
    printf("nuvolagl %s from C: %s\n", NUVOLAGL_VERSION_STRING, failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
END_OF_MAIN()
