// MP3 decoding stream: libmpg123 in feed mode, played through an Allegro audio stream or into memory.
// libmpg123's feed mode never reports the end of the data and reads random bytes as "need more",
// so the stream keeps its own account: the last block, and how much went in without any sound out.
// The stream reads MPEG frame headers itself into an index (from the blocks it is fed, and from
// pieces a caller scans ahead), and trims the encoder's delay and padding itself, as libmpg123's
// gapless mode would. Seeking and looping start a fresh decoder a few frames before the target, so
// that the bit reservoir and the overlap are primed exactly as in a whole play; the caller then
// feeds from the byte offset the stream names.
#include "audio/almp3_internal.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char mp3_error[256] = "";

using mp3stream::Decoder;
using mp3stream::Feed;
using mp3stream::Gain;
using mp3stream::Index;
using mp3stream::Output;

namespace {

// What the decoder can do next (the outcomes of decode_mpeg_frame).
enum { GOT_SOUND, AT_END, STARVED, CORRUPT, FADED_OUT };

// libmpg123's layer III decoder delay, in sample frames, which its gapless trim adds to the
// encoder's delay and padding.
const long DECODER_DELAY = 529;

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
    if (feed.held > 0) {
        mp3stream::silence_starved(s->index, s->decoder.base_mpeg_frame, feed.block, feed.offset - feed.held, feed.held);
        mpg123_feed(s->decoder.handle, feed.block, (size_t)feed.held);
    }
    feed.silent_bytes += feed.held;
    feed.holding = 0;
    feed.held = 0;
    ask_for_block(s);
}

// Where the music ends, from the Info header's frame count and the encoder's padding; a data that
// holds more frames than the header says is a later part joined on, and ends at its own end.
void update_end(ALMP3_MP3STREAM *s)
{
    Index &index = s->index;
    Decoder &decoder = s->decoder;
    long frames = index.info.mpeg_frames, padding = decoder.enc_padding;
    decoder.end_raw = LONG_MAX;
    if (frames <= 0 || padding < 0) return;
    if (index.count <= frames)
        decoder.end_raw = frames * decoder.mpeg_frame_samples - padding + DECODER_DELAY;
    else if (index.complete)
        decoder.end_raw = lround(index.raw_total) - padding + DECODER_DELAY;
}

// The length once the whole data has been scanned: what plays, between the trims.
void update_length(ALMP3_MP3STREAM *s)
{
    Index &index = s->index;
    Decoder &decoder = s->decoder;
    update_end(s);
    if (!index.complete || index.failed || index.count == 0) return;
    long raw = lround(index.raw_total), end = decoder.end_raw < raw ? decoder.end_raw : raw;
    decoder.length = end > decoder.begin_raw ? end - decoder.begin_raw : 0;
    decoder.length_from_info = 0;
}

// Scans the part of a block (len bytes at byte offset at of the data) that the index has not seen.
void scan_block(ALMP3_MP3STREAM *s, const unsigned char *data, long at, long len, bool last)
{
    Index &index = s->index;
    if (index.complete || at > index.scan_at || at + len < index.scan_at) return;
    long skip = index.scan_at - at;
    mp3stream::scan_piece(&index, data + skip, len - skip, last);
    update_length(s);
}

// Moves the decoder to `position`: a fresh decoder starts a few MPEG frames before it (their sound
// dropped), what is held is dropped and the next block must come from that frame's offset.
// 0, or -1 when the index does not reach the position yet or libmpg123 refuses.
int move_decoder(ALMP3_MP3STREAM *s, long position)
{
    Decoder &decoder = s->decoder;
    Index &index = s->index;
    long raw = position + decoder.begin_raw;
    long target = mp3stream::entry_holding(index, raw);
    if (target < 0) return -1;
    long start = mp3stream::priming_entry(index, target);
    if (mpg123_open_feed(decoder.handle) != MPG123_OK) return -1;
    Feed &feed = s->feed;
    feed.holding = 0;
    feed.held = 0;
    feed.lent = 0;
    feed.last_given = 0;
    feed.offset = index.entries[start].offset;
    feed.silent_bytes = 0;
    ask_for_block(s);
    decoder.base_mpeg_frame = start;
    decoder.raw_next = index.entries[start].start;
    decoder.skip_to_raw = raw;
    decoder.decoded = NULL;
    decoder.decoded_left = 0;
    decoder.next_position = position;
    decoder.finished = 0;
    return 0;
}

