// The MP3 decoder: libmpg123 in feed mode behind the music layer's decoder interface, fed in blocks
// by its caller, with its own index of the data's MPEG frames. Its state and pure steps, for its own
// file, the MP3 stream (audio/almp3.cpp), tests and benchmarks. Not installed.
//
// Words: an "MPEG frame" is one frame of the MP3 data (1152 or 576 sample frames of sound); a
// "sample frame" is one sample per channel; a "position" is a sample frame of the music counted
// from its first gapless sample. Sample counts (one per channel) are called samples.
#pragma once

#include "audio/decoder.h"

#include <mpg123.h>

#include <string>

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
    long polls;            // polls of the output since play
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

// How many bytes may be fed with no sound coming out before the stream counts as corrupt.
const long MAX_SILENT_BYTES = 65536;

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

// Bytes an ID3v2 tag takes at the start of head (n bytes seen), header and footer included;
// 0 when head holds none.
long id3v2_size(const unsigned char *head, long n);

// Frees what the index holds.
void free_index(Index *index);

}  // namespace mp3stream

namespace mp3stream {

// libmpg123, what it has decoded and where in the music it stands.
struct Decoding {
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
};

// The MP3 decoder behind the music layer's decoder interface. Its caller feeds it block by block:
// read answers WAITING (or STARVED) while the block it needs has not come; length is -1 until the
// index is complete or an Info header confirmed by the data's size gives it.
class Mp3Decoder : public music::Decoder {
public:
    ~Mp3Decoder() override;
    // A decoder from the data's first block (copied); null with a line in *why when it holds no
    // MPEG frame the decoder plays or memory runs out.
    static Mp3Decoder *create(const void *first_block, int len, bool last_block, std::string *why);

    // The caller's side of the feed and the index (the almp3_ routines of the same names).
    int set_size(long data_bytes);
    int scan(const void *data, int len, std::string *why);
    long scan_offset() const;
    void *lend_block();
    long block_offset() const;
    void give_back_block(int bytes_used);

    music::SoundFormat format() const override;
    long long length() const override;
    long read(int16_t *out, long frames) override;
    bool seek(long long position) override;
    const std::string &why() const override;
    const char *format_name() const override { return "MP3"; }
    int block_frames() const override;
    void poll_begins(bool first) override;

    Feed feed;
    Index index;
    Decoding decoding;

private:
    Mp3Decoder();
    void ask_for_block();
    void feed_held();
    void update_end();
    void update_length();
    void scan_block(const unsigned char *data, long at, long len, bool last);
    bool info_count_fits(long data_bytes) const;
    int decode_mpeg_frame();
    long outcome(int status);
    int pending;  // how the last read stopped short after giving sound, told by the next read
    std::string why_;
};

}  // namespace mp3stream
