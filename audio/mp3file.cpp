// MP3 background music streamed from a file through Allegro's packed-file layer, or from memory.
// At open the length comes from the Info header when the file's size confirms it; otherwise the
// whole data is read once in blocks for the stream's frame index (headers only, no decoding).
// Playing then reads block by block from wherever the stream asks; a seek past what the index has
// reached reads ahead for it.
// Played in the background, a thread of its own refills and decodes the music every few
// milliseconds; every routine on the handle then takes the handle's lock, so that the game's calls
// from its frame loop and the thread's refills never meet halfway.
#include "audio/mp3file_internal.h"
#include "audio/decoder_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

using music::Background;
using music::MP3_BLOCK;
using music::Source;

namespace music {

// A music refilled in the background: the thread, the lock every routine on the handle takes, and
// the poll result the thread met that the game's next poll has not yet been told.
struct Background {
    std::mutex lock;
    std::condition_variable wake;  // ends the thread's wait at once when it is to stop
    std::thread worker;
    bool stop = false;
    int result = 0;
    std::string why;  // mp3_error's line for a -2 or -3 the thread met
};

}  // namespace music

namespace {

// How often the thread refills: well inside the shortest stream buffer (one MPEG frame, 26 ms).
const std::chrono::milliseconds REFILL_PERIOD(5);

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

// Puts the music's name before the stream's line in mp3_error.
void name_line(Source *s)
{
    char why[256];
    snprintf(why, sizeof why, "%s", mp3_error);
    say(s->filename ? s->filename : "music in memory", why);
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

// Bytes of the whole data, file or memory; -1 when unknown.
long data_size(Source *s)
{
    if (s->data) return s->size;
    struct stat st;
    return stat(s->filename, &st) == 0 ? (long)st.st_size : -1;
}

// Scans the whole data for the frame index from where the stream asks, a block at a time. False
// when the stream refused the index.
bool scan_all(Source *s, unsigned char *block)
{
    long offset;
    while ((offset = almp3_get_mp3stream_scan_offset(s->handle.stream)) >= 0) {
        long count = read_at(s, block, offset, MP3_BLOCK);
        if (almp3_scan_mp3stream(s->handle.stream, count > 0 ? block : NULL, count > 0 ? (int)count : 0) != 0)
            return false;
    }
    return true;
}

// Finds the audio after any ID3v2 tag and makes the stream on its first block. When the Info
// header's byte count is the data's size the length is known at once; otherwise the whole data is
// scanned for it now. The file then stands where the stream's next refill begins. False on
// failure (mp3_error set).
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
    long size = data_size(s), audio = size - s->base;
    unsigned char tail[3];
    if (audio >= 128 && read_at(s, tail, audio - 128, 3) == 3 && memcmp(tail, "TAG", 3) == 0) audio -= 128;
    bool known = size > 0 && almp3_set_mp3stream_size(s->handle.stream, audio) == 1;
    bool scanned = known || scan_all(s, block);
    free(block);
    if (!scanned) {
        char why[300];
        snprintf(why, sizeof why, "cannot be indexed: %s", mp3_error);
        say(name, why);
        return false;
    }
    long first = almp3_get_mp3stream_offset(s->handle.stream);
    if (!s->data && s->at != first && !reopen_at(s, first)) {
        say(name, "cannot be read again after its scan");
        return false;
    }
    return true;
}

// Reads the next block into the stream when it asks for one, from where it asks, then decodes;
// poll's result unchanged. A poll that runs out of data mid-buffer asks for the next block: it is
// read at once and the poll goes on, so that what Allegro's stream handed out is full before its
// mixer reaches it (after a seek the decoder may need two blocks for its first buffer).
int refill_and_poll(Source *s)
{
    ALMP3_MP3STREAM *stream = s->handle.stream;
    for (int round = 0;; round++) {
        void *buffer = almp3_get_mp3stream_buffer(stream);
        if (buffer) {
            long count = read_at(s, buffer, almp3_get_mp3stream_offset(stream), MP3_BLOCK);
            almp3_free_mp3stream_buffer(stream, count >= MP3_BLOCK ? -1 : (int)count);
        }
        int result = almp3_poll_mp3stream(stream);
        if (result == -2 || result == -3) name_line(s);
        if (result != 0 || round == 3 || !almp3_get_mp3stream_buffer(stream)) return result;
    }
}

// The background thread: refills and polls every REFILL_PERIOD under the handle's lock, keeping an
// end (1, -2 or -3) for the game's next poll, until told to stop.
void refill_in_background(Source *s, Background *background)
{
    std::unique_lock<std::mutex> hold(background->lock);
    while (!background->stop) {
        if (background->result == 0) {
            int result = refill_and_poll(s);
            if (result != 0 && result != -1) background->result = result, background->why = mp3_error;
        }
        background->wake.wait_for(hold, REFILL_PERIOD);
    }
}

// Ends the background thread, if any, and goes back to polling only; an end the thread met and the
// game has not polled yet is lost with it (the stream has stopped; poll answers -1).
void stop_background(Source *s)
{
    Background *background = s->background;
    if (!background) return;
    {
        std::lock_guard<std::mutex> hold(background->lock);
        background->stop = true;
    }
    background->wake.notify_all();
    background->worker.join();
    s->background = nullptr;
    delete background;
}

// Holds the lock of a music played in the background for the length of a routine; nothing for one
// that is polled only (only the game's own thread switches the background on and off).
class Locked {
public:
    explicit Locked(MP3_HANDLE *mp3) : background(mp3 ? source_of(mp3)->background : nullptr)
    {
        if (background) background->lock.lock();
    }
    ~Locked()
    {
        if (background) background->lock.unlock();
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    // A poll result the thread kept is stale once the music is started again.
    void forget_result()
    {
        if (background) background->result = 0;
    }

private:
    Background *background;
};

// Frees what a source holds; the caller's handle goes with it.
void release(Source *s)
{
    if (!s) return;
    stop_background(s);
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
    std::string not_a_file = music::not_regular(st.st_mode, "an MP3 file");
    if (!not_a_file.empty()) {
        say(filename, not_a_file.c_str());
        return NULL;
    }
    if (st.st_size > music::MAX_FILE_BYTES) {
        // Allegro's packed files seek by int: a larger file could not be read past 2 GiB.
        say(filename, "is larger than 2 GiB, more than the music layer reads");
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
    Locked hold(mp3);
    hold.forget_result();
    int result = almp3_play_mp3stream(mp3->stream, buffer_len, vol, pan);
    if (result != 0) name_line(source_of(mp3));
    return result;
}

// Polls the music, or, when the background thread has met an end, answers that end once.
int poll_mp3_file(MP3_HANDLE *mp3)
{
    if (!mp3) return -1;
    Locked hold(mp3);
    Background *background = source_of(mp3)->background;
    if (background && background->result != 0) {
        int result = background->result;
        background->result = 0;
        if (result == -2 || result == -3) say(nullptr, background->why.c_str());
        return result;
    }
    return refill_and_poll(source_of(mp3));
}

int background_mp3_file(MP3_HANDLE *mp3, int on)
{
    if (!mp3) {
        say(nullptr, "no music (a null handle)");
        return -1;
    }
    Source *s = source_of(mp3);
    if (!on) {
        stop_background(s);
        return 0;
    }
    if (s->background) return 0;
    Background *background = new (std::nothrow) Background;
    if (!background) {
        say(nullptr, "out of memory");
        return -1;
    }
    try {
        background->worker = std::thread(refill_in_background, s, background);
    } catch (...) {
        delete background;
        say(nullptr, "the music's refill thread could not start");
        return -1;
    }
    s->background = background;
    return 0;
}

int fade_in_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan, int ms)
{
    if (!mp3) {
        say(nullptr, "no music (a null handle)");
        return -1;
    }
    Locked hold(mp3);
    hold.forget_result();
    if (almp3_play_mp3stream(mp3->stream, buffer_len, 0, pan) != 0) {
        name_line(source_of(mp3));
        return -1;
    }
    return almp3_fade_mp3stream(mp3->stream, vol, ms, ALMP3_FADE_GO_ON);
}

int fade_out_mp3_file(MP3_HANDLE *mp3, int ms, int pause)
{
    if (!mp3) {
        say(nullptr, "no music (a null handle)");
        return -1;
    }
    Locked hold(mp3);
    return almp3_fade_mp3stream(mp3->stream, 0, ms, pause ? ALMP3_FADE_PAUSE : ALMP3_FADE_STOP);
}

int fade_mp3_file(MP3_HANDLE *mp3, int vol, int ms)
{
    if (!mp3) {
        say(nullptr, "no music (a null handle)");
        return -1;
    }
    Locked hold(mp3);
    return almp3_fade_mp3stream(mp3->stream, vol, ms, ALMP3_FADE_GO_ON);
}

// Both handles locked (in one go, so that no order can deadlock); to's first buffer is filled at
// once, so that its music is there when the fade reaches it.
int crossfade_mp3_file(MP3_HANDLE *from, MP3_HANDLE *to, int buffer_len, int ms)
{
    if (!from || !to || from == to) {
        say(nullptr, from == to && from ? "a music cannot cross-fade into itself" : "no music (a null handle)");
        return -1;
    }
    Background *a = source_of(from)->background, *b = source_of(to)->background;
    std::unique_lock<std::mutex> hold_a, hold_b;
    if (a && b) {
        hold_a = std::unique_lock<std::mutex>(a->lock, std::defer_lock);
        hold_b = std::unique_lock<std::mutex>(b->lock, std::defer_lock);
        std::lock(hold_a, hold_b);
    } else if (a) {
        hold_a = std::unique_lock<std::mutex>(a->lock);
    } else if (b) {
        hold_b = std::unique_lock<std::mutex>(b->lock);
    }
    if (b) b->result = 0;
    if (almp3_crossfade_mp3stream(from->stream, to->stream, buffer_len, ms) != 0) return -1;
    int result = refill_and_poll(source_of(to));
    if (b && result != 0 && result != -1) b->result = result;
    return 0;
}

int loop_mp3_file(MP3_HANDLE *mp3, int times)
{
    Locked hold(mp3);
    return mp3 ? almp3_loop_mp3stream(mp3->stream, times) : -1;
}

void pause_mp3_file(MP3_HANDLE *mp3)
{
    Locked hold(mp3);
    if (mp3) almp3_pause_mp3stream(mp3->stream);
}

void resume_mp3_file(MP3_HANDLE *mp3)
{
    Locked hold(mp3);
    if (mp3) almp3_resume_mp3stream(mp3->stream);
}

void adjust_mp3_file(MP3_HANDLE *mp3, int vol, int pan)
{
    Locked hold(mp3);
    if (mp3) almp3_adjust_mp3stream(mp3->stream, vol, pan);
}

// Seeks; when the frame index does not reach the frame yet, scans on a block at a time, trying
// again after each, until it does.
int seek_mp3_file(MP3_HANDLE *mp3, long frame)
{
    if (!mp3) return -1;
    Locked hold(mp3);
    hold.forget_result();
    int result = almp3_seek_mp3stream(mp3->stream, frame);
    long length = almp3_get_mp3stream_length(mp3->stream), offset;
    if (result == 0 || frame < 0 || frame >= length || almp3_get_mp3stream_scan_offset(mp3->stream) < 0) return result;
    unsigned char *block = (unsigned char *)malloc(MP3_BLOCK);
    if (!block) {
        say(nullptr, "out of memory");
        return -1;
    }
    while (result != 0 && (offset = almp3_get_mp3stream_scan_offset(mp3->stream)) >= 0) {
        long count = read_at(source_of(mp3), block, offset, MP3_BLOCK);
        if (almp3_scan_mp3stream(mp3->stream, count > 0 ? block : NULL, count > 0 ? (int)count : 0) != 0) break;
        result = almp3_seek_mp3stream(mp3->stream, frame);
    }
    free(block);
    return result;
}

long mp3_file_length(MP3_HANDLE *mp3)
{
    Locked hold(mp3);
    return mp3 ? almp3_get_mp3stream_length(mp3->stream) : -1;
}

long mp3_file_position(MP3_HANDLE *mp3)
{
    Locked hold(mp3);
    return mp3 ? almp3_get_mp3stream_position(mp3->stream) : -1;
}

int mp3_file_freq(MP3_HANDLE *mp3)
{
    Locked hold(mp3);
    return mp3 ? almp3_get_mp3stream_freq(mp3->stream) : -1;
}

int mp3_file_channels(MP3_HANDLE *mp3)
{
    Locked hold(mp3);
    return mp3 ? almp3_get_mp3stream_channels(mp3->stream) : -1;
}

// Closes the file, destroys the stream (stopping its sound) and frees the handle; null is ignored.
void close_mp3_file(MP3_HANDLE *mp3)
{
    release(source_of(mp3));
}
