// MP3 decoding stream: libmpg123 in feed mode, played through an Allegro audio stream or into memory.
// libmpg123's feed mode never reports the end of the data and reads random bytes as "need more",
// so the stream keeps its own account: the last block, and how much went in without any sound out.
// Seeking and looping move the decoder with libmpg123's feed-mode seek, on an MPEG frame index
// built once by a header-only scan; the caller then feeds from the byte offset the stream names.
#include "audio/almp3_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char mp3_error[256] = "";

using mp3stream::Decoder;
using mp3stream::Feed;
using mp3stream::Output;

namespace {

// What the decoder can do next (the outcomes of decode_mpeg_frame).
enum { GOT_SOUND, AT_END, STARVED, CORRUPT };

// Set once libmpg123 has been initialised (required by versions before 1.27).
bool library_ready = false;

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(mp3_error, sizeof mp3_error, format, args);
    va_end(args);
}

// Asks for the next block unless the last has come.
void ask_for_block(ALMP3_MP3STREAM *s)
{
    if (s->feed.last_given) return;
    s->feed.want = 1;
    s->feed.want_poll = s->output.polls;
}

// Feeds the held block to the decoder and asks for the next one.
void feed_held(ALMP3_MP3STREAM *s)
{
    Feed &feed = s->feed;
    if (feed.held > 0) mpg123_feed(s->decoder.handle, feed.block, (size_t)feed.held);
    feed.silent_bytes += feed.held;
    feed.holding = 0;
    feed.held = 0;
    ask_for_block(s);
}

// Moves the decoder to `position`: what is held is dropped and the next block must come from the
// offset libmpg123 names. 0, or -1 when libmpg123 refuses.
int move_decoder(ALMP3_MP3STREAM *s, long position)
{
    off_t input = 0;
    if (mpg123_feedseek(s->decoder.handle, (off_t)position, SEEK_SET, &input) < 0) return -1;
    Feed &feed = s->feed;
    feed.holding = 0;
    feed.held = 0;
    feed.lent = 0;
    feed.last_given = 0;
    feed.offset = (long)input;
    feed.silent_bytes = 0;
    ask_for_block(s);
    Decoder &decoder = s->decoder;
    decoder.decoded = NULL;
    decoder.decoded_left = 0;
    decoder.next_position = position;
    decoder.finished = 0;
    return 0;
}

// Decodes until an MPEG frame of sound is at decoder.decoded, feeding held data as the decoder
// asks; at the end of the data, starts the next play when loops are left. GOT_SOUND, or why not.
int decode_mpeg_frame(ALMP3_MP3STREAM *s)
{
    Decoder &decoder = s->decoder;
    for (;;) {
        off_t mpeg_frame = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(decoder.handle, &mpeg_frame, &audio, &bytes);
        if (r == MPG123_OK) {
            if (bytes < 2) continue;
            decoder.decoded = (const short *)audio;
            decoder.decoded_left = (int)(bytes / 2);
            s->feed.silent_bytes = 0;
            return GOT_SOUND;
        }
        if (r == MPG123_NEW_FORMAT) {
            // Only the stream's own format is allowed, so a change mid-stream is converted to it.
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(decoder.handle, &rate, &channels, &encoding);
            if (rate != decoder.freq || channels != decoder.channels || encoding != MPG123_ENC_SIGNED_16) return CORRUPT;
            continue;
        }
        if (r == MPG123_NEED_MORE && s->feed.holding) {
            feed_held(s);
            if (s->feed.silent_bytes > mp3stream::MAX_SILENT_BYTES) return CORRUPT;
            continue;
        }
        if (r == MPG123_NEED_MORE && !s->feed.last_given) return STARVED;
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            if (decoder.loops == 0) return AT_END;
            decoder.loops = mp3stream::loops_after_play(decoder.loops);
            return move_decoder(s, 0) == 0 ? STARVED : CORRUPT;
        }
        return CORRUPT;
    }
}

// Fills out from sample frame `from` up to a whole buffer with unsigned samples; sets *status to
// why it stopped short (GOT_SOUND when full) and returns the sample frames now in out.
int fill(ALMP3_MP3STREAM *s, unsigned short *out, int from, int *status)
{
    Decoder &decoder = s->decoder;
    int total = s->output.buffer_frames * decoder.channels;
    int at = from * decoder.channels;
    *status = GOT_SOUND;
    while (at < total) {
        if (decoder.decoded_left == 0) {
            *status = decode_mpeg_frame(s);
            if (*status != GOT_SOUND) break;
        }
        int n = total - at < decoder.decoded_left ? total - at : decoder.decoded_left;
        mp3stream::to_unsigned(out + at, decoder.decoded, n);
        decoder.decoded += n;
        decoder.decoded_left -= n;
        decoder.next_position += n / decoder.channels;
        at += n;
    }
    // An MPEG frame holds whole sample frames, so at is a multiple of channels.
    return at / decoder.channels;
}

