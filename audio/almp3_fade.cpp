// The decoding stream's volume and fades: the stream scales the decoded samples itself, each by
// the gain of its own output clock, and keeps Allegro's voice at full volume. A buffer is scaled
// when it is handed back to Allegro; a copy before scaling is kept, so that a fade asked while
// buffers are queued scales them again from the first sample the mixer has not taken yet.
#include "audio/almp3_internal.h"

#include <allegro/platform/aintunix.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using mp3stream::Gain;
using mp3stream::Output;

namespace {

void say(const char *why)
{
    snprintf(mp3_error, 256, "%s", why);
}

// Sample frames of this stream the mixer takes at each step, and one more for its rounding.
long long mixer_step(ALMP3_MP3STREAM *s)
{
    int step = digi_driver && digi_driver->buffer_size ? digi_driver->buffer_size() : 1024;
    int rate = get_mixer_frequency();
    if (step <= 0) step = 1024;
    if (rate <= 0) rate = s->decoder.freq;
    return ((long long)step * s->decoder.freq + rate - 1) / rate + 1;
}

int buffer_of(ALMP3_MP3STREAM *s, const unsigned short *buffer)
{
    const Output &out = s->output;
    return (int)((buffer - (const unsigned short *)out.audio->samp->data) / s->decoder.channels / out.buffer_frames);
}

// The output clock of the sound the mixer takes next: the voice's position in Allegro's sample,
// read through the clock of the buffer it is in.
long long clock_of_voice(ALMP3_MP3STREAM *s)
{
    const Output &out = s->output;
    const Gain &gain = s->gain;
    int position = voice_get_position(out.audio->voice);
    if (position < 0) return gain.paused_clock;
    int b = position / out.buffer_frames;
    if (b >= out.buffers) b = out.buffers - 1;
    return gain.buffer_clocks[b] + (position - b * out.buffer_frames);
}

// Scales again, from the copy, what Allegro holds from output clock `from` to the end of what
// has been handed back (the buffer being filled is scaled when it is handed back).
void rescale_queued(ALMP3_MP3STREAM *s, long long from)
{
    const Output &out = s->output;
    const Gain &gain = s->gain;
    int channels = s->decoder.channels, locked = out.locked ? buffer_of(s, out.locked) : -1;
    unsigned short *data = (unsigned short *)out.audio->samp->data;
    for (int b = 0; b < out.buffers; b++) {
        long long start = gain.buffer_clocks[b], end = start + out.buffer_frames;
        if (b == locked || end <= from || start >= gain.written_clock) continue;
        long long first = from > start ? from : start, last = end < gain.written_clock ? end : gain.written_clock;
        size_t at = ((size_t)b * out.buffer_frames + (size_t)(first - start)) * channels;
        mp3stream::scale(gain, first, gain.unscaled + at, data + at, (int)(last - first), channels);
    }
}

// The frame in Allegro's looping sample where output clock `clock` lies, among what has been
// handed back; -1 when none holds it.
int sample_frame_of(ALMP3_MP3STREAM *s, long long clock)
{
    const Output &out = s->output;
    for (int b = 0; b < out.buffers; b++) {
        long long start = s->gain.buffer_clocks[b];
        if (clock >= start && clock < start + out.buffer_frames) return b * out.buffer_frames + (int)(clock - start);
    }
    return -1;
}

// A fade that stops or pauses and ends inside what Allegro already holds: the music ends there
// (scaled to silence from there on), and nothing more is decoded.
void end_within_queue(ALMP3_MP3STREAM *s)
{
    Output &out = s->output;
    Gain &gain = s->gain;
    int end = sample_frame_of(s, gain.to_clock);
    if (end < 0) return;
    if (out.locked) {
        for (int i = 0; i < out.buffer_frames * s->decoder.channels; i++) out.locked[i] = 0x8000;
        mp3stream::gain_hand_back(s, out.locked);
        out.locked = NULL;
        out.filled = 0;
    }
    int b = end / out.buffer_frames;
    gain.resume_position = mp3stream::position_at(out.buffer_starts, out.buffer_music, out.buffers, out.buffer_frames,
                                                  end, s->decoder.length);
    if (gain.resume_position < 0) gain.resume_position = out.buffer_starts[b] >= 0 ? out.buffer_starts[b] : 0;
    out.ending = 1;
    out.end_at = end;
    // As at the music's end: heard once the voice has gone past it and one mixer buffer more.
    int total = out.audio->samp->len, voice_at = voice_get_position(out.audio->voice);
    out.end_voice_at = voice_at < 0 ? end : voice_at;
    out.end_travelled = 0;
    out.end_needed = ((end - out.end_voice_at) % total + total) % total + (mixer_step(s) - 1);
    out.end_result = gain.then == ALMP3_FADE_PAUSE ? mp3stream::PAUSED_BY_FADE : 1;
    if (out.end_result == 1) mp3stream::gain_reset(s, gain.volume_after);
}

int clamp_volume(int vol)
{
    return vol < 0 ? 0 : vol > 255 ? 255 : vol;
}

long long frames_of(ALMP3_MP3STREAM *s, int ms)
{
    return ms <= 0 ? 0 : (long long)ms * s->decoder.freq / 1000;
}

}  // namespace

