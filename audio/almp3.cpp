// MP3 decoding stream: libmpg123 in feed mode, played through an Allegro audio stream or into memory.
// libmpg123's feed mode never reports the end of the data and reads random bytes as "need more",
// so the stream keeps its own account: the last block, and how much went in without any sound out.
// Seeking and looping move the decoder with libmpg123's feed-mode seek, on a frame index built once
// by a header-only scan; the caller then feeds from the byte offset the stream names.
#include "audio/almp3_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char mp3_error[256] = "";

namespace {

// What the decoder can do next (the outcomes of next_frame).
enum { GOT_FRAME, AT_END, STARVED, CORRUPT };

// Set once libmpg123 has been initialised (required by versions before 1.27).
bool library_ready = false;

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(mp3_error, sizeof mp3_error, format, args);
    va_end(args);
}

// Feeds the held block to the decoder and asks for the next one unless the last has come.
void feed_held(ALMP3_MP3STREAM *s)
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

// Moves the decoder to music frame `frame`: what is held is dropped and the next block must come
// from the offset libmpg123 names. 0, or -1 when libmpg123 refuses.
int move_decoder(ALMP3_MP3STREAM *s, long frame)
{
    off_t input = 0;
    if (mpg123_feedseek(s->mh, (off_t)frame, SEEK_SET, &input) < 0) return -1;
    s->holding = 0;
    s->held = 0;
    s->lent = 0;
    s->frame = NULL;
    s->frame_left = 0;
    s->last_given = 0;
    s->want = 1;
    s->want_poll = s->polls;
    s->offset = (long)input;
    s->silent_bytes = 0;
    s->next = frame;
    s->finished = 0;
    return 0;
}

// Decodes until a frame of sound is at s->frame, feeding held data as the decoder asks; at the
// end of the data, starts the next play when loops are left. GOT_FRAME, or why there is none.
int next_frame(ALMP3_MP3STREAM *s)
{
    for (;;) {
        off_t num = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(s->mh, &num, &audio, &bytes);
        if (r == MPG123_OK) {
            if (bytes < 2) continue;
            s->frame = (const short *)audio;
            s->frame_left = (int)(bytes / 2);
            s->silent_bytes = 0;
            return GOT_FRAME;
        }
        if (r == MPG123_NEW_FORMAT) {
            // Only the stream's own format is allowed, so a change mid-stream is converted to it.
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(s->mh, &rate, &channels, &encoding);
            if (rate != s->freq || channels != s->channels || encoding != MPG123_ENC_SIGNED_16) return CORRUPT;
            continue;
        }
        if (r == MPG123_NEED_MORE && s->holding) {
            feed_held(s);
            if (s->silent_bytes > mp3stream::MAX_SILENT_BYTES) return CORRUPT;
            continue;
        }
        if (r == MPG123_NEED_MORE && !s->last_given) return STARVED;
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            if (s->loops == 0) return AT_END;
            s->loops = mp3stream::loops_after_play(s->loops);
            return move_decoder(s, 0) == 0 ? STARVED : CORRUPT;
        }
        return CORRUPT;
    }
}

// Fills out from frame count `from` up to s->len with unsigned samples; sets *status to why it
// stopped short (GOT_FRAME when full) and returns the frame count now in out.
int fill(ALMP3_MP3STREAM *s, unsigned short *out, int from, int *status)
{
    int total = s->len * s->channels;
    int at = from * s->channels;
    *status = GOT_FRAME;
    while (at < total) {
        if (s->frame_left == 0) {
            *status = next_frame(s);
            if (*status != GOT_FRAME) break;
        }
        int n = total - at < s->frame_left ? total - at : s->frame_left;
        mp3stream::to_unsigned(out + at, s->frame, n);
        s->frame += n;
        s->frame_left -= n;
        s->next += n / s->channels;
        at += n;
    }
    // A stream's frames hold whole sample frames, so at is a multiple of channels.
    return at / s->channels;
}