// Stops the sound and marks the stream not playing.
void stop(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    if (out.audio) stop_audio_stream(out.audio);
    out.audio = NULL;
    out.playing = 0;
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
}

// Starts Allegro's audio stream for the stream's buffers; false when Allegro refused.
bool start_audio(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    out.audio = play_audio_stream(out.buffer_frames, 16, s->decoder.channels == 2, s->decoder.freq, out.vol, out.pan);
    if (!out.audio) return false;
    out.buffers = out.audio->samp->len / out.buffer_frames;
    long *starts = (long *)realloc(out.buffer_starts, sizeof(long) * (size_t)out.buffers);
    if (starts) out.buffer_starts = starts;
    int *music = (int *)realloc(out.buffer_music, sizeof(int) * (size_t)out.buffers);
    if (music) out.buffer_music = music;
    if (!starts || !music) {
        stop_audio_stream(out.audio);
        out.audio = NULL;
        return false;
    }
    for (int i = 0; i < out.buffers; i++) out.buffer_starts[i] = -1, out.buffer_music[i] = 0;
    if (out.paused) voice_stop(out.audio->voice);
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
    return true;
}

// Checks buffer_len and sets up the buffer length; -1 when it holds not one decoded MPEG frame.
int begin(ALMP3_MP3STREAM *s, int buffer_len)
{
    Decoder &decoder = s->decoder;
    int frames = buffer_len / (2 * decoder.channels);
    if (buffer_len <= 0 || frames < decoder.mpeg_frame_samples) {
        say("a buffer of %d bytes holds not one decoded frame (%d bytes)", buffer_len,
            2 * decoder.channels * decoder.mpeg_frame_samples);
        return -1;
    }
    if (decoder.finished && move_decoder(s, 0) != 0) {
        say("cannot go back to the start of the music");
        return -1;
    }
    Output &out = s->output;
    out.buffer_frames = frames / decoder.mpeg_frame_samples * decoder.mpeg_frame_samples;
    out.polls = 0;
    s->feed.want_poll = 0;
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
    out.heard = decoder.next_position;
    return 0;
}

// The poll result for how the decoding ended.
int result_of(ALMP3_MP3STREAM *s, int status)
{
    if (status == AT_END) {
        s->decoder.finished = 1;
        s->output.heard = s->decoder.length >= 0 ? s->decoder.length : s->decoder.next_position;
        return 1;
    }
    return status == CORRUPT ? -2 : -3;
}

// One poll into memory: fills one buffer and hands it to the sink.
int poll_memory(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    int status;
    out.filled = fill(s, out.memory_buffer, out.filled, &status);
    if (status == GOT_SOUND) {
        out.sink(out.sink_ctx, out.memory_buffer, out.buffer_frames, s->decoder.channels, s->decoder.freq);
        out.filled = 0;
        out.heard = s->decoder.next_position;
        return 0;
    }
    if (status == STARVED && s->feed.want_poll >= out.polls) return 0;
    if (out.filled > 0) out.sink(out.sink_ctx, out.memory_buffer, out.filled, s->decoder.channels, s->decoder.freq);
    stop(s);
    return result_of(s, status);
}

// Fills with silence from sample frame `from` to the end of an Allegro buffer.
void silence(ALMP3_MP3STREAM *s, unsigned short *buffer, int from)
{
    int channels = s->decoder.channels;
    for (int i = from * channels; i < s->output.buffer_frames * channels; i++) buffer[i] = 0x8000;
}

// Which buffer of Allegro's sample `buffer` is.
int buffer_index(ALMP3_MP3STREAM *s, const unsigned short *buffer)
{
    return (int)((buffer - (const unsigned short *)s->output.audio->samp->data) / s->decoder.channels /
                 s->output.buffer_frames);
}

// Silences Allegro's looping sample from the end of the last data up to the voice, all of it
// played already: a caller late to poll then lets the voice run on into silence, not old sound.
void silence_played(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    int total = out.audio->samp->len, voice_at = voice_get_position(out.audio->voice);
    if (voice_at < 0) return;
    unsigned short *data = (unsigned short *)out.audio->samp->data;
    for (int n = ((voice_at - out.end_at) % total + total) % total, f = out.end_at; n > 0; n--, f = (f + 1) % total)
        for (int c = 0; c < s->decoder.channels; c++) data[f * s->decoder.channels + c] = 0x8000;
}

