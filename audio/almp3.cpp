// MP3 decoding stream: libmpg123 in feed mode, played through an Allegro audio stream or into memory.
// libmpg123's feed mode never reports the end of the data and reads random bytes as "need more",
// so the stream keeps its own account: the last block, and how much went in without any sound out.
#include "audio/almp3.h"

#include <allegro.h>
#include <mpg123.h>

#include <cstdlib>
#include <cstring>

// How many bytes may be fed, or frames of a foreign format decoded, with no sound coming out
// before the stream counts as corrupt.
static const long ALMP3_MAX_SILENT_BYTES = 65536;
static const int ALMP3_MAX_FOREIGN_FRAMES = 64;

// What the decoder can do next (the outcomes of almp3_next_frame).
enum { ALMP3_FRAME, ALMP3_END, ALMP3_STARVED, ALMP3_CORRUPT };

struct ALMP3_MP3STREAM {
    mpg123_handle *mh;
    unsigned char *block;  // the refill buffer, as long as the first block
    int block_len;
    int held;              // bytes in block received but not yet fed to the decoder
    int holding;           // block holds a received block
    int lent;              // block is handed out for a refill
    int want;              // a refill is asked for
    long want_poll;        // poll count when it was asked for
    int last_given;        // the last block has come
    long silent_bytes;     // bytes fed since the last decoded sound
    int foreign_frames;    // frames in another format since the last decoded sound
    int freq, channels, spf;  // the stream's format, from its first frame
    int format_ok;         // the decoder's current output format is the stream's
    const short *frame;    // the rest of the current decoded frame (libmpg123's memory)
    int frame_left;        // samples left in it
    // playing
    int playing;
    long polls;
    int len;               // sample frames per buffer
    AUDIOSTREAM *audio;    // Allegro's stream, or null when playing into memory
    ALMP3_SINK sink;
    void *sink_ctx;
    unsigned short *membuf;   // the memory buffer when playing into memory
    unsigned short *locked;   // the buffer being filled, kept across polls when a refill is due
    int filled;               // sample frames already in it
    int ending;               // the last data is in Allegro's stream, waiting to be played out
    int end_pos;              // sample frame in Allegro's looping sample where it ends
    int end_dist;             // frames the voice still had to go at the previous poll
    int end_result;           // what poll answers once it has: 1, -2 or -3
};

// Set once libmpg123 has been initialised (required by versions before 1.27).
static int almp3_ready = 0;

// Feeds the held block to the decoder and asks for the next one unless the last has come.
static void almp3_feed_held(ALMP3_MP3STREAM *s)
{
    if (s->held > 0) mpg123_feed(s->mh, s->block, (size_t)s->held);
    s->silent_bytes += s->held;
    s->holding = 0;
    s->held = 0;
    if (!s->last_given) {
        s->want = 1;
        s->want_poll = s->polls;
    }
}

// Records the decoder's output format and whether it matches the stream's.
static void almp3_take_format(ALMP3_MP3STREAM *s)
{
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(s->mh, &rate, &channels, &encoding);
    s->format_ok = rate == s->freq && channels == s->channels && encoding == MPG123_ENC_SIGNED_16;
}

// Decodes until a frame of sound in the stream's format is at s->frame, feeding held data
// as the decoder asks; ALMP3_FRAME, or why there is none.
static int almp3_next_frame(ALMP3_MP3STREAM *s)
{
    for (;;) {
        off_t num = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(s->mh, &num, &audio, &bytes);
        if (r == MPG123_OK) {
            if (!s->format_ok) {
                if (++s->foreign_frames > ALMP3_MAX_FOREIGN_FRAMES) return ALMP3_CORRUPT;
                continue;
            }
            if (bytes < 2) continue;
            s->frame = (const short *)audio;
            s->frame_left = (int)(bytes / 2);
            s->silent_bytes = 0;
            s->foreign_frames = 0;
            return ALMP3_FRAME;
        }
        if (r == MPG123_NEW_FORMAT) {
            almp3_take_format(s);
            continue;
        }
        if (r == MPG123_NEED_MORE) {
            if (!s->holding) return s->last_given ? ALMP3_END : ALMP3_STARVED;
            almp3_feed_held(s);
            if (s->silent_bytes > ALMP3_MAX_SILENT_BYTES) return ALMP3_CORRUPT;
            continue;
        }
        if (r == MPG123_DONE) return ALMP3_END;
        return ALMP3_CORRUPT;
    }
}

// Writes n signed 16-bit samples to dst as Allegro's unsigned ones (XOR 0x8000); the buffers do
// not overlap. Eight at a time, a block the compiler turns into one vector XOR at -O2.
static void almp3_to_unsigned(unsigned short *__restrict dst, const short *__restrict src, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) dst[i + k] = (unsigned short)src[i + k] ^ 0x8000;
    for (; i < n; i++) dst[i] = (unsigned short)src[i] ^ 0x8000;
}

