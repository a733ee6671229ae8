// MP3 background music streamed from a file (or from memory) in 32768-byte blocks.
// Calling order: open, play, poll once per frame, close. The caller starts Allegro's sound.
// Positions and lengths are sample frames of the music (one sample per channel), gapless:
// frame 0 is the first sample after the encoder's delay.
#pragma once

#include <nuvolagl/export.h>

#include <allegro.h>

#include "almp3.h"

#ifdef __cplusplus
extern "C" {
#endif

// An open MP3 file and the decoding stream it feeds; owned by the caller until close.
typedef struct MP3_HANDLE {
    PACKFILE *file;           // the open MP3 file, read in blocks (null for music from memory)
    ALMP3_MP3STREAM *stream;  // the decoding stream fed from file
} MP3_HANDLE;

// After a null from an open, or a -1, -2 or -3, a one-line reason in English.
extern NUVOLAGL_API char mp3_error[];

// Opens filename (a regular file of at most 2 GiB) and starts a decoding stream on its first block
// of audio, after any ID3v2 tag; null on any failure (see mp3_error), with nothing left open.
// The file is read through Allegro's packed files: start Allegro first (else null and a line).
NUVOLAGL_API MP3_HANDLE *open_mp3_file(const char *filename);

// The same from size bytes at data, which the caller keeps alive until close; null on failure.
NUVOLAGL_API MP3_HANDLE *open_mp3_memory(const void *data, long size);

// Starts the sound: 0, or -1 when buffer_len (bytes of 16-bit audio; above ALMP3_MAX_BUFFER_LEN,
// 1 MiB, taken as that) holds not one decoded frame or there is no digital sound driver. After the
// music has finished, plays it again from the start; after a -3, goes on with the very next sample.
NUVOLAGL_API int play_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan);

// Refills the stream when it asks, then decodes: -1 not playing, 0 playing (or paused),
// 1 finished (after the last repetition), -2 corrupt, -3 starved (polled too late; the sound stops).
// After -2 or -3 mp3_error names the file and what happened.
NUVOLAGL_API int poll_mp3_file(MP3_HANDLE *mp3);

// times more plays after this one (0 once, the default; -1 until told otherwise), sample-exact
// at the seam. Before or while playing. 0, or -1 for a null handle.
NUVOLAGL_API int loop_mp3_file(MP3_HANDLE *mp3, int times);

// Stops the sound at once / continues it with the very next sample.
NUVOLAGL_API void pause_mp3_file(MP3_HANDLE *mp3);
NUVOLAGL_API void resume_mp3_file(MP3_HANDLE *mp3);

// Volume and pan (0-255, as at play), from within one mixer step (about 23 ms), playing or paused.
NUVOLAGL_API void adjust_mp3_file(MP3_HANDLE *mp3, int vol, int pan);

// Fades: the volume follows a straight line sample by sample, starting within one mixer step
// (about 23 ms) of the sound heard now; ms is the fade's length in milliseconds (0 at once).
// Each answers 0, or -1 for a null handle (with mp3_error) or a failing play.

// Starts the music as play does, from silence, reaching vol after ms from its first sample.
NUVOLAGL_API int fade_in_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan, int ms);

// Fades to silence over ms, then stops (poll answers 1 once that end is heard; play starts the
// music again from its start) or, with pause nonzero, pauses: resume goes on with the very next
// sample at the volume from before the fade.
NUVOLAGL_API int fade_out_mp3_file(MP3_HANDLE *mp3, int ms, int pause);

// Fades from the volume now to vol (0-255) over ms and stays there; before play, from the first
// sample of the next play.
NUVOLAGL_API int fade_mp3_file(MP3_HANDLE *mp3, int vol, int ms);

// Starts to (as play does, with buffer_len, at the volume and pan of from) from silence while from
// fades to silence and stops, both over the same ms, heard at once: the two gains sum to from's
// volume throughout. When from is not playing, to simply fades in. -1 when to is already playing.
NUVOLAGL_API int crossfade_mp3_file(MP3_HANDLE *from, MP3_HANDLE *to, int buffer_len, int ms);

// on nonzero: a thread of the music layer refills and decodes this music four times a buffer (every 5 to 40 ms), so a long
// frame (a level loading, a breakpoint) leaves no gap; every routine here stays callable from the
// game's thread, and poll, still allowed, reports what the thread met (1, -2, -3) once.
// on 0: back to polling only. 0, or -1 for a null handle or a thread that could not start.
// Do not call the almp3_ routines on its stream while on.
NUVOLAGL_API int background_mp3_file(MP3_HANDLE *mp3, int on);

// The next sound heard is sample frame `frame`, playing, paused or after the end. 0, or -1
// when frame is outside 0 .. mp3_file_length - 1.
NUVOLAGL_API int seek_mp3_file(MP3_HANDLE *mp3, long frame);

// The music's length in sample frames, known from open; -1 for a null handle.
NUVOLAGL_API long mp3_file_length(MP3_HANDLE *mp3);

// The sample frame being heard now, from the sound's own play position, within one buffer.
NUVOLAGL_API long mp3_file_position(MP3_HANDLE *mp3);

// The music's sample rate in Hz and channel count (1 or 2); -1 for a null handle.
NUVOLAGL_API int mp3_file_freq(MP3_HANDLE *mp3);
NUVOLAGL_API int mp3_file_channels(MP3_HANDLE *mp3);

// Closes the file and destroys the stream, stopping its sound; null is ignored.
NUVOLAGL_API void close_mp3_file(MP3_HANDLE *mp3);

#ifdef __cplusplus
}
#endif
