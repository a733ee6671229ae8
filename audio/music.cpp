// The music handle: one record for every format, opened from a file or from memory, with its lock
// and, when asked, a background thread. An MP3 is read through Allegro's packed-file layer in
// blocks that feed the MP3 decoding stream (audio/almp3.cpp); at open its length comes from the
// Info header when the file's size confirms it, otherwise the whole data is read once in blocks for
// the stream's frame index (headers only, no decoding), and a seek further than the index has
// reached reads ahead for it. Any other format is a decoder reading its own bytes
// (audio/decoder.h), played by the record's own output (audio/output.cpp).
// Played in the background, a thread of its own refills and decodes the music every few
// milliseconds; every routine on the handle then takes the handle's lock, so that the game's calls
// from its frame loop and the thread's refills never meet halfway.
#include "audio/music_internal.h"
#include "audio/almp3_internal.h"
#include "audio/decoder_internal.h"

#include <sys/stat.h>

#include <algorithm>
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
using music::Music;
using music::say;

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

// How often the thread refills: four times in a buffer's length, between these bounds (a buffer of one
// MPEG frame lasts 26 ms; the README's 32768 bytes of 44.1 kHz stereo, 186 ms). Each wake costs the
// game's process CPU, so the period is as long as the buffers allow.
const std::chrono::milliseconds SHORTEST_REFILL_PERIOD(5), LONGEST_REFILL_PERIOD(40);

const char *const MEMORY_NAME = "music in memory";

Music *of(MP3_HANDLE *mp3)
{
    return (Music *)mp3;
}

Music *of(MUSIC *music)
{
    return (Music *)music;
}

// Says why, after the music's name (unless the line names it already).
void say_named(const Music *m, const char *why)
{
    const char *name = m ? m->name.c_str() : nullptr;
    size_t n = name ? strlen(name) : 0;
    if (!name || (strncmp(why, name, n) == 0 && strncmp(why + n, ": ", 2) == 0)) say("%s", why);
    else say("%s: %s", name, why);
}

// Puts the music's name before the line in mp3_error.
void name_line(const Music *m)
{
    char why[256];
    snprintf(why, sizeof why, "%s", mp3_error);
    say_named(m, why);
}

// The output that plays the music.
music::Output *output_of(Music *m)
{
    return m->handle.stream ? &m->handle.stream->output : &m->output;
}

// Opens the file and moves to byte offset from base; false when it cannot.
bool reopen_at(Music *m, long offset)
{
    if (m->handle.file) pack_fclose(m->handle.file);
    m->handle.file = pack_fopen(m->name.c_str(), "r");
    m->at = 0;
    if (!m->handle.file) return false;
    if (m->base + offset > 0 && pack_fseek(m->handle.file, (int)(m->base + offset)) != 0) return false;
    m->at = offset;
    return true;
}

// Reads up to n bytes from offset (from base) into dst; the count, 0 at the end or on failure.
long read_at(Music *m, void *dst, long offset, long n)
{
    if (m->data) {
        long left = m->size - m->base - offset;
        if (left <= 0) return 0;
        if (left < n) n = left;
        memcpy(dst, m->data + m->base + offset, (size_t)n);
        return n;
    }
    if (offset != m->at || !m->handle.file) {
        if (offset > m->at && m->handle.file) {
            if (pack_fseek(m->handle.file, (int)(offset - m->at)) != 0) return 0;
            m->at = offset;
        } else if (!reopen_at(m, offset)) {
            return 0;
        }
    }
    long count = pack_fread(dst, n, m->handle.file);
    if (count < 0) count = 0;
    m->at += count;
    return count;
}

