// The decoding stream's state and its pure steps, for the stream's own file, tests and benchmarks.
// Not installed.
#pragma once

#include "almp3.h"

#include <allegro.h>
#include <mpg123.h>

struct ALMP3_MP3STREAM {
    mpg123_handle *mh;       // the decoder, in feed mode
    mpg123_handle *scanner;  // parses frame headers while the index is built; null otherwise
    unsigned char *block;    // the refill buffer, as long as the first block
    int block_len;
    int held;                // bytes in block received but not yet fed to the decoder
    int holding;             // block holds a received block
    int lent;                // block is handed out for a refill
    int want;                // a refill is asked for
    long want_poll;          // poll count when it was asked for
    int last_given;          // the last block (before the end of the data) has come
    long offset;             // byte offset in the data of the next block to be given
    long silent_bytes;       // bytes fed since the last decoded sound
    int freq, channels, spf; // the stream's format, from its first frame
    const short *frame;      // the rest of the current decoded frame (libmpg123's memory)
    int frame_left;          // samples left in it
    long length;             // the music's sample frames, -1 until scanned
    long scanned_frames;     // MPEG frames seen by the scan
    long next;               // music frame of the next sample out of the decoder
    int loops;               // plays still to come after this one, -1 without end
    int finished;            // the music played out to its end (poll answered 1)
    int paused;
    int vol, pan;
    // playing
    int playing;
    long polls;
    int len;                 // sample frames per buffer
    AUDIOSTREAM *audio;      // Allegro's stream, or null when playing into memory
    ALMP3_SINK sink;
    void *sink_ctx;
    unsigned short *membuf;  // the memory buffer when playing into memory
    unsigned short *locked;  // the buffer being filled, kept across polls when a refill is due
    int filled;              // sample frames already in it
    long *starts;            // music frame at the start of each buffer of Allegro's sample, -1 silence
    int *counts;             // frames of music in each buffer (the rest is silence)
    int buffers;             // how many buffers Allegro's sample holds
    long heard;              // position when nothing plays: the frame the next play starts at
    int ending;              // the last data is in Allegro's stream, waiting to be played out
    int end_pos;             // sample frame in Allegro's looping sample where it ends
    int end_dist;            // frames the voice still had to go at the previous poll
    int end_result;          // what poll answers once it has: 1, -2 or -3
};

namespace mp3stream {

// How many bytes may be fed with no sound coming out before the stream counts as corrupt.
const long MAX_SILENT_BYTES = 65536;

// Writes n signed 16-bit samples to dst as Allegro's unsigned ones (XOR 0x8000).
void to_unsigned(unsigned short *dst, const short *src, int n);

// The music frame heard at sample position pos of Allegro's looping sample, made of buffers of
// len frames whose starts are in starts (-1 silence) holding counts frames of music: -1 in
// silence; past the end of the music (a loop seam in the buffer) it goes on from frame 0.
long frame_at(const long *starts, const int *counts, int buffers, int len, int pos, long length);

// The loop count after one play has ended: how many plays still follow (-1 stays -1).
int loops_after_play(int loops);

}  // namespace mp3stream