// Whether the Info header's frame count fits the data's bytes: no MPEG frame is shorter than
// 8 kbit/s or longer than 448 kbit/s makes it, and when the frames of the first block are all of
// one size (a constant bitrate) the bytes give the count to within a frame. A count that does not
// fit is not believed: the data is scanned for the length instead.
bool info_count_fits(ALMP3_MP3STREAM *s, long data_bytes)
{
    const Index &index = s->index;
    const Decoder &decoder = s->decoder;
    if (index.count < 1 || decoder.freq <= 0) return false;
    double frames = (double)index.info.mpeg_frames, audio = (double)(data_bytes - index.entries[0].offset);
    double per_kbit = decoder.mpeg_frame_samples / 8.0 * 1000.0 / decoder.freq;
    if (frames * (8 * per_kbit - 1) > audio || frames * (448 * per_kbit + 1) < audio) return false;
    if (index.count < 3) return true;
    long smallest = LONG_MAX, largest = 0;
    for (long i = 1; i < index.count; i++) {
        long bytes = index.entries[i].offset - index.entries[i - 1].offset;
        if (bytes < smallest) smallest = bytes;
        if (bytes > largest) largest = bytes;
    }
    if (largest - smallest > 1) return true;  // a variable bitrate: the bounds above are all there is
    double average = (double)(index.entries[index.count - 1].offset - index.entries[0].offset) / (index.count - 1);
    return fabs(frames - audio / average) <= 1.0;
}

// At the end of one play: AT_END, or the next play begins (STARVED: its data is yet to come).
int end_of_play(ALMP3_MP3STREAM *s)
{
    Decoder &decoder = s->decoder;
    if (decoder.loops == 0) return AT_END;
    decoder.loops = mp3stream::loops_after_play(decoder.loops);
    return move_decoder(s, 0) == 0 ? STARVED : CORRUPT;
}

// Decodes until an MPEG frame of sound is at decoder.decoded, feeding held data as the decoder
// asks and dropping what lies outside the music (the encoder's delay and padding, a seek's
// priming); at the end of the music, starts the next play when loops are left. GOT_SOUND, or why not.
int decode_mpeg_frame(ALMP3_MP3STREAM *s)
{
    Decoder &decoder = s->decoder;
    for (;;) {
        off_t mpeg_frame = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(decoder.handle, &mpeg_frame, &audio, &bytes);
        if (r == MPG123_OK) {
            long sample_frames = (long)(bytes / 2 / (size_t)decoder.channels);
            if (sample_frames == 0) continue;
            s->feed.silent_bytes = 0;
            long entry = decoder.base_mpeg_frame + (long)mpeg_frame;
            long raw = entry >= 0 && entry < s->index.count ? s->index.entries[entry].start : decoder.raw_next;
            decoder.raw_next = raw + sample_frames;
            if (raw >= decoder.end_raw) return end_of_play(s);
            long from = raw, to = raw + sample_frames;
            if (from < decoder.skip_to_raw) from = decoder.skip_to_raw;
            if (from < decoder.begin_raw) from = decoder.begin_raw;
            if (to > decoder.end_raw) to = decoder.end_raw;
            if (from >= to) continue;
            decoder.decoded = (const short *)audio + (from - raw) * decoder.channels;
            decoder.decoded_left = (int)((to - from) * decoder.channels);
            decoder.next_position = from - decoder.begin_raw;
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
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) return end_of_play(s);
        return CORRUPT;
    }
}

// Fills out from sample frame `from` up to sample frame `to` with unsigned samples; sets *status to
// why it stopped short (GOT_SOUND when full, FADED_OUT when a fade's end came before the buffer's)
// and returns the sample frames now in out.
int fill(ALMP3_MP3STREAM *s, unsigned short *out, int from, int to, int *status)
{
    Decoder &decoder = s->decoder;
    int total = to * decoder.channels;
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
    if (*status == GOT_SOUND && to < s->output.buffer_frames) *status = FADED_OUT;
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
    out.end_once = 0;
    out.voice_once = 0;
}

