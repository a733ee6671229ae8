// The music's volume: straight lines of gain over sample frames, and samples scaled by them.
#include "audio/gain_internal.h"

#include <cmath>
#include <cstring>

namespace music {

int clamp_volume(int vol)
{
    // Keeps vol within 0 to 255, so a gain made from it stays between 0 and 1.
    return vol < 0 ? 0 : vol > 255 ? 255 : vol;
}

long long frames_of_ms(int ms, int freq)
{
    // The long long product keeps ms * freq from overflowing int; for example, 250 ms at 44100 Hz
    // gives 11025 frames.
    return ms <= 0 ? 0 : (long long)ms * freq / 1000;
}

Gain steady_gain(int vol)
{
    Gain gain;
    gain.from_gain = gain.to_gain = clamp_volume(vol) / 255.0;
    // With both clocks at 0, gain_at returns to_gain for every clock from 0 on.
    gain.from_clock = gain.to_clock = 0;
    gain.then = GAIN_GOES_ON;
    gain.at_first_sound = 0;
    return gain;
}

double gain_at(const Gain &gain, long long clock)
{
    // Testing to_clock first means a line whose two clocks are equal never reaches the division
    // below.
    if (clock >= gain.to_clock) return gain.to_gain;
    if (clock <= gain.from_clock) return gain.from_gain;
    return gain.from_gain +
           (gain.to_gain - gain.from_gain) * (double)(clock - gain.from_clock) / (double)(gain.to_clock - gain.from_clock);
}

void scale(const Gain &gain, long long clock, const unsigned short *src, unsigned short *dst, int frames, int channels)
{
    // The gain is one value over the whole block when the block lies past the line, before it, or
    // within a flat stretch that ends by to_clock.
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
            // Samples are unsigned around 0x8000; for example, 0xC000 at gain 0.5 becomes 0x2000
            // and is written as 0xA000.
            long v = lrint((double)((int)src[i] - 0x8000) * g);
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            dst[i] = (unsigned short)(v + 0x8000);
        }
    }
}

void shift_gain(Gain *gain, long long by)
{
    gain->from_clock += by;
    gain->to_clock += by;
}

CrossfadeStart crossfade_start(long long clock_a, long long clock_b, long long first_b, long long step_a,
                               long long step_b, int freq_a, int freq_b)
{
    long long start_b = first_b;
    if (start_b < clock_b + step_b) start_b = clock_b + step_b;  // held up: a little of b is lost
    // Converts b's advance into a's rate; a 500-frame advance at 22050 Hz becomes 1000 frames at
    // 44100 Hz.
    long long start_a = clock_a + (start_b - clock_b) * freq_a / freq_b;
    if (start_a < clock_a + step_a) {
        long long later = clock_a + step_a - start_a;
        start_a += later;
        // Delays b by the same moment, converted into b's rate.
        start_b += later * freq_b / freq_a;
    }
    return CrossfadeStart{start_a, start_b};
}

}  // namespace music