// Bytes of the whole data, file or memory; -1 when unknown.
long data_size(Music *m)
{
    if (m->data) return m->size;
    struct stat st;
    return stat(m->name.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Scans the whole data for the frame index from where the stream asks, a block at a time. False
// when the stream refused the index.
bool scan_all(Music *m, unsigned char *block)
{
    long offset;
    while ((offset = almp3_get_mp3stream_scan_offset(m->handle.stream)) >= 0) {
        long count = read_at(m, block, offset, MP3_BLOCK);
        if (almp3_scan_mp3stream(m->handle.stream, count > 0 ? block : NULL, count > 0 ? (int)count : 0) != 0)
            return false;
    }
    return true;
}

// Reads the loop keys of the ID3v2 tag of tag bytes at the data's start (its first
// MAX_ID3V2_LOOP_BYTES at most), before base is set past it.
void read_loop_tags(Music *m, long tag)
{
    size_t want = (size_t)tag < music::MAX_ID3V2_LOOP_BYTES ? (size_t)tag : music::MAX_ID3V2_LOOP_BYTES;
    unsigned char *bytes = (unsigned char *)malloc(want);
    if (!bytes) return;  // no loop points read: the music plays the same
    long got = read_at(m, bytes, 0, (long)want);
    if (got > 0) music::loop_tags_from_id3v2(bytes, (size_t)got, &m->loop_tags);
    free(bytes);
}

// Finds the audio after any ID3v2 tag and makes the stream on its first block. When the Info
// header's byte count is the data's size the length is known at once; otherwise the whole data is
// scanned for it now. The file then stands where the stream's next refill begins. False on
// failure (mp3_error set).
bool start_mp3(Music *m)
{
    unsigned char head[10];
    long n = read_at(m, head, 0, sizeof head);
    long tag = mp3stream::id3v2_size(head, n);
    if (tag > 0) read_loop_tags(m, tag);
    m->base = tag;
    unsigned char *block = (unsigned char *)malloc(MP3_BLOCK);
    if (!block) {
        say_named(m, "out of memory");
        return false;
    }
    long count = read_at(m, block, 0, MP3_BLOCK);
    if (count <= 0) {
        say_named(m, m->base > 0 ? "holds an ID3v2 tag and no audio after it" : "is empty");
        free(block);
        return false;
    }
    m->handle.stream = almp3_create_mp3stream(block, (int)count, count < MP3_BLOCK);
    if (!m->handle.stream) {
        char why[300];
        snprintf(why, sizeof why, "not MP3 audio: %s", mp3_error);
        say_named(m, why);
        free(block);
        return false;
    }
    m->format = "MP3";
    long size = data_size(m), audio = size - m->base;
    unsigned char tail[3];
    if (audio >= 128 && read_at(m, tail, audio - 128, 3) == 3 && memcmp(tail, "TAG", 3) == 0) audio -= 128;
    bool known = size > 0 && almp3_set_mp3stream_size(m->handle.stream, audio) == 1;
    bool scanned = known || scan_all(m, block);
    free(block);
    if (!scanned) {
        char why[300];
        snprintf(why, sizeof why, "cannot be indexed: %s", mp3_error);
        say_named(m, why);
        return false;
    }
    long first = almp3_get_mp3stream_offset(m->handle.stream);
    if (!m->data && m->at != first && !reopen_at(m, first)) {
        say_named(m, "cannot be read again after its scan");
        return false;
    }
    return true;
}

// Reads the next block into the stream when it asks for one, from where it asks, then decodes;
// poll's result unchanged. A poll that runs out of data mid-buffer asks for the next block: it is
// read at once and the poll goes on, so that what Allegro's stream handed out is full before its
// mixer reaches it (after a seek the decoder may need two blocks for its first buffer).
int refill_and_poll(Music *m)
{
    ALMP3_MP3STREAM *stream = m->handle.stream;
    for (int round = 0;; round++) {
        void *buffer = almp3_get_mp3stream_buffer(stream);
        if (buffer) {
            long count = read_at(m, buffer, almp3_get_mp3stream_offset(stream), MP3_BLOCK);
            almp3_free_mp3stream_buffer(stream, count >= MP3_BLOCK ? -1 : (int)count);
        }
        int result = almp3_poll_mp3stream(stream);
        if (result != 0 || round == 3 || !almp3_get_mp3stream_buffer(stream)) return result;
    }
}

// One poll of any format; after -2 or -3 the line names the music.
int poll_once(Music *m)
{
    int result = m->handle.stream ? refill_and_poll(m) : music::output_poll(&m->output);
    if (result == -2 || result == -3) name_line(m);
    return result;
}

// A quarter of the playing buffer's length, within the bounds; the longest while nothing plays.
std::chrono::milliseconds refill_period(const music::Output *out)
{
    if (!out->playing || out->format.rate <= 0) return LONGEST_REFILL_PERIOD;
    std::chrono::milliseconds quarter((long long)out->buffer_frames * 1000 / out->format.rate / 4);
    return std::min(std::max(quarter, SHORTEST_REFILL_PERIOD), LONGEST_REFILL_PERIOD);
}

// The background thread: polls every refill period under the handle's lock, keeping an end (1, -2
// or -3) for the game's next poll, until told to stop.
void refill_in_background(Music *m, Background *background)
{
    std::unique_lock<std::mutex> hold(background->lock);
    while (!background->stop) {
        if (background->result == 0) {
            int result = poll_once(m);
            if (result != 0 && result != -1) background->result = result, background->why = mp3_error;
        }
        background->wake.wait_for(hold, refill_period(output_of(m)));
    }
}

// Ends the background thread, if any, and goes back to polling only; an end the thread met and the
// game has not polled yet is lost with it (the music has stopped; poll answers -1).
void stop_background(Music *m)
{
    Background *background = m->background;
    if (!background) return;
    {
        std::lock_guard<std::mutex> hold(background->lock);
        background->stop = true;
    }
    background->wake.notify_all();
    background->worker.join();
    m->background = nullptr;
    delete background;
}

// Holds the lock of a music played in the background for the length of a routine; nothing for one
// that is polled only (only the game's own thread switches the background on and off).
class Locked {
public:
    explicit Locked(Music *m) : background(m ? m->background : nullptr)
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

// Frees what a music holds; the caller's handle goes with it.
void release(Music *m)
{
    if (!m) return;
    stop_background(m);
    if (m->handle.file) pack_fclose(m->handle.file);
    almp3_destroy_mp3stream(m->handle.stream);
    if (m->decoder) music::output_free(&m->output);
    delete m;
}

// A new record named name; null (with a line) when memory runs out.
Music *new_music(const char *name)
{
    Music *m = nullptr;
    try {
        m = new Music;
        m->name = name;
    } catch (...) {
        delete m;
        say("%s: out of memory", name);
        return nullptr;
    }
    return m;
}

// Why filename cannot be opened as music (kind: what it should be), or "" when it can.
std::string refusal(const char *filename, const char *kind)
{
    if (!filename || !*filename) return "no file name given";
    struct stat st;
    if (stat(filename, &st) != 0) return std::string(filename) + ": " + (errno == ENOENT ? "file not found" : strerror(errno));
    std::string not_a_file = music::not_regular(st.st_mode, kind);
    if (!not_a_file.empty()) return std::string(filename) + ": " + not_a_file;
    return "";
}

// An MP3 from the file or memory the record names; null (with a line) on failure.
Music *open_mp3(Music *m)
{
    if (m->from_file) {
        if (!system_driver) {
            // Allegro's packed files, which the MP3 stream is read through, need Allegro started.
            say_named(m, "is MP3, read through Allegro's files: call allegro_init before opening it");
            release(m);
            return nullptr;
        }
        struct stat st;
        if (stat(m->name.c_str(), &st) == 0 && st.st_size > music::MAX_FILE_BYTES) {
            // Allegro's packed files seek by int: a larger file could not be read past 2 GiB.
            say_named(m, "is larger than 2 GiB, more than the music layer reads");
            release(m);
            return nullptr;
        }
        errno = 0;
        if (!reopen_at(m, 0)) {
            say_named(m, errno ? strerror(errno) : "cannot be opened");
            release(m);
            return nullptr;
        }
    }
    if (!start_mp3(m)) {
        release(m);
        return nullptr;
    }
    return m;
}

// Any format, recognised from the first bytes of source; null (with a line) on failure.
Music *open_any(Music *m, std::unique_ptr<music::ByteSource> source, std::string why)
{
    if (!source) {
        say("%s", why.c_str());
        release(m);
        return nullptr;
    }
    unsigned char head[16] = {0};
    long n = 0, got = 0;
    while (n < (long)sizeof head && (got = source->read(head + n, (long)sizeof head - n)) > 0) n += got;
    if (got >= 0 && source->seek(0) && n > 0 && !music::other_format(head, (size_t)n)) {
        // MP3, told by its first frame or tag; data of no other format may still be MP3 after a
        // little junk, which libmpg123 skips as it looks for the first frame.
        bool mp3 = music::looks_like_mp3(head, (size_t)n);
        source.reset();
        Music *opened = open_mp3(m);
        if (!opened && !mp3 && strstr(mp3_error, ": not MP3 audio: ")) {
            std::string line = std::string(mp3_error).substr(0, std::string(mp3_error).find(": not MP3 audio: "));
            say("%s: is not a sound file the music layer reads (%s)", line.c_str(), music::FORMATS_READ);
        }
        return opened;
    }
    try {
        m->decoder = music::open_decoder(std::move(source), &why);
    } catch (...) {
        why = m->name + ": out of memory";
    }
    if (!m->decoder) {
        say("%s", why.c_str());
        release(m);
        return nullptr;
    }
    m->format = m->decoder->format_name();
    music::output_init(&m->output, m->decoder.get());
    return m;
}

MUSIC *as_music(Music *m)
{
    return (MUSIC *)m;
}

// What the MUSIC opens add to a record: a play through Allegro goes on in the background, and a
// starved music's line points to background_music.
Music *opened_as_music(Music *m)
{
    if (!m) return nullptr;
    m->background_on_play = true;
    // The file's own loop points, where they fit the music.
    music::Output *out = output_of(m);
    music::LoopPoints loop;
    long long length = out->decoder->length();
    bool marked = m->decoder ? m->decoder->loop(&loop) : music::loop_from_tags(m->loop_tags, length, &loop);
    if (marked && loop.start >= 0 && loop.start < loop.end && loop.end < length) {
        out->loop_start = loop.start;
        out->loop_end = loop.end;
    }
    if (m->handle.stream) m->handle.stream->output.background_call = "background_music";
    return m;
}

// The record's MP3_HANDLE, for the routines both doors share; null for null.
MP3_HANDLE *handle_of(MUSIC *music)
{
    return music ? &of(music)->handle : NULL;
}

// Locks a handle played in the background and runs body on its output; fallback for a null handle.
template <class Result, class Body> Result on_output(Music *m, Result fallback, Body body)
{
    if (!m) return fallback;
    Locked hold(m);
    return body(output_of(m));
}

// Plays, or fades in, any music: play's -1 gets the music's name.
int start_play(Music *m, int buffer_len, int vol, int pan, int ms, bool fade)
{
    if (!m) {
        say("no music (a null handle)");
        return -1;
    }
    Locked hold(m);
    hold.forget_result();
    if (music::output_play(output_of(m), buffer_len, fade ? 0 : vol, pan) != 0) {
        name_line(m);
        return -1;
    }
    if (fade) music::output_fade(output_of(m), vol, ms, music::GAIN_GOES_ON);
    return 0;
}

int poll_music_record(Music *m)
{
    if (!m) return -1;
    Locked hold(m);
    Background *background = m->background;
    if (background && background->result != 0) {
        int result = background->result;
        background->result = 0;
        if (result == -2 || result == -3) say("%s", background->why.c_str());
        return result;
    }
    return poll_once(m);
}

int background_record(Music *m, int on)
{
    if (!m) {
        say("no music (a null handle)");
        return -1;
    }
    if (!on) {
        stop_background(m);
        return 0;
    }
    if (m->background) return 0;
    Background *background = new (std::nothrow) Background;
    if (!background) {
        say("out of memory");
        return -1;
    }
    try {
        background->worker = std::thread(refill_in_background, m, background);
    } catch (...) {
        delete background;
        say("the music's refill thread could not start");
        return -1;
    }
    m->background = background;
    return 0;
}

int fade_record(Music *m, int vol, int ms, int then)
{
    if (!m) {
        say("no music (a null handle)");
        return -1;
    }
    Locked hold(m);
    music::output_fade(output_of(m), vol, ms, then);
    return 0;
}

// Both handles locked (in one go, so that no order can deadlock); to's first buffer is filled at
// once, so that its music is there when the fade reaches it.
int crossfade_records(Music *from, Music *to, int buffer_len, int ms)
{
    if (!from || !to || from == to) {
        say(from == to && from ? "a music cannot cross-fade into itself" : "no music (a null handle)");
        return -1;
    }
    Background *a = from->background, *b = to->background;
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
    if (music::output_crossfade(output_of(from), output_of(to), buffer_len, ms) != 0) {
        name_line(to);
        return -1;
    }
    int result = poll_once(to);
    if (b && result != 0 && result != -1) b->result = result;
    return 0;
}

// Seeks; an MP3 whose frame index does not reach the frame yet scans on a block at a time, trying
// again after each, until it does.
int seek_record(Music *m, long frame)
{
    if (!m) return -1;
    Locked hold(m);
    hold.forget_result();
    int result = music::output_seek(output_of(m), frame);
    ALMP3_MP3STREAM *stream = m->handle.stream;
    if (result == 0 || !stream || frame < 0 || frame >= almp3_get_mp3stream_length(stream) ||
        almp3_get_mp3stream_scan_offset(stream) < 0)
        return result;
    unsigned char *block = (unsigned char *)malloc(MP3_BLOCK);
    if (!block) {
        say("out of memory");
        return -1;
    }
    long offset;
    while (result != 0 && (offset = almp3_get_mp3stream_scan_offset(stream)) >= 0) {
        long count = read_at(m, block, offset, MP3_BLOCK);
        if (almp3_scan_mp3stream(stream, count > 0 ? block : NULL, count > 0 ? (int)count : 0) != 0) break;
        result = music::output_seek(output_of(m), frame);
    }
    free(block);
    return result;
}

}  // namespace


// The MP3 door: the design's routines on the same records.

MP3_HANDLE *open_mp3_file(const char *filename)
{
    std::string why = refusal(filename, "an MP3 file");
    if (!why.empty()) {
        say("%s", why.c_str());
        return NULL;
    }
    Music *m = new_music(filename);
    if (!m) return NULL;
    m->from_file = true;
    m = open_mp3(m);
    return m ? &m->handle : NULL;
}

MP3_HANDLE *open_mp3_memory(const void *data, long size)
{
    if (!data || size <= 0) {
        say("%s: no data", MEMORY_NAME);
        return NULL;
    }
    Music *m = new_music(MEMORY_NAME);
    if (!m) return NULL;
    m->data = (const unsigned char *)data;
    m->size = size;
    m = open_mp3(m);
    return m ? &m->handle : NULL;
}

int play_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan)
{
    return start_play(of(mp3), buffer_len, vol, pan, 0, false);
}

int poll_mp3_file(MP3_HANDLE *mp3)
{
    return poll_music_record(of(mp3));
}

int background_mp3_file(MP3_HANDLE *mp3, int on)
{
    return background_record(of(mp3), on);
}

int fade_in_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan, int ms)
{
    return start_play(of(mp3), buffer_len, vol, pan, ms, true);
}

