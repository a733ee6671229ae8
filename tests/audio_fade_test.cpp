// Fades, cross-fades and the background refill: the gain heard, sample by sample, against the line
// asked for, through Allegro's ALSA driver captured by ALSA's file plugin; the exact samples of a
// memory play; and a long frame with and without the background refill.
#include "audio/mp3.h"
#include "audio_support.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Bytes per buffer: 32 MPEG frames, 36864 sample frames; Allegro's sample holds 1.67 s of sound,
// which its mixer plays in about 0.7 s through the file plugin, so that a test thread held up on a
// busy machine still refills it in time (a fade scales what is queued again, however long).
const int BUFFER_LEN = 32 * 1152 * 4;
// For the stall: 8 MPEG frames, 0.42 s of sound (about 0.18 s through the file plugin).
const int STALL_LEN = 8 * 1152 * 4;
const double STEP = 1024;             // Allegro's mixer step, sample frames (its ALSA driver's fragment)

// The music opened from a fixture, closed at the end.
struct Music {
    MP3_HANDLE *mp3;
    explicit Music(const char *name) : mp3(open_mp3_file(fixture(name).c_str())) {}
    ~Music() { close_mp3_file(mp3); }
};

// Polls mp3 once per loop, act(frame, last) first, until poll answers nonzero and act does not
// answer true; a frame loop paced by Allegro's mixer, one frame per mixer step. The poll results.
std::vector<int> frame_loop(MP3_HANDLE *mp3, const std::function<bool(int frame, int last)> &act)
{
    std::vector<int> results;
    DrivenMixer driven;
    int last = 0;
    for (int frame = 0; frame < 6000; frame++) {
        bool go_on = act(frame, last);
        if (last != 0 && !go_on) break;
        last = poll_mp3_file(mp3);
        results.push_back(last);
        next_mixer_step();
    }
    return results;
}

// The capture frame where reference frame r is heard: the first frame from `from` where 64 frames
// match it at a gain near 1 (the mixer's own is 255/256), or -1.
long find_frame(const std::vector<short> &cap, const std::vector<short> &ref, long r, long from = 0)
{
    auto same = [&](long c, long k) {
        for (int ch = 0; ch < 2; ch++) {
            double x = ref[(size_t)(r + k) * 2 + ch], y = cap[(size_t)(c + k) * 2 + ch];
            if (fabs(y - x) > fabs(x) / 100 + 4) return false;
        }
        return true;
    };
    for (long c = std::max(0L, from); (size_t)(c + 64) * 2 <= cap.size(); c++) {
        long k = 0;
        while (k < 64 && same(c, k)) k++;
        if (k == 64) return c;
    }
    return -1;
}

// The mixer's gain on the music at full volume over reference frames [r0, r1) heard from capture
// frame c0 on.
double mixer_gain(const std::vector<short> &cap, const std::vector<short> &ref, long c0, long r0, long r1)
{
    double xy = 0, xx = 0;
    for (long r = r0; r < r1; r++)
        for (int ch = 0; ch < 2; ch++) {
            double x = ref[(size_t)r * 2 + ch];
            xy += x * cap[(size_t)(c0 + r - r0) * 2 + ch];
            xx += x * x;
        }
    return xx > 0 ? xy / xx : 0;
}

// The gain asked for: from `from` at frame start to `to` at start + frames.
double line(double from, double to, double start, double frames, double at)
{
    if (at >= start + frames) return to;
    if (at <= start) return from;
    return from + (to - from) * (at - start) / frames;
}

// Where a ramp from gain `from` to `to` over `frames` starts, from the loud samples heard on it:
// each gives one estimate; their median. heard(r) is the capture's sample for reference index r.
double ramp_start(const std::vector<short> &ref, const std::function<double(size_t)> &heard, double mix,
                  long r0, long r1, double from, double to, double frames)
{
    std::vector<double> starts;
    for (long r = r0; r < r1; r++)
        for (int ch = 0; ch < 2; ch++) {
            double x = ref[(size_t)r * 2 + ch];
            if (fabs(x) < 4000) continue;
            double g = heard((size_t)r * 2 + ch) / (mix * x);
            double t = (g - from) / (to - from);
            if (t > 0.05 && t < 0.95) starts.push_back(r - t * frames);
        }
    if (starts.empty()) return -1;
    std::nth_element(starts.begin(), starts.begin() + starts.size() / 2, starts.end());
    return starts[starts.size() / 2];
}