// Stops the sound and marks the stream not playing.
void stop(ALMP3_MP3STREAM *s)
{
    if (s->audio) stop_audio_stream(s->audio);
    s->audio = NULL;
    s->playing = 0;
    s->locked = NULL;
    s->filled = 0;
    s->ending = 0;
}

// Starts Allegro's audio stream for the stream's buffers; false when Allegro refused.
bool start_audio(ALMP3_MP3STREAM *s)
{
    s->audio = play_audio_stream(s->len, 16, s->channels == 2, s->freq, s->vol, s->pan);
    if (!s->audio) return false;
    s->buffers = s->audio->samp->len / s->len;
    long *starts = (long *)realloc(s->starts, sizeof(long) * (size_t)s->buffers);
    if (starts) s->starts = starts;
    int *counts = (int *)realloc(s->counts, sizeof(int) * (size_t)s->buffers);
    if (counts) s->counts = counts;
    if (!starts || !counts) {
        stop_audio_stream(s->audio);
        s->audio = NULL;
        return false;
    }
    for (int i = 0; i < s->buffers; i++) s->starts[i] = -1, s->counts[i] = 0;
    if (s->paused) voice_stop(s->audio->voice);
    s->locked = NULL;
    s->filled = 0;
    s->ending = 0;
    return true;
}

// Checks buffer_len and sets up the buffer length; -1 when it holds not one decoded frame.
int begin(ALMP3_MP3STREAM *s, int buffer_len)
{
    int frames = buffer_len / (2 * s->channels);
    if (buffer_len <= 0 || frames < s->spf) {
        say("a buffer of %d bytes holds not one decoded frame (%d bytes)", buffer_len, 2 * s->channels * s->spf);
        return -1;
    }
    if (s->finished && move_decoder(s, 0) != 0) {
        say("cannot go back to the start of the music");
        return -1;
    }
    s->len = frames / s->spf * s->spf;
    s->polls = 0;
    s->want_poll = 0;
    s->locked = NULL;
    s->filled = 0;
    s->ending = 0;
    s->heard = s->next;
    return 0;
}

// The poll result for how the decoding ended.
int result_of(ALMP3_MP3STREAM *s, int status)
{
    if (status == AT_END) {
        s->finished = 1;
        s->heard = s->length >= 0 ? s->length : s->next;
        return 1;
    }
    return status == CORRUPT ? -2 : -3;
}

// One poll into memory: fills one buffer and hands it to the sink.
int poll_memory(ALMP3_MP3STREAM *s)
{
    int status;
    s->filled = fill(s, s->membuf, s->filled, &status);
    if (status == GOT_FRAME) {
        s->sink(s->sink_ctx, s->membuf, s->len, s->channels, s->freq);
        s->filled = 0;
        s->heard = s->next;
        return 0;
    }
    if (status == STARVED && s->want_poll >= s->polls) return 0;
    if (s->filled > 0) s->sink(s->sink_ctx, s->membuf, s->filled, s->channels, s->freq);
    stop(s);
    return result_of(s, status);
}

// Fills with silence from frame `from` to the end of an Allegro buffer.
void silence(ALMP3_MP3STREAM *s, unsigned short *buf, int from)
{
    for (int i = from * s->channels; i < s->len * s->channels; i++) buf[i] = 0x8000;
}

// Which buffer of Allegro's sample buf is.
int buffer_index(ALMP3_MP3STREAM *s, const unsigned short *buf)
{
    return (int)((buf - (const unsigned short *)s->audio->samp->data) / s->channels / s->len);
}

// Silences Allegro's looping sample from the end of the last data up to the voice, all of it
// played already: a caller late to poll then lets the voice run on into silence, not old sound.
void silence_played(ALMP3_MP3STREAM *s)
{
    int total = s->audio->samp->len, pos = voice_get_position(s->audio->voice);
    if (pos < 0) return;
    unsigned short *data = (unsigned short *)s->audio->samp->data;
    for (int n = ((pos - s->end_pos) % total + total) % total, f = s->end_pos; n > 0; n--, f = (f + 1) % total)
        for (int c = 0; c < s->channels; c++) data[f * s->channels + c] = 0x8000;
}

