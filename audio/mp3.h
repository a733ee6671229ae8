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

// Opens filename (a regular file) and starts a decoding stream on its first block of audio,
// after any ID3v2 tag; null on any failure (see mp3_error), with nothing left open.
NUVOLAGL_API MP3_HANDLE *open_mp3_file(const char *filename);

// The same from size bytes at data, which the caller keeps alive until close; null on failure.
NUVOLAGL_API MP3_HANDLE *open_mp3_memory(const void *data, long size);

// Starts the sound: 0, or -1 when buffer_len (bytes of 16-bit audio) holds not one decoded frame
// or there is no digital sound driver. After the music has finished, plays it again from the start.
NUVOLAGL_API int play_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan);

// Refills the stream when it asks, then decodes: -1 not playing, 0 playing (or paused),
// 1 finished (after the last repetition), -2 corrupt, -3 starved.
NUVOLAGL_API int poll_mp3_file(MP3_HANDLE *mp3);

// times more plays after this one (0 once, the default; -1 until told otherwise), sample-exact
// at the seam. Before or while playing. 0, or -1 for a null handle.
NUVOLAGL_API int loop_mp3_file(MP3_HANDLE *mp3, int times);

// Stops the sound at once / continues it with the very next sample.
NUVOLAGL_API void pause_mp3_file(MP3_HANDLE *mp3);
NUVOLAGL_API void resume_mp3_file(MP3_HANDLE *mp3);

// Volume and pan (0-255, as at play), within one audio buffer, playing or paused.
NUVOLAGL_API void adjust_mp3_file(MP3_HANDLE *mp3, int vol, int pan);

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
