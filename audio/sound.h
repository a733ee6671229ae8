// Sound effects: a whole sound of any format the music layer reads (audio/music.h: MP3, OGG
// Vorbis, OGG Opus, FLAC, WAV, recognised from the data, never the name), decoded into an Allegro
// SAMPLE for play_sample.
// The SAMPLE keeps the sound's rate and channels (mono stays mono, stereo stays stereo, left and
// right interleaved), 16-bit, sample for sample what the music layer plays; nothing is resampled.
// Free it with Allegro's destroy_sample. load_sound needs Allegro started (allegro_init or
// install_allegro) and refuses with a line before; load_sound_memory needs neither Allegro nor a
// sound driver. Playing the SAMPLE needs install_sound, as for any SAMPLE.
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

// The most samples (sample frames times channels) a sound may hold: 2^25, 64 MiB of SAMPLE data,
// 6 min 20 s of stereo at 44.1 kHz. A longer sound is refused from its exact length, before any
// decoding.
#define SOUND_MAX_SAMPLES 33554432L

// Decodes the whole regular file filename into a new SAMPLE; null on any failure (a format not
// read, a directory, FIFO or device at once, damaged data anywhere, longer than SOUND_MAX_SAMPLES,
// no sound at all, out of memory, Allegro not started), with nothing left open and no SAMPLE made.
NUVOLAGL_API SAMPLE *load_sound(const char *filename);

// The same from size bytes at data, which may be freed as soon as this returns; null on failure.
NUVOLAGL_API SAMPLE *load_sound_memory(const void *data, long size);

// After a null from a load, one line in English naming the file ("sound in memory" for data) and
// what is wrong.
NUVOLAGL_API const char *sound_error(void);

#ifdef __cplusplus
}
#endif