int fade_out_mp3_file(MP3_HANDLE *mp3, int ms, int pause)
{
    return fade_record(of(mp3), 0, ms, pause ? music::GAIN_PAUSES : music::GAIN_STOPS);
}

int fade_mp3_file(MP3_HANDLE *mp3, int vol, int ms)
{
    return fade_record(of(mp3), vol, ms, music::GAIN_GOES_ON);
}

int crossfade_mp3_file(MP3_HANDLE *from, MP3_HANDLE *to, int buffer_len, int ms)
{
    return crossfade_records(of(from), of(to), buffer_len, ms);
}

int loop_mp3_file(MP3_HANDLE *mp3, int times)
{
    return on_output(of(mp3), -1, [&](music::Output *out) { return music::output_loop(out, times), 0; });
}

void pause_mp3_file(MP3_HANDLE *mp3)
{
    on_output(of(mp3), 0, [](music::Output *out) { return music::output_pause(out), 0; });
}

void resume_mp3_file(MP3_HANDLE *mp3)
{
    on_output(of(mp3), 0, [](music::Output *out) { return music::output_resume(out), 0; });
}

void adjust_mp3_file(MP3_HANDLE *mp3, int vol, int pan)
{
    on_output(of(mp3), 0, [&](music::Output *out) { return music::output_adjust(out, vol, pan), 0; });
}

