// MP3 background music streamed from a file in 32768-byte blocks.
// Calling order: open, play, poll once per frame, close. The caller starts Allegro's sound.
#pragma once

#include <allegro.h>

#include "almp3.h"

#ifdef __cplusplus
extern "C" {
#endif

// An open MP3 file and the decoding stream it feeds; owned by the caller until close.
typedef struct MP3_HANDLE {
    PACKFILE *file;           // the open MP3 file, read in blocks
    ALMP3_MP3STREAM *stream;  // the decoding stream fed from file
} MP3_HANDLE;

// Opens filename and starts a decoding stream on its first block; null on any failure,
// with nothing left open.
MP3_HANDLE *open_mp3_file(const char *filename);

// Starts the sound: almp3_play_mp3stream's result (-1 buffer_len too small for one frame, else 0).
int play_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan);

// Refills the stream from the file when it asks, then decodes: almp3_poll_mp3stream's result
// (-1 not playing, 0 playing, 1 finished, -2 corrupt, -3 starved).
int poll_mp3_file(MP3_HANDLE *mp3);

// Closes the file and destroys the stream, stopping its sound; null is ignored.
void close_mp3_file(MP3_HANDLE *mp3);

#ifdef __cplusplus
}
#endif
