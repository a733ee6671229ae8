// What every music decoder gives the music layer: one small interface, one file per format.
// Not installed.
//
// Words: a "sample frame" is one sample per channel; positions and lengths count sample frames of
// the decoded sound from its first sample (after any priming the format trims, as its own
// reference decoder trims it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace music {

// Where a decoder's bytes come from: a whole file in memory (kept by the caller for the decoder's
// life), or a file read as it goes. Offsets are 64-bit.
struct ByteSource {
    virtual ~ByteSource() = default;
    // Reads up to n bytes at the current offset into out; the count read, 0 at the end, -1 on error.
    virtual long read(void *out, long n) = 0;
    // Moves to byte offset (0 to size()); false when it cannot.
    virtual bool seek(long long offset) = 0;
    virtual long long tell() const = 0;
    virtual long long size() const = 0;
    // The name that stands for the data in error lines (the file's path, or the caller's name).
    virtual const std::string &name() const = 0;
};

// The sound a decoder gives: 16-bit signed samples, interleaved, at rate with channels.
struct SoundFormat {
    int rate;      // Hz, 8000 to 192000
    int channels;  // 1 or 2
};

// A loop a file marks: its first and last sample frame, both inside the loop.
struct LoopPoints {
    long long start;
    long long end;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // The format of everything read; fixed for the decoder's life (a stream whose own format
    // changes midway is converted to its first one, or ends at the change: each decoder's file
    // says which).
    virtual SoundFormat format() const = 0;
    // The exact length in sample frames, as a whole decode gives it; -1 while a decoder fed in
    // blocks has not seen enough of its data to know it.
    virtual long long length() const = 0;
    // What read answers, beside a count, for a decoder fed in blocks by its caller (the MP3
    // stream): the block it needs has been asked for in this poll / before this poll (too late).
    static const long WAITING = -2;
    static const long STARVED = -3;
    // Reads up to frames sample frames into out (frames x channels samples); the count read, 0 at
    // the end of the sound, -1 on damaged data (why() says what and where), or WAITING / STARVED.
    virtual long read(int16_t *out, long frames) = 0;
    // Goes to sample frame position (0 to length()); the next read gives the sound from there
    // exactly as a whole decode has it. False when it cannot (why() says why).
    virtual bool seek(long long position) = 0;
    // The last failure, one line (naming the data when the decoder knows its name); empty before any.
    virtual const std::string &why() const = 0;
    // The format's name as the music layer reports it ("OGG Vorbis", "WAV", "MP3").
    virtual const char *format_name() const = 0;
    // Sample frames the decoder gives at a time: an output's buffers are whole multiples of it.
    virtual int block_frames() const { return 1; }
    // A poll of the output begins (first: the first poll of a play), for a decoder fed in blocks
    // that tells a block asked for in this poll from one asked for before it.
    virtual void poll_begins(bool first) { (void)first; }
    // The loop the data itself marks (a WAV file's smpl chunk), for a later looping play: false
    // when it marks none. Added beside the five routines above because a format's own loop points
    // can only be read by its decoder; formats without them need not say anything.
    virtual bool loop(LoopPoints *out) const
    {
        (void)out;
        return false;
    }
};

}  // namespace music
