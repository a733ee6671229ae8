// The music's output: a decoder's sound played through an Allegro audio stream or handed to a
// memory sink, buffer by buffer, at the volume of audio/gain_internal.h, with the end of the music
// as one explicit state. The handle and the MP3 stream (audio/music.cpp, audio/almp3.cpp) drive it;
// it calls only the decoder below it and the gain. Not installed.
//
// Words: a "sample frame" is one sample per channel; a "position" is a sample frame of the music
// counted from its first sample; the "output clock" counts the sample frames a play hands out (to
// Allegro's stream, silence included, or to the memory sink) from its start.
#pragma once

#include "audio/decoder.h"
#include "audio/gain_internal.h"

#include <allegro.h>

namespace music {

// Receives each buffer a memory play has made (the type of ALMP3_SINK and MUSIC_SINK).
typedef void (*Sink)(void *ctx, const unsigned short *samples, int frames, int channels, int freq);

// The end of a play. While the music sounds the stage is SOUNDING. Once the last sound is in
// Allegro's looping sample (its own end, a fade's stop or pause, damaged data, a starved stream),
// the output waits until the voice has played it out before poll answers `result`:
//   ENDING: the voice goes on looping; the end is heard once it has travelled `needed` sample
//       frames from the end's queueing (a fade's end within what Allegro holds);
//   VOICE_LOOPS: the music's end is queued; the voice still loops and is yet to be set to stop
//       itself;
//   VOICE_STOPS_AFTER_END: the voice plays once to the sample's end, the music's end ahead of it
//       with only silence after: a voice that has stopped has been heard to the last sample;
//   VOICE_STOPS_BEFORE_WRAP: the voice plays once to the sample's end with the rest of the music
//       at the sample's start (a caller late to poll restarts it there, a little silence inserted);
//   VOICE_WRAPS: looping again to wrap once, a poll having come near the sample's end in time.
// Memory plays end within one poll and never leave SOUNDING.
enum class Stage { SOUNDING, ENDING, VOICE_LOOPS, VOICE_STOPS_AFTER_END, VOICE_STOPS_BEFORE_WRAP, VOICE_WRAPS };

struct End {
    Stage stage;
    int at;               // sample frame in Allegro's looping sample where the sound ends
    int voice_at;         // where the voice was at the previous poll, in that sample
    long long travelled;  // sample frames the voice has gone since the end was queued
    long long needed;     // how far it must go: to the end, then one mixer buffer more
    int result;           // what poll answers once it has: 1, -2 or -3 (or PAUSED_BY_FADE)
};

// The largest buffer a play takes, in bytes of 16-bit audio (ALMP3_MAX_BUFFER_LEN).
const int MAX_BUFFER_BYTES = 1048576;

// The result kept in End::result for a fade that pauses at its end (poll then answers 0, paused).
const int PAUSED_BY_FADE = 2;

// Where repeats begin within one buffer of Allegro's sample: the first and the last seam (sample
// frames from the buffer's start, -1 none), the position each repeat starts from and the sample
// frames of the loop between two seams.
struct BufferSeams {
    int first, last;
    long restart;
    long loop_frames;
};

struct Output {
    Decoder *decoder;              // the sound played; owned by whoever made the output
    SoundFormat format;            // the decoder's
    // The play.
    int playing;                   // play has started the sound and it has not ended
    int paused;
    int vol, pan;                  // 0-255, as Allegro takes them
    int loops;                     // plays still to come after this one, -1 without end
    long long loop_start, loop_end;  // what each repeat plays, first and last position (both
                                   // played); -1, -1: the whole music
    int finished;                  // the music played out to its end (poll answered 1)
    long long next_position;       // position of the next sample frame the decoder gives
    long heard;                    // position when nothing plays: the sample frame the next play starts at
    // Allegro's stream or the memory sink, and what their buffers hold.
    int buffer_frames;             // sample frames per buffer
    AUDIOSTREAM *audio;            // Allegro's stream, or null when playing into memory
    Sink sink;
    void *sink_ctx;
    unsigned short *memory_buffer; // the buffer when playing into memory
    unsigned short *locked;        // the buffer being filled, kept across polls while the decoder waits
    int filled;                    // sample frames already in it
    long *buffer_starts;           // position at the start of each buffer of Allegro's sample, -1 silence
    int *buffer_music;             // sample frames of music in each buffer (the rest is silence)
    BufferSeams *buffer_seams;     // where repeats begin in each buffer
    int buffers;                   // how many buffers Allegro's sample holds
    End end;
    // The volume: the output scales the decoded samples itself, each by the gain of its output
    // clock; Allegro's voice stays at full volume (its own ramp moves once per mixer step).
    Gain gain;
    long long *buffer_clocks;      // output clock at the start of each buffer of Allegro's sample
    unsigned short *unscaled;      // Allegro's sample as decoded, before the gain (to scale it again)
    long long written_clock;       // output clock at the end of the buffers handed back to Allegro
    long long paused_clock;        // output clock the voice stood at when it was paused
    long long memory_clock;        // output clock of the next sample frame to the memory sink
    int volume_after;              // the volume (0-255) a fade's stop or pause goes back to
    int held;                      // paused at a fade's end: resume starts Allegro's stream afresh
    long resume_position;          // and goes on from this position
    // What the last poll saw of the voice, to tell a stall longer than the queued sound.
    double polled_at;              // steady-clock seconds at the last poll through Allegro, 0 none yet
    int polled_voice;              // the voice's position in Allegro's sample then
    long long queued_ahead;        // sample frames handed back ahead of the voice then
    double fastest;                // the most sample frames a second the voice has been seen to go (0 none)
    const char *background_call;   // the routine a starved music's line points to
};

// The music layer's one error line (mp3_error), printf-style.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An output of decoder's sound, not playing, at full volume and centre pan.
void output_init(Output *out, Decoder *decoder);
// Stops the sound and frees what the output holds (not the decoder).
void output_free(Output *out);

// Starts the sound through an Allegro audio stream of buffer_len bytes of 16-bit audio (at most
// MAX_BUFFER_BYTES), whole blocks of the decoder, at vol and pan. 0 when it plays (or played
// already), -1 with a line.
int output_play(Output *out, int buffer_len, int vol, int pan);
// The same into memory: each poll hands one buffer to sink.
int output_play_memory(Output *out, int buffer_len, Sink sink, void *ctx);
// -1 not playing, 0 playing (or paused), 1 played out, -2 damaged, -3 starved (with a line).
int output_poll(Output *out);
void output_loop(Output *out, int times);
// The repeats play from start through end (positions, both played); -1, -1 the whole music again.
// -1 with a line when they do not fit the music (0 <= start < end < length).
int output_loop_points(Output *out, long long start, long long end);
void output_pause(Output *out);
void output_resume(Output *out);
void output_adjust(Output *out, int vol, int pan);
// A line to vol (0-255) over ms, then GAIN_GOES_ON, _STOPS or _PAUSES.
void output_fade(Output *out, int vol, int ms, int then);
// from fades out and stops while to starts from silence, at one moment of the mixer; -1 with a line.
int output_crossfade(Output *from, Output *to, int buffer_len, int ms);
// Makes position the next one heard, in any state; -1 with a line.
int output_seek(Output *out, long position);
// The position heard now (from the voice while Allegro plays).
long output_position(Output *out);
// Whether a decoder fed in blocks may be given its next block now (not while the end plays out).
bool output_wants_data(const Output *out);

// Pure steps, for the output's tests.

// Writes n signed 16-bit samples as Allegro's unsigned ones (XOR 0x8000), in place.
void to_unsigned(unsigned short *samples, int n);

// The position heard at sample frame at of Allegro's looping sample, made of buffers of
// buffer_frames sample frames whose starts are in starts (-1 silence) holding music[b] sample
// frames of music, with the repeats' seams in seams[b]: -1 in silence; from a seam on it goes on
// from the position the repeat starts at (after the buffer's last seam, straight on from there).
long position_at(const long *starts, const int *music, const BufferSeams *seams, int buffers, int buffer_frames,
                 int at);

// The loop count after one play has ended: how many plays still follow (-1 stays -1).
int loops_after_play(int loops);

// How the output learns the time and how far Allegro's mixer has gone: one seam, so that tests can
// drive the clock and hold the mixer still. seconds: a steady clock in seconds; hold_mixer(true):
// no mixer step runs until hold_mixer(false), so that voices read meanwhile stand at one step.
struct Timing {
    double (*seconds)();
    void (*hold_mixer)(bool hold);
};
extern Timing timing;

}  // namespace music