// The largest difference, in 1/256ths of the sample, between each loud sample heard over
// reference frames [r0, r1) and the reference at gain(r); smaller samples may differ by the
// mixer's own 4 units (its lost low bits).
double worst_over_line(const std::vector<short> &ref, const std::function<double(size_t)> &heard, double mix, long r0,
                       long r1, const std::function<double(long)> &gain, long *worst_at)
{
    double worst = 0;
    for (long r = r0; r < r1; r++)
        for (int ch = 0; ch < 2; ch++) {
            double x = ref[(size_t)r * 2 + ch];
            double d = fabs(heard((size_t)r * 2 + ch) - mix * gain(r) * x);
            double in_256ths = d <= 4 ? 0 : (d - 4) / (fabs(x) / 256);
            if (in_256ths > worst) worst = in_256ths, *worst_at = r;
        }
    return worst;
}

}  // namespace

// ---- Into memory: the very samples handed out ----

// Each fade, asked at the fourth buffer of a memory play, gives the reference decode times the
// line asked for, to the rounding of each sample, and ends as asked: going on, stopping at the
// line's end (poll answers 1) or pausing there (resume goes on with the next sample, at the
// volume from before).
struct MemoryFadeCase {
    const char *name;
    int vol, ms, then;  // the fade: towards vol over ms, then (-1: a fade in as play starts)
};

class fade_mp3_file_memory : public testing::TestWithParam<MemoryFadeCase> {};