// While the last data plays out: fills Allegro's buffers with silence; the end result once the
// voice has passed the end of the data, else 0.
int poll_ending(ALMP3_MP3STREAM *s)
{
    unsigned short *buf;
    while ((buf = (unsigned short *)get_audio_stream_buffer(s->audio)) != NULL) {
        silence(s, buf, 0);
        s->starts[buffer_index(s, buf)] = -1;
        free_audio_stream_buffer(s->audio);
    }
    int total = s->audio->samp->len;
    int pos = voice_get_position(s->audio->voice);
    int dist = pos < 0 ? 0 : ((s->end_pos - pos) % total + total) % total;
    if (dist == 0 || dist > s->end_dist) {
        stop(s);
        return s->end_result;
    }
    s->end_dist = dist;
    return 0;
}

// One poll into Allegro's audio stream: fills every buffer it hands out.
int poll_audio(ALMP3_MP3STREAM *s)
{
    if (s->ending) return poll_ending(s);
    for (;;) {
        if (!s->locked) {
            s->locked = (unsigned short *)get_audio_stream_buffer(s->audio);
            s->filled = 0;
            if (s->locked) s->starts[buffer_index(s, s->locked)] = s->next;
        }
        if (!s->locked) return 0;
        int status;
        s->filled = fill(s, s->locked, s->filled, &status);
        s->counts[buffer_index(s, s->locked)] = s->filled;
        if (status == STARVED && s->want_poll >= s->polls) return 0;
        if (status != GOT_FRAME) {
            // Decoding is over: what is already in Allegro's stream plays out before the result.
            silence(s, s->locked, s->filled);
            s->end_pos = buffer_index(s, s->locked) * s->len + s->filled;
            s->end_dist = s->audio->samp->len;
            silence_played(s);
            free_audio_stream_buffer(s->audio);
            s->locked = NULL;
            s->ending = 1;
            s->end_result = result_of(s, status);
            if (s->end_result == 1) s->finished = 0;  // finished once it has played out
            return poll_ending(s);
        }
        free_audio_stream_buffer(s->audio);
        s->locked = NULL;
    }
}

}  // namespace

namespace mp3stream {

// Eight at a time, a block the compiler turns into one vector XOR at -O2.
void to_unsigned(unsigned short *__restrict dst, const short *__restrict src, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) dst[i + k] = (unsigned short)src[i + k] ^ 0x8000;
    for (; i < n; i++) dst[i] = (unsigned short)src[i] ^ 0x8000;
}

long frame_at(const long *starts, const int *counts, int buffers, int len, int pos, long length)
{
    if (pos < 0 || len <= 0 || pos / len >= buffers || starts[pos / len] < 0) return -1;
    int b = pos / len, in = pos % len < counts[b] ? pos % len : counts[b];
    long f = starts[b] + in;
    return length > 0 && f > length ? f - length : f;
}

int loops_after_play(int loops)
{
    return loops > 0 ? loops - 1 : loops;
}

}  // namespace mp3stream

