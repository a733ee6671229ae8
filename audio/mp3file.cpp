// MP3 background music streamed from a file through Allegro's packed-file layer, or from memory.
// At open the whole data is read once in blocks for the stream's frame index (headers only, no
// decoding); playing then reads block by block from wherever the stream asks.
#include "audio/mp3file_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using music::MP3_BLOCK;
using music::Source;

namespace {

Source *source_of(MP3_HANDLE *mp3)
{
    return (Source *)mp3;
}

void say(const char *name, const char *why)
{
    std::string line = name ? std::string(name) + ": " + why : std::string(why);
    size_t n = line.size() < 255 ? line.size() : 255;
    memcpy(mp3_error, line.data(), n);
    mp3_error[n] = 0;
}

// Opens the file and moves to byte offset from base; false when it cannot.
bool reopen_at(Source *s, long offset)
{
    if (s->handle.file) pack_fclose(s->handle.file);
    s->handle.file = pack_fopen(s->filename, "r");
    s->at = 0;
    if (!s->handle.file) return false;
    if (s->base + offset > 0 && pack_fseek(s->handle.file, (int)(s->base + offset)) != 0) return false;
    s->at = offset;
    return true;
}

// Reads up to n bytes from offset (from base) into dst; the count, 0 at the end or on failure.
long read_at(Source *s, void *dst, long offset, long n)
{
    if (s->data) {
        long left = s->size - s->base - offset;
        if (left <= 0) return 0;
        if (left < n) n = left;
        memcpy(dst, s->data + s->base + offset, (size_t)n);
        return n;
    }
    if (offset != s->at || !s->handle.file) {
        if (offset > s->at && s->handle.file) {
            if (pack_fseek(s->handle.file, (int)(offset - s->at)) != 0) return 0;
            s->at = offset;
        } else if (!reopen_at(s, offset)) {
            return 0;
        }
    }
    long count = pack_fread(dst, n, s->handle.file);
    if (count < 0) count = 0;
    s->at += count;
    return count;
}

// Finds the audio after any ID3v2 tag, makes the stream on its first block and scans the whole data
// for the frame index; then the file stands after the first block. False on failure (mp3_error set).
bool start(Source *s, const char *name)
{
    unsigned char head[10];
    long n = read_at(s, head, 0, sizeof head);
    s->base = music::id3v2_size(head, n);
    unsigned char *block = (unsigned char *)malloc(MP3_BLOCK);
    if (!block) {
        say(name, "out of memory");
        return false;
    }
    long count = read_at(s, block, 0, MP3_BLOCK);
    if (count <= 0) {
        say(name, s->base > 0 ? "holds an ID3v2 tag and no audio after it" : "is empty");
        free(block);
        return false;
    }
    s->handle.stream = almp3_create_mp3stream(block, (int)count, count < MP3_BLOCK);
    if (!s->handle.stream) {
        char why[300];
        snprintf(why, sizeof why, "not MP3 audio: %s", mp3_error);
        say(name, why);
        free(block);
        return false;
    }
    long offset = 0;
    while (count > 0) {
        almp3_scan_mp3stream(s->handle.stream, block, (int)count);
        offset += count;
        count = read_at(s, block, offset, MP3_BLOCK);
    }
    free(block);
    if (almp3_scan_mp3stream(s->handle.stream, NULL, 0) != 0) {
        char why[300];
        snprintf(why, sizeof why, "cannot be indexed: %s", mp3_error);
        say(name, why);
        return false;
    }
    long first = almp3_get_mp3stream_offset(s->handle.stream);
    if (!s->data && !reopen_at(s, first)) {
        say(name, "cannot be read again after its scan");
        return false;
    }
    return true;
}

// Frees what a source holds; the caller's handle goes with it.
void release(Source *s)
{
    if (!s) return;
    if (s->handle.file) pack_fclose(s->handle.file);
    almp3_destroy_mp3stream(s->handle.stream);
    free(s->filename);
    free(s);
}

}  // namespace