namespace mp3stream {

double gain_at(const Gain &gain, long long clock)
{
    if (clock >= gain.to_clock) return gain.to_gain;
    if (clock <= gain.from_clock) return gain.from_gain;
    return gain.from_gain +
           (gain.to_gain - gain.from_gain) * (double)(clock - gain.from_clock) / (double)(gain.to_clock - gain.from_clock);
}

void scale(const Gain &gain, long long clock, const unsigned short *src, unsigned short *dst, int frames, int channels)
{
    bool steady = clock >= gain.to_clock || (gain.from_gain == gain.to_gain && clock + frames <= gain.to_clock) ||
                  clock + frames <= gain.from_clock;
    double level = steady ? gain_at(gain, clock) : 0;
    if (steady && level == 1.0) {
        if (src != dst) memcpy(dst, src, sizeof *dst * (size_t)frames * channels);
        return;
    }
    for (int f = 0; f < frames; f++) {
        double g = steady ? level : gain_at(gain, clock + f);
        for (int c = 0; c < channels; c++) {
            int i = f * channels + c;
            long v = lrint((double)((int)src[i] - 0x8000) * g);
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            dst[i] = (unsigned short)(v + 0x8000);
        }
    }
}

void gain_reset(ALMP3_MP3STREAM *s, int vol)
{
    Gain &gain = s->gain;
    gain.from_gain = gain.to_gain = clamp_volume(vol) / 255.0;
    gain.from_clock = gain.to_clock = 0;
    gain.then = ALMP3_FADE_GO_ON;
    gain.at_first_sound = 0;
    gain.held = 0;
    s->output.vol = clamp_volume(vol);
}

bool gain_start_audio(ALMP3_MP3STREAM *s)
{
    const Output &out = s->output;
    Gain &gain = s->gain;
    size_t samples = (size_t)out.buffers * out.buffer_frames * s->decoder.channels;
    long long *clocks = (long long *)realloc(gain.buffer_clocks, sizeof(long long) * (size_t)out.buffers);
    if (clocks) gain.buffer_clocks = clocks;
    unsigned short *unscaled = (unsigned short *)realloc(gain.unscaled, sizeof(unsigned short) * samples);
    if (unscaled) gain.unscaled = unscaled;
    if (!clocks || !unscaled) return false;
    for (int b = 0; b < out.buffers; b++) gain.buffer_clocks[b] = (long long)b * out.buffer_frames;
    for (size_t i = 0; i < samples; i++) gain.unscaled[i] = 0x8000;
    // A fade under way goes on from the sound last heard (the clock noted as the last stream
    // stopped; 0 at play).
    long long shift = gain.paused_clock;
    gain.from_clock -= shift;
    gain.to_clock -= shift;
    gain.written_clock = 0;
    gain.paused_clock = 0;
    gain.polled_at = 0;
    return true;
}

void gain_handed_out(ALMP3_MP3STREAM *s, const unsigned short *buffer)
{
    const Output &out = s->output;
    Gain &gain = s->gain;
    int b = buffer_of(s, buffer), total = out.audio->samp->len;
    int position = voice_get_position(out.audio->voice);
    long long now = clock_of_voice(s);
    if (position < 0) position = 0;
    if (position / out.buffer_frames == b)
        gain.buffer_clocks[b] = now - (position - b * out.buffer_frames);  // the first, played already
    else
        gain.buffer_clocks[b] = now + ((b * out.buffer_frames - position) % total + total) % total;
    if (gain.at_first_sound) {
        gain.from_clock += gain.buffer_clocks[b];
        gain.to_clock += gain.buffer_clocks[b];
        gain.at_first_sound = 0;
    }
}

void gain_hand_back(ALMP3_MP3STREAM *s, unsigned short *buffer)
{
    const Output &out = s->output;
    Gain &gain = s->gain;
    int b = buffer_of(s, buffer), channels = s->decoder.channels;
    size_t at = (size_t)b * out.buffer_frames * channels;
    memcpy(gain.unscaled + at, buffer, sizeof *buffer * (size_t)out.buffer_frames * channels);
    mp3stream::scale(gain, gain.buffer_clocks[b], buffer, buffer, out.buffer_frames, channels);
    gain.written_clock = gain.buffer_clocks[b] + out.buffer_frames;
    free_audio_stream_buffer(out.audio);
}

int gain_room(ALMP3_MP3STREAM *s)
{
    const Output &out = s->output;
    const Gain &gain = s->gain;
    if (gain.then == ALMP3_FADE_GO_ON || gain.at_first_sound) return out.buffer_frames;
    long long start = out.audio ? gain.buffer_clocks[buffer_of(s, out.locked)] : gain.memory_clock;
    long long room = gain.to_clock - start;
    return room < 0 ? 0 : room > out.buffer_frames ? out.buffer_frames : (int)room;
}

void gain_memory(ALMP3_MP3STREAM *s, unsigned short *buffer, int frames)
{
    Gain &gain = s->gain;
    if (gain.at_first_sound) {
        gain.from_clock += gain.memory_clock;
        gain.to_clock += gain.memory_clock;
        gain.at_first_sound = 0;
    }
    mp3stream::scale(gain, gain.memory_clock, buffer, buffer, frames, s->decoder.channels);
    gain.memory_clock += frames;
}

void gain_pausing(ALMP3_MP3STREAM *s)
{
    if (s->output.audio) s->gain.paused_clock = clock_of_voice(s);
}

namespace {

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

double seconds_now()
{
    return timing.seconds();
}

CrossfadeStart crossfade_start(long long clock_a, long long clock_b, long long first_b, long long step_a,
                               long long step_b, int freq_a, int freq_b)
{
    long long start_b = first_b;
    if (start_b < clock_b + step_b) start_b = clock_b + step_b;  // held up: a little of b is lost
    long long start_a = clock_a + (start_b - clock_b) * freq_a / freq_b;
    if (start_a < clock_a + step_a) {
        long long later = clock_a + step_a - start_a;
        start_a += later;
        start_b += later * freq_b / freq_a;
    }
    return CrossfadeStart{start_a, start_b};
}

// Within one lap of Allegro's sample the voice's own advance tells; beyond that the time since the
// last poll does, at the fastest pace the voice has been seen to go and never slower than real time
// (through ALSA's file plugin on its null device Allegro's mixer runs about 2.3 times faster).
bool queue_ran_dry(ALMP3_MP3STREAM *s)
{
    Gain &gain = s->gain;
    const Output &out = s->output;
    if (!out.audio || out.ending || gain.polled_at <= 0) return false;
    int total = out.audio->samp->len, position = voice_get_position(out.audio->voice);
    if (position < 0) return false;
    long long advance = ((position - gain.polled_voice) % total + total) % total;
    double seconds = seconds_now() - gain.polled_at;
    // A pace is learnt from an advance of several mixer steps (the voice moves a step at a time, one
    // step discounted) within half a lap, so that the voice cannot have gone round unseen.
    double real_time = s->decoder.freq, pace = gain.fastest > real_time ? gain.fastest : real_time;
    long long step = mixer_step(s);
    if (seconds > 0 && advance >= 8 * step && advance < total / 2 && seconds * pace < total / 2 &&
        (advance - step) / seconds > gain.fastest)
        gain.fastest = (advance - step) / seconds;
    double elapsed = seconds * (gain.fastest > real_time ? gain.fastest : real_time);
    long long margin = gain.queued_ahead + 2 * step;
    return advance > margin || elapsed > margin;
}

void note_queue(ALMP3_MP3STREAM *s)
{
    Gain &gain = s->gain;
    const Output &out = s->output;
    if (!out.audio || out.paused || gain.written_clock == 0 || voice_get_position(out.audio->voice) < 0) {
        gain.polled_at = 0;
        return;
    }
    gain.polled_at = seconds_now();
    gain.polled_voice = voice_get_position(out.audio->voice);
    gain.queued_ahead = gain.written_clock - clock_of_voice(s);
}

void gain_free(ALMP3_MP3STREAM *s)
{
    free(s->gain.buffer_clocks);
    free(s->gain.unscaled);
}

// The line from the gain at `start` (-1: the first sample the mixer has not taken) to to_gain.
void fade_from(ALMP3_MP3STREAM *s, double to_gain, long long frames, int then, long long start)
{
    Output &out = s->output;
    Gain &gain = s->gain;
    bool sounding = out.playing && (out.audio ? gain.written_clock > 0 : gain.memory_clock > 0);
    // The mixer is held from reading the voice until what is queued has been scaled again, so that
    // it takes nothing at the old gain that the new line already covers.
    bool hold = out.audio && sounding;
    if (hold) timing.hold_mixer(true);
    if (!sounding && start < 0) {
        // Nothing heard yet: the line starts with the first sound of the play.
        gain.from_gain = gain_at(gain, 0);
        gain.from_clock = 0;
        gain.to_clock = frames;
        gain.at_first_sound = 1;
    } else {
        if (start < 0) start = !out.audio ? gain.memory_clock : out.paused ? gain.paused_clock : clock_of_voice(s) + mixer_step(s);
        gain.from_gain = gain_at(gain, start);
        gain.from_clock = start;
        gain.to_clock = start + frames;
        gain.at_first_sound = 0;
    }
    if (then != ALMP3_FADE_GO_ON && gain.then == ALMP3_FADE_GO_ON) gain.volume_after = out.vol;
    gain.to_gain = to_gain;
    gain.then = then;
    out.vol = (int)lrint(to_gain * 255);
    if (out.audio && sounding) {
        rescale_queued(s, gain.from_clock);
        if (then != ALMP3_FADE_GO_ON && !out.ending && gain.to_clock < gain.written_clock) end_within_queue(s);
    }
    if (hold) timing.hold_mixer(false);
}

}  // namespace mp3stream

int almp3_fade_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int ms, int then)
{
    if (!mp3) {
        say("no stream");
        return -1;
    }
    if (then != ALMP3_FADE_STOP && then != ALMP3_FADE_PAUSE) then = ALMP3_FADE_GO_ON;
    mp3stream::fade_from(mp3, clamp_volume(vol) / 255.0, frames_of(mp3, ms), then, -1);
    return 0;
}