TEST_P(fade_mp3_file_memory, SamplesFollowTheLine)
{
    MemoryFadeCase c = GetParam();
    std::vector<short> ref = reference_decode(fixture("sweep"));
    Music m("sweep");
    ASSERT_NE(m.mp3, nullptr) << mp3_error;
    MemoryPlay p;
    const int LEN = 4 * 1152 * 4;
    long start = c.then < 0 ? 0 : 3 * 4 * 1152, frames = (long)c.ms * 44100 / 1000;
    if (c.then < 0) {
        adjust_mp3_file(m.mp3, 0, 128);
        ASSERT_EQ(fade_mp3_file(m.mp3, c.vol, c.ms), 0) << "before play: from the first sample";
    }
    ASSERT_EQ(almp3_play_mp3stream_memory(m.mp3->stream, LEN, memory_sink, &p), 0);
    int paused_polls = 0;
    for (int poll = 0; poll < 1000; poll++) {
        if (poll == 3 && c.then >= 0) {
            ASSERT_EQ(c.then == 0 ? fade_mp3_file(m.mp3, c.vol, c.ms) : fade_out_mp3_file(m.mp3, c.ms, c.then == 2), 0);
        }
        int r = poll_mp3_file(m.mp3);
        p.results.push_back(r);
        if (r != 0) break;
        if (m.mp3->stream->output.paused && ++paused_polls == 5) resume_mp3_file(m.mp3);
    }
    double from = c.then < 0 ? 0 : 1, to = c.vol / 255.0;
    long heard_frames = (long)p.samples.size() / 2, len = (long)ref.size() / 2;
    EXPECT_EQ(p.results.back(), 1) << "the play ends";
    if (c.then == 1) {
        EXPECT_EQ(heard_frames, start + frames) << "a fade out stops at its end";
    } else {
        EXPECT_EQ(heard_frames, len) << "the whole music";
        EXPECT_EQ(paused_polls, c.then == 2 ? 5 : 0);
    }
    for (long f = 0; f < heard_frames; f++) {
        double g = c.then == 2 && f >= start + frames ? 1.0 : line(from, to, (double)start, (double)frames, (double)f);
        for (int ch = 0; ch < 2; ch++)
            ASSERT_LE(fabs(p.samples[(size_t)f * 2 + ch] - g * ref[(size_t)f * 2 + ch]), 0.5 + 1e-6)
                << "frame " << f << " channel " << ch << " (the line from " << start << " to " << start + frames << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Fades, fade_mp3_file_memory,
                         testing::Values(MemoryFadeCase{"to_64_over_500ms", 64, 500, 0},
                                         MemoryFadeCase{"out_then_stop", 0, 300, 1},
                                         MemoryFadeCase{"out_then_pause", 0, 300, 2},
                                         MemoryFadeCase{"in_as_play_starts", 200, 400, -1},
                                         MemoryFadeCase{"at_once", 100, 0, 0}),
                         [](const testing::TestParamInfo<MemoryFadeCase> &i) { return std::string(i.param.name); });

// The new routines refuse null handles and a cross-fade into a playing music, saying why.
TEST(crossfade_mp3_file, RefusesWhatItCannotDo)
{
    EXPECT_EQ(fade_in_mp3_file(nullptr, BUFFER_LEN, 255, 128, 100), -1);
    EXPECT_EQ(fade_out_mp3_file(nullptr, 100, 0), -1);
    EXPECT_EQ(fade_mp3_file(nullptr, 100, 100), -1);
    EXPECT_EQ(background_mp3_file(nullptr, 1), -1);
    Music a("sweep"), b("tone");
    EXPECT_EQ(crossfade_mp3_file(a.mp3, nullptr, BUFFER_LEN, 100), -1);
    EXPECT_EQ(crossfade_mp3_file(a.mp3, a.mp3, BUFFER_LEN, 100), -1);
    EXPECT_NE(std::string(mp3_error).find("itself"), std::string::npos) << mp3_error;
    MemoryPlay p;
    ASSERT_EQ(almp3_play_mp3stream_memory(b.mp3->stream, BUFFER_LEN, memory_sink, &p), 0);
    EXPECT_EQ(crossfade_mp3_file(a.mp3, b.mp3, BUFFER_LEN, 100), -1);
    EXPECT_NE(std::string(mp3_error).find("playing already"), std::string::npos) << mp3_error;
    EXPECT_EQ(background_mp3_file(a.mp3, 0), 0) << "off when it was never on";
    EXPECT_EQ(background_mp3_file(a.mp3, 1), 0);
    EXPECT_EQ(background_mp3_file(a.mp3, 1), 0) << "on twice";
    EXPECT_EQ(poll_mp3_file(a.mp3), -1) << "not playing, in the background too";
}

// The cross-fade's arithmetic, without a device: from the two voices read at one mixer step, the
// two lines start so that at every later step the sweep's gain and the tone's add up to the sweep's
// level, frame for frame, and neither starts before the mixer could take it.
struct CrossfadeCase {
    const char *name;
    long long clock_a, clock_b, first_b;  // the voices' output clocks and where b's music is wanted
};

class crossfade_mp3_file_lines : public testing::TestWithParam<CrossfadeCase> {};

TEST_P(crossfade_mp3_file_lines, GainsSumToTheLevelAtEveryFrame)
{
    CrossfadeCase c = GetParam();
    const long long step = 1025, frames = 44100;
    const double level = 200 / 255.0;
    music::CrossfadeStart start = music::crossfade_start(c.clock_a, c.clock_b, c.first_b, step, step, 44100, 44100);
    EXPECT_GE(start.b, c.first_b) << "b's line never starts before its music";
    EXPECT_GE(start.b, c.clock_b + step) << "nor within the step the mixer is taking";
    EXPECT_GE(start.a, c.clock_a + step);
    EXPECT_EQ(start.a - c.clock_a, start.b - c.clock_b) << "both at one moment of the mixer";
    music::Gain a{}, b{};
    a.from_gain = level, a.to_gain = 0, a.from_clock = start.a, a.to_clock = start.a + frames;
    b.from_gain = 0, b.to_gain = level, b.from_clock = start.b, b.to_clock = start.b + frames;
    for (long long k = -2000; k < frames + 2000; k++) {
        long long at_a = start.a + k, at_b = start.b + k;
        if (at_b < c.first_b) continue;  // before b's music: b is silent there
        ASSERT_NEAR(music::gain_at(a, at_a) + music::gain_at(b, at_b), level, 1e-12) << "mixer frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, crossfade_mp3_file_lines,
                         testing::Values(CrossfadeCase{"on_time", 30000, 0, 2050},
                                         CrossfadeCase{"b_held_up", 30000, 5000, 2050},
                                         CrossfadeCase{"a_just_wrapped", 73727, 0, 2050},
                                         CrossfadeCase{"both_at_zero", 0, 0, 0}),
                         [](const testing::TestParamInfo<CrossfadeCase> &i) { return std::string(i.param.name); });

// ---- Heard through Allegro ----

// Each fade, asked once the sound has reached frame 20000, is heard as the line asked for, sample
// by sample within 1/256 of the gain, starting within one mixer step of the position read when it
// was asked; a fade out that stops ends there and poll answers 1; one that pauses goes on, once
// resumed, with the very next sample at the volume from before; a fade in starts from silence
// with the music's first sample.
struct HeardFadeCase {
    const char *name;
    int vol, ms, then;  // as in the memory table
};

class fade_mp3_file_heard : public testing::TestWithParam<HeardFadeCase> {};

TEST_P(fade_mp3_file_heard, GainFollowsTheLineSampleBySample)
{
    HeardFadeCase c = GetParam();
    std::vector<short> ref = reference_decode(fixture("sweep"));
    long len = (long)ref.size() / 2, frames = (long)c.ms * 44100 / 1000;
    ASSERT_TRUE(start_capture());
    Music m("sweep");
    ASSERT_NE(m.mp3, nullptr) << mp3_error;
    if (c.then < 0) {
        ASSERT_EQ(fade_in_mp3_file(m.mp3, BUFFER_LEN, c.vol, 128, c.ms), 0) << mp3_error;
    } else {
        ASSERT_EQ(play_mp3_file(m.mp3, BUFFER_LEN, 255, 128), 0) << mp3_error;
    }
    long before = -1, after = -1;
    int paused_polls = 0;
    std::vector<int> results = frame_loop(m.mp3, [&](int, int) {
        if (c.then >= 0 && before < 0 && mp3_file_position(m.mp3) >= 20000) {
            before = mp3_file_position(m.mp3);
            EXPECT_EQ(c.then == 0 ? fade_mp3_file(m.mp3, c.vol, c.ms) : fade_out_mp3_file(m.mp3, c.ms, c.then == 2), 0);
            after = mp3_file_position(m.mp3);
        }
        // Resumed once the fade's pause has been reached and held for 30 frames.
        if (m.mp3->stream->output.paused && ++paused_polls == 30) resume_mp3_file(m.mp3);
        return false;
    });
    close_mp3_file(m.mp3);
    m.mp3 = nullptr;
    std::vector<short> cap = stop_capture();
    EXPECT_EQ(results.back(), 1);
    EXPECT_EQ(paused_polls >= 30, c.then == 2) << "paused at the fade's end";

    // Where the music's frame 0 is heard (through a frame heard at full volume), the mixer's gain.
    long probe = c.then < 0 ? 40000 : 5000;
    long at = find_frame(cap, ref, probe);
    ASSERT_GE(at, 0) << "frame " << probe << " was not heard";
    long zero = at - probe;
    ASSERT_GE(zero, 0);
    double mix = mixer_gain(cap, ref, at, probe, probe + 2000);
    EXPECT_NEAR(mix, 1.0, 0.01);
    auto heard = [&](size_t i) { return (double)cap[(size_t)zero * 2 + i]; };
    double from = c.then < 0 ? 0 : 1, to = c.vol / 255.0;
    long end = c.then == 1 ? std::min(len, (long)(after + 2 * STEP + frames + 2000)) : len;
    ASSERT_LE((size_t)(zero + end) * 2, cap.size()) << "the capture is shorter than the music";

    double start = 0;
    if (c.then >= 0) {
        start = ramp_start(ref, heard, mix, before, std::min(len, (long)(after + 2 * STEP + frames)), from, to, (double)frames);
        EXPECT_GE(start, before - 1) << "the fade starts with the sound heard when it was asked, or later";
        EXPECT_LE(start, after + STEP + 1) << "and within one mixer step of it";
    }
    long worst_at = -1, pause_frames = 0;
    if (c.then == 2) {
        // The music after the pause: the very next frame, at full volume, after the silence.
        long resumed = -1, end_frame = -1;
        for (long r = (long)lrint(start) + frames - 8; r <= (long)lrint(start) + frames + 8 && resumed < 0; r++)
            resumed = find_frame(cap, ref, r, zero + r + 1000), end_frame = r;
        ASSERT_GE(resumed, 0) << "the music after the fade's end was not heard again";
        start = (double)(end_frame - frames);  // the fade's end, exactly: the frame it goes on from
        pause_frames = resumed - (zero + end_frame);
        EXPECT_GT(pause_frames, 44100 / 4) << "a pause of 30 frames";
        for (long f = zero + (long)lrint(start) + frames + 2; f < resumed - 2; f++)
            ASSERT_LE(abs(cap[(size_t)f * 2]) + abs(cap[(size_t)f * 2 + 1]), 8) << "silent while paused, frame " << f;
    }
    long pause_from = (long)lrint(start) + frames;
    auto heard_paused = [&](size_t i) {
        long f = (long)(i / 2);
        return f < pause_from ? heard(i) : heard(i + (size_t)pause_frames * 2);
    };
    double worst = worst_over_line(ref, heard_paused, mix, 0, c.then == 1 ? pause_from : end,
                                   [&](long r) { return c.then == 2 && r >= pause_from ? 1.0 : line(from, to, start, (double)frames, (double)r); },
                                   &worst_at);
    EXPECT_LE(worst, 1.0) << "the gain strays from the line by " << worst << "/256 at frame " << worst_at
                          << " (the line from " << start << " to " << start + frames << ")";
    if (c.then == 1) {
        for (long f = zero + pause_from + 2; (size_t)f * 2 + 1 < cap.size(); f++)
            ASSERT_LE(abs(cap[(size_t)f * 2]) + abs(cap[(size_t)f * 2 + 1]), 8) << "silence after the fade's end, frame " << f - zero;
    }
}

INSTANTIATE_TEST_SUITE_P(Fades, fade_mp3_file_heard,
                         testing::Values(HeardFadeCase{"to_64_over_700ms", 64, 700, 0},
                                         HeardFadeCase{"out_over_1s_then_stop", 0, 1000, 1},
                                         HeardFadeCase{"out_over_300ms_then_pause", 0, 300, 2},
                                         HeardFadeCase{"in_over_800ms", 255, 800, -1}),
                         [](const testing::TestParamInfo<HeardFadeCase> &i) { return std::string(i.param.name); });

// A cross-fade from the sweep to the tone over one second: both heard at once, the sweep's gain
// along the line from 1 to 0 and the tone's its complement, so that every sample heard is the sum
// of the two at gains adding up to 1, within 1/256; the sweep stops at the end and the tone plays on.
TEST(crossfade_mp3_file, BothHeardTheirGainsSummingToOne)
{
    std::vector<short> a_ref = reference_decode(fixture("sweep")), b_ref = reference_decode(fixture("tone"));
    const long frames = 44100;
    ASSERT_TRUE(start_capture());
    Music a("sweep"), b("tone");
    ASSERT_NE(a.mp3, nullptr);
    ASSERT_NE(b.mp3, nullptr);
    // Both refilled in the background, so that a test thread held up on a busy machine starves neither.
    ASSERT_EQ(background_mp3_file(a.mp3, 1), 0);
    ASSERT_EQ(background_mp3_file(b.mp3, 1), 0);
    ASSERT_EQ(play_mp3_file(a.mp3, BUFFER_LEN, 255, 128), 0);
    bool crossed = false;
    int a_last = 0;
    // The tone's poll answers -1 until the cross-fade starts it.
    std::vector<int> b_results = frame_loop(b.mp3, [&](int, int) {
        bool waiting = !crossed;
        if (a_last == 0) a_last = poll_mp3_file(a.mp3);
        if (!crossed && mp3_file_position(a.mp3) >= 30000) {
            EXPECT_EQ(crossfade_mp3_file(a.mp3, b.mp3, BUFFER_LEN, 1000), 0) << mp3_error;
            crossed = true;
        }
        return waiting;
    });
    EXPECT_EQ(a_last, 1) << "the sweep stops at the end of the cross-fade";
    EXPECT_EQ(b_results.back(), 1) << "the tone plays to its end";
    close_mp3_file(a.mp3);
    close_mp3_file(b.mp3);
    a.mp3 = b.mp3 = nullptr;
    std::vector<short> cap = stop_capture();

    long a_at = find_frame(cap, a_ref, 5000), b_probe = (long)b_ref.size() / 2 - 20000;
    ASSERT_GE(a_at, 0);
    long b_at = find_frame(cap, b_ref, b_probe, a_at);
    ASSERT_GE(b_at, 0) << "the tone was not heard alone after the cross-fade";
    long a_zero = a_at - 5000, b_zero = b_at - b_probe;
    double mix = mixer_gain(cap, a_ref, a_at, 5000, 7000);
    // In capture frames: where the sweep's gain starts down, found from the tone's rise.
    auto a_of = [&](long c, int ch) { return c - a_zero >= 0 && (size_t)(c - a_zero) * 2 < a_ref.size() ? (double)a_ref[(size_t)(c - a_zero) * 2 + ch] : 0.0; };
    auto b_of = [&](long c, int ch) { return c - b_zero >= 0 && (size_t)(c - b_zero) * 2 < b_ref.size() ? (double)b_ref[(size_t)(c - b_zero) * 2 + ch] : 0.0; };
    // The two gains over blocks of 256 frames by least squares, from just before the tone to the end.
    std::vector<double> starts;
    for (long c = b_zero; c + 256 < b_zero + frames; c += 256) {
        double aa = 0, bb = 0, ab = 0, ay = 0, by = 0;
        for (long k = c; k < c + 256; k++)
            for (int ch = 0; ch < 2; ch++) {
                double x = a_of(k, ch), y = b_of(k, ch), z = cap[(size_t)k * 2 + ch];
                aa += x * x, bb += y * y, ab += x * y, ay += x * z, by += y * z;
            }
        double det = aa * bb - ab * ab;
        if (det <= 0 || bb == 0) continue;
        double ga = (ay * bb - by * ab) / det / mix, gb = (by * aa - ay * ab) / det / mix;
        EXPECT_NEAR(ga + gb, 1.0, 2.0 / 256) << "the gains' sum at capture frame " << c + 128 << " (fitted over 256 frames)";
        if (gb > 0.05 && gb < 0.95) starts.push_back(c + 128 - gb * frames);
    }
    ASSERT_FALSE(starts.empty()) << "no block of the cross-fade was found";
    std::sort(starts.begin(), starts.end());
    double start = starts[starts.size() / 2];
    EXPECT_NEAR(start, (double)b_zero, STEP) << "the fade starts with the tone's first sample (within a mixer step)";
    // Every sample: the sweep along its line plus the tone along the rest.
    double worst = 0;
    long worst_at = -1;
    for (long c = (long)start - 2000; c < (long)start + frames + 2000; c++)
        for (int ch = 0; ch < 2; ch++) {
            double g = line(1, 0, start, (double)frames, (double)c), x = a_of(c, ch), y = b_of(c, ch);
            double d = fabs(cap[(size_t)c * 2 + ch] - mix * (g * x + (1 - g) * y));
            double in_256ths = d <= 6 ? 0 : (d - 6) / ((fabs(x) + fabs(y)) / 256);
            if (in_256ths > worst) worst = in_256ths, worst_at = c;
        }
    EXPECT_LE(worst, 1.0) << "a sample strays by " << worst << "/256 at capture frame " << worst_at << " (fade from "
                          << start << ")";
}

// A frame that takes 600 ms (the frame loop stalled, as by a level loading) while the music plays:
// refilled in the background, the capture is the whole music with no gap and no repeat; polled
// only, the stream reports -3 as soon as it is polled again (its buffers hold 0.42 s of sound).
class background_mp3_file_stall : public testing::TestWithParam<bool> {};

TEST_P(background_mp3_file_stall, LongFrameLeavesNoGap)
{
    bool background = GetParam();
    std::vector<short> ref = reference_decode(fixture("sweep"));
    long len = (long)ref.size() / 2;
    ASSERT_TRUE(start_capture());
    Music m("sweep");
    ASSERT_NE(m.mp3, nullptr);
    if (background) {
        ASSERT_EQ(background_mp3_file(m.mp3, 1), 0);
    }
    ASSERT_EQ(play_mp3_file(m.mp3, STALL_LEN, 255, 128), 0);
    bool stalled = false;
    std::vector<int> results = frame_loop(m.mp3, [&](int, int) {
        if (stalled) return false;
        if (mp3_file_position(m.mp3) < 20000) return false;
        busy_frame(600);  // the stall itself
        stalled = true;
        return false;
    });
    close_mp3_file(m.mp3);
    m.mp3 = nullptr;
    std::vector<short> cap = stop_capture();
    ASSERT_TRUE(stalled);
    if (!background) {
        EXPECT_EQ(results.back(), -3) << "polled only, the stall starves the stream";
        return;
    }
    EXPECT_EQ(results.back(), 1);
    long at = find_frame(cap, ref, 5000);
    ASSERT_GE(at, 0);
    long zero = at - 5000;
    double mix = mixer_gain(cap, ref, at, 5000, 7000);
    long worst_at = -1;
    ASSERT_LE((size_t)(zero + len) * 2, cap.size()) << "the capture is shorter than the music";
    double worst = worst_over_line(ref, [&](size_t i) { return (double)cap[(size_t)zero * 2 + i]; }, mix, 0, len,
                                   [](long) { return 1.0; }, &worst_at);
    EXPECT_LE(worst, 1.0) << "the music heard differs from the decode at frame " << worst_at
                          << ": a gap or a repeat through the stall";
}

INSTANTIATE_TEST_SUITE_P(Modes, background_mp3_file_stall, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "background" : "polled_only"; });
