// The music's volume as arithmetic, and the output over a scripted decoder into memory: no sound
// device, no file. The scripted decoder gives a ramp of known samples, so every sample the output
// hands to its sink can be told exactly.
#include "audio/gain_internal.h"
#include "audio/almp3.h"
#include "audio/output_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

unsigned short u(int s) { return (unsigned short)(s + 0x8000); }

// Samples at the gain of a line, rounded to the nearest, and clamped to 16 bits.
TEST(scale, EachSampleIsRoundedAtTheGainOfItsOwnClock)
{
    struct Case {
        const char *name;
        music::Gain gain;
        long long clock;
        std::vector<int> in, want;  // mono
    } cases[] = {
        {"full volume copies", music::steady_gain(255), 0, {-32768, -1, 0, 1, 32767}, {-32768, -1, 0, 1, 32767}},
        {"half rounds to nearest", music::steady_gain(128), 0, {1000, -1000, 3, -3, 32767},
         {(int)lrint(1000 * 128 / 255.0), (int)lrint(-1000 * 128 / 255.0), 2, -2, (int)lrint(32767 * 128 / 255.0)}},
        {"silence", music::steady_gain(0), 0, {1000, -32768}, {0, 0}},
        {"a line from 0 to 1 over 4 frames", music::Gain{0, 1, 10, 14, music::GAIN_GOES_ON, 0}, 9,
         {4000, 4000, 4000, 4000, 4000, 4000, 4000}, {0, 0, 1000, 2000, 3000, 4000, 4000}},
        {"a line held before it starts", music::Gain{0.5, 0, 100, 200, music::GAIN_STOPS, 0}, 0, {2001, -2001}, {1000, -1000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned short> in, out(c.in.size());
        for (int s : c.in) in.push_back(u(s));
        music::scale(c.gain, c.clock, in.data(), out.data(), (int)in.size(), 1);
        for (size_t i = 0; i < out.size(); i++) EXPECT_EQ((int)out[i] - 0x8000, c.want[i]) << "sample " << i;
        music::scale(c.gain, c.clock, in.data(), in.data(), (int)in.size(), 1);  // in place, the same
        EXPECT_EQ(in, out);
    }
}

TEST(gain_at, FollowsTheLineAndStaysAtItsEnds)
{
    music::Gain g{0.2, 0.8, 1000, 1600, music::GAIN_GOES_ON, 0};
    EXPECT_DOUBLE_EQ(music::gain_at(g, 0), 0.2);
    EXPECT_DOUBLE_EQ(music::gain_at(g, 1300), 0.5);
    EXPECT_DOUBLE_EQ(music::gain_at(g, 1600), 0.8);
    EXPECT_DOUBLE_EQ(music::gain_at(g, 1LL << 40), 0.8);
    music::shift_gain(&g, 500);
    EXPECT_DOUBLE_EQ(music::gain_at(g, 1800), 0.5);
    EXPECT_EQ(music::frames_of_ms(1500, 44100), 66150);
    EXPECT_EQ(music::frames_of_ms(-5, 44100), 0);
}

// A decoder of `length` mono sample frames whose sample at position p is p % 20000 - 10000, given
// at most `chunk` frames a read; it answers `trouble` once when it reaches frame `trouble_at`.
class Ramp : public music::Decoder {
public:
    Ramp(long long length, long chunk, long long trouble_at = -1, long trouble = 0)
        : length_(length), chunk_(chunk), trouble_at_(trouble_at), trouble_(trouble)
    {
    }
    static int sample(long long p) { return (int)(p % 20000) - 10000; }
    music::SoundFormat format() const override { return music::SoundFormat{22050, 1}; }
    long long length() const override { return length_; }
    long read(int16_t *out, long frames) override
    {
        if (at_ == trouble_at_ && trouble_ != 0) {
            long t = trouble_;
            if (t != -1) trouble_ = 0;  // waiting or starved once; damage stays
            why_ = "ramp: damaged at sample frame " + std::to_string(at_);
            return t;
        }
        long long end = trouble_at_ > at_ && trouble_ ? trouble_at_ : length_;
        long n = (long)std::min<long long>({(long long)frames, (long long)chunk_, end - at_});
        for (long i = 0; i < n; i++) out[i] = (int16_t)sample(at_ + i);
        at_ += n;
        return n;
    }
    bool seek(long long position) override
    {
        at_ = position;
        return true;
    }
    const std::string &why() const override { return why_; }
    const char *format_name() const override { return "ramp"; }

private:
    long long length_, at_ = 0;
    long chunk_;
    long long trouble_at_;
    long trouble_;
    std::string why_;
};

std::vector<int> heard;
void keep(void *, const unsigned short *samples, int frames, int channels, int)
{
    for (int i = 0; i < frames * channels; i++) heard.push_back((int)samples[i] - 0x8000);
}

// Polls until the output answers something other than 0 (at most 1000 polls); that answer.
int play_out(music::Output *out)
{
    int r = 0;
    for (int i = 0; i < 1000 && r == 0; i++) r = music::output_poll(out);
    return r;
}

struct OutputCase {
    const char *name;
    long long length;
    long chunk;
    int loops;
    long long trouble_at;
    long trouble;
    int want_result;
    long long want_frames;  // sample frames heard, each the ramp's at its position
};

class output_into_memory : public testing::TestWithParam<OutputCase> {};

// Whole plays, loops, a decoder that waits a poll for its data, damage: what the sink receives is the
// ramp sample for sample, and the poll answers what happened.
TEST_P(output_into_memory, HandsOnEverySampleInOrder)
{
    OutputCase c = GetParam();
    Ramp ramp(c.length, c.chunk, c.trouble_at, c.trouble);
    music::Output out;
    music::output_init(&out, &ramp);
    music::output_loop(&out, c.loops);
    heard.clear();
    ASSERT_EQ(music::output_play_memory(&out, 1000 * 2, keep, nullptr), 0) << mp3_error;
    EXPECT_EQ(play_out(&out), c.want_result);
    ASSERT_EQ((long long)heard.size(), c.want_frames);
    for (long long i = 0; i < c.want_frames; i++)
        ASSERT_EQ(heard[(size_t)i], Ramp::sample(i % c.length)) << "sample frame " << i;
    if (c.want_result == -2) {
        EXPECT_EQ(std::string(mp3_error), "ramp: damaged at sample frame " + std::to_string(c.trouble_at));
    }
    music::output_free(&out);
}

INSTANTIATE_TEST_SUITE_P(Cases, output_into_memory,
                         testing::Values(OutputCase{"whole", 5500, 300, 0, -1, 0, 1, 5500},
                                         OutputCase{"one_loop_seam_mid_buffer", 5500, 4096, 1, -1, 0, 1, 11000},
                                         OutputCase{"waits_a_poll", 5500, 700, 0, 2100, music::Decoder::WAITING, 1, 5500},
                                         OutputCase{"damaged", 5500, 700, 0, 2100, -1, -2, 2100}),
                         [](const testing::TestParamInfo<OutputCase> &i) { return std::string(i.param.name); });

// A fade out that stops: the samples follow the line to silence and the poll answers 1 where it
// ends; the next play starts from the start at the volume from before the fade.
TEST(output_fade, StopsWhereTheLineReachesSilence)
{
    Ramp ramp(44100, 512);
    music::Output out;
    music::output_init(&out, &ramp);
    heard.clear();
    ASSERT_EQ(music::output_play_memory(&out, 1000 * 2, keep, nullptr), 0);
    ASSERT_EQ(music::output_poll(&out), 0);  // 1000 frames heard at full volume
    music::output_fade(&out, 0, 100, music::GAIN_STOPS);  // 2205 frames at 22050 Hz
    EXPECT_EQ(play_out(&out), 1);
    ASSERT_EQ(heard.size(), 1000u + 2205u);
    for (int i = 0; i < 3205; i++) {
        double g = i < 1000 ? 1.0 : 1.0 - (i - 1000) / 2205.0;
        ASSERT_EQ(heard[(size_t)i], (int)lrint(Ramp::sample(i) * g)) << "sample frame " << i;
    }
    heard.clear();
    ASSERT_EQ(music::output_play_memory(&out, 1000 * 2, keep, nullptr), 0);
    ASSERT_EQ(music::output_poll(&out), 0);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(heard[(size_t)i], Ramp::sample(i)) << "replay, sample frame " << i;
    music::output_free(&out);
}

}  // namespace