// Starts Allegro's audio stream for the stream's buffers; false when Allegro refused.
bool start_audio(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    // Full volume: the stream scales the samples itself (almp3_fade.cpp).
    out.audio = play_audio_stream(out.buffer_frames, 16, s->decoder.channels == 2, s->decoder.freq, 255, out.pan);
    if (!out.audio) return false;
    out.buffers = out.audio->samp->len / out.buffer_frames;
    long *starts = (long *)realloc(out.buffer_starts, sizeof(long) * (size_t)out.buffers);
    if (starts) out.buffer_starts = starts;
    int *music = (int *)realloc(out.buffer_music, sizeof(int) * (size_t)out.buffers);
    if (music) out.buffer_music = music;
    if (!starts || !music || !mp3stream::gain_start_audio(s)) {
        stop_audio_stream(out.audio);
        out.audio = NULL;
        return false;
    }
    for (int i = 0; i < out.buffers; i++) out.buffer_starts[i] = -1, out.buffer_music[i] = 0;
    if (out.paused) voice_stop(out.audio->voice);
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
    out.end_once = 0;
    out.voice_once = 0;
    return true;
}

// Checks buffer_len and sets up the buffer length; -1 when it holds not one decoded MPEG frame.
int begin(ALMP3_MP3STREAM *s, int buffer_len)
{
    Decoder &decoder = s->decoder;
    if (buffer_len > ALMP3_MAX_BUFFER_LEN) buffer_len = ALMP3_MAX_BUFFER_LEN;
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
    // A block asked for before play (after a seek, or for a replay) is not late at the first poll.
    s->feed.want_poll = s->feed.want ? 1 : 0;
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
    out.heard = decoder.next_position;
    s->gain.memory_clock = 0;
    s->gain.written_clock = 0;
    s->gain.paused_clock = 0;
    return 0;
}