namespace music {

long id3v2_size(const unsigned char *head, long n)
{
    if (n < 10 || memcmp(head, "ID3", 3) != 0 || head[3] == 0xff || head[4] == 0xff) return 0;
    for (int i = 6; i < 10; i++)
        if (head[i] & 0x80) return 0;  // not a synchsafe size: not a tag
    long size = (long)head[6] << 21 | (long)head[7] << 14 | (long)head[8] << 7 | head[9];
    return 10 + size + (head[5] & 0x10 ? 10 : 0);
}

const char *not_regular(mode_t mode)
{
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "is a directory, not an MP3 file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

}  // namespace music

// Opens filename and starts a stream on its first block of audio; null on any failure.
MP3_HANDLE *open_mp3_file(const char *filename)
{
    if (!filename || !*filename) {
        say(nullptr, "no file name given");
        return NULL;
    }
    struct stat st;
    if (stat(filename, &st) != 0) {
        say(filename, errno == ENOENT ? "file not found" : strerror(errno));
        return NULL;
    }
    if (const char *why = music::not_regular(st.st_mode)) {
        say(filename, why);
        return NULL;
    }
    Source *s = (Source *)calloc(1, sizeof(Source));
    if (s) s->filename = strdup(filename);
    if (!s || !s->filename) {
        say(filename, "out of memory");
        release(s);
        return NULL;
    }
    if (!reopen_at(s, 0)) {
        say(filename, errno ? strerror(errno) : "cannot be opened");
        release(s);
        return NULL;
    }
    if (!start(s, filename)) {
        release(s);
        return NULL;
    }
    return &s->handle;
}

MP3_HANDLE *open_mp3_memory(const void *data, long size)
{
    if (!data || size <= 0) {
        say(nullptr, "music in memory: no data");
        return NULL;
    }
    Source *s = (Source *)calloc(1, sizeof(Source));
    if (!s) {
        say(nullptr, "out of memory");
        return NULL;
    }
    s->data = (const unsigned char *)data;
    s->size = size;
    if (!start(s, "music in memory")) {
        release(s);
        return NULL;
    }
    return &s->handle;
}

// Starts the sound; -1 for a null handle, a buffer too small for one frame, or no sound driver.
int play_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan)
{
    if (!mp3) {
        say(nullptr, "no music (a null handle)");
        return -1;
    }
    return almp3_play_mp3stream(mp3->stream, buffer_len, vol, pan);
}

// Reads the next block into the stream when it asks for one, from where it asks, then decodes;
// poll's result unchanged (-1, not playing, for a null handle).
int poll_mp3_file(MP3_HANDLE *mp3)
{
    if (!mp3) return -1;
    void *buffer = almp3_get_mp3stream_buffer(mp3->stream);
    if (buffer) {
        long count = read_at(source_of(mp3), buffer, almp3_get_mp3stream_offset(mp3->stream), MP3_BLOCK);
        almp3_free_mp3stream_buffer(mp3->stream, count >= MP3_BLOCK ? -1 : (int)count);
    }
    return almp3_poll_mp3stream(mp3->stream);
}

int loop_mp3_file(MP3_HANDLE *mp3, int times)
{
    return mp3 ? almp3_loop_mp3stream(mp3->stream, times) : -1;
}

void pause_mp3_file(MP3_HANDLE *mp3)
{
    if (mp3) almp3_pause_mp3stream(mp3->stream);
}

void resume_mp3_file(MP3_HANDLE *mp3)
{
    if (mp3) almp3_resume_mp3stream(mp3->stream);
}

void adjust_mp3_file(MP3_HANDLE *mp3, int vol, int pan)
{
    if (mp3) almp3_adjust_mp3stream(mp3->stream, vol, pan);
}

int seek_mp3_file(MP3_HANDLE *mp3, long frame)
{
    return mp3 ? almp3_seek_mp3stream(mp3->stream, frame) : -1;
}

long mp3_file_length(MP3_HANDLE *mp3)
{
    return mp3 ? almp3_get_mp3stream_length(mp3->stream) : -1;
}

long mp3_file_position(MP3_HANDLE *mp3)
{
    return mp3 ? almp3_get_mp3stream_position(mp3->stream) : -1;
}

int mp3_file_freq(MP3_HANDLE *mp3)
{
    return mp3 ? almp3_get_mp3stream_freq(mp3->stream) : -1;
}

int mp3_file_channels(MP3_HANDLE *mp3)
{
    return mp3 ? almp3_get_mp3stream_channels(mp3->stream) : -1;
}

// Closes the file, destroys the stream (stopping its sound) and frees the handle; null is ignored.
void close_mp3_file(MP3_HANDLE *mp3)
{
    release(source_of(mp3));
}