int seek_mp3_file(MP3_HANDLE *mp3, long frame)
{
    return seek_record(of(mp3), frame);
}

long mp3_file_length(MP3_HANDLE *mp3)
{
    return on_output(of(mp3), -1L, [](music::Output *out) { return (long)out->decoder->length(); });
}

long mp3_file_position(MP3_HANDLE *mp3)
{
    return on_output(of(mp3), -1L, [](music::Output *out) { return music::output_position(out); });
}

int mp3_file_freq(MP3_HANDLE *mp3)
{
    return on_output(of(mp3), -1, [](music::Output *out) { return out->format.rate; });
}

int mp3_file_channels(MP3_HANDLE *mp3)
{
    return on_output(of(mp3), -1, [](music::Output *out) { return out->format.channels; });
}

void close_mp3_file(MP3_HANDLE *mp3)
{
    release(of(mp3));
}

// Every format.

const char *music_error(void)
{
    return mp3_error;
}

MUSIC *open_music_file(const char *filename)
{
    std::string why = refusal(filename, "a music file");
    if (!why.empty()) {
        say("%s", why.c_str());
        return NULL;
    }
    Music *m = new_music(filename);
    if (!m) return NULL;
    m->from_file = true;
    why.clear();
    std::unique_ptr<music::ByteSource> source;
    try {
        source = music::file_source(filename, &why);
    } catch (...) {
        why = std::string(filename) + ": out of memory";
    }
    return as_music(opened_as_music(open_any(m, std::move(source), why)));
}

