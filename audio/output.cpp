// The music's output: the decoder's sound through an Allegro audio stream or into a memory sink.
// Allegro's stream is a looping sample cut into buffers; each poll fills the buffers it hands out
// and notes which position each starts with, so that the voice's own play position tells the
// position heard. The output scales the decoded samples itself (audio/gain.cpp) and keeps a copy
// before scaling, so that a fade asked while buffers are queued scales them again from the first
// sample the mixer has not taken yet. At the end the voice is set to stop itself, so that a caller
// late to poll hears silence, never old sound.
#include "audio/output_internal.h"
#include "audio/mp3.h"  // mp3_error as the public headers declare it: exported from a shared build

#include <allegro/platform/aintunix.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char mp3_error[256] = "";

namespace music {

namespace {

// How a fill ended.
enum { GOT_SOUND, AT_END, WAITING, STARVED, CORRUPT, FADED_OUT };

// The sample frames Allegro's mixer mixes at a time for the sound driver.
int mixer_buffer_frames()
{
    int frames = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 0;
    return frames > 0 ? frames : 2048;
}

// Sample frames of this music the mixer takes at each step, and one more for its rounding.
long long mixer_step(const Output *out)
{
    int step = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 1024;
    int rate = get_mixer_frequency();
    if (step <= 0) step = 1024;
    if (rate <= 0) rate = out->format.rate;
    return ((long long)step * out->format.rate + rate - 1) / rate + 1;
}

// Which buffer of Allegro's sample `buffer` is.
int buffer_index(const Output *out, const unsigned short *buffer)
{
    return (int)((buffer - (const unsigned short *)out->audio->samp->data) / out->format.channels / out->buffer_frames);
}

// A steady volume (0-255) from now, for play and adjust.
void reset_gain(Output *out, int vol)
{
    out->gain = steady_gain(vol);
    out->held = 0;
    out->vol = clamp_volume(vol);
}

// The output clock of the sound the mixer takes next: the voice's position in Allegro's sample,
// read through the clock of the buffer it is in.
long long clock_of_voice(const Output *out)
{
    int position = voice_get_position(out->audio->voice);
    if (position < 0) return out->paused_clock;
    int b = position / out->buffer_frames;
    if (b >= out->buffers) b = out->buffers - 1;
    return out->buffer_clocks[b] + (position - b * out->buffer_frames);
}

// The voice is about to stop for a pause: where its clock stands.
void note_pause_clock(Output *out)
{
    if (out->audio) out->paused_clock = clock_of_voice(out);
}

// Allegro handed out this buffer: its output clock, from the voice's distance to it.
void clock_handed_out(Output *out, const unsigned short *buffer)
{
    int b = buffer_index(out, buffer), total = out->audio->samp->len;
    int position = voice_get_position(out->audio->voice);
    long long now = clock_of_voice(out);
    if (position < 0) position = 0;
    if (position / out->buffer_frames == b)
        out->buffer_clocks[b] = now - (position - b * out->buffer_frames);  // the first, played already
    else
        out->buffer_clocks[b] = now + ((b * out->buffer_frames - position) % total + total) % total;
    if (out->gain.at_first_sound) {
        shift_gain(&out->gain, out->buffer_clocks[b]);
        out->gain.at_first_sound = 0;
    }
}

// Keeps a copy of the filled buffer, scales it and hands it back to Allegro.
void hand_back(Output *out, unsigned short *buffer)
{
    int b = buffer_index(out, buffer), channels = out->format.channels;
    size_t at = (size_t)b * out->buffer_frames * channels;
    memcpy(out->unscaled + at, buffer, sizeof *buffer * (size_t)out->buffer_frames * channels);
    scale(out->gain, out->buffer_clocks[b], buffer, buffer, out->buffer_frames, channels);
    out->written_clock = out->buffer_clocks[b] + out->buffer_frames;
    free_audio_stream_buffer(out->audio);
}

// Hands out Allegro's next free buffer as the one being filled (its start position and clock
// noted); null when Allegro has none free.
unsigned short *take_buffer(Output *out)
{
    out->locked = (unsigned short *)get_audio_stream_buffer(out->audio);
    out->filled = 0;
    if (!out->locked) return NULL;
    out->buffer_starts[buffer_index(out, out->locked)] = (long)out->next_position;
    out->buffer_music[buffer_index(out, out->locked)] = 0;
    out->buffer_seams[buffer_index(out, out->locked)] = {-1, -1, 0, 0};
    clock_handed_out(out, out->locked);
    return out->locked;
}

// How many sample frames the buffer being filled may take before a fade's end stops the music.
int room_before_fade_end(const Output *out)
{
    if (out->gain.then == GAIN_GOES_ON || out->gain.at_first_sound) return out->buffer_frames;
    long long start = out->audio ? out->buffer_clocks[buffer_index(out, out->locked)] : out->memory_clock;
    long long room = out->gain.to_clock - start;
    return room < 0 ? 0 : room > out->buffer_frames ? out->buffer_frames : (int)room;
}

// Scales a buffer for the memory sink.
void scale_for_memory(Output *out, unsigned short *buffer, int frames)
{
    if (out->gain.at_first_sound) {
        shift_gain(&out->gain, out->memory_clock);
        out->gain.at_first_sound = 0;
    }
    scale(out->gain, out->memory_clock, buffer, buffer, frames, out->format.channels);
    out->memory_clock += frames;
}

// Scales again, from the copy, what Allegro holds from output clock `from` to the end of what
// has been handed back (the buffer being filled is scaled when it is handed back).
void rescale_queued(Output *out, long long from)
{
    int channels = out->format.channels, locked = out->locked ? buffer_index(out, out->locked) : -1;
    unsigned short *data = (unsigned short *)out->audio->samp->data;
    for (int b = 0; b < out->buffers; b++) {
        long long start = out->buffer_clocks[b], end = start + out->buffer_frames;
        if (b == locked || end <= from || start >= out->written_clock) continue;
        long long first = from > start ? from : start, last = end < out->written_clock ? end : out->written_clock;
        size_t at = ((size_t)b * out->buffer_frames + (size_t)(first - start)) * channels;
        scale(out->gain, first, out->unscaled + at, data + at, (int)(last - first), channels);
    }
}

// The frame in Allegro's looping sample where output clock `clock` lies, among what has been
// handed back; -1 when none holds it.
int sample_frame_of(const Output *out, long long clock)
{
    for (int b = 0; b < out->buffers; b++) {
        long long start = out->buffer_clocks[b];
        if (clock >= start && clock < start + out->buffer_frames) return b * out->buffer_frames + (int)(clock - start);
    }
    return -1;
}

// Fills with silence from sample frame `from` to the end of a buffer.
void silence(const Output *out, unsigned short *buffer, int from)
{
    int channels = out->format.channels;
    for (int i = from * channels; i < out->buffer_frames * channels; i++) buffer[i] = 0x8000;
}

// Silences Allegro's looping sample from the end of the last sound up to the voice, all of it
// played already: a caller late to poll then lets the voice run on into silence, not old sound.
void silence_played(Output *out)
{
    int total = out->audio->samp->len, voice_at = voice_get_position(out->audio->voice);
    if (voice_at < 0) return;
    unsigned short *data = (unsigned short *)out->audio->samp->data;
    for (int n = ((voice_at - out->end.at) % total + total) % total, f = out->end.at; n > 0; n--, f = (f + 1) % total)
        for (int c = 0; c < out->format.channels; c++) data[f * out->format.channels + c] = 0x8000;
}

// The end is queued at sample frame `at` of Allegro's sample: heard once the voice has gone past it
// and `after` sample frames more.
void queue_end(Output *out, int at, long long after, int result, Stage stage)
{
    int total = out->audio->samp->len, voice_at = voice_get_position(out->audio->voice);
    // A voice that is not running has all of the end still ahead of it: one not started yet (nothing
    // handed back since Allegro's stream started) starts at the sample's first frame, a paused one
    // goes on where it stopped.
    if (voice_at < 0) voice_at = out->paused ? sample_frame_of(out, out->paused_clock) : 0;
    out->end.at = at;
    out->end.voice_at = voice_at < 0 ? at : voice_at;
    out->end.travelled = 0;
    out->end.needed = ((at - out->end.voice_at) % total + total) % total + after;
    out->end.result = result;
    out->end.stage = stage;
}

// A fade that stops or pauses and ends inside what Allegro already holds: the music ends there
// (scaled to silence from there on), and nothing more is decoded.
void end_within_queue(Output *out)
{
    Gain &gain = out->gain;
    int end = sample_frame_of(out, gain.to_clock);
    if (end < 0) return;
    if (out->locked) {
        silence(out, out->locked, 0);
        hand_back(out, out->locked);
        out->locked = NULL;
        out->filled = 0;
    }
    int b = end / out->buffer_frames;
    out->resume_position = position_at(out->buffer_starts, out->buffer_music, out->buffer_seams, out->buffers,
                                       out->buffer_frames, end);
    if (out->resume_position < 0) out->resume_position = out->buffer_starts[b] >= 0 ? out->buffer_starts[b] : 0;
    queue_end(out, end, mixer_step(out) - 1, gain.then == GAIN_PAUSES ? PAUSED_BY_FADE : 1, Stage::ENDING);
    if (out->end.result == 1) reset_gain(out, out->volume_after);
}

// Moves the decoder to position; false when it cannot.
bool move_decoder(Output *out, long long position)
{
    if (!out->decoder->seek(position)) return false;
    out->next_position = position;
    out->finished = 0;
    return true;
}

// A repeat begins at sample frame `at` of buffer (of Allegro's sample; nothing to note for the
// memory sink, whose position is the decoder's), from position restart.
void note_seam(Output *out, const unsigned short *buffer, int at, long long restart)
{
    if (!out->audio) return;
    BufferSeams &seams = out->buffer_seams[buffer_index(out, buffer)];
    if (seams.first < 0) seams.first = at;
    seams.last = at;
    seams.restart = (long)restart;
    seams.loop_frames = (long)((out->loop_end >= 0 ? out->loop_end + 1 : out->decoder->length()) - restart);
}

// Fills buffer from sample frame `from` up to `to` with the decoder's sound as unsigned samples;
// while loops are left, a read goes no further than the loop's end, and the next play starts at
// the loop's start (at the music's end too, after a seek past the loop). Sets *status to why it
// stopped short (GOT_SOUND when full, FADED_OUT when a fade's end came before the buffer's) and
// returns the sample frames now in the buffer.
int fill(Output *out, unsigned short *buffer, int from, int to, int *status)
{
    int channels = out->format.channels, at = from;
    *status = GOT_SOUND;
    while (at < to) {
        unsigned short *into = buffer + (size_t)at * channels;
        long want = to - at;
        bool bounded = out->loops != 0 && out->loop_end >= 0 && out->next_position <= out->loop_end + 1;
        if (bounded && want > out->loop_end + 1 - out->next_position) want = (long)(out->loop_end + 1 - out->next_position);
        long n = want > 0 ? out->decoder->read((int16_t *)into, want) : 0;
        if (n > 0) {
            to_unsigned(into, (int)n * channels);
            at += (int)n;
            out->next_position += n;
        } else if (n == 0 && out->loops != 0) {
            out->loops = loops_after_play(out->loops);
            long long restart = out->loop_end >= 0 ? out->loop_start : 0;
            if (!move_decoder(out, restart)) {
                *status = CORRUPT;
                break;
            }
            note_seam(out, buffer, at, restart);
        } else {
            *status = n == 0 ? AT_END : n == Decoder::WAITING ? WAITING : n == Decoder::STARVED ? STARVED : CORRUPT;
            break;
        }
    }
    if (*status == GOT_SOUND && to < out->buffer_frames) *status = FADED_OUT;
    return at;
}

// Stops the sound and marks the output not playing.
void stop(Output *out)
{
    if (out->audio) stop_audio_stream(out->audio);
    out->audio = NULL;
    out->playing = 0;
    out->locked = NULL;
    out->filled = 0;
    out->end.stage = Stage::SOUNDING;
}

// Allegro's stream just started: clocks from 0 and the unscaled copy as large as its sample (false
// when out of memory).
bool start_clocks(Output *out)
{
    size_t samples = (size_t)out->buffers * out->buffer_frames * out->format.channels;
    long long *clocks = (long long *)realloc(out->buffer_clocks, sizeof(long long) * (size_t)out->buffers);
    if (clocks) out->buffer_clocks = clocks;
    unsigned short *unscaled = (unsigned short *)realloc(out->unscaled, sizeof(unsigned short) * samples);
    if (unscaled) out->unscaled = unscaled;
    if (!clocks || !unscaled) return false;
    for (int b = 0; b < out->buffers; b++) out->buffer_clocks[b] = (long long)b * out->buffer_frames;
    for (size_t i = 0; i < samples; i++) out->unscaled[i] = 0x8000;
    // A fade under way goes on from the sound last heard (the clock noted as the last stream
    // stopped; 0 at play).
    shift_gain(&out->gain, -out->paused_clock);
    out->written_clock = 0;
    out->paused_clock = 0;
    out->polled_at = 0;
    return true;
}

// Starts Allegro's audio stream for the output's buffers; false when Allegro refused.
bool start_audio(Output *out)
{
    // Full volume: the output scales the samples itself.
    out->audio = play_audio_stream(out->buffer_frames, 16, out->format.channels == 2, out->format.rate, 255, out->pan);
    if (!out->audio) return false;
    out->buffers = out->audio->samp->len / out->buffer_frames;
    long *starts = (long *)realloc(out->buffer_starts, sizeof(long) * (size_t)out->buffers);
    if (starts) out->buffer_starts = starts;
    int *music = (int *)realloc(out->buffer_music, sizeof(int) * (size_t)out->buffers);
    if (music) out->buffer_music = music;
    BufferSeams *seams = (BufferSeams *)realloc(out->buffer_seams, sizeof(BufferSeams) * (size_t)out->buffers);
    if (seams) out->buffer_seams = seams;
    if (!starts || !music || !seams || !start_clocks(out)) {
        stop_audio_stream(out->audio);
        out->audio = NULL;
        return false;
    }
    for (int i = 0; i < out->buffers; i++)
        out->buffer_starts[i] = -1, out->buffer_music[i] = 0, out->buffer_seams[i] = {-1, -1, 0, 0};
    if (out->paused) voice_stop(out->audio->voice);
    out->locked = NULL;
    out->filled = 0;
    out->end.stage = Stage::SOUNDING;
    return true;
}

// Checks buffer_len and sets up the buffer length; -1 when it holds not one block of the decoder.
int begin(Output *out, int buffer_len)
{
    if (buffer_len > MAX_BUFFER_BYTES) buffer_len = MAX_BUFFER_BYTES;
    int channels = out->format.channels, block = out->decoder->block_frames();
    int frames = buffer_len / (2 * channels);
    if (buffer_len <= 0 || frames < block) {
        if (block > 1)
            say("a buffer of %d bytes holds not one decoded frame (%d bytes)", buffer_len, 2 * channels * block);
        else
            say("a buffer of %d bytes holds not one sample frame (%d bytes)", buffer_len, 2 * channels);
        return -1;
    }
    if (out->finished && !move_decoder(out, 0)) {
        say("cannot go back to the start of the music");
        return -1;
    }
    out->buffer_frames = frames / block * block;
    out->decoder->poll_begins(true);
    out->locked = NULL;
    out->filled = 0;
    out->end.stage = Stage::SOUNDING;
    out->heard = (long)out->next_position;
    out->memory_clock = 0;
    out->written_clock = 0;
    out->paused_clock = 0;
    return 0;
}

// The poll result for how the decoding ended (a fade that ends in a pause answers PAUSED_BY_FADE).
int result_of(Output *out, int status)
{
    if (status == FADED_OUT && out->gain.then == GAIN_PAUSES) {
        out->resume_position = (long)out->next_position;
        return PAUSED_BY_FADE;
    }
    if (status == FADED_OUT) {
        // Stopped by a fade: the next play starts from the start, at the volume from before it.
        reset_gain(out, out->volume_after);
        status = AT_END;
    }
    if (status == AT_END) {
        out->finished = 1;
        long long length = out->decoder->length();
        out->heard = (long)(length >= 0 ? length : out->next_position);
        return 1;
    }
    return status == CORRUPT ? -2 : -3;
}

// One poll into memory: fills one buffer and hands it to the sink.
int poll_memory(Output *out)
{
    int status;
    out->filled = fill(out, out->memory_buffer, out->filled, room_before_fade_end(out), &status);
    if (status == GOT_SOUND) {
        scale_for_memory(out, out->memory_buffer, out->buffer_frames);
        out->sink(out->sink_ctx, out->memory_buffer, out->buffer_frames, out->format.channels, out->format.rate);
        out->filled = 0;
        out->heard = (long)out->next_position;
        return 0;
    }
    if (status == WAITING) return 0;
    if (out->filled > 0) {
        scale_for_memory(out, out->memory_buffer, out->filled);
        out->sink(out->sink_ctx, out->memory_buffer, out->filled, out->format.channels, out->format.rate);
    }
    out->filled = 0;
    int result = result_of(out, status);
    if (result == PAUSED_BY_FADE) {
        // The decoder stands at the next sample: resume goes on from it.
        out->paused = 1;
        out->heard = (long)out->next_position;
        reset_gain(out, out->volume_after);
        return 0;
    }
    stop(out);
    return result;
}

// The voice at the music's end, so that a caller late to poll hears silence after the end or a
// little silence inserted, never old sound: all after the end is silenced and the voice, not looping,
// stops itself at its sample's end. When the rest of the music goes on at the sample's start, the
// voice loops again once a poll finds it near the sample's end (a late one restarts it at the start).
// Read and set with the mixer held, so that the voice cannot move meanwhile.
void voice_at_the_end(Output *out)
{
    Stage &stage = out->end.stage;
    if (stage != Stage::VOICE_LOOPS && stage != Stage::VOICE_STOPS_BEFORE_WRAP && stage != Stage::VOICE_WRAPS) return;
    int voice = out->audio->voice, total = out->audio->samp->len;
    timing.hold_mixer(true);
    int voice_at = voice_get_position(voice);
    if (stage == Stage::VOICE_STOPS_BEFORE_WRAP && voice_at < 0) {
        voice_set_position(voice, 0);
        voice_start(voice);
        voice_at = 0;
    }
    if (voice_at >= 0 && voice_at <= out->end.at && stage != Stage::VOICE_STOPS_BEFORE_WRAP) {
        silence_played(out);
        voice_set_playmode(voice, PLAYMODE_PLAY);
        stage = Stage::VOICE_STOPS_AFTER_END;
    } else if (voice_at >= 0 && stage == Stage::VOICE_LOOPS) {
        voice_set_playmode(voice, PLAYMODE_PLAY);
        stage = Stage::VOICE_STOPS_BEFORE_WRAP;
    } else if (stage == Stage::VOICE_STOPS_BEFORE_WRAP && voice_at <= out->end.at) {
        silence_played(out);  // restarted at the start
        stage = Stage::VOICE_STOPS_AFTER_END;
    } else if (stage == Stage::VOICE_STOPS_BEFORE_WRAP && voice_at >= total - 2 * mixer_buffer_frames()) {
        voice_set_playmode(voice, PLAYMODE_LOOP);
        stage = Stage::VOICE_WRAPS;
    }
    timing.hold_mixer(false);
}

// While the last sound plays out: fills Allegro's buffers with silence; the end result once the
// voice has mixed the end and one mixer buffer of silence after it (so the last sample has left
// the mixer's buffer for the sound driver), else 0.
int poll_ending(Output *out)
{
    voice_at_the_end(out);
    // A voice that played once to its end and stopped has been heard to the last sample: the mixer,
    // held while it is read, has written out the step that stopped it. Held on while the buffers are
    // filled with silence, so that handing one back cannot start a voice that has just stopped.
    timing.hold_mixer(true);
    if (out->end.stage == Stage::VOICE_STOPS_AFTER_END && voice_get_position(out->audio->voice) < 0) {
        timing.hold_mixer(false);
        int result = out->end.result;
        stop(out);
        return result;
    }
    unsigned short *buffer;
    while ((buffer = take_buffer(out)) != NULL) {
        silence(out, buffer, 0);
        out->buffer_starts[buffer_index(out, buffer)] = -1;
        hand_back(out, buffer);
        out->locked = NULL;
    }
    timing.hold_mixer(false);
    int total = out->audio->samp->len;
    int voice_at = voice_get_position(out->audio->voice);
    if (voice_at < 0) {
        // The voice has not started yet (the sound ended within the first buffers): what is queued
        // is still to be heard.
        voice_start(out->audio->voice);
        voice_at = voice_get_position(out->audio->voice);
    }
    if (voice_at >= 0) {
        out->end.travelled += ((voice_at - out->end.voice_at) % total + total) % total;
        out->end.voice_at = voice_at;
    }
    bool heard = voice_at < 0 || out->end.travelled >= out->end.needed;
    if (heard && out->end.result == PAUSED_BY_FADE) {
        // Faded out to a pause: resume starts Allegro's stream afresh from the next sample.
        note_pause_clock(out);
        voice_stop(out->audio->voice);
        out->paused = 1;
        out->heard = out->resume_position;
        out->held = 1;
        return 0;
    }
    if (heard) {
        int result = out->end.result;
        stop(out);
        return result;
    }
    return 0;
}

// One poll into Allegro's audio stream: fills every buffer it hands out.
int poll_audio(Output *out)
{
    if (out->end.stage != Stage::SOUNDING) return poll_ending(out);
    for (;;) {
        if (!out->locked) take_buffer(out);
        if (!out->locked) return 0;
        int status;
        out->filled = fill(out, out->locked, out->filled, room_before_fade_end(out), &status);
        out->buffer_music[buffer_index(out, out->locked)] = out->filled;
        if (status == WAITING) return 0;
        if (status != GOT_SOUND) {
            // Decoding is over: what is already in Allegro's stream plays out before the result.
            silence(out, out->locked, out->filled);
            out->end.at = buffer_index(out, out->locked) * out->buffer_frames + out->filled;
            silence_played(out);
            queue_end(out, out->end.at, mixer_buffer_frames(), 0, Stage::VOICE_LOOPS);
            // Scaled by the line it was decoded under, before the result resets the gain.
            hand_back(out, out->locked);
            out->locked = NULL;
            int result = result_of(out, status);
            out->end.result = result;
            if (result == PAUSED_BY_FADE) out->end.stage = Stage::ENDING;
            if (result == 1) out->finished = 0;  // finished once it has played out
            return poll_ending(out);
        }
        hand_back(out, out->locked);
        out->locked = NULL;
    }
}

// Resumes a pause a fade ended in: Allegro's stream starts afresh from the sample after the fade
// (the decoder goes back to it when it had gone further), at the volume from before the fade.
void resume_after_fade(Output *out)
{
    out->held = 0;
    if (out->next_position != out->resume_position && out->decoder->length() >= 0)
        move_decoder(out, out->resume_position);
    reset_gain(out, out->volume_after);
    if (out->audio) stop_audio_stream(out->audio);
    out->audio = NULL;
    out->heard = out->resume_position;
    if (!start_audio(out)) stop(out);
}

// Within one lap of Allegro's sample the voice's own advance tells; beyond that the time since the
// last poll does, at the fastest pace the voice has been seen to go and never slower than real time
// (through ALSA's file plugin on its null device Allegro's mixer runs about 2.3 times faster).
// Whether the voice has played past all that was handed back since the last poll.
bool queue_ran_dry(Output *out)
{
    if (!out->audio || out->end.stage != Stage::SOUNDING || out->polled_at <= 0) return false;
    int total = out->audio->samp->len, position = voice_get_position(out->audio->voice);
    if (position < 0) return false;
    long long advance = ((position - out->polled_voice) % total + total) % total;
    double seconds = timing.seconds() - out->polled_at;
    // A pace is learnt from an advance of several mixer steps (the voice moves a step at a time, one
    // step discounted) within half a lap, so that the voice cannot have gone round unseen.
    double real_time = out->format.rate, pace = out->fastest > real_time ? out->fastest : real_time;
    long long step = mixer_step(out);
    if (seconds > 0 && advance >= 8 * step && advance < total / 2 && seconds * pace < total / 2 &&
        (advance - step) / seconds > out->fastest)
        out->fastest = (advance - step) / seconds;
    double elapsed = seconds * (out->fastest > real_time ? out->fastest : real_time);
    long long margin = out->queued_ahead + 2 * step;
    return advance > margin || elapsed > margin;
}

// Notes what is queued after a poll.
void note_queue(Output *out)
{
    if (!out->audio || out->paused || out->written_clock == 0 || voice_get_position(out->audio->voice) < 0) {
        out->polled_at = 0;
        return;
    }
    out->polled_at = timing.seconds();
    out->polled_voice = voice_get_position(out->audio->voice);
    out->queued_ahead = out->written_clock - clock_of_voice(out);
}

// The line from the gain at `start` (-1: the first sample the mixer has not taken) to to_gain over
// frames sample frames, then `then`.
void fade_from(Output *out, double to_gain, long long frames, int then, long long start)
{
    Gain &gain = out->gain;
    bool sounding = out->playing && (out->audio ? out->written_clock > 0 : out->memory_clock > 0);
    // The mixer is held from reading the voice until what is queued has been scaled again, so that
    // it takes nothing at the old gain that the new line already covers.
    bool hold = out->audio && sounding;
    if (hold) timing.hold_mixer(true);
    if (!sounding && start < 0) {
        // Nothing heard yet: the line starts with the first sound of the play.
        gain.from_gain = gain_at(gain, 0);
        gain.from_clock = 0;
        gain.to_clock = frames;
        gain.at_first_sound = 1;
    } else {
        if (start < 0)
            start = !out->audio ? out->memory_clock : out->paused ? out->paused_clock : clock_of_voice(out) + mixer_step(out);
        gain.from_gain = gain_at(gain, start);
        gain.from_clock = start;
        gain.to_clock = start + frames;
        gain.at_first_sound = 0;
    }
    if (then != GAIN_GOES_ON && gain.then == GAIN_GOES_ON) out->volume_after = out->vol;
    gain.to_gain = to_gain;
    gain.then = then;
    out->vol = (int)lrint(to_gain * 255);
    if (out->audio && sounding) {
        rescale_queued(out, gain.from_clock);
        if (then != GAIN_GOES_ON && out->end.stage == Stage::SOUNDING && gain.to_clock < out->written_clock)
            end_within_queue(out);
    }
    if (hold) timing.hold_mixer(false);
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Allegro's sound driver mixes from its background thread, between the calls its interrupt lock
// allows: holding that lock holds the mixer between two steps.
void hold_allegro_mixer(bool hold)
{
    if (!_unix_bg_man) return;
    if (hold) _unix_bg_man->disable_interrupts();
    else _unix_bg_man->enable_interrupts();
}

}  // namespace

Timing timing = {steady_seconds, hold_allegro_mixer};

void say(const char *format, ...)
{
    char line[sizeof mp3_error];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    memcpy(mp3_error, line, sizeof line);
}

void to_unsigned(unsigned short *samples, int n)
{
    // Eight at a time, a block the compiler turns into one vector XOR at -O2.
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) samples[i + k] ^= 0x8000;
    for (; i < n; i++) samples[i] ^= 0x8000;
}

long position_at(const long *starts, const int *music, const BufferSeams *seams, int buffers, int buffer_frames,
                 int at)
{
    if (at < 0 || buffer_frames <= 0 || at / buffer_frames >= buffers || starts[at / buffer_frames] < 0) return -1;
    int b = at / buffer_frames, in = at % buffer_frames < music[b] ? at % buffer_frames : music[b];
    const BufferSeams &seam = seams[b];
    if (seam.first < 0 || in < seam.first) return starts[b] + in;
    if (in >= seam.last) return seam.restart + (in - seam.last);
    // Between the first and the last seam, whole loops shorter than the buffer.
    return seam.restart + (seam.loop_frames > 0 ? (in - seam.first) % seam.loop_frames : in - seam.first);
}

int loops_after_play(int loops)
{
    return loops > 0 ? loops - 1 : loops;
}

void output_init(Output *out, Decoder *decoder)
{
    memset((void *)out, 0, sizeof *out);
    out->decoder = decoder;
    out->format = decoder->format();
    out->pan = 128;
    out->loop_start = out->loop_end = -1;
    out->background_call = "background_music";
    reset_gain(out, 255);
}

void output_free(Output *out)
{
    stop(out);
    free(out->buffer_starts);
    free(out->buffer_music);
    free(out->buffer_seams);
    free(out->memory_buffer);
    free(out->buffer_clocks);
    free(out->unscaled);
    out->buffer_starts = NULL;
    out->buffer_music = NULL;
    out->buffer_seams = NULL;
    out->memory_buffer = NULL;
    out->buffer_clocks = NULL;
    out->unscaled = NULL;
}

int output_play(Output *out, int buffer_len, int vol, int pan)
{
    if (out->playing) return 0;
    if (!digi_driver || digi_driver->id == DIGI_NONE) {
        say("no digital sound driver is installed");
        return -1;
    }
    if (begin(out, buffer_len) != 0) return -1;
    reset_gain(out, vol);
    out->pan = clamp_volume(pan);
    if (!start_audio(out)) {
        say("Allegro could not start an audio stream (no free voice?)");
        return -1;
    }
    out->playing = 1;
    return 0;
}

int output_play_memory(Output *out, int buffer_len, Sink sink, void *ctx)
{
    if (!sink) {
        say("no sink to play into");
        return -1;
    }
    if (out->playing) return 0;
    if (begin(out, buffer_len) != 0) return -1;
    unsigned short *buffer = (unsigned short *)realloc(
        out->memory_buffer, sizeof(unsigned short) * (size_t)out->buffer_frames * (size_t)out->format.channels);
    if (!buffer) {
        say("out of memory");
        return -1;
    }
    out->memory_buffer = buffer;
    out->sink = sink;
    out->sink_ctx = ctx;
    out->audio = NULL;
    out->playing = 1;
    return 0;
}

int output_poll(Output *out)
{
    if (!out->playing) return -1;
    if (out->paused) return 0;
    out->decoder->poll_begins(false);
    if (queue_ran_dry(out)) {
        // The voice ran on past the last sound handed over: what it plays is old, so stop. The
        // buffer being filled was never heard: the next play starts with its first sample.
        if (out->locked && out->filled > 0 && out->decoder->length() >= 0) {
            long unheard = out->buffer_starts[buffer_index(out, out->locked)];
            if (unheard >= 0 && unheard < out->decoder->length() && move_decoder(out, unheard)) out->heard = unheard;
        }
        stop(out);
        say("the refill came too late: poll every frame or call %s", out->background_call);
        return -3;
    }
    int r = out->audio ? poll_audio(out) : poll_memory(out);
    if (r == 1) result_of(out, AT_END);
    if (r == -3) say("the refill came too late: poll every frame or call %s", out->background_call);
    if (r == -2) say("%s", out->decoder->why().c_str());
    note_queue(out);
    return r;
}

void output_loop(Output *out, int times)
{
    out->loops = times < 0 ? -1 : times;
}

int output_loop_points(Output *out, long long start, long long end)
{
    if (start == -1 && end == -1) {
        out->loop_start = out->loop_end = -1;
        return 0;
    }
    long long length = out->decoder->length();
    if (length < 0) {
        say("the music's length is not known yet: loop points cannot be set");
        return -1;
    }
    if (start < 0 || end >= length || start >= end) {
        say("loop points %lld to %lld do not fit the music (0 <= start < end <= %lld)", start, end, length - 1);
        return -1;
    }
    out->loop_start = start;
    out->loop_end = end;
    return 0;
}

void output_pause(Output *out)
{
    if (out->paused) return;
    out->paused = 1;
    if (out->audio) {
        note_pause_clock(out);
        voice_stop(out->audio->voice);
    }
}

void output_resume(Output *out)
{
    if (!out->paused) return;
    out->paused = 0;
    out->polled_at = 0;
    if (out->held) resume_after_fade(out);
    else if (out->audio) voice_start(out->audio->voice);
}

void output_adjust(Output *out, int vol, int pan)
{
    vol = clamp_volume(vol);
    out->pan = clamp_volume(pan);
    if (out->held) out->volume_after = vol;
    else if (out->playing) fade_from(out, vol / 255.0, 0, GAIN_GOES_ON, -1);
    else reset_gain(out, vol);
    if (out->audio) voice_set_pan(out->audio->voice, out->pan);
}

void output_fade(Output *out, int vol, int ms, int then)
{
    if (then != GAIN_STOPS && then != GAIN_PAUSES) then = GAIN_GOES_ON;
    fade_from(out, clamp_volume(vol) / 255.0, frames_of_ms(ms, out->format.rate), then, -1);
}

int output_crossfade(Output *from, Output *to, int buffer_len, int ms)
{
    if (from == to) {
        say("a music cannot cross-fade into itself");
        return -1;
    }
    if (to->playing) {
        say("the music to fade in is playing already");
        return -1;
    }
    Output &a = *from;
    bool heard = a.playing && !a.paused && a.end.stage == Stage::SOUNDING;
    if (output_play(to, buffer_len, 0, heard ? a.pan : 128) != 0) return -1;
    if (!heard || !a.audio || !to->audio) {
        output_fade(to, heard ? a.vol : 255, ms, GAIN_GOES_ON);
        if (heard) output_fade(from, 0, ms, GAIN_STOPS);
        return 0;
    }
    // Both lines start at one moment of the mixer: where to's first buffer is heard, and at least
    // a mixer step past both voices. The voices move by whole mixer steps together, so their
    // clocks read at one step tell where each stands at any later one.
    // to's first buffer starts with two mixer steps of silence and holds what the decoder has:
    // its voice (which Allegro starts only once that buffer comes back, so started here if it has
    // not come back yet) cannot reach the music before the fade's start is reckoned.
    // The mixer is held from before to's voice starts until both voices are read, so that both
    // are read at one mixer step and to's has taken nothing yet, however long this thread is held up.
    Output &b = *to;
    long long first = 0, lead = 2 * mixer_step(to);
    timing.hold_mixer(true);
    if (take_buffer(to)) {
        first = b.buffer_clocks[buffer_index(to, b.locked)];
        if (lead > b.buffer_frames / 2) lead = b.buffer_frames / 2;
        for (long long i = 0; i < lead * b.format.channels; i++) b.locked[i] = 0x8000;
        b.filled = (int)lead;
        b.buffer_starts[buffer_index(to, b.locked)] = (long)(b.next_position - lead);
        reset_gain(to, 0);
        int first_poll = output_poll(to);
        if (!b.playing || !b.audio) {
            // to stopped while its first buffer was filled (damaged data): from plays on.
            timing.hold_mixer(false);
            if (first_poll == -2) say("the music to fade in is damaged in its first frames");
            else say("the music to fade in stopped before it was heard");
            return -1;
        }
        if (voice_get_position(b.audio->voice) < 0) voice_start(b.audio->voice);
    }
    long long clock_a = clock_of_voice(from), clock_b = clock_of_voice(to);
    CrossfadeStart start = crossfade_start(clock_a, clock_b, first + lead, mixer_step(from), mixer_step(to),
                                           from->format.rate, to->format.rate);
    double level = gain_at(from->gain, start.a);
    fade_from(to, level, frames_of_ms(ms, to->format.rate), GAIN_GOES_ON, start.b);
    fade_from(from, 0, frames_of_ms(ms, from->format.rate), GAIN_STOPS, start.a);
    timing.hold_mixer(false);
    return 0;
}

int output_seek(Output *out, long position)
{
    long long length = out->decoder->length();
    if (length < 0) {
        say("the music's length is not known yet: it cannot be sought in");
        return -1;
    }
    if (position < 0 || position >= length) {
        say("frame %ld is outside the music (0 to %lld)", position, length - 1);
        return -1;
    }
    if (!move_decoder(out, position)) {
        say("%s", out->decoder->why().c_str());
        return -1;
    }
    out->heard = position;
    if (!out->playing) return 0;
    out->locked = NULL;
    out->filled = 0;
    out->end.stage = Stage::SOUNDING;
    out->held = 0;
    if (out->audio) {
        note_pause_clock(out);
        stop_audio_stream(out->audio);
        out->audio = NULL;
        if (!start_audio(out)) {
            out->playing = 0;
            say("Allegro could not start an audio stream again");
            return -1;
        }
    }
    return 0;
}

long output_position(Output *out)
{
    if (out->playing && out->audio) {
        long position = position_at(out->buffer_starts, out->buffer_music, out->buffer_seams, out->buffers,
                                    out->buffer_frames, voice_get_position(out->audio->voice));
        if (position >= 0) out->heard = position;
    }
    return out->heard;
}

bool output_wants_data(const Output *out)
{
    return out->end.stage == Stage::SOUNDING;
}

}  // namespace music
