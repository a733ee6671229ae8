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

// One MPEG frame header, as its four bytes say.
struct MpegHeader {
    int layer;          // 1, 2 or 3
    int lsf;            // 0 for MPEG-1, 1 for MPEG-2 and 2.5 (half the samples per frame in layer III)
    int freq;           // sample rate in Hz
    int channels;       // 1 or 2
    int bytes;          // the whole MPEG frame, header included
    int samples;        // sample frames it decodes to (384, 576 or 1152)
    int side_info;      // bytes of layer III side information after the header
};

// What an Info (or Xing) header at the start of the data says; -1 where it says nothing.
struct InfoHeader {
    long mpeg_frames;   // audio MPEG frames after it
    long bytes;         // bytes of the data, the Info frame included
};

// One MPEG frame of the index.
struct IndexEntry {
    long offset;        // byte offset in the data
    long start;         // raw sample frame (before the gapless trim) of its first decoded sample
    int info;           // an Info frame in mid-stream (a later part's header, decoded as silence)
    short reach;        // layer III: bytes its main data begins before its side information ends
                        // (main_data_begin); -1 in layers I and II
    short body;         // layer III: bytes after its side information, which later frames may reach into
    unsigned char side_at, side_bytes;  // where its side information lies in it (after header and checksum)
    unsigned char wide; // MPEG-1: main_data_begin has 9 bits and may reach 511 bytes (MPEG-2 and 2.5: 8, 255)
};

// What is known of the data: its MPEG frames so far, scanned from headers alone, and the Info header.
// The scan takes the data in order from scan_at; frames are indexed once the header after them
// (or the end of the data) confirms them. Raw sample frames count at the stream's rate.
struct Index {
    IndexEntry *entries;     // the audio MPEG frames found, in order (not the leading Info frame)
    long count;              // entries found
    long capacity;           // entries allocated
    double raw_total;        // raw sample frames of all frames found
    int freq;                // the stream's rate, for counting frames of other rates
    long scan_at;            // byte offset of the next byte the scan wants
    long next_header;        // byte offset where the next MPEG frame header is due, -1 when searching
    long last_end;           // byte offset just past the last frame found
    unsigned char carry[4096];  // bytes before scan_at kept for a frame not yet confirmed
    int carry_len;
    int complete;            // the end of the data has been scanned
    int failed;              // memory ran out: the index stops growing
    int started;             // the first MPEG frame has been seen
    int leading_info;        // the data starts with an Info frame (not indexed, never decoded)
    InfoHeader info;         // what it says
};

// The decoder: libmpg123, what it has decoded and where in the music it stands.
struct Decoder {
    mpg123_handle *handle;       // the decoder, in feed mode, without libmpg123's own gapless trim
    int freq;                    // the stream's sample rate in Hz, from its first MPEG frame
    int channels;                // and its channels, 1 or 2
    int mpeg_frame_samples;      // sample frames per MPEG frame (1152 or 576)
    const short *decoded;        // the rest of the current decoded MPEG frame (libmpg123's memory)
    int decoded_left;            // samples left in it
    long length;                 // the music's sample frames, -1 until known
    int length_from_info;        // length came from an Info header that the data's size confirmed
    long enc_delay, enc_padding; // the encoder's delay and padding, -1 when the data does not say
    long begin_raw;              // raw sample frame of position 0
    long end_raw;                // raw sample frame just past the music (LONG_MAX while unknown)
    long base_mpeg_frame;        // index entry of the first MPEG frame fed since the last restart
    long raw_next;               // raw sample frame of the next sample frame out of the decoder
    long skip_to_raw;            // samples before this raw sample frame are dropped (a seek's priming)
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
    int end_result;               // what poll answers once it has: 1, -2 or -3 (or PAUSED_BY_FADE)
    int end_once;                 // the music's own end: the voice is to stop itself after it
    int voice_once;               // how: VOICE_LOOPS, _STOPS_AFTER_END, _STOPS_BEFORE_WRAP, _WRAPS
};