MUSIC *open_music_memory(const void *data, long size)
{
    if (!data || size <= 0) {
        say("%s: no data", MEMORY_NAME);
        return NULL;
    }
    Music *m = new_music(MEMORY_NAME);
    if (!m) return NULL;
    m->data = (const unsigned char *)data;
    m->size = size;
    std::unique_ptr<music::ByteSource> source;
    std::string why;
    try {
        source = music::memory_source(data, (size_t)size, MEMORY_NAME);
    } catch (...) {
        why = std::string(MEMORY_NAME) + ": out of memory";
    }
    return as_music(opened_as_music(open_any(m, std::move(source), why)));
}

const char *music_format(MUSIC *music)
{
    return music ? of(music)->format : "";
}

namespace {

// A MUSIC played through Allegro goes on in the background unless its caller said otherwise.
int in_background(Music *m, int result)
{
    if (m && result == 0 && m->background_on_play && !m->background && output_of(m)->audio) background_record(m, 1);
    return result;
}

}  // namespace

int play_music(MUSIC *music, int buffer_len, int vol, int pan)
{
    return in_background(of(music), start_play(of(music), buffer_len, vol, pan, 0, false));
}

int play_music_memory(MUSIC *music, int buffer_len, MUSIC_SINK sink, void *ctx)
{
    Music *m = of(music);
    if (!m) {
        say("no music (a null handle)");
        return -1;
    }
    Locked hold(m);
    hold.forget_result();
    if (music::output_play_memory(output_of(m), buffer_len, sink, ctx) != 0) {
        name_line(m);
        return -1;
    }
    return 0;
}

