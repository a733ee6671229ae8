// The decoding stream's state and its pure steps, for the stream's own file, tests and benchmarks.
// Not installed.
//
// Words: an "MPEG frame" is one frame of the MP3 data (1152 or 576 sample frames of sound); a
// "sample frame" is one sample per channel; a "position" is a sample frame of the music counted
// from its first gapless sample. Sample counts (one per channel) are called samples.
#pragma once

#include "almp3.h"

#include <allegro.h>
#include <mpg123.h>

namespace mp3stream {

// What is fed: the caller's blocks of MP3 data and where the next one comes from.
// The block is in one of three states: holding a received block not yet fed (holding), lent out
// for a refill (lent), or empty; want says a refill is asked for, and stays 0 once last_given.
struct Feed {
    unsigned char *block;  // the refill buffer, as long as the first block
    int block_len;         // its bytes
    int held;              // bytes in block received but not yet fed to the decoder
    int holding;           // block holds a received block (held may be 0: an empty last block)
    int lent;              // block is handed out for a refill
    int want;              // a refill is asked for
    long want_poll;        // the poll count when it was asked for
    int last_given;        // the last block (up to the end of the data) has come
    long offset;           // byte offset in the data of the next block to be given
    long silent_bytes;     // bytes fed since the last decoded sound
};

// The decoder: libmpg123, what it has decoded and where in the music it stands.
struct Decoder {
    mpg123_handle *handle;       // the decoder, in feed mode
    mpg123_handle *scanner;      // parses MPEG frame headers while the index is built; null otherwise
    int freq;                    // the stream's sample rate in Hz, from its first MPEG frame
    int channels;                // and its channels, 1 or 2
    int mpeg_frame_samples;      // sample frames per MPEG frame (1152 or 576)
    const short *decoded;        // the rest of the current decoded MPEG frame (libmpg123's memory)
    int decoded_left;            // samples left in it
    long length;                 // the music's sample frames, -1 until scanned
    long scanned_mpeg_frames;    // MPEG frames seen by the scan
    long next_position;          // position of the next sample frame out of the decoder
    int loops;                   // plays still to come after this one, -1 without end
    int finished;                // the music played out to its end (poll answered 1)
};

// The output: Allegro's audio stream or the memory sink, and what its buffers hold.
// playing is set from play until poll's last nonzero answer; ending is set only while playing
// through Allegro, from the last data's decoding until it has been heard.
struct Output {
    int playing;                  // play has started the sound and it has not ended
    int paused;
    int vol, pan;                 // 0-255, as Allegro takes them
    long polls;                   // polls since play
    int buffer_frames;            // sample frames per buffer
    AUDIOSTREAM *audio;           // Allegro's stream, or null when playing into memory
    ALMP3_SINK sink;              // where a memory play hands its buffers
    void *sink_ctx;
    unsigned short *memory_buffer;  // the buffer when playing into memory
    unsigned short *locked;       // the buffer being filled, kept across polls when a refill is due
    int filled;                   // sample frames already in it
    long *buffer_starts;          // position at the start of each buffer of Allegro's sample, -1 silence
    int *buffer_music;            // sample frames of music in each buffer (the rest is silence)
    int buffers;                  // how many buffers Allegro's sample holds
    long heard;                   // position when nothing plays: the sample frame the next play starts at
    int ending;                   // the last data is in Allegro's stream, waiting to be played out
    int end_at;                   // sample frame in Allegro's looping sample where the data ends
    int end_voice_at;             // where the voice was at the previous poll, in that sample
    long end_travelled;           // sample frames the voice has gone since the data's end was put in
    long end_needed;              // how far it must go: to the end, then one mixer buffer more
    int end_result;               // what poll answers once it has: 1, -2 or -3
};

}  // namespace mp3stream

struct ALMP3_MP3STREAM {
    mp3stream::Feed feed;
    mp3stream::Decoder decoder;
    mp3stream::Output output;
};

namespace mp3stream {

// How many bytes may be fed with no sound coming out before the stream counts as corrupt.
const long MAX_SILENT_BYTES = 65536;

// Writes n signed 16-bit samples to dst as Allegro's unsigned ones (XOR 0x8000).
void to_unsigned(unsigned short *dst, const short *src, int n);

// The position heard at sample frame at of Allegro's looping sample, made of buffers of
// buffer_frames sample frames whose starts are in starts (-1 silence) holding music[b] sample
// frames of music: -1 in silence; past the end of the music (a loop seam in the buffer) it goes
// on from position 0.
long position_at(const long *starts, const int *music, int buffers, int buffer_frames, int at, long length);

// The loop count after one play has ended: how many plays still follow (-1 stays -1).
int loops_after_play(int loops);

}  // namespace mp3stream