// The poll result for how the decoding ended (a fade that ends in a pause answers PAUSED_BY_FADE).
int result_of(ALMP3_MP3STREAM *s, int status)
{
    if (status == FADED_OUT && s->gain.then == ALMP3_FADE_PAUSE) {
        s->gain.resume_position = s->decoder.next_position;
        return mp3stream::PAUSED_BY_FADE;
    }
    if (status == FADED_OUT) {
        // Stopped by a fade: the next play starts from the start, at the volume from before it.
        mp3stream::gain_reset(s, s->gain.volume_after);
        status = AT_END;
    }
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
    out.filled = fill(s, out.memory_buffer, out.filled, mp3stream::gain_room(s), &status);
    if (status == GOT_SOUND) {
        mp3stream::gain_memory(s, out.memory_buffer, out.buffer_frames);
        out.sink(out.sink_ctx, out.memory_buffer, out.buffer_frames, s->decoder.channels, s->decoder.freq);
        out.filled = 0;
        out.heard = s->decoder.next_position;
        return 0;
    }
    if (status == STARVED && s->feed.want_poll >= out.polls) return 0;
    if (out.filled > 0) {
        mp3stream::gain_memory(s, out.memory_buffer, out.filled);
        out.sink(out.sink_ctx, out.memory_buffer, out.filled, s->decoder.channels, s->decoder.freq);
    }
    out.filled = 0;
    int result = result_of(s, status);
    if (result == mp3stream::PAUSED_BY_FADE) {
        // The decoder stands at the next sample: resume goes on from it.
        out.paused = 1;
        out.heard = s->decoder.next_position;
        mp3stream::gain_reset(s, s->gain.volume_after);
        return 0;
    }
    stop(s);
    return result;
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

int mixer_buffer_frames();

// The voice at the music's end, so that a caller late to poll hears silence after the end or a
// little silence inserted, never old sound: all after the end is silenced and the voice, not looping,
// stops itself at its sample's end. When the rest of the music goes on at the sample's start, the
// voice loops again once a poll finds it near the sample's end (a late one restarts it at the start).
// Read and set with the mixer held, so that the voice cannot move meanwhile.
void voice_at_the_end(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    if (!out.end_once || out.voice_once == mp3stream::VOICE_STOPS_AFTER_END) return;
    int voice = out.audio->voice, total = out.audio->samp->len;
    mp3stream::timing.hold_mixer(true);
    int voice_at = voice_get_position(voice);
    if (out.voice_once == mp3stream::VOICE_STOPS_BEFORE_WRAP && voice_at < 0) {
        voice_set_position(voice, 0);
        voice_start(voice);
        voice_at = 0;
    }
    if (voice_at >= 0 && voice_at <= out.end_at && out.voice_once != mp3stream::VOICE_STOPS_BEFORE_WRAP) {
        silence_played(s);
        voice_set_playmode(voice, PLAYMODE_PLAY);
        out.voice_once = mp3stream::VOICE_STOPS_AFTER_END;
    } else if (voice_at >= 0 && out.voice_once == mp3stream::VOICE_LOOPS) {
        voice_set_playmode(voice, PLAYMODE_PLAY);
        out.voice_once = mp3stream::VOICE_STOPS_BEFORE_WRAP;
    } else if (out.voice_once == mp3stream::VOICE_STOPS_BEFORE_WRAP && voice_at <= out.end_at) {
        silence_played(s);  // restarted at the start
        out.voice_once = mp3stream::VOICE_STOPS_AFTER_END;
    } else if (out.voice_once == mp3stream::VOICE_STOPS_BEFORE_WRAP && voice_at >= total - 2 * mixer_buffer_frames()) {
        voice_set_playmode(voice, PLAYMODE_LOOP);
        out.voice_once = mp3stream::VOICE_WRAPS;
    }
    mp3stream::timing.hold_mixer(false);
}

// While the last data plays out: fills Allegro's buffers with silence; the end result once the
// voice has mixed the end of the data and one mixer buffer of silence after it (so the last sample
// has left the mixer's buffer for the sound driver), else 0.
int poll_ending(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    voice_at_the_end(s);
    // A voice that played once to its end and stopped has been heard to the last sample: the mixer,
    // held while it is read, has written out the step that stopped it. Held on while the buffers are
    // filled with silence, so that handing one back cannot start a voice that has just stopped.
    mp3stream::timing.hold_mixer(true);
    if (out.voice_once == mp3stream::VOICE_STOPS_AFTER_END && voice_get_position(out.audio->voice) < 0) {
        mp3stream::timing.hold_mixer(false);
        stop(s);
        return out.end_result;
    }
    unsigned short *buffer;
    while ((buffer = mp3stream::take_buffer(s)) != NULL) {
        silence(s, buffer, 0);
        out.buffer_starts[buffer_index(s, buffer)] = -1;
        mp3stream::gain_hand_back(s, buffer);
        out.locked = NULL;
    }
    mp3stream::timing.hold_mixer(false);
    int total = out.audio->samp->len;
    int voice_at = voice_get_position(out.audio->voice);
    if (voice_at < 0) {
        // The voice has not started yet (the data ended within the first buffers): what is queued
        // is still to be heard.
        voice_start(out.audio->voice);
        voice_at = voice_get_position(out.audio->voice);
    }
    if (voice_at >= 0) {
        out.end_travelled += ((voice_at - out.end_voice_at) % total + total) % total;
        out.end_voice_at = voice_at;
    }
    bool heard = voice_at < 0 || out.end_travelled >= out.end_needed;
    if (heard && out.end_result == mp3stream::PAUSED_BY_FADE) {
        // Faded out to a pause: resume starts Allegro's stream afresh from the next sample.
        mp3stream::gain_pausing(s);
        voice_stop(out.audio->voice);
        out.paused = 1;
        out.heard = s->gain.resume_position;
        s->gain.held = 1;
        return 0;
    }
    if (heard) {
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
        if (!out.locked) mp3stream::take_buffer(s);
        if (!out.locked) return 0;
        int status;
        out.filled = fill(s, out.locked, out.filled, mp3stream::gain_room(s), &status);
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
            mp3stream::gain_hand_back(s, out.locked);
            out.locked = NULL;
            out.ending = 1;
            out.end_result = result_of(s, status);
            out.end_once = out.end_result != mp3stream::PAUSED_BY_FADE;
            out.voice_once = 0;
            if (out.end_result == 1) s->decoder.finished = 0;  // finished once it has played out
            return poll_ending(s);
        }
        mp3stream::gain_hand_back(s, out.locked);
        out.locked = NULL;
    }
}

// Resumes a pause a fade ended in: Allegro's stream starts afresh from the sample after the fade
// (the decoder goes back to it when it had gone further), at the volume from before the fade.
void resume_after_fade(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    Gain &gain = s->gain;
    gain.held = 0;
    if (s->decoder.next_position != gain.resume_position && s->decoder.length >= 0)
        move_decoder(s, gain.resume_position);
    mp3stream::gain_reset(s, gain.volume_after);
    if (out.audio) stop_audio_stream(out.audio);
    out.audio = NULL;
    out.heard = gain.resume_position;
    if (!start_audio(s)) stop(s);
}

}  // namespace