// The volume: a gain the stream applies to the decoded samples itself, following a straight line
// sample by sample; Allegro's voice stays at full volume (its own ramp moves once per mixer step
// of 1024 sample frames, in steps of 1/42 for a one-second fade).
// The output clock counts the sample frames a play hands out (to Allegro's stream, silence
// included, or to the memory sink) from its start. The gain is from_gain up to from_clock, then
// goes along the line to to_gain at to_clock and stays there.
struct Gain {
    double from_gain;
    double to_gain;
    long long from_clock;
    long long to_clock;
    int then;                  // ALMP3_FADE_GO_ON, _STOP or _PAUSE once to_clock is reached
    int at_first_sound;        // the line waits for the next play's first buffer (clocks relative to it)
    long long *buffer_clocks;  // output clock at the start of each buffer of Allegro's sample
    unsigned short *unscaled;  // Allegro's sample as decoded, before the gain (to scale it again)
    long long written_clock;   // output clock at the end of the buffers handed back to Allegro
    long long paused_clock;    // output clock the voice stood at when it was paused
    long long memory_clock;    // output clock of the next sample frame to the memory sink
    int volume_after;          // the volume (0-255) a pause at a fade's end goes back to
    int held;                  // paused at a fade's end: resume starts Allegro's stream afresh
    long resume_position;      // and goes on from this position
    double polled_at;          // steady-clock seconds at the last poll through Allegro, 0 none yet
    int polled_voice;          // the voice's position in Allegro's sample then
    long long queued_ahead;    // sample frames handed back ahead of the voice then
    double fastest;            // the most sample frames a second the voice has been seen to go (0 none)
};

}  // namespace mp3stream

