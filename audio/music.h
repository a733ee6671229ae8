// Background music of any format the toolkit reads, streamed from a file (or from memory): one
// handle and every control for each of them. Calling order: open, play, poll once per frame, close.
// The caller starts Allegro's sound.
//
// Formats, recognised from the data (never the name):
//   MP3: MPEG-1, 2 and 2.5, layers III and II, CBR and VBR, with or without an Info header,
//        behind an ID3v2 tag; gapless (the encoder's delay and padding trimmed)
//   OGG Vorbis: mono or stereo, 8 to 192 kHz; chained files play on while the links keep the
//        first one's rate and channels, and end where a link of another format begins
//   OGG Opus: mono or stereo, played at 48 kHz, pre-skip and end trimmed as opusdec does
//   WAV: PCM 8, 16, 24 and 32-bit, float 32 and 64-bit, mono or stereo (WAVE_FORMAT_EXTENSIBLE too)
//   FLAC: 8 to 24-bit, mono or stereo, 8 to 192 kHz, with or without a seek table
// Every sound is played as 16-bit: deeper samples are rounded to 16 bits as sox does.
// Positions and lengths are sample frames of the music (one sample per channel) from its first
// sample.
#pragma once

#include <nuvolagl/export.h>

#include "mp3.h"

#ifdef __cplusplus
extern "C" {
#endif

// An open music of any format; owned by the caller until close_music.
typedef struct MUSIC MUSIC;

// Receives each buffer a music played into memory has made: interleaved unsigned 16-bit samples
// (0x8000 is silence), frames sample frames of channels channels at freq Hz, the volume applied.
typedef void (*MUSIC_SINK)(void *ctx, const unsigned short *samples, int frames, int channels, int freq);

// After a null from an open or a failing result, one line in English naming the file and what is
// wrong (the same line as mp3_error).
NUVOLAGL_API const char *music_error(void);

// Opens filename (a regular file of at most 2 GiB) in the format its first bytes show; null on any
// failure (a format not read, a damaged start, a directory, FIFO or device at once), with
// nothing left open. An MP3 file is read through Allegro's packed files: start Allegro first.
NUVOLAGL_API MUSIC *open_music_file(const char *filename);

// The same from size bytes at data, which the caller keeps alive until close; null on failure.
NUVOLAGL_API MUSIC *open_music_memory(const void *data, long size);

// What the music is: "MP3", "OGG Vorbis", "OGG Opus", "FLAC" or "WAV"; "" for a null handle.
NUVOLAGL_API const char *music_format(MUSIC *music);

// Starts the sound through an Allegro audio stream of buffer_len bytes of 16-bit audio (above
// ALMP3_MAX_BUFFER_LEN taken as that; an MP3's buffers are whole decoded MPEG frames) at vol and pan
// (0-255): 0, or -1 when buffer_len holds not one such frame or there is no digital sound driver.
// After the music has finished, plays it again from the start; after a -3, goes on with the very
// next sample. The music then plays in the background (see background_music) unless
// background_music(music, 0) was called: a long frame leaves no gap even when nobody polls.
NUVOLAGL_API int play_music(MUSIC *music, int buffer_len, int vol, int pan);

// Like play_music, but each poll makes one buffer of buffer_len bytes and hands it to sink instead
// of Allegro; needs no sound driver. The controls below work alike on it.
NUVOLAGL_API int play_music_memory(MUSIC *music, int buffer_len, MUSIC_SINK sink, void *ctx);

// Reads and decodes what the sound needs: -1 not playing, 0 playing (or paused), 1 finished (after
// the last repetition, once its last sample has left Allegro's mixer), -2 damaged data stopped it,
// -3 starved (polled too late; the sound stops). After -2 or -3 music_error names the file.
NUVOLAGL_API int poll_music(MUSIC *music);

// times more plays after this one (0 once, the default; -1 until told otherwise), sample-exact at
// the seam; of the whole music, or between the loop points below. Before or while playing. 0, or
// -1 for a null handle.
NUVOLAGL_API int loop_music(MUSIC *music, int times);

// Loop points: the repeats loop_music asks for play from start through end (sample frames, end
// the last one played before the seam), sample-exact at both seams: the first play runs from
// the music's start (an intro) through end, each repeat from start through end, and the last one
// from start on past end to the music's own end (an outro); loop_music(music, -1) repeats for
// ever. Without repeats asked they change nothing. A play sought past end while repeats remain
// goes on to the music's end, which is then the seam. Before or while playing (from the next
// sound decoded). -1, -1 goes back to the whole music. 0, or -1 with a line when they are not
// 0 <= start < end < music_length.
NUVOLAGL_API int set_music_loop_points(MUSIC *music, long start, long end);

// The loop points in force in *start and *end: those set, else the file's own, read at open where
// they fit the music (comments LOOPSTART with LOOPLENGTH or LOOPEND in OGG Vorbis, OGG Opus and
// FLAC, in sample frames, LOOPEND the first frame after the loop; a WAV's first smpl loop; an MP3's
// ID3v2 TXXX frames of those names); 0, or -1 (both -1) when there are none.
NUVOLAGL_API int music_loop_points(MUSIC *music, long *start, long *end);

// Stops the sound at once / continues it with the very next sample. Before play, play starts paused.
NUVOLAGL_API void pause_music(MUSIC *music);
NUVOLAGL_API void resume_music(MUSIC *music);

// Volume and pan (0-255, as at play), from within one mixer step (about 23 ms), playing or paused.
NUVOLAGL_API void adjust_music(MUSIC *music, int vol, int pan);

// Fades: the volume follows a straight line sample by sample, starting within one mixer step of
// the sound heard now; ms is the fade's length in milliseconds (0 at once). Each answers 0, or -1
// for a null handle or a failing play (with music_error).
// Starts the music as play does, from silence, reaching vol after ms from its first sample.
NUVOLAGL_API int fade_in_music(MUSIC *music, int buffer_len, int vol, int pan, int ms);
// Fades to silence over ms, then stops (poll answers 1 once that end is heard) or, with pause
// nonzero, pauses: resume goes on with the very next sample at the volume from before the fade.
NUVOLAGL_API int fade_out_music(MUSIC *music, int ms, int pause);
// Fades from the volume now to vol (0-255) over ms and stays there; before play, from the first
// sample of the next play.
NUVOLAGL_API int fade_music(MUSIC *music, int vol, int ms);

// Starts to (as play does, with buffer_len, at the volume and pan of from) from silence while from
// fades to silence and stops, both over ms, heard at once: the two gains sum to from's volume
// throughout. Any two formats and rates. When from is not playing, to simply fades in. -1 when to
// is already playing or is from.
NUVOLAGL_API int crossfade_music(MUSIC *from, MUSIC *to, int buffer_len, int ms);

// on nonzero: a thread of the music layer reads and decodes this music four times a buffer (every 5 to 40 ms), so a long frame
// (a level loading, a breakpoint) leaves no gap; every routine here stays callable from the game's
// thread, and poll, still allowed, reports what the thread met (1, -2, -3) once. This is how a
// music played through Allegro goes from play on. on 0: polling only, from now on (a memory play is
// always polled only unless this is called). 0, or -1 for a null handle or a thread that could not
// start.
NUVOLAGL_API int background_music(MUSIC *music, int on);

// The next sound heard is sample frame `frame`, exactly as a whole decode of the file has it;
// playing, paused or after the end. 0, or -1 when frame is outside 0 .. music_length - 1.
NUVOLAGL_API int seek_music(MUSIC *music, long frame);

// The music's exact length in sample frames, known from open; -1 for a null handle.
NUVOLAGL_API long music_length(MUSIC *music);

// The sample frame being heard now, from the sound's own play position, within one buffer.
NUVOLAGL_API long music_position(MUSIC *music);

// The music's sample rate in Hz and channel count (1 or 2); -1 for a null handle.
NUVOLAGL_API int music_freq(MUSIC *music);
NUVOLAGL_API int music_channels(MUSIC *music);

// Closes the file, stops the sound and frees the handle; null is ignored.
NUVOLAGL_API void close_music(MUSIC *music);

#ifdef __cplusplus
}
#endif
