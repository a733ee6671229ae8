// The byte sources, the format recogniser and the per-format openers behind audio/decoder.h.
// Not installed.
#pragma once

#include "audio/decoder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace music {

// The formats the music layer reads, as its refusal of anything else names them.
const char *const FORMATS_READ = "MP3, OGG Vorbis, OGG Opus, FLAC or WAV";

// Most bytes a decoder may be handed without giving a sample frame before it calls the data
// damaged: a scan through gigabytes of garbage after a valid start ends in a refusal instead.
const long long MAX_BYTES_WITHOUT_SOUND = 4 << 20;

// Why a file of this mode cannot be read ("is a directory, not KIND", "is a FIFO, not a regular
// file", ...), or "" for a regular file.
inline std::string not_regular(mode_t mode, const char *kind)
{
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return std::string("is a directory, not ") + kind;
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// A source over size bytes at data, which the caller keeps for the source's life; name stands
// for the data in error lines.
std::unique_ptr<ByteSource> memory_source(const void *data, size_t size, const std::string &name);

// A source reading the regular file at path as it goes (pread, 64-bit offsets); null with one line
// in *why for a missing or unreadable file, a directory, a FIFO, a device or a socket.
std::unique_ptr<ByteSource> file_source(const std::string &path, std::string *why);

// True when the first n bytes at head begin an MP3 (an ID3v2 tag or an MPEG audio frame header).
bool looks_like_mp3(const unsigned char *head, size_t n);

// True when the first n bytes (up to 16) at head begin a format open_decoder knows by its mark,
// read or refused (OGG, RIFF WAVE and its kin, FLAC): data that is not MP3.
bool other_format(const unsigned char *head, size_t n);

// The per-format openers open_decoder picks from the data's first bytes; each takes the source at
// offset 0 and gives null with one line in *why.
std::unique_ptr<Decoder> open_vorbis(std::unique_ptr<ByteSource> source, std::string *why);
std::unique_ptr<Decoder> open_wav(std::unique_ptr<ByteSource> source, std::string *why);
std::unique_ptr<Decoder> open_flac(std::unique_ptr<ByteSource> source, std::string *why);
std::unique_ptr<Decoder> open_opus(std::unique_ptr<ByteSource> source, std::string *why);

// True when an OGG source's first packet begins "OpusHead"; leaves the source at offset 0.
bool starts_ogg_opus(ByteSource &source);

// Recognises the format from the data's first bytes (never the name) and opens its decoder; null
// with one line in *why for data it does not read. MP3 is recognised and refused here ("MP3"
// in the line): the music handle (audio/music.cpp) opens it through the MP3 stream. A null source
// keeps the line already in *why, so open_decoder(file_source(path, &why), &why) tells either failure.
std::unique_ptr<Decoder> open_decoder(std::unique_ptr<ByteSource> source, std::string *why);

// For a decoding library's read callback: reads up to want bytes of src into out, within budget
// bytes fed since the last sound (fed counts them). The count, 0 at the end, or -1 on a failed
// read or past the budget (over_budget then set).
inline long read_within_budget(ByteSource &src, void *out, long long want, long long &fed, long long budget,
                               bool &over_budget)
{
    if (fed >= budget) {
        over_budget = true;
        return -1;
    }
    if (want > budget - fed) want = budget - fed;
    long got = src.read(out, (long)want);
    if (got < 0) return -1;
    fed += got;
    return got;
}

// For a decoding library's seek callback: moves src by offset from whence (SEEK_SET, SEEK_CUR,
// SEEK_END); 0, or -1 when it cannot.
inline int seek_from(ByteSource &src, long long offset, int whence)
{
    long long to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? src.tell() + offset : src.size() + offset;
    return src.seek(to) ? 0 : -1;
}

// The read loop of a decoder that decodes into a buffer of its own a packet or a frame at a time,
// with runs of silence where its data has holes: hands out up to frames sample frames (channels
// samples each), first the silence owed, then the buffer's frames from taken up to buffered, calling
// decode() for more when both are spent, never past length. buffer() gives the buffer's samples as
// they stand after the last decode. The count handed out, or -1 when decode() failed before any.
template <class Buffer, class Decode>
long read_buffered(int16_t *out, long frames, int channels, long long length, long long &pos, long long &silence,
                   const long &buffered, long &taken, Buffer buffer, Decode decode)
{
    long done = 0;
    while (done < frames && pos < length) {
        long want = frames - done;
        if (want > length - pos) want = (long)(length - pos);
        long n;
        if (silence > 0) {
            n = silence < want ? (long)silence : want;
            memset(out + (size_t)done * channels, 0, (size_t)n * channels * sizeof(int16_t));
            silence -= n;
        } else if (buffered > taken) {
            n = buffered - taken < want ? buffered - taken : want;
            memcpy(out + (size_t)done * channels, buffer() + (size_t)taken * channels,
                   (size_t)n * channels * sizeof(int16_t));
            taken += n;
        } else if (decode()) {
            continue;
        } else {
            return done ? done : -1;
        }
        done += n;
        pos += n;
    }
    return done;
}

}  // namespace music
