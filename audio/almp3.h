// MP3 decoding stream on libmpg123, played through an Allegro audio stream.
// The caller feeds the file in blocks: the first at create, each further one into the
// buffer that almp3_get_mp3stream_buffer hands out. Polled once per frame.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ALMP3_MP3STREAM ALMP3_MP3STREAM;

// Receives each buffer a memory-played stream has decoded: interleaved unsigned 16-bit
// samples (0x8000 is silence), frames sample frames of channels channels at freq Hz.
typedef void (*ALMP3_SINK)(void *ctx, const unsigned short *samples, int frames, int channels, int freq);

// Makes a stream from its first block of MP3 data of len bytes (copied); last_block is
// nonzero when no block follows. Null when the block holds no MP3 frame or memory runs out.
ALMP3_MP3STREAM *almp3_create_mp3stream(void *first_data_buffer, int data_buffer_len, int last_block);

// The buffer to read the next block into, as long as the first block, or null when no
// data is wanted now (always null once the last block has come). Owned by the stream.
void *almp3_get_mp3stream_buffer(ALMP3_MP3STREAM *mp3);

// Hands back the buffer from almp3_get_mp3stream_buffer: bytes_used -1 for a full block
// with more to follow, otherwise the byte count of the last block (0 allowed).
void almp3_free_mp3stream_buffer(ALMP3_MP3STREAM *mp3, int bytes_used);

// Starts an Allegro audio stream of buffer_len bytes of 16-bit audio, rounded down to whole
// decoded frames, at vol and pan (0-255). -1 when buffer_len holds not one frame, else 0
// (also when already playing, or when Allegro could not start the sound).
int almp3_play_mp3stream(ALMP3_MP3STREAM *mp3, int buffer_len, int vol, int pan);

// Like almp3_play_mp3stream, but each poll decodes one buffer into memory and hands it to
// sink instead of an Allegro audio stream; needs no sound driver. -1 / 0 as play.
int almp3_play_mp3stream_memory(ALMP3_MP3STREAM *mp3, int buffer_len, ALMP3_SINK sink, void *ctx);

// Decodes into the playing stream. -1 not playing, 0 playing, 1 the last data has been
// played out, -2 a corrupt frame stopped the sound, -3 no refill came in time. 1, -2 and -3
// come once the sound decoded before has played out; the sound is then stopped.
int almp3_poll_mp3stream(ALMP3_MP3STREAM *mp3);

// Stops the sound if it still plays and frees the stream; null is ignored.
void almp3_destroy_mp3stream(ALMP3_MP3STREAM *mp3);

#ifdef __cplusplus
}
#endif