int poll_music(MUSIC *music)
{
    return poll_music_record(of(music));
}

int loop_music(MUSIC *music, int times)
{
    return loop_mp3_file(handle_of(music), times);
}

void pause_music(MUSIC *music)
{
    pause_mp3_file(handle_of(music));
}

void resume_music(MUSIC *music)
{
    resume_mp3_file(handle_of(music));
}

void adjust_music(MUSIC *music, int vol, int pan)
{
    adjust_mp3_file(handle_of(music), vol, pan);
}

int fade_in_music(MUSIC *music, int buffer_len, int vol, int pan, int ms)
{
    return in_background(of(music), start_play(of(music), buffer_len, vol, pan, ms, true));
}

int fade_out_music(MUSIC *music, int ms, int pause)
{
    return fade_record(of(music), 0, ms, pause ? music::GAIN_PAUSES : music::GAIN_STOPS);
}

int fade_music(MUSIC *music, int vol, int ms)
{
    return fade_record(of(music), vol, ms, music::GAIN_GOES_ON);
}

int crossfade_music(MUSIC *from, MUSIC *to, int buffer_len, int ms)
{
    return in_background(of(to), crossfade_records(of(from), of(to), buffer_len, ms));
}

int background_music(MUSIC *music, int on)
{
    if (music && !on) of(music)->background_on_play = false;
    return background_record(of(music), on);
}

int seek_music(MUSIC *music, long frame)
{
    return seek_record(of(music), frame);
}

long music_length(MUSIC *music)
{
    return mp3_file_length(handle_of(music));
}

long music_position(MUSIC *music)
{
    return mp3_file_position(handle_of(music));
}

int music_freq(MUSIC *music)
{
    return mp3_file_freq(handle_of(music));
}

int music_channels(MUSIC *music)
{
    return mp3_file_channels(handle_of(music));
}

int set_music_loop_points(MUSIC *music, long start, long end)
{
    Music *m = of(music);
    if (!m) {
        say("no music (a null handle)");
        return -1;
    }
    int result = on_output(m, -1, [&](music::Output *out) { return music::output_loop_points(out, start, end); });
    if (result != 0) name_line(m);
    return result;
}

int music_loop_points(MUSIC *music, long *start, long *end)
{
    long long a = -1, b = -1;
    on_output(of(music), 0, [&](music::Output *out) { return a = out->loop_start, b = out->loop_end, 0; });
    if (start) *start = (long)a;
    if (end) *end = (long)b;
    return a >= 0 ? 0 : -1;
}

void close_music(MUSIC *music)
{
    release(of(music));
}