namespace mp3stream {

namespace {

// Kilobits per second by bitrate index: MPEG-1 layers I, II, III, then MPEG-2 layer I, II and III.
const short BITRATES[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Sample rates by rate index for MPEG-1, MPEG-2 and MPEG-2.5.
const int RATES[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

long big_endian_32(const unsigned char *p)
{
    return (long)((unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3]);
}

// Adds the MPEG frame at byte offset at (available bytes of it at p) to the index; the data's first
// frame is kept out of it when it is an Info frame.
void add_frame(Index *index, const unsigned char *p, long available, const MpegHeader &header, long at)
{
    InfoHeader info;
    bool is_info = read_info_header(p, available, header, &info);
    index->last_end = at + header.bytes;
    if (!index->started) {
        index->started = 1;
        if (is_info) {
            index->leading_info = 1;
            index->info = info;
            return;
        }
    }
    if (index->failed) return;
    if (index->count == index->capacity) {
        long capacity = index->capacity ? index->capacity * 2 : 64;
        IndexEntry *entries = (IndexEntry *)realloc(index->entries, sizeof(IndexEntry) * (size_t)capacity);
        if (!entries) {
            index->failed = 1;
            return;
        }
        index->entries = entries;
        index->capacity = capacity;
    }
    IndexEntry &entry = index->entries[index->count++];
    entry.offset = at;
    entry.start = lround(index->raw_total);
    entry.info = is_info;
    entry.reach = -1;
    entry.body = 0;
    entry.side_at = entry.side_bytes = entry.wide = 0;
    if (header.layer == 3) {
        int checksum = p[1] & 1 ? 0 : 2, at_side = 4 + checksum, body = header.bytes - at_side - header.side_info;
        entry.side_at = (unsigned char)at_side;
        entry.side_bytes = (unsigned char)header.side_info;
        entry.wide = !header.lsf;
        entry.body = (short)(body > 0 ? body : 0);
        // A frame cut off before its main_data_begin is taken to reach as far as it can.
        if (available >= at_side + 2) entry.reach = (short)(header.lsf ? p[at_side] : p[at_side] << 1 | p[at_side + 1] >> 7);
        else entry.reach = header.lsf ? 255 : 511;
    }
    int freq = index->freq > 0 ? index->freq : header.freq;
    index->raw_total += (double)header.samples * freq / header.freq;
}

}  // namespace

bool read_mpeg_header(const unsigned char *p, MpegHeader *header)
{
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
    int version = p[1] >> 3 & 3, layer = 4 - (p[1] >> 1 & 3), bitrate = p[2] >> 4, rate = p[2] >> 2 & 3;
    if (version == 1 || layer == 4 || bitrate == 0 || bitrate == 15 || rate == 3) return false;
    int lsf = version != 3, padding = p[2] >> 1 & 1;
    header->layer = layer;
    header->lsf = lsf;
    header->freq = RATES[version == 3 ? 0 : version == 2 ? 1 : 2][rate];
    header->channels = (p[3] >> 6) == 3 ? 1 : 2;
    long bits_per_second = 1000L * BITRATES[lsf ? (layer == 1 ? 3 : 4) : layer - 1][bitrate];
    if (layer == 1) {
        header->bytes = (int)((12 * bits_per_second / header->freq + padding) * 4);
        header->samples = 384;
    } else {
        int samples = layer == 3 && lsf ? 576 : 1152;
        header->bytes = (int)(samples / 8 * bits_per_second / header->freq + padding);
        header->samples = samples;
    }
    header->side_info = header->channels == 2 ? (lsf ? 17 : 32) : (lsf ? 9 : 17);
    return header->bytes >= 4;
}

bool read_info_header(const unsigned char *frame, long available, const MpegHeader &header, InfoHeader *info)
{
    // As libmpg123 looks for it: in layer III, right after the side information, which must be
    // zero apart from a checksum's two bytes.
    long tag = 4 + header.side_info;
    if (header.layer != 3 || header.bytes < tag + 8 || available < tag + 8) return false;
    for (long i = 6; i < tag; i++)
        if (frame[i] != 0) return false;
    if (memcmp(frame + tag, "Xing", 4) != 0 && memcmp(frame + tag, "Info", 4) != 0) return false;
    long flags = big_endian_32(frame + tag + 4), at = tag + 8;
    info->mpeg_frames = info->bytes = -1;
    long end = available < header.bytes ? available : header.bytes;
    if (flags & 1) {
        if (at + 4 > end) return true;
        info->mpeg_frames = big_endian_32(frame + at);
        at += 4;
    }
    if ((flags & 2) && at + 4 <= end) info->bytes = big_endian_32(frame + at);
    return true;
}

void scan_piece(Index *index, const unsigned char *data, long len, bool end)
{
    if (index->complete) return;
    if (!data || len < 0) len = 0;
    // The work: what was carried, then the piece; small pieces join the carry where it lies.
    long n = index->carry_len + len;
    unsigned char *joined = NULL;
    const unsigned char *work = data;
    bool in_carry = n <= (long)sizeof index->carry;
    if (in_carry) {
        if (len > 0) memcpy(index->carry + index->carry_len, data, (size_t)len);
        work = index->carry;
    } else if (index->carry_len > 0) {
        joined = (unsigned char *)malloc((size_t)n);
        if (!joined) {
            index->failed = 1;
            index->complete = end;
            return;
        }
        memcpy(joined, index->carry, (size_t)index->carry_len);
        memcpy(joined + index->carry_len, data, (size_t)len);
        work = joined;
    }
    long work_at = index->scan_at - index->carry_len, work_end = work_at + n;
    long at = index->next_header >= 0 ? index->next_header : work_at;
    long keep = -1;  // the first byte still needed, kept for the next piece
    while (at < work_end) {
        long i = at - work_at;
        MpegHeader header;
        if (index->next_header >= 0) {
            // Where the last frame says the next one starts: a valid header is taken.
            if (i + 4 > n) {
                keep = end ? -1 : at;
                break;
            }
            if (!read_mpeg_header(work + i, &header)) {
                index->next_header = -1;
                at++;
                continue;
            }
            long look = header.bytes < 48 ? header.bytes : 48;
            if (i + look > n && !end) {
                keep = at;
                break;
            }
        } else {
            // Searching: a header counts when the frame it starts is followed by another like it.
            const unsigned char *sync = (const unsigned char *)memchr(work + i, 0xff, (size_t)(n - i));
            if (!sync) {
                at = work_end;
                break;
            }
            at += sync - (work + i);
            i = at - work_at;
            if (i + 4 > n) {
                keep = end ? -1 : at;
                break;
            }
            if (!read_mpeg_header(work + i, &header)) {
                at++;
                continue;
            }
            long next = i + header.bytes;
            MpegHeader after;
            if (next + 4 <= n) {
                if (!read_mpeg_header(work + next, &after) || after.layer != header.layer || after.freq != header.freq) {
                    at++;
                    continue;
                }
            } else if (!end) {
                keep = at;
                break;
            } else if (next > n) {
                at++;
                continue;
            }
        }
        add_frame(index, work + i, n - i, header, at);
        index->next_header = at + header.bytes;
        at = index->next_header;
    }
    index->carry_len = 0;
    if (keep >= 0 && work_end - keep <= (long)sizeof index->carry) {
        index->carry_len = (int)(work_end - keep);
        if (!in_carry || keep > work_at) memmove(index->carry, work + (keep - work_at), (size_t)index->carry_len);
    }
    index->scan_at = work_end;
    free(joined);
    if (end) {
        index->complete = 1;
        // A last frame cut off by the end of the data is not decoded.
        if (index->count > 0 && index->last_end > work_end) {
            index->count--;
            index->raw_total = (double)index->entries[index->count].start;
        }
    }
}

long entry_holding(const Index &index, long raw)
{
    if (index.count == 0 || raw < index.entries[0].start || raw >= lround(index.raw_total)) return -1;
    long low = 0, high = index.count - 1;
    while (low < high) {
        long middle = (low + high + 1) / 2;
        if (index.entries[middle].start <= raw) low = middle;
        else high = middle - 1;
    }
    return low;
}

long priming_entry(const Index &index, long target)
{
    // A layer III frame's first granule overlaps the frame before it, whose own sound (the
    // synthesis's history) overlaps the one before that: frames target - 2 on must have all their
    // main data. libmpg123's synthesis steps through a ring of 16 places once every 32 sample
    // frames and rounds a little differently at each, so a fresh decoder (which starts at the
    // ring's first place) gives the very same samples only from a frame that a whole play reaches
    // after a multiple of 16 steps: 512 sample frames. Four MPEG frames of 1152, eight of 576.
    // Bounded: data too odd to meet this within 128 frames starts at the aligned frame found there.
    if (target < 3 || target >= index.count) return 0;
    for (long start = target - 3; start > 0; start--) {
        const IndexEntry &entry = index.entries[start];
        if (entry.info || entry.start % 512 != 0) continue;
        bool primed = true;
        for (long k = target - 2; k <= target && primed; k++)
            primed = index.entries[k].reach <= reservoir_from(index, start, k);
        if (primed || target - start >= 128) return start;
    }
    return 0;
}

int reservoir_from(const Index &index, long start, long k)
{
    int have = 0;
    for (long i = start; i < k; i++) {
        const IndexEntry &entry = index.entries[i];
        if (entry.reach < 0) {
            have = 0;
            continue;
        }
        // What the next frame may reach: this frame's body and what this frame itself held.
        int kept = entry.reach <= have ? entry.reach : have, most = entry.wide ? 511 : 255;
        have = kept + entry.body < most ? kept + entry.body : most;
    }
    return have;
}

void silence_starved(const Index &index, long start, unsigned char *block, long at, long len)
{
    // Only the first frames after a start can be short of main data: once one has all of its
    // own, every later frame of a valid stream does too.
    if (start <= 0) return;
    int have = 0;
    for (long k = start; k < index.count; k++) {
        const IndexEntry &entry = index.entries[k];
        if (entry.offset >= at + len || entry.reach < 0 || entry.reach <= have) return;
        unsigned char side[32] = {0};
        side[0] = (unsigned char)(entry.wide ? have >> 1 : have);
        if (entry.wide) side[1] = (unsigned char)((have & 1) << 7);
        for (long i = 0; i < entry.side_bytes; i++) {
            long o = entry.offset + entry.side_at + i - at;
            if (o >= 0 && o < len) block[o] = side[i];
        }
        int most = entry.wide ? 511 : 255;
        have = have + entry.body < most ? have + entry.body : most;
    }
}

void free_index(Index *index)
{
    free(index->entries);
    index->entries = NULL;
    index->count = index->capacity = 0;
}

unsigned short *take_buffer(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    out.locked = (unsigned short *)get_audio_stream_buffer(out.audio);
    out.filled = 0;
    if (!out.locked) return NULL;
    out.buffer_starts[buffer_index(s, out.locked)] = s->decoder.next_position;
    out.buffer_music[buffer_index(s, out.locked)] = 0;
    gain_handed_out(s, out.locked);
    return out.locked;
}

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
    decoder.end_raw = LONG_MAX;
    s->index.next_header = -1;
    mp3stream::gain_reset(s, 255);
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
    mpg123_param(decoder.handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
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
    // The encoder's delay and padding as libmpg123 read them from the LAME header, if any: the
    // stream trims them itself, so that a decoder started mid-stream trims alike.
    long value = -1;
    double unused = 0;
    decoder.enc_delay = mpg123_getstate(decoder.handle, MPG123_ENC_DELAY, &value, &unused) == MPG123_OK ? value : -1;
    value = -1;
    decoder.enc_padding = mpg123_getstate(decoder.handle, MPG123_ENC_PADDING, &value, &unused) == MPG123_OK ? value : -1;
    if (decoder.enc_delay < 0 || decoder.enc_padding < 0) decoder.enc_delay = decoder.enc_padding = -1;
    decoder.begin_raw = decoder.enc_delay >= 0 ? decoder.enc_delay + DECODER_DELAY : 0;
    decoder.skip_to_raw = decoder.begin_raw;
    s->index.freq = decoder.freq;
    scan_block(s, feed.block, 0, data_buffer_len, feed.last_given);
    return s;
}

// Scans the next piece of the data for the index; at the end, the length is known.
int almp3_scan_mp3stream(ALMP3_MP3STREAM *mp3, const void *data, int len)
{
    if (!mp3) return -1;
    Index &index = mp3->index;
    if (index.complete) return index.count > 0 && !index.failed ? 0 : -1;
    bool end = !data || len <= 0;
    mp3stream::scan_piece(&index, (const unsigned char *)data, end ? 0 : len, end);
    update_length(mp3);
    if (end && (index.count == 0 || index.failed)) {
        say(index.failed ? "out of memory for the frame index" : "no frame index could be built");
        return -1;
    }
    return 0;
}

long almp3_get_mp3stream_scan_offset(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || mp3->index.complete) return -1;
    return mp3->index.scan_at;
}

// The length from the Info header when its byte count is the data's.
int almp3_set_mp3stream_size(ALMP3_MP3STREAM *mp3, long data_bytes)
{
    if (!mp3) return -1;
    Decoder &decoder = mp3->decoder;
    Index &index = mp3->index;
    if (index.complete) return decoder.length >= 0;
    long frames = index.info.mpeg_frames;
    if (!index.leading_info || frames <= 0 || index.info.bytes <= 0 || index.info.bytes != data_bytes) return 0;
    if (!info_count_fits(mp3, data_bytes)) return 0;
    long raw = frames * decoder.mpeg_frame_samples, end = decoder.end_raw < raw ? decoder.end_raw : raw;
    if (end <= decoder.begin_raw) return 0;
    decoder.length = end - decoder.begin_raw;
    decoder.length_from_info = 1;
    return 1;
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
    scan_block(mp3, feed.block, feed.offset, bytes_used, feed.last_given);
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
    mp3stream::gain_reset(mp3, vol);
    mp3->output.pan = pan < 0 ? 0 : pan > 255 ? 255 : pan;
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
    if (mp3stream::queue_ran_dry(mp3)) {
        // The voice ran on past the last data handed over: what it plays is old, so stop. The
        // buffer being filled was never heard: the next play starts with its first sample.
        Output &out = mp3->output;
        if (out.locked && out.filled > 0 && mp3->decoder.length >= 0) {
            long unheard = out.buffer_starts[buffer_index(mp3, out.locked)];
            if (unheard >= 0 && unheard < mp3->decoder.length && move_decoder(mp3, unheard) == 0) out.heard = unheard;
        }
        stop(mp3);
        say("the refill came too late: poll every frame or call background_mp3_file");
        return -3;
    }
    int r = mp3->output.audio ? poll_audio(mp3) : poll_memory(mp3);
    if (r == 1) result_of(mp3, AT_END);
    if (r == -3) say("the refill came too late: poll every frame or call background_mp3_file");
    if (r == -2) say("damaged MP3 data before byte %ld: the sound stopped there", mp3->feed.offset);
    mp3stream::note_queue(mp3);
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
    if (mp3->output.audio) {
        mp3stream::gain_pausing(mp3);
        voice_stop(mp3->output.audio->voice);
    }
}

void almp3_resume_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3 || !mp3->output.paused) return;
    mp3->output.paused = 0;
    mp3->gain.polled_at = 0;
    if (mp3->gain.held) resume_after_fade(mp3);
    else if (mp3->output.audio) voice_start(mp3->output.audio->voice);
}

