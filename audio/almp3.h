// MP3 decoding stream on libmpg123, played through an Allegro audio stream.
// The caller feeds the data in blocks: the first at create, each further one into the
// buffer that almp3_get_mp3stream_buffer hands out, read from the byte offset that
// almp3_get_mp3stream_offset names (it moves back after a seek or at a loop). Polled once per frame.
#pragma once

#include <nuvolagl/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ALMP3_MP3STREAM ALMP3_MP3STREAM;

// After a null from a create or an open, or a failing result, a one-line reason in English.
extern NUVOLAGL_API char mp3_error[];

// Receives each buffer a memory-played stream has decoded: interleaved unsigned 16-bit
// samples (0x8000 is silence), frames sample frames of channels channels at freq Hz.
typedef void (*ALMP3_SINK)(void *ctx, const unsigned short *samples, int frames, int channels, int freq);

// Makes a stream from its first block of MP3 data of len bytes (copied); last_block is
// nonzero when no block follows. Null when the block holds no MP3 frame or memory runs out.
NUVOLAGL_API ALMP3_MP3STREAM *almp3_create_mp3stream(const void *first_data_buffer, int data_buffer_len, int last_block);

// Tells the stream the data's whole size in bytes (after any ID3v2 tag, before any ID3v1 tag at
// its end). 1 when the length is known from it (the Info header's byte count agrees, or the data
// has been scanned), 0 when the data must be scanned for it, -1 for a null stream.
NUVOLAGL_API int almp3_set_mp3stream_size(ALMP3_MP3STREAM *mp3, long data_bytes);

// Hands the frame index the next piece of the data, len bytes from the offset that
// almp3_get_mp3stream_scan_offset names, parsing MPEG frame headers only; a piece of len 0 says
// the data ends there, after which the exact length is known. The stream also scans every block
// it is fed. A seek needs the index to reach its frame. 0, or -1 (see mp3_error).
NUVOLAGL_API int almp3_scan_mp3stream(ALMP3_MP3STREAM *mp3, const void *data, int len);

// Byte offset in the data of the next piece the frame index wants, or -1 once it is complete.
NUVOLAGL_API long almp3_get_mp3stream_scan_offset(ALMP3_MP3STREAM *mp3);

// The buffer to read the next block into, as long as the first block, or null when no
// data is wanted now (always null once the last block has come). Owned by the stream.
NUVOLAGL_API void *almp3_get_mp3stream_buffer(ALMP3_MP3STREAM *mp3);

// Byte offset in the data where the block for the next refill starts.
NUVOLAGL_API long almp3_get_mp3stream_offset(ALMP3_MP3STREAM *mp3);

// Hands back the buffer from almp3_get_mp3stream_buffer: bytes_used -1 for a full block
// with more to follow, otherwise the byte count of the last block (0 allowed).
NUVOLAGL_API void almp3_free_mp3stream_buffer(ALMP3_MP3STREAM *mp3, int bytes_used);

// The largest buffer a play takes, in bytes of 16-bit audio (about 6 s of 44.1 kHz stereo):
// a longer buffer_len is taken as this.
#define ALMP3_MAX_BUFFER_LEN 1048576

// Starts an Allegro audio stream of buffer_len bytes of 16-bit audio (at most ALMP3_MAX_BUFFER_LEN),
// rounded down to whole decoded frames, at vol and pan (0-255). 0 when it plays (or already played), -1 when
// buffer_len holds not one frame, there is no digital sound driver or Allegro refused.
// After the music has finished, play starts it again from its first sample.
NUVOLAGL_API int almp3_play_mp3stream(ALMP3_MP3STREAM *mp3, int buffer_len, int vol, int pan);

// Like almp3_play_mp3stream, but each poll decodes one buffer into memory and hands it to
// sink instead of an Allegro audio stream; needs no sound driver. -1 / 0 as play.
NUVOLAGL_API int almp3_play_mp3stream_memory(ALMP3_MP3STREAM *mp3, int buffer_len, ALMP3_SINK sink, void *ctx);

// Decodes into the playing stream. -1 not playing, 0 playing (or paused), 1 the last data has
// been played out, -2 a corrupt frame stopped the sound, -3 no refill came in time (both with a
// line in mp3_error). 1, -2 and -3 come once the sound decoded before has played out; the sound is
// then stopped. After -3 a play goes on with the very next sample.
NUVOLAGL_API int almp3_poll_mp3stream(ALMP3_MP3STREAM *mp3);

// Plays times more after the current play (0 none, -1 until told otherwise), the last sample
// followed by the first. 0, or -1 for a null stream.
NUVOLAGL_API int almp3_loop_mp3stream(ALMP3_MP3STREAM *mp3, int times);

// Stops the sound where it is / continues with the next sample. Before play, play starts paused.
NUVOLAGL_API void almp3_pause_mp3stream(ALMP3_MP3STREAM *mp3);
NUVOLAGL_API void almp3_resume_mp3stream(ALMP3_MP3STREAM *mp3);

// Sets volume and pan (0-255) for the playing sound (from within one mixer step), or for the next play.
NUVOLAGL_API void almp3_adjust_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int pan);

// What a fade does once it has reached its volume.
#define ALMP3_FADE_GO_ON 0  // goes on playing at that volume
#define ALMP3_FADE_STOP 1   // stops: poll answers 1 once the end is heard, play starts again from the start
#define ALMP3_FADE_PAUSE 2  // pauses: resume goes on with the next sample at the volume from before

// Moves the volume along a straight line, sample by sample, from its value now to vol (0-255) over
// ms milliseconds, starting within one mixer step of the sound heard now (before the first sound
// of a play: with that first sound), then does what then says. 0, or -1 for a null stream.
NUVOLAGL_API int almp3_fade_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int ms, int then);

// Plays to through Allegro as play does (buffer_len; from's volume and pan) from silence, while
// from fades to silence and stops, both over ms and heard at once: the gains sum to from's volume.
// When from is not playing, to fades in alone. 0, or -1 when to is playing already or cannot play.
NUVOLAGL_API int almp3_crossfade_mp3stream(ALMP3_MP3STREAM *from, ALMP3_MP3STREAM *to, int buffer_len, int ms);

// Makes sample frame `frame` the next one heard, exactly as a whole play has it, in any state
// (the next refill comes from a new offset). 0, or -1 when the length is not known, frame lies
// outside the music, or the frame index does not reach it yet (scan on, then seek again).
NUVOLAGL_API int almp3_seek_mp3stream(ALMP3_MP3STREAM *mp3, long frame);

// The music's length in sample frames (-1 until known), the frame being heard now (to
// within one buffer), its sample rate in Hz and its channels (1 or 2).
NUVOLAGL_API long almp3_get_mp3stream_length(ALMP3_MP3STREAM *mp3);
NUVOLAGL_API long almp3_get_mp3stream_position(ALMP3_MP3STREAM *mp3);
NUVOLAGL_API int almp3_get_mp3stream_freq(ALMP3_MP3STREAM *mp3);
NUVOLAGL_API int almp3_get_mp3stream_channels(ALMP3_MP3STREAM *mp3);

// Stops the sound if it still plays and frees the stream; null is ignored.
NUVOLAGL_API void almp3_destroy_mp3stream(ALMP3_MP3STREAM *mp3);

#ifdef __cplusplus
}
#endif