// While the last data plays out: fills Allegro's buffers with silence; the end result once the
// voice has mixed the end of the data and one mixer buffer of silence after it (so the last sample
// has left the mixer's buffer for the sound driver), else 0.
int poll_ending(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    unsigned short *buffer;
    while ((buffer = (unsigned short *)get_audio_stream_buffer(out.audio)) != NULL) {
        silence(s, buffer, 0);
        out.buffer_starts[buffer_index(s, buffer)] = -1;
        free_audio_stream_buffer(out.audio);
    }
    int total = out.audio->samp->len;
    int voice_at = voice_get_position(out.audio->voice);
    if (voice_at >= 0) {
        out.end_travelled += ((voice_at - out.end_voice_at) % total + total) % total;
        out.end_voice_at = voice_at;
    }
    if (voice_at < 0 || out.end_travelled >= out.end_needed) {
        stop(s);
        return out.end_result;
    }
    return 0;
}

// The sample frames Allegro's mixer mixes at a time for the sound driver.
int mixer_buffer_frames()
{
    int frames = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
    return frames > 0 ? frames : 2048;
}

// One poll into Allegro's audio stream: fills every buffer it hands out.
int poll_audio(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    if (out.ending) return poll_ending(s);
    for (;;) {
        if (!out.locked) {
            out.locked = (unsigned short *)get_audio_stream_buffer(out.audio);
            out.filled = 0;
            if (out.locked) out.buffer_starts[buffer_index(s, out.locked)] = s->decoder.next_position;
        }
        if (!out.locked) return 0;
        int status;
        out.filled = fill(s, out.locked, out.filled, &status);
        out.buffer_music[buffer_index(s, out.locked)] = out.filled;
        if (status == STARVED && s->feed.want_poll >= out.polls) return 0;
        if (status != GOT_SOUND) {
            // Decoding is over: what is already in Allegro's stream plays out before the result.
            silence(s, out.locked, out.filled);
            out.end_at = buffer_index(s, out.locked) * out.buffer_frames + out.filled;
            silence_played(s);
            int total = out.audio->samp->len, voice_at = voice_get_position(out.audio->voice);
            out.end_voice_at = voice_at < 0 ? out.end_at : voice_at;
            out.end_travelled = 0;
            out.end_needed = ((out.end_at - out.end_voice_at) % total + total) % total + mixer_buffer_frames();
            free_audio_stream_buffer(out.audio);
            out.locked = NULL;
            out.ending = 1;
            out.end_result = result_of(s, status);
            if (out.end_result == 1) s->decoder.finished = 0;  // finished once it has played out
            return poll_ending(s);
        }
        free_audio_stream_buffer(out.audio);
        out.locked = NULL;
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

long position_at(const long *starts, const int *music, int buffers, int buffer_frames, int at, long length)
{
    if (at < 0 || buffer_frames <= 0 || at / buffer_frames >= buffers || starts[at / buffer_frames] < 0) return -1;
    int b = at / buffer_frames, in = at % buffer_frames < music[b] ? at % buffer_frames : music[b];
    long position = starts[b] + in;
    return length > 0 && position > length ? position - length : position;
}

int loops_after_play(int loops)
{
    return loops > 0 ? loops - 1 : loops;
}

}  // namespace mp3stream

// Makes a stream from the first block (copied); null when it holds no MPEG frame.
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
    Feed &feed = s->feed;
    Decoder &decoder = s->decoder;
    decoder.length = -1;
    s->output.vol = 255;
    s->output.pan = 128;
    feed.block = (unsigned char *)malloc((size_t)data_buffer_len);
    decoder.handle = mpg123_new(NULL, NULL);
    if (!feed.block || !decoder.handle) {
        say("out of memory");
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    feed.block_len = data_buffer_len;
    mpg123_param(decoder.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(decoder.handle);
    const long *rates = NULL;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++)
        mpg123_format(decoder.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(decoder.handle) != MPG123_OK) {
        say("libmpg123 did not open a feed");
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    // Feed the first block and look for the first MPEG frame's format.
    memcpy(feed.block, first_data_buffer, (size_t)data_buffer_len);
    feed.last_given = last_block != 0;
    feed.held = data_buffer_len;
    feed.holding = 1;
    feed.offset = data_buffer_len;
    feed_held(s);
    for (;;) {
        off_t mpeg_frame = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(decoder.handle, &mpeg_frame, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) break;
        if (r == MPG123_OK) continue;
        say("no MP3 frame in its first block (%d bytes)", data_buffer_len);
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    long rate = 0;
    int encoding = 0;
    mpg123_getformat(decoder.handle, &rate, &decoder.channels, &encoding);
    decoder.freq = (int)rate;
    decoder.mpeg_frame_samples = mpg123_spf(decoder.handle);
    if (decoder.freq <= 0 || decoder.channels < 1 || decoder.channels > 2 || decoder.mpeg_frame_samples <= 0 ||
        encoding != MPG123_ENC_SIGNED_16) {
        say("the first MP3 frame has a format that cannot be played");
        almp3_destroy_mp3stream(s);
        return NULL;
    }
    // From here on the first MPEG frame's format is the only one: libmpg123 converts rate and
    // channels of any later part to it.
    mpg123_format_none(decoder.handle);
    mpg123_format(decoder.handle, decoder.freq, decoder.channels == 2 ? MPG123_STEREO : MPG123_MONO,
                  MPG123_ENC_SIGNED_16);
    return s;
}

// Parses the MPEG frame headers of each piece; at the end, hands the index to the decoder.
int almp3_scan_mp3stream(ALMP3_MP3STREAM *mp3, const void *data, int len)
{
    if (!mp3) return -1;
    Decoder &decoder = mp3->decoder;
    if (!decoder.scanner) {
        decoder.scanner = mpg123_new(NULL, NULL);
        if (!decoder.scanner) {
            say("out of memory");
            return -1;
        }
        mpg123_param(decoder.scanner, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_param(decoder.scanner, MPG123_INDEX_SIZE, -1000, 0);
        mpg123_open_feed(decoder.scanner);
        decoder.scanned_mpeg_frames = 0;
    }
    if (data && len > 0) mpg123_feed(decoder.scanner, (const unsigned char *)data, (size_t)len);
    for (;;) {
        int r = mpg123_framebyframe_next(decoder.scanner);
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
            decoder.scanned_mpeg_frames++;
            continue;
        }
        break;  // needs more, or an error that the next piece may get past
    }
    if (data && len > 0) return 0;
    off_t *offsets = NULL, step = 0;
    size_t entries = 0;
    int ok = decoder.scanned_mpeg_frames > 0 && mpg123_index(decoder.scanner, &offsets, &step, &entries) == MPG123_OK &&
             mpg123_set_index(decoder.handle, offsets, step, entries) == MPG123_OK;
    // With every MPEG frame seen, libmpg123 gives the gapless length (less the Info header's delay
    // and padding when there is one); without its answer, every MPEG frame's samples count.
    off_t length = mpg123_length(decoder.scanner);
    mpg123_delete(decoder.scanner);
    decoder.scanner = NULL;
    if (!ok) {
        say("no frame index could be built");
        return -1;
    }
    decoder.length = length > 0 ? (long)length : decoder.scanned_mpeg_frames * decoder.mpeg_frame_samples;
    return 0;
}

// The refill buffer when a block is wanted now, else null.
void *almp3_get_mp3stream_buffer(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->feed.want || mp3->feed.last_given || mp3->output.ending) return NULL;
    mp3->feed.lent = 1;
    return mp3->feed.block;
}

long almp3_get_mp3stream_offset(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->feed.offset : -1;
}

// Takes back the refill buffer: -1 a full block, else the byte count of the last block.
void almp3_free_mp3stream_buffer(ALMP3_MP3STREAM *mp3, int bytes_used)
{
    if (!mp3 || !mp3->feed.lent) return;
    Feed &feed = mp3->feed;
    feed.lent = 0;
    feed.want = 0;
    if (bytes_used == -1) {
        bytes_used = feed.block_len;
    } else {
        feed.last_given = 1;
        if (bytes_used < 0) bytes_used = 0;
        if (bytes_used > feed.block_len) bytes_used = feed.block_len;
    }
    feed.held = bytes_used;
    feed.holding = 1;
    feed.offset += bytes_used;
}

// Starts the sound in an Allegro audio stream; -1 when it cannot play, else 0.
int almp3_play_mp3stream(ALMP3_MP3STREAM *mp3, int buffer_len, int vol, int pan)
{
    if (!mp3) {
        say("no stream");
        return -1;
    }
    if (mp3->output.playing) return 0;
    if (!digi_driver || digi_driver->id == DIGI_NONE) {
        say("no digital sound driver is installed");
        return -1;
    }
    if (begin(mp3, buffer_len) != 0) return -1;
    mp3->output.vol = vol;
    mp3->output.pan = pan;
    if (!start_audio(mp3)) {
        say("Allegro could not start an audio stream (no free voice?)");
        return -1;
    }
    mp3->output.playing = 1;
    return 0;
}

// Starts the stream into memory: each poll hands one decoded buffer to sink.
int almp3_play_mp3stream_memory(ALMP3_MP3STREAM *mp3, int buffer_len, ALMP3_SINK sink, void *ctx)
{
    if (!mp3 || !sink) return -1;
    Output &out = mp3->output;
    if (out.playing) return 0;
    if (begin(mp3, buffer_len) != 0) return -1;
    unsigned short *buffer = (unsigned short *)realloc(
        out.memory_buffer, sizeof(unsigned short) * (size_t)out.buffer_frames * (size_t)mp3->decoder.channels);
    if (!buffer) {
        say("out of memory");
        return -1;
    }
    out.memory_buffer = buffer;
    out.sink = sink;
    out.sink_ctx = ctx;
    out.audio = NULL;
    out.playing = 1;
    return 0;
}

// Decodes into the playing stream: -1 not playing, 0 playing, 1 done, -2 corrupt, -3 starved.
int almp3_poll_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->output.playing) return -1;
    if (mp3->output.paused) return 0;
    mp3->output.polls++;
    int r = mp3->output.audio ? poll_audio(mp3) : poll_memory(mp3);
    if (r == 1) result_of(mp3, AT_END);
    return r;
}