// Fills out from frame count `from` up to s->len with unsigned samples; sets *status to why it
// stopped short (ALMP3_FRAME when full) and returns the frame count now in out.
static int almp3_fill(ALMP3_MP3STREAM *s, unsigned short *out, int from, int *status)
{
    int total = s->len * s->channels;
    int at = from * s->channels;
    *status = ALMP3_FRAME;
    while (at < total) {
        if (s->frame_left == 0) {
            *status = almp3_next_frame(s);
            if (*status != ALMP3_FRAME) break;
        }
        int n = total - at < s->frame_left ? total - at : s->frame_left;
        almp3_to_unsigned(out + at, s->frame, n);
        s->frame += n;
        s->frame_left -= n;
        at += n;
    }
    // A stream's frames hold whole sample frames, so at is a multiple of channels.
    return at / s->channels;
}

// Stops the sound and marks the stream not playing.
static void almp3_stop(ALMP3_MP3STREAM *s)
{
    if (s->audio) stop_audio_stream(s->audio);
    s->audio = NULL;
    s->playing = 0;
    s->locked = NULL;
    s->filled = 0;
    s->ending = 0;
}

// Makes a stream from the first block (copied); null when it holds no MP3 frame.
ALMP3_MP3STREAM *almp3_create_mp3stream(void *first_data_buffer, int data_buffer_len, int last_block)
{
    if (!first_data_buffer || data_buffer_len <= 0) return NULL;
    if (!almp3_ready) {
        if (mpg123_init() != MPG123_OK) return NULL;
        almp3_ready = 1;
    }
    ALMP3_MP3STREAM *s = (ALMP3_MP3STREAM *)calloc(1, sizeof(ALMP3_MP3STREAM));
    if (!s) return NULL;
    s->block = (unsigned char *)malloc((size_t)data_buffer_len);
    s->mh = mpg123_new(NULL, NULL);
    if (!s->block || !s->mh) {
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    s->block_len = data_buffer_len;
    mpg123_param(s->mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(s->mh);
    const long *rates = NULL;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++)
        mpg123_format(s->mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(s->mh) != MPG123_OK) {
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    // Feed the first block and look for the first frame's format.
    memcpy(s->block, first_data_buffer, (size_t)data_buffer_len);
    s->last_given = last_block != 0;
    s->held = data_buffer_len;
    s->holding = 1;
    almp3_feed_held(s);
    for (;;) {
        off_t num = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(s->mh, &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) break;
        if (r == MPG123_OK) continue;
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    long rate = 0;
    int encoding = 0;
    mpg123_getformat(s->mh, &rate, &s->channels, &encoding);
    s->freq = (int)rate;
    s->spf = mpg123_spf(s->mh);
    if (s->freq <= 0 || s->channels < 1 || s->channels > 2 || s->spf <= 0) {
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    s->format_ok = encoding == MPG123_ENC_SIGNED_16;
    return s;
}

// The refill buffer when a block is wanted now, else null.
void *almp3_get_mp3stream_buffer(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->want || mp3->last_given || mp3->ending) return NULL;
    mp3->lent = 1;
    return mp3->block;
}

// Takes back the refill buffer: -1 a full block, else the byte count of the last block.
void almp3_free_mp3stream_buffer(ALMP3_MP3STREAM *mp3, int bytes_used)
{
    if (!mp3 || !mp3->lent) return;
    mp3->lent = 0;
    mp3->want = 0;
    if (bytes_used == -1) {
        bytes_used = mp3->block_len;
    } else {
        mp3->last_given = 1;
        if (bytes_used < 0) bytes_used = 0;
        if (bytes_used > mp3->block_len) bytes_used = mp3->block_len;
    }
    mp3->held = bytes_used;
    mp3->holding = 1;
}

// Checks buffer_len and sets up the buffer length; -1 when it holds not one decoded frame.
static int almp3_begin(ALMP3_MP3STREAM *mp3, int buffer_len)
{
    int frames = buffer_len / (2 * mp3->channels);
    if (buffer_len <= 0 || frames < mp3->spf) return -1;
    mp3->len = frames / mp3->spf * mp3->spf;
    mp3->polls = 0;
    mp3->want_poll = 0;
    mp3->locked = NULL;
    mp3->filled = 0;
    mp3->ending = 0;
    return 0;
}

// Starts the sound in an Allegro audio stream; -1 when buffer_len is too small, else 0.
int almp3_play_mp3stream(ALMP3_MP3STREAM *mp3, int buffer_len, int vol, int pan)
{
    if (!mp3) return -1;
    if (mp3->playing) return 0;
    if (almp3_begin(mp3, buffer_len) != 0) return -1;
    if (!digi_driver || digi_driver->id == DIGI_NONE) return 0;  // no sound driver: nothing would ever play out
    mp3->audio = play_audio_stream(mp3->len, 16, mp3->channels == 2, mp3->freq, vol, pan);
    mp3->playing = mp3->audio != NULL;
    return 0;
}

// Starts the stream into memory: each poll hands one decoded buffer to sink.
int almp3_play_mp3stream_memory(ALMP3_MP3STREAM *mp3, int buffer_len, ALMP3_SINK sink, void *ctx)
{
    if (!mp3 || !sink) return -1;
    if (mp3->playing) return 0;
    if (almp3_begin(mp3, buffer_len) != 0) return -1;
    unsigned short *buf = (unsigned short *)realloc(mp3->membuf, sizeof(unsigned short) * mp3->len * mp3->channels);
    if (!buf) return 0;
    mp3->membuf = buf;
    mp3->sink = sink;
    mp3->sink_ctx = ctx;
    mp3->audio = NULL;
    mp3->playing = 1;
    return 0;
}

// The poll result for how the decoding ended.
static int almp3_result(int status)
{
    return status == ALMP3_END ? 1 : status == ALMP3_CORRUPT ? -2 : -3;
}

// One poll into memory: fills one buffer and hands it to the sink.
static int almp3_poll_memory(ALMP3_MP3STREAM *s)
{
    int status;
    s->filled = almp3_fill(s, s->membuf, s->filled, &status);
    if (status == ALMP3_FRAME) {
        s->sink(s->sink_ctx, s->membuf, s->len, s->channels, s->freq);
        s->filled = 0;
        return 0;
    }
    if (status == ALMP3_STARVED && s->want_poll >= s->polls) return 0;
    if (s->filled > 0) s->sink(s->sink_ctx, s->membuf, s->filled, s->channels, s->freq);
    almp3_stop(s);
    return almp3_result(status);
}

// Fills with silence from frame `from` to the end of an Allegro buffer.
static void almp3_silence(ALMP3_MP3STREAM *s, unsigned short *buf, int from)
{
    for (int i = from * s->channels; i < s->len * s->channels; i++) buf[i] = 0x8000;
}

// While the last data plays out: fills Allegro's buffers with silence; the end result once the
// voice has passed the end of the data, else 0.
static int almp3_poll_ending(ALMP3_MP3STREAM *s)
{
    unsigned short *buf;
    while ((buf = (unsigned short *)get_audio_stream_buffer(s->audio)) != NULL) {
        almp3_silence(s, buf, 0);
        free_audio_stream_buffer(s->audio);
    }
    int total = s->audio->samp->len;
    int pos = voice_get_position(s->audio->voice);
    int dist = pos < 0 ? 0 : ((s->end_pos - pos) % total + total) % total;
    if (dist == 0 || dist > s->end_dist) {
        almp3_stop(s);
        return s->end_result;
    }
    s->end_dist = dist;
    return 0;
}

// One poll into Allegro's audio stream: fills every buffer it hands out.
static int almp3_poll_audio(ALMP3_MP3STREAM *s)
{
    if (s->ending) return almp3_poll_ending(s);
    for (;;) {
        if (!s->locked) {
            s->locked = (unsigned short *)get_audio_stream_buffer(s->audio);
            s->filled = 0;
        }
        if (!s->locked) return 0;
        int status;
        s->filled = almp3_fill(s, s->locked, s->filled, &status);
        if (status == ALMP3_STARVED && s->want_poll >= s->polls) return 0;
        if (status != ALMP3_FRAME) {
            // Decoding is over: what is already in Allegro's stream plays out before the result.
            almp3_silence(s, s->locked, s->filled);
            int base = (int)(((unsigned short *)s->locked - (unsigned short *)s->audio->samp->data) / s->channels);
            s->end_pos = base + s->filled;
            s->end_dist = s->audio->samp->len;
            free_audio_stream_buffer(s->audio);
            s->locked = NULL;
            s->ending = 1;
            s->end_result = almp3_result(status);
            return almp3_poll_ending(s);
        }
        free_audio_stream_buffer(s->audio);
        s->locked = NULL;
    }
}

// Decodes into the playing stream: -1 not playing, 0 playing, 1 done, -2 corrupt, -3 starved.
int almp3_poll_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->playing) return -1;
    mp3->polls++;
    return mp3->audio ? almp3_poll_audio(mp3) : almp3_poll_memory(mp3);
}

// Stops the sound if still playing and frees everything the stream owns; null is ignored.
void almp3_destroy_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3) return;
    almp3_stop(mp3);
    if (mp3->mh) mpg123_delete(mp3->mh);
    free(mp3->membuf);
    free(mp3->block);
    free(mp3);
}
