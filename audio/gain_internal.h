// The music's volume as pure arithmetic over sample frames: a straight line from one gain to
// another between two clocks, and the samples scaled by it. No device, no state of a play: the
// output (audio/output.cpp) keeps the clocks and decides when a line starts.
// Not installed.
#pragma once

namespace music {

// What a line does once it has reached its gain.
enum { GAIN_GOES_ON = 0, GAIN_STOPS = 1, GAIN_PAUSES = 2 };

// A gain that is from_gain up to from_clock, then goes along a straight line to to_gain at
// to_clock and stays there. Clocks count sample frames of the output a play hands out.
struct Gain {
    double from_gain;
    double to_gain;
    long long from_clock;
    long long to_clock;
    int then;            // GAIN_GOES_ON, _STOPS or _PAUSES once to_clock is reached
    int at_first_sound;  // the clocks count from the next play's first buffer, not yet known
};

// A steady gain of vol/255 (vol 0-255, clamped).
Gain steady_gain(int vol);

// The gain (0-1) at output clock `clock`.
double gain_at(const Gain &gain, long long clock);

// Writes frames sample frames of unsigned 16-bit samples from src to dst at the gain of output
// clocks clock, clock + 1, ...; rounds to the nearest sample. src and dst may be the same.
void scale(const Gain &gain, long long clock, const unsigned short *src, unsigned short *dst, int frames,
           int channels);

// Moves both clocks of the line by `by` sample frames.
void shift_gain(Gain *gain, long long by);

// 0-255.
int clamp_volume(int vol);

// Sample frames of ms milliseconds at freq Hz (0 for ms <= 0).
long long frames_of_ms(int ms, int freq);

// Where a cross-fade's two lines start, in each music's own output clock, from one reading of both
// voices at one mixer step (clock_a, clock_b): b's first sample is wanted at first_b, and both start
// at least step_a / step_b past what the mixer is taking now. The two lines then stand at the same
// moment of the mixer frame for frame (rates freq_a and freq_b).
struct CrossfadeStart {
    long long a, b;
};
CrossfadeStart crossfade_start(long long clock_a, long long clock_b, long long first_b, long long step_a,
                               long long step_b, int freq_a, int freq_b);

}  // namespace music