void almp3_adjust_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int pan)
{
    if (!mp3) return;
    Output &out = mp3->output;
    vol = vol < 0 ? 0 : vol > 255 ? 255 : vol;
    out.pan = pan < 0 ? 0 : pan > 255 ? 255 : pan;
    if (mp3->gain.held) mp3->gain.volume_after = vol;
    else if (out.playing) mp3stream::fade_from(mp3, vol / 255.0, 0, ALMP3_FADE_GO_ON, -1);
    else mp3stream::gain_reset(mp3, vol);
    if (out.audio) voice_set_pan(out.audio->voice, out.pan);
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
        if (mp3stream::entry_holding(mp3->index, frame + mp3->decoder.begin_raw) < 0 && !mp3->index.complete)
            say("frame %ld lies beyond what the frame index has reached (scan on from byte %ld)", frame,
                mp3->index.scan_at);
        else
            say("the decoder could not start again at frame %ld", frame);
        return -1;
    }
    Output &out = mp3->output;
    out.heard = frame;
    if (!out.playing) return 0;
    out.locked = NULL;
    out.filled = 0;
    out.ending = 0;
    mp3->gain.held = 0;
    if (out.audio) {
        mp3stream::gain_pausing(mp3);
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
    mp3stream::free_index(&mp3->index);
    free(mp3->output.buffer_starts);
    free(mp3->output.buffer_music);
    free(mp3->output.memory_buffer);
    mp3stream::gain_free(mp3);
    free(mp3->feed.block);
    free(mp3);
}