struct ALMP3_MP3STREAM {
    mp3stream::Feed feed;
    mp3stream::Index index;
    mp3stream::Decoder decoder;
    mp3stream::Output output;
    mp3stream::Gain gain;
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

// Reads the MPEG frame header at p (4 bytes); false when it is not one the stream can play
// (reserved fields, free format).
bool read_mpeg_header(const unsigned char *p, MpegHeader *header);

// Reads the Info or Xing header of the MPEG frame at frame (available bytes of it); false when
// the frame is not an Info frame (its side information must be all zero, as encoders write it).
bool read_info_header(const unsigned char *frame, long available, const MpegHeader &header, InfoHeader *info);

// Scans the next len bytes of the data (from index->scan_at) for MPEG frames; end says the data
// ends after them. Pure: no decoder is involved.
void scan_piece(Index *index, const unsigned char *data, long len, bool end);

// The index entry whose samples hold raw sample frame raw, or -1 when the index does not reach it.
long entry_holding(const Index &index, long raw);

// The entry to start decoding at so that entry `target` decodes exactly as in a whole play: far
// enough back that the two frames before it (layer III's overlap) have all their main data, at a
// phase of libmpg123's synthesis ring that a whole play has there too, never a mid-stream Info
// frame (which a fresh decoder would skip).
long priming_entry(const Index &index, long target);

// The bytes of main data that layer III entry k may reach back into when a fresh decoder starts at
// entry start: what the frames from start on have left, with every frame that reaches further fed
// as a silent frame that keeps those bytes (silence_starved).
int reservoir_from(const Index &index, long start, long k);

// Rewrites, in a block of len bytes at byte offset at of the data, the side information of each
// layer III frame from entry start on whose main data reaches back before start: a silent frame
// that keeps the bytes it does have for the frames after it. libmpg123 would make such a frame
// itself, but for MPEG-2 and 2.5 it keeps a byte of the old side information, and when that leaves
// a granule longer than the frame it drops the frame without synthesis: the synthesis ring then
// stands one frame off a whole play's, and the sound after the seek rounds 1 off here and there.
void silence_starved(const Index &index, long start, unsigned char *block, long at, long len);

// Frees what the index holds.
void free_index(Index *index);

// The loop count after one play has ended: how many plays still follow (-1 stays -1).
int loops_after_play(int loops);

// The gain (0-1) at output clock `clock`.
double gain_at(const Gain &gain, long long clock);

// Writes frames sample frames of unsigned 16-bit samples from src to dst at the gain of output
// clocks clock, clock + 1, ...; rounds to the nearest sample. src and dst may be the same.
void scale(const Gain &gain, long long clock, const unsigned short *src, unsigned short *dst, int frames,
           int channels);

// How the voice plays at the music's end (Output::voice_once): looping as while the music plays;
// once to the sample's end, the music's end lying ahead with only silence after it; once to the
// sample's end with the rest of the music at the sample's start (a caller late to poll restarts it
// there, a little silence inserted); looping again to wrap once when a poll comes near the end in time.
enum { VOICE_LOOPS, VOICE_STOPS_AFTER_END, VOICE_STOPS_BEFORE_WRAP, VOICE_WRAPS };

// The end_result of a fade that pauses at its end (poll then answers 0, paused).
const int PAUSED_BY_FADE = 2;

// The stream's side of the volume (almp3_fade.cpp), called by the stream as it plays:
// a steady volume (0-255) from now, for play and adjust;
void gain_reset(ALMP3_MP3STREAM *s, int vol);
// Allegro's stream just started: clocks from 0 and the unscaled copy as large as its sample (false
// when out of memory);
bool gain_start_audio(ALMP3_MP3STREAM *s);
// Allegro handed out this buffer: its output clock, from the voice's distance to it;
void gain_handed_out(ALMP3_MP3STREAM *s, const unsigned short *buffer);
// keeps a copy of the filled buffer, scales it and hands it back to Allegro;
void gain_hand_back(ALMP3_MP3STREAM *s, unsigned short *buffer);
// how many sample frames the buffer being filled may take before a fade's end stops the music;
int gain_room(ALMP3_MP3STREAM *s);
// scales a buffer for the memory sink;
void gain_memory(ALMP3_MP3STREAM *s, unsigned short *buffer, int frames);
// the voice is about to stop for a pause: where its clock stands;
void gain_pausing(ALMP3_MP3STREAM *s);
// a line from the gain at output clock start (-1: the first sample the mixer has not taken yet)
// to to_gain over frames sample frames, then `then`;
void fade_from(ALMP3_MP3STREAM *s, double to_gain, long long frames, int then, long long start);
// frees the volume's memory.
void gain_free(ALMP3_MP3STREAM *s);
// Whether the voice has played past all that was handed back since the last poll (a frame loop
// stalled for longer than the buffers hold), and notes what is queued after a poll.
bool queue_ran_dry(ALMP3_MP3STREAM *s);
void note_queue(ALMP3_MP3STREAM *s);

// How the stream learns the time and how far Allegro's mixer has gone: one seam, so that tests can
// drive the clock and hold the mixer still. seconds: a steady clock in seconds; hold_mixer(true):
// no mixer step runs until hold_mixer(false), so that voices read meanwhile stand at one step.
struct Timing {
    double (*seconds)();
    void (*hold_mixer)(bool hold);
};
extern Timing timing;

// Where a cross-fade's two lines start, in each stream's own output clock, from one reading of both
// voices at one mixer step (clock_a, clock_b): b's first sample is wanted at first_b, and both start
// at least step_a / step_b past what the mixer is taking now. The two lines then stand at the same
// moment of the mixer frame for frame (rates freq_a and freq_b).
struct CrossfadeStart {
    long long a, b;
};
CrossfadeStart crossfade_start(long long clock_a, long long clock_b, long long first_b, long long step_a,
                               long long step_b, int freq_a, int freq_b);

// Hands out Allegro's next free buffer as the one being filled (its start position and clock
// noted); null when Allegro has none free (almp3.cpp).
unsigned short *take_buffer(ALMP3_MP3STREAM *s);

}  // namespace mp3stream