int almp3_loop_mp3stream(ALMP3_MP3STREAM *mp3, int times)
{
    if (!mp3) return -1;
    mp3->decoder.loops = times < 0 ? -1 : times;
    return 0;
}

void almp3_pause_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || mp3->output.paused) return;
    mp3->output.paused = 1;
    if (mp3->output.audio) voice_stop(mp3->output.audio->voice);
}

void almp3_resume_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->output.paused) return;
    mp3->output.paused = 0;
    if (mp3->output.audio) voice_start(mp3->output.audio->voice);
}

void almp3_adjust_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int pan)
{
    if (!mp3) return;
    Output &out = mp3->output;
    out.vol = vol < 0 ? 0 : vol > 255 ? 255 : vol;
    out.pan = pan < 0 ? 0 : pan > 255 ? 255 : pan;
    if (out.audio) {
        voice_set_volume(out.audio->voice, out.vol);
        voice_set_pan(out.audio->voice, out.pan);
    }
}

// Moves the decoder; a playing Allegro stream is started afresh so that nothing queued is heard.
int almp3_seek_mp3stream(ALMP3_MP3STREAM *mp3, long frame)
{
    if (!mp3) return -1;
    long length = mp3->decoder.length;
    if (length < 0) {
        say("the music has no frame index to seek with");
        return -1;
    }
    if (frame < 0 || frame >= length) {
        say("frame %ld is outside the music (0 to %ld)", frame, length - 1);
        return -1;
    }
    if (move_decoder(mp3, frame) != 0) {
        say("libmpg123 could not seek to frame %ld", frame);
        return -1;
    }
    Output &out = mp3->output;
    out.heard = frame;
    if (!out.playing) return 0;
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
    if (out.audio) {
        stop_audio_stream(out.audio);
        out.audio = NULL;
        if (!start_audio(mp3)) {
            out.playing = 0;
            say("Allegro could not start an audio stream again");
            return -1;
        }
    }
    return 0;
}

long almp3_get_mp3stream_length(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->decoder.length : -1;
}

// From the voice's own play position while Allegro plays, else where the next play starts.
long almp3_get_mp3stream_position(ALMP3_MP3STREAM *mp3)
{
    if (!mp3) return -1;
    Output &out = mp3->output;
    if (out.playing && out.audio) {
        long position = mp3stream::position_at(out.buffer_starts, out.buffer_music, out.buffers, out.buffer_frames,
                                               voice_get_position(out.audio->voice), mp3->decoder.length);
        if (position >= 0) out.heard = position;
    }
    return out.heard;
}

int almp3_get_mp3stream_freq(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->decoder.freq : -1;
}

int almp3_get_mp3stream_channels(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->decoder.channels : -1;
}

// Stops the sound if still playing and frees everything the stream owns; null is ignored.
void almp3_destroy_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3) return;
    stop(mp3);
    if (mp3->decoder.handle) mpg123_delete(mp3->decoder.handle);
    if (mp3->decoder.scanner) mpg123_delete(mp3->decoder.scanner);
    free(mp3->output.buffer_starts);
    free(mp3->output.buffer_music);
    free(mp3->output.memory_buffer);
    free(mp3->feed.block);
    free(mp3);
}