// Makes a stream from the first block (copied); null when it holds no MP3 frame.
ALMP3_MP3STREAM *almp3_create_mp3stream(const void *first_data_buffer, int data_buffer_len, int last_block)
{
    if (!first_data_buffer || data_buffer_len <= 0) {
        say("no data");
        return NULL;
    }
    if (!library_ready) {
        if (mpg123_init() != MPG123_OK) {
            say("libmpg123 did not start");
            return NULL;
        }
        library_ready = true;
    }
    ALMP3_MP3STREAM *s = (ALMP3_MP3STREAM *)calloc(1, sizeof(ALMP3_MP3STREAM));
    if (!s) {
        say("out of memory");
        return NULL;
    }
    s->length = -1;
    s->vol = 255;
    s->pan = 128;
    s->block = (unsigned char *)malloc((size_t)data_buffer_len);
    s->mh = mpg123_new(NULL, NULL);
    if (!s->block || !s->mh) {
        say("out of memory");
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
        say("libmpg123 did not open a feed");
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    // Feed the first block and look for the first frame's format.
    memcpy(s->block, first_data_buffer, (size_t)data_buffer_len);
    s->last_given = last_block != 0;
    s->held = data_buffer_len;
    s->holding = 1;
    s->offset = data_buffer_len;
    feed_held(s);
    for (;;) {
        off_t num = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(s->mh, &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) break;
        if (r == MPG123_OK) continue;
        say("no MP3 frame in its first block (%d bytes)", data_buffer_len);
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    long rate = 0;
    int encoding = 0;
    mpg123_getformat(s->mh, &rate, &s->channels, &encoding);
    s->freq = (int)rate;
    s->spf = mpg123_spf(s->mh);
    if (s->freq <= 0 || s->channels < 1 || s->channels > 2 || s->spf <= 0 || encoding != MPG123_ENC_SIGNED_16) {
        say("the first MP3 frame has a format that cannot be played");
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    // From here on the first frame's format is the only one: libmpg123 converts rate and channels
    // of any later part to it.
    mpg123_format_none(s->mh);
    mpg123_format(s->mh, s->freq, s->channels == 2 ? MPG123_STEREO : MPG123_MONO, MPG123_ENC_SIGNED_16);
    return s;
}

// Parses the frame headers of each piece; at the end, hands the index to the decoder.
int almp3_scan_mp3stream(ALMP3_MP3STREAM *mp3, const void *data, int len)
{
    if (!mp3) return -1;
    if (!mp3->scanner) {
        mp3->scanner = mpg123_new(NULL, NULL);
        if (!mp3->scanner) {
            say("out of memory");
            return -1;
        }
        mpg123_param(mp3->scanner, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_param(mp3->scanner, MPG123_INDEX_SIZE, -1000, 0);
        mpg123_open_feed(mp3->scanner);
        mp3->scanned_frames = 0;
    }
    if (data && len > 0) mpg123_feed(mp3->scanner, (const unsigned char *)data, (size_t)len);
    for (;;) {
        int r = mpg123_framebyframe_next(mp3->scanner);
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
            mp3->scanned_frames++;
            continue;
        }
        break;  // needs more, or an error that the next piece may get past
    }
    if (data && len > 0) return 0;
    off_t *offsets = NULL, step = 0;
    size_t entries = 0;
    int ok = mp3->scanned_frames > 0 && mpg123_index(mp3->scanner, &offsets, &step, &entries) == MPG123_OK &&
             mpg123_set_index(mp3->mh, offsets, step, entries) == MPG123_OK;
    // With every frame seen, libmpg123 gives the gapless length (less the Info header's delay and
    // padding when there is one); without its answer, every frame's samples count.
    off_t length = mpg123_length(mp3->scanner);
    mpg123_delete(mp3->scanner);
    mp3->scanner = NULL;
    if (!ok) {
        say("no frame index could be built");
        return -1;
    }
    mp3->length = length > 0 ? (long)length : mp3->scanned_frames * mp3->spf;
    return 0;
}

// The refill buffer when a block is wanted now, else null.
void *almp3_get_mp3stream_buffer(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->want || mp3->last_given || mp3->ending) return NULL;
    mp3->lent = 1;
    return mp3->block;
}

long almp3_get_mp3stream_offset(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->offset : -1;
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
    mp3->offset += bytes_used;
}

// Starts the sound in an Allegro audio stream; -1 when it cannot play, else 0.
int almp3_play_mp3stream(ALMP3_MP3STREAM *mp3, int buffer_len, int vol, int pan)
{
    if (!mp3) {
        say("no stream");
        return -1;
    }
    if (mp3->playing) return 0;
    if (!digi_driver || digi_driver->id == DIGI_NONE) {
        say("no digital sound driver is installed");
        return -1;
    }
    if (begin(mp3, buffer_len) != 0) return -1;
    mp3->vol = vol;
    mp3->pan = pan;
    if (!start_audio(mp3)) {
        say("Allegro could not start an audio stream (no free voice?)");
        return -1;
    }
    mp3->playing = 1;
    return 0;
}

// Starts the stream into memory: each poll hands one decoded buffer to sink.
int almp3_play_mp3stream_memory(ALMP3_MP3STREAM *mp3, int buffer_len, ALMP3_SINK sink, void *ctx)
{
    if (!mp3 || !sink) return -1;
    if (mp3->playing) return 0;
    if (begin(mp3, buffer_len) != 0) return -1;
    unsigned short *buf = (unsigned short *)realloc(mp3->membuf, sizeof(unsigned short) * mp3->len * mp3->channels);
    if (!buf) {
        say("out of memory");
        return -1;
    }
    mp3->membuf = buf;
    mp3->sink = sink;
    mp3->sink_ctx = ctx;
    mp3->audio = NULL;
    mp3->playing = 1;
    return 0;
}

// Decodes into the playing stream: -1 not playing, 0 playing, 1 done, -2 corrupt, -3 starved.
int almp3_poll_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->playing) return -1;
    if (mp3->paused) return 0;
    mp3->polls++;
    int r = mp3->audio ? poll_audio(mp3) : poll_memory(mp3);
    if (r == 1) result_of(mp3, AT_END);
    return r;
}