int almp3_crossfade_mp3stream(ALMP3_MP3STREAM *from, ALMP3_MP3STREAM *to, int buffer_len, int ms)
{
    if (!from || !to || from == to) {
        say(from && from == to ? "a stream cannot cross-fade into itself" : "no stream");
        return -1;
    }
    if (to->output.playing) {
        say("the music to fade in is playing already");
        return -1;
    }
    Output &a = from->output;
    bool heard = a.playing && !a.paused && !a.ending;
    if (almp3_play_mp3stream(to, buffer_len, 0, heard ? a.pan : 128) != 0) return -1;
    if (!heard || !a.audio || !to->output.audio) {
        almp3_fade_mp3stream(to, heard ? a.vol : 255, ms, ALMP3_FADE_GO_ON);
        if (heard) almp3_fade_mp3stream(from, 0, ms, ALMP3_FADE_STOP);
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
    Output &b = to->output;
    long long first = 0, lead = 2 * mixer_step(to);
    mp3stream::timing.hold_mixer(true);
    if (mp3stream::take_buffer(to)) {
        first = to->gain.buffer_clocks[buffer_of(to, b.locked)];
        if (lead > b.buffer_frames / 2) lead = b.buffer_frames / 2;
        for (long long i = 0; i < lead * to->decoder.channels; i++) b.locked[i] = 0x8000;
        b.filled = (int)lead;
        b.buffer_starts[buffer_of(to, b.locked)] = to->decoder.next_position - (long)lead;
        mp3stream::gain_reset(to, 0);
        int first_poll = almp3_poll_mp3stream(to);
        if (!b.playing || !b.audio) {
            // to stopped while its first buffer was filled (damaged data): from plays on.
            if (first_poll == -2) say("the music to fade in is damaged in its first frames");
            else say("the music to fade in stopped before it was heard");
            return -1;
        }
        if (voice_get_position(b.audio->voice) < 0) voice_start(b.audio->voice);
    }
    long long clock_a = clock_of_voice(from), clock_b = clock_of_voice(to);
    mp3stream::CrossfadeStart start = mp3stream::crossfade_start(clock_a, clock_b, first + lead, mixer_step(from),
                                                                mixer_step(to), from->decoder.freq, to->decoder.freq);
    long long start_a = start.a, start_b = start.b;
    double level = gain_at(from->gain, start_a);
    mp3stream::fade_from(to, level, frames_of(to, ms), ALMP3_FADE_GO_ON, start_b);
    mp3stream::fade_from(from, 0, frames_of(from, ms), ALMP3_FADE_STOP, start_a);
    mp3stream::timing.hold_mixer(false);
    return 0;
}