int almp3_loop_mp3stream(ALMP3_MP3STREAM *mp3, int times)
{
    if (!mp3) return -1;
    mp3->loops = times < 0 ? -1 : times;
    return 0;
}

void almp3_pause_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || mp3->paused) return;
    mp3->paused = 1;
    if (mp3->audio) voice_stop(mp3->audio->voice);
}

void almp3_resume_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->paused) return;
    mp3->paused = 0;
    if (mp3->audio) voice_start(mp3->audio->voice);
}

void almp3_adjust_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int pan)
{
    if (!mp3) return;
    mp3->vol = vol < 0 ? 0 : vol > 255 ? 255 : vol;
    mp3->pan = pan < 0 ? 0 : pan > 255 ? 255 : pan;
    if (mp3->audio) {
        voice_set_volume(mp3->audio->voice, mp3->vol);
        voice_set_pan(mp3->audio->voice, mp3->pan);
    }
}

// Moves the decoder; a playing Allegro stream is started afresh so that nothing queued is heard.
int almp3_seek_mp3stream(ALMP3_MP3STREAM *mp3, long frame)
{
    if (!mp3) return -1;
    if (mp3->length < 0) {
        say("the music has no frame index to seek with");
        return -1;
    }
    if (frame < 0 || frame >= mp3->length) {
        say("frame %ld is outside the music (0 to %ld)", frame, mp3->length - 1);
        return -1;
    }
    if (move_decoder(mp3, frame) != 0) {
        say("libmpg123 could not seek to frame %ld", frame);
        return -1;
    }
    mp3->heard = frame;
    if (!mp3->playing) return 0;
    mp3->locked = NULL;
    mp3->filled = 0;
    mp3->ending = 0;
    if (mp3->audio) {
        stop_audio_stream(mp3->audio);
        mp3->audio = NULL;
        if (!start_audio(mp3)) {
            mp3->playing = 0;
            say("Allegro could not start an audio stream again");
            return -1;
        }
    }
    return 0;
}

long almp3_get_mp3stream_length(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->length : -1;
}

// From the voice's own play position while Allegro plays, else where the next play starts.
long almp3_get_mp3stream_position(ALMP3_MP3STREAM *mp3)
{
    if (!mp3) return -1;
    if (mp3->playing && mp3->audio) {
        long f = mp3stream::frame_at(mp3->starts, mp3->counts, mp3->buffers, mp3->len, voice_get_position(mp3->audio->voice),
                                     mp3->length);
        if (f >= 0) mp3->heard = f;
    }
    return mp3->heard;
}

int almp3_get_mp3stream_freq(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->freq : -1;
}

int almp3_get_mp3stream_channels(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->channels : -1;
}

// Stops the sound if still playing and frees everything the stream owns; null is ignored.
void almp3_destroy_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3) return;
    stop(mp3);
    if (mp3->mh) mpg123_delete(mp3->mh);
    if (mp3->scanner) mpg123_delete(mp3->scanner);
    free(mp3->starts);
    free(mp3->counts);
    free(mp3->membuf);
    free(mp3->block);
    free(mp3);
}
