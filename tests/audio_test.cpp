// Music streaming: the file routines and the decoding stream, heard through Allegro's ALSA driver
// captured by ALSA's file plugin, and driven into memory for the result values and bad input.
#include "audio/mp3.h"
#include "audio/music_internal.h"
#include "audio_support.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include <sys/stat.h>


namespace {

const int BLOCK = 32768;
const int BUFFER_LEN = 8 * 1152 * 4;  // bytes of 16-bit stereo: 8 MPEG-1 frames per buffer

// What Allegro played while a frame loop polled the file once per frame.
struct Heard {
    std::vector<short> pcm;    // the capture: stereo, signed 16-bit, 44.1 kHz
    int play = 99;             // play_mp3_file's result
    std::vector<int> results;  // every poll result
};

// Plays path through the file routines with a frame loop (one frame per mixer step) polling once per frame
// until poll gives a nonzero result, closes it and returns what Allegro played.
Heard play_and_capture(const std::string &path, int buffer_len)
{
    Heard h;
    if (!start_capture()) return h;
    MP3_HANDLE *mp3 = open_mp3_file(path.c_str());
    EXPECT_NE(mp3, nullptr) << path;
    if (mp3) {
        h.play = play_mp3_file(mp3, buffer_len, 255, 128);
        DrivenMixer driven;
        for (int frame = 0; frame < 3000; frame++) {
            int r = poll_mp3_file(mp3);
            h.results.push_back(r);
            if (r != 0) break;
            next_mixer_step();
        }
        close_mp3_file(mp3);
    }
    h.pcm = stop_capture();
    return h;
}

// Index of the first stereo frame where either channel is louder than level, or -1.
long first_loud(const std::vector<short> &pcm, int channels, int level)
{
    for (size_t i = 0; i < pcm.size(); i++)
        if (abs(pcm[i]) > level) return (long)(i / channels);
    return -1;
}

long last_loud(const std::vector<short> &pcm, int channels, int level)
{
    for (size_t i = pcm.size(); i-- > 0;)
        if (abs(pcm[i]) > level) return (long)(i / channels);
    return -1;
}

// Frequency in Hz of the left channel from its upward zero crossings over frames [from, to).
double tone_hz(const std::vector<short> &pcm, int channels, long from, long to, int rate)
{
    int up = 0;
    long first = -1, last = -1;
    for (long i = from + 1; i < to; i++)
        if (pcm[(i - 1) * channels] < 0 && pcm[i * channels] >= 0) {
            if (first < 0) first = i;
            last = i;
            up++;
        }
    return up < 2 ? 0 : (up - 1) * (double)rate / (last - first);
}

// How a capture lines up with a reference decode of the same rate and layout.
struct Match {
    long offset = 0;            // capture frame = reference frame + offset
    double gain[2] = {0, 0};    // the mixer's level on each channel
    double worst = 1e9;         // largest difference after the gain, in LSB
    long worst_frame = -1;      // reference frame where it is
    long compared = 0;          // frames compared
};

// Aligns the capture to the reference by the first loud frame (searched +-64 frames around it),
// fits one gain per channel and compares every overlapping sample.
Match compare_stereo(const std::vector<short> &cap, const std::vector<short> &ref)
{
    Match m;
    long c0 = first_loud(cap, 2, 200), r0 = first_loud(ref, 2, 200);
    long cn = (long)cap.size() / 2, rn = (long)ref.size() / 2;
    if (c0 < 0 || r0 < 0) return m;
    double best = 1e300;
    for (long o = c0 - r0 - 64; o <= c0 - r0 + 64; o++) {
        double e = 0;
        for (long i = r0; i < r0 + 4000 && i < rn && i + o < cn; i++)
            if (i + o >= 0) e += abs(cap[(i + o) * 2] - ref[i * 2]);
        if (e < best) best = e, m.offset = o;
    }
    for (int c = 0; c < 2; c++) {
        double xy = 0, xx = 0;
        for (long i = std::max(0L, -m.offset); i < rn && i + m.offset < cn; i++)
            xy += (double)ref[i * 2 + c] * cap[(i + m.offset) * 2 + c], xx += (double)ref[i * 2 + c] * ref[i * 2 + c];
        m.gain[c] = xx > 0 ? xy / xx : 0;
    }
    m.worst = 0;
    for (long i = std::max(0L, -m.offset); i < rn && i + m.offset < cn; i++) {
        for (int c = 0; c < 2; c++) {
            double d = fabs(cap[(i + m.offset) * 2 + c] - m.gain[c] * ref[i * 2 + c]);
            if (d > m.worst) m.worst = d, m.worst_frame = i;
        }
        m.compared++;
    }
    return m;
}

// The poll results of a run, with runs of zeros shortened, for failure messages.
std::string describe(const std::vector<int> &r)
{
    std::string s;
    for (size_t i = 0; i < r.size(); i++) {
        if (r[i] == 0 && i > 0 && r[i - 1] == 0) continue;
        s += std::to_string(r[i]) + (r[i] == 0 ? "... " : " ");
    }
    return s;
}

}  // namespace

// The 2 s stereo tone, three blocks long, is heard whole: the right pitch, the right length, and
// every sample where the reference decode has it, across both block boundaries.
TEST(poll_mp3_file, StereoToneMatchesReferenceAcrossBlocks)
{
    std::string path = fixture("tone");
    std::vector<short> ref = reference_decode(path);
    ASSERT_GT(read_file(path).size(), 2u * BLOCK) << "the tone should span three blocks";
    Heard h = play_and_capture(path, BUFFER_LEN);
    ASSERT_EQ(h.play, 0);
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    EXPECT_EQ(std::count(h.results.begin(), h.results.end(), 0), (long)h.results.size() - 1) << describe(h.results);

    long first = first_loud(h.pcm, 2, 200), last = last_loud(h.pcm, 2, 200);
    ASSERT_GE(first, 0) << "nothing was heard";
    long heard = last - first + 1, expected = (long)ref.size() / 2;
    EXPECT_NEAR(heard, expected, BUFFER_LEN / 4) << "heard " << heard << " frames of " << expected;
    EXPECT_NEAR(tone_hz(h.pcm, 2, first, last, 44100), 440.0, 1.0);

    Match m = compare_stereo(h.pcm, ref);
    EXPECT_GT(m.compared, expected - BUFFER_LEN / 4);
    EXPECT_NEAR(m.gain[0], 1.0, 0.02);
    EXPECT_NEAR(m.gain[1], 1.0, 0.02);
    EXPECT_LE(m.worst, 3.0) << "capture and reference differ by " << m.worst << " at reference frame "
                            << m.worst_frame << " of " << expected << " (block boundaries near frames "
                            << expected * BLOCK / (long)read_file(path).size() << " and "
                            << expected * 2 * BLOCK / (long)read_file(path).size() << ")";
}

// The other kinds of file are heard at 440 Hz for as long as the reference decode lasts.
struct HeardCase {
    const char *fixture;
    int rate;      // the file's sample rate
    int channels;  // and channels
};

class poll_mp3_file_kinds : public testing::TestWithParam<HeardCase> {};

TEST_P(poll_mp3_file_kinds, PlaysWholeAtPitch)
{
    HeardCase c = GetParam();
    std::string path = fixture(c.fixture);
    std::vector<short> ref = reference_decode(path);
    Heard h = play_and_capture(path, BUFFER_LEN);
    ASSERT_EQ(h.play, 0);
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    long first = first_loud(h.pcm, 2, 200), last = last_loud(h.pcm, 2, 200);
    ASSERT_GE(first, 0) << "nothing was heard";
    double expected = (double)(last_loud(ref, c.channels, 200) - first_loud(ref, c.channels, 200) + 1) * 44100 / c.rate;
    double buffer = BUFFER_LEN / (2.0 * c.channels) / 1152 * 1152 * 44100 / c.rate;
    EXPECT_NEAR((double)(last - first + 1), expected, buffer);
    EXPECT_NEAR(tone_hz(h.pcm, 2, first, last, 44100), 440.0, 1.5);
    if (c.rate == 44100 && c.channels == 2) {
        Match m = compare_stereo(h.pcm, ref);
        EXPECT_LE(m.worst, 3.0) << "differs at reference frame " << m.worst_frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, poll_mp3_file_kinds,
                         testing::Values(HeardCase{"mono22", 22050, 1}, HeardCase{"layer2", 44100, 2},
                                         HeardCase{"vbr_id3", 44100, 2}, HeardCase{"exact32k", 44100, 2},
                                         HeardCase{"short", 44100, 2}, HeardCase{"tag32000", 44100, 2},
                                         HeardCase{"tag40000", 44100, 2}),
                         [](const testing::TestParamInfo<HeardCase> &i) { return std::string(i.param.fixture); });

// Each file that holds no music is refused at open, and leaves no file descriptor behind.
TEST(open_mp3_file, BadFilesGiveNullAndLeaveNothingOpen)
{
    for (const char *name : {"empty", "missing", "random"}) {
        std::string path = fixture(name);
        int before = open_fds();
        EXPECT_EQ(open_mp3_file(path.c_str()), nullptr) << name;
        EXPECT_EQ(open_fds(), before) << name << " left a descriptor open";
    }
    close_mp3_file(NULL);
    EXPECT_EQ(play_mp3_file(NULL, 65536, 255, 128), -1) << "a null handle is refused, not followed";
    EXPECT_EQ(poll_mp3_file(NULL), -1);
}

// A file of exactly one block is taken as a full block: the stream asks for a refill, which
// reads nothing and ends the music; a shorter file is handed over whole and asks for none.
TEST(open_mp3_file, BlockSizedAndShortFiles)
{
    MP3_HANDLE *exact = open_mp3_file(fixture("exact32k").c_str());
    ASSERT_NE(exact, nullptr);
    EXPECT_NE(almp3_get_mp3stream_buffer(exact->stream), nullptr);
    close_mp3_file(exact);

    MP3_HANDLE *small = open_mp3_file(fixture("short").c_str());
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(almp3_get_mp3stream_buffer(small->stream), nullptr);
    close_mp3_file(small);
}

// The decoding stream, played into memory through the same block-by-block refills as the file
// routines, gives exactly the reference decoder's samples for each kind of file.
class almp3_poll_mp3stream_memory : public testing::TestWithParam<const char *> {};

TEST_P(almp3_poll_mp3stream_memory, DecodesExactlyAsReference)
{
    std::string path = fixture(GetParam());
    std::vector<short> ref = reference_decode(path);
    MemoryPlay p = play_in_memory(read_file(path), BLOCK, BUFFER_LEN);
    ASSERT_FALSE(p.results.empty());
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.samples.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i++)
        ASSERT_EQ(p.samples[i], ref[i]) << "sample " << i << " of " << ref.size();
}

INSTANTIATE_TEST_SUITE_P(Files, almp3_poll_mp3stream_memory,
                         testing::Values("tone", "mono22", "layer2", "vbr_id3", "exact32k", "short"));

// play's -1 comes exactly below one decoded frame's worth of bytes; poll is -1 before play.
TEST(almp3_play_mp3stream, NeedsOneFrameAndPollNeedsPlay)
{
    struct { const char *fixture; int frame_bytes; } cases[] = {{"tone", 1152 * 4}, {"mono22", 576 * 2}};
    for (auto c : cases) {
        std::vector<unsigned char> data = read_file(fixture(c.fixture));
        data.resize(std::min(data.size(), (size_t)BLOCK));
        ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), (int)data.size(), FALSE);
        ASSERT_NE(s, nullptr) << c.fixture;
        MemoryPlay p;
        EXPECT_EQ(almp3_poll_mp3stream(s), -1) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream_memory(s, c.frame_bytes - 1, memory_sink, &p), -1) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream(s, c.frame_bytes - 1, 255, 128), -1) << c.fixture;
        EXPECT_EQ(almp3_poll_mp3stream(s), -1) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream_memory(s, c.frame_bytes, memory_sink, &p), 0) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream_memory(s, c.frame_bytes, memory_sink, &p), 0) << "already playing";
        EXPECT_EQ(almp3_poll_mp3stream(s), 0) << c.fixture;
        EXPECT_EQ(p.samples.size(), (size_t)c.frame_bytes / 2) << "one frame per buffer";
        almp3_destroy_mp3stream(s);
    }
    almp3_destroy_mp3stream(NULL);
}

// Without Allegro's sound, play answers -1 with a reason, and the stream does not play.
TEST(play_mp3_file, WithoutSoundDriverAnswersMinusOne)
{
    MP3_HANDLE *mp3 = open_mp3_file(fixture("tone").c_str());
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(play_mp3_file(mp3, BUFFER_LEN, 255, 128), -1);
    EXPECT_NE(std::string(mp3_error).find("no digital sound driver"), std::string::npos) << mp3_error;
    EXPECT_EQ(poll_mp3_file(mp3), -1);
    close_mp3_file(mp3);
}

// A stream polled without the refill it asked for stops with -3 once its data runs out, and is
// not playing afterwards.
TEST(almp3_poll_mp3stream, StarvedInMemoryGivesMinusThree)
{
    std::vector<unsigned char> data = read_file(fixture("tone"));
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), BLOCK, FALSE);
    ASSERT_NE(s, nullptr);
    MemoryPlay p;
    ASSERT_EQ(almp3_play_mp3stream_memory(s, BUFFER_LEN, memory_sink, &p), 0);
    ASSERT_NE(almp3_get_mp3stream_buffer(s), nullptr) << "the stream should ask for the next block";
    int r = 0, polls = 0;
    while (r == 0 && polls < 1000) r = almp3_poll_mp3stream(s), polls++;
    EXPECT_EQ(r, -3);
    long frames_in_block = 44100L * 2 * BLOCK / (long)data.size();
    EXPECT_NEAR((double)p.samples.size() / 2, (double)frames_in_block, BUFFER_LEN / 4 + 1152);
    EXPECT_EQ(almp3_poll_mp3stream(s), -1);
    almp3_destroy_mp3stream(s);
}

// Through Allegro's sound too: polled without its refill, the stream stops with -3 after playing
// what the first block held, and is not playing afterwards.
TEST(almp3_poll_mp3stream, StarvedHeardStopsWithMinusThree)
{
    std::vector<unsigned char> data = read_file(fixture("tone"));
    ASSERT_TRUE(start_capture());
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), BLOCK, FALSE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(almp3_play_mp3stream(s, BUFFER_LEN, 255, 128), 0);
    std::vector<int> results;
    {
        DrivenMixer driven;
        for (int frame = 0; frame < 3000 && (results.empty() || results.back() == 0); frame++) {
            results.push_back(almp3_poll_mp3stream(s));
            next_mixer_step();
        }
    }
    EXPECT_EQ(results.back(), -3) << describe(results);
    EXPECT_EQ(almp3_poll_mp3stream(s), -1);
    almp3_destroy_mp3stream(s);
    std::vector<short> pcm = stop_capture();
    long heard = last_loud(pcm, 2, 200) - first_loud(pcm, 2, 200) + 1;
    long in_block = 44100L * 2 * BLOCK / (long)data.size();
    EXPECT_NEAR((double)heard, (double)in_block, BUFFER_LEN / 4 + 1152);
}

// The stream learns the time through its seam: driven there, a frame loop held up for far longer
// than the sound queued ahead is told -3 by its next poll, at once, and the stream stops.
TEST(almp3_poll_mp3stream, HeldUpLongerThanItsQueueGivesMinusThree)
{
    static double now = 1000;
    struct Restore {
        music::Timing saved = music::timing;
        ~Restore() { music::timing = saved; }
    } restore;
    music::timing.seconds = [] { return now; };
    std::vector<unsigned char> data = read_file(fixture("tone"));
    ASSERT_TRUE(start_capture());
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), (int)data.size(), TRUE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(almp3_play_mp3stream(s, BUFFER_LEN, 255, 128), 0);
    EXPECT_EQ(almp3_poll_mp3stream(s), 0);
    EXPECT_EQ(almp3_poll_mp3stream(s), 0) << "polled again at once";
    now += 10;  // ten seconds with no poll, against 0.4 s queued
    EXPECT_EQ(almp3_poll_mp3stream(s), -3);
    EXPECT_EQ(almp3_poll_mp3stream(s), -1) << "stopped";
    almp3_destroy_mp3stream(s);
    stop_capture(true);
}

// Damaged data, fed block by block, never crashes or hangs: each case ends with 1 or with -2,
// as the table says, after giving what sound it could.
struct DamageCase {
    const char *name;
    int expected;  // the final poll result
};

std::vector<unsigned char> damaged(const std::string &name)
{
    std::vector<unsigned char> tone = read_file(fixture("tone"));
    std::vector<unsigned char> d = tone;
    unsigned x = 99;
    auto rnd = [&x]() { return (unsigned char)((x = x * 1103515245u + 12345u) >> 23); };
    if (name == "cut_mid_frame") d.resize(tone.size() * 2 / 3 + 317);
    if (name == "garbage_between_frames") {
        std::vector<unsigned char> junk(8192);
        for (auto &b : junk) b = rnd();
        d.insert(d.begin() + 40000, junk.begin(), junk.end());
    }
    if (name == "small_garbage") {
        std::vector<unsigned char> junk(300);
        for (auto &b : junk) b = rnd();
        d.insert(d.begin() + 40000, junk.begin(), junk.end());
    }
    if (name == "random_after_start") {
        d.resize(BLOCK);
        for (int i = 0; i < 200000; i++) d.push_back(rnd());
    }
    if (name == "zeros_after_start") d.resize(BLOCK + 200000, 0);
    if (name == "format_change") {
        std::vector<unsigned char> mono = read_file(fixture("mono22"));
        d.insert(d.end(), mono.begin(), mono.end());
    }
    if (name == "flipped_bytes")
        for (size_t i = 2000; i < d.size(); i += 977) d[i] ^= 0x5a;
    return d;
}

class almp3_poll_mp3stream_damage : public testing::TestWithParam<DamageCase> {};

TEST_P(almp3_poll_mp3stream_damage, EndsWithAResult)
{
    DamageCase c = GetParam();
    std::vector<unsigned char> d = damaged(c.name);
    MemoryPlay p = play_in_memory(d, BLOCK, BUFFER_LEN, 5000);
    ASSERT_FALSE(p.results.empty());
    EXPECT_EQ(p.results.back(), c.expected) << describe(p.results);
    EXPECT_GT(p.samples.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, almp3_poll_mp3stream_damage,
                         testing::Values(DamageCase{"cut_mid_frame", 1}, DamageCase{"small_garbage", 1},
                                         DamageCase{"garbage_between_frames", -2},
                                         DamageCase{"random_after_start", -2}, DamageCase{"zeros_after_start", -2},
                                         DamageCase{"format_change", 1}, DamageCase{"flipped_bytes", 1}),
                         [](const testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

// A zero-length last refill ends the music at once; a refill that claims more than the buffer
// holds is cut to the buffer's size.
TEST(almp3_free_mp3stream_buffer, ZeroLengthAndOversizedRefills)
{
    std::vector<unsigned char> data = read_file(fixture("tone"));
    for (int claim : {0, 1 << 30, -7}) {
        ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), BLOCK, FALSE);
        ASSERT_NE(s, nullptr);
        MemoryPlay p;
        ASSERT_EQ(almp3_play_mp3stream_memory(s, BUFFER_LEN, memory_sink, &p), 0);
        unsigned char *buf = (unsigned char *)almp3_get_mp3stream_buffer(s);
        ASSERT_NE(buf, nullptr);
        memcpy(buf, data.data() + BLOCK, BLOCK);
        almp3_free_mp3stream_buffer(s, claim);
        EXPECT_EQ(almp3_get_mp3stream_buffer(s), nullptr) << "no refill after the last block";
        int r = 0, polls = 0;
        while (r == 0 && polls < 1000) r = almp3_poll_mp3stream(s), polls++;
        EXPECT_EQ(r, 1) << "claim " << claim;
        almp3_destroy_mp3stream(s);
    }
}

// ---- The controls: loop, pause, volume and pan, seek, length and position ----

namespace {

// Bytes per buffer in the control tests: 16 frames, 18432 sample frames (0.42 s), so that a test
// thread held up on a busy machine still refills Allegro's stream before it plays old data.
const int CONTROL_LEN = 16 * 1152 * 4;
const long CONTROL_FRAMES = CONTROL_LEN / 4;

// Drives the open music through the real audio path with a frame loop of one mixer step a frame: act(frame, result)
// runs before each poll (and may call the controls); the loop ends at a nonzero result unless act
// answers true to go on (to play again after the end). Returns what Allegro played.
Heard drive(MP3_HANDLE *mp3, const std::function<bool(int frame, int last)> &act)
{
    Heard h;
    h.play = play_mp3_file(mp3, CONTROL_LEN, 255, 128);
    DrivenMixer driven;
    int last = 0;
    for (int frame = 0; frame < 6000; frame++) {
        bool go_on = act(frame, last);
        if (last != 0 && !go_on) break;
        last = poll_mp3_file(mp3);
        h.results.push_back(last);
        next_mixer_step();
    }
    return h;
}

// Whether capture frame c equals reference frame r on both channels after the gains, within tol.
bool same_frame(const std::vector<short> &cap, long c, const std::vector<short> &ref, long r, const double *gain,
                double tol = 3.0)
{
    if (c < 0 || r < 0 || (size_t)(c * 2 + 1) >= cap.size() || (size_t)(r * 2 + 1) >= ref.size()) return false;
    return fabs(cap[c * 2] - gain[0] * ref[r * 2]) <= tol && fabs(cap[c * 2 + 1] - gain[1] * ref[r * 2 + 1]) <= tol;
}

// Frames from capture c and reference r on that match, up to the first that does not.
long run_length(const std::vector<short> &cap, long c, const std::vector<short> &ref, long r, const double *gain)
{
    long n = 0;
    while (same_frame(cap, c + n, ref, r + n, gain)) n++;
    return n;
}

// The first capture frame in [from, to) where 64 frames match the reference from frame r, or -1.
long find_run(const std::vector<short> &cap, long from, long to, const std::vector<short> &ref, long r,
              const double *gain)
{
    for (long c = std::max(0L, from); c < to && (size_t)(c * 2) < cap.size(); c++)
        if (same_frame(cap, c, ref, r, gain) && run_length(cap, c, ref, r, gain) >= 64) return c;
    return -1;
}

// Frames of the reference heard in order from capture frame c (reference frame 0 there), with
// nothing lost or repeated and only silence between stretches (a late caller's or a busy machine's);
// *end is the capture frame just past the last stretch.
long heard_in_order(const std::vector<short> &cap, long c, const std::vector<short> &ref, const double *gain, long *end)
{
    long r = 0, len = (long)ref.size() / 2, total = (long)cap.size() / 2;
    for (;;) {
        long n = run_length(cap, c, ref, r, gain);
        r += n, c += n;
        *end = c;
        if (r >= len || n == 0) return r;
        // Only silence up to where the music goes on with the very next frame (for 64 frames, or to its
        // end: a quiet frame of the music alone could pass for silence).
        long needed = std::min(64L, len - r);
        auto goes_on = [&](long at) { return run_length(cap, at, ref, r, gain) >= needed; };
        while (c < total && abs(cap[c * 2]) + abs(cap[c * 2 + 1]) <= 4 && !goes_on(c)) c++;
        if (c >= total || !goes_on(c)) return r;
    }
}

// Where the capture starts the reference and the mixer's gains, from the first quarter second.
Match align(const std::vector<short> &cap, const std::vector<short> &ref)
{
    std::vector<short> head(ref.begin(), ref.begin() + std::min(ref.size(), (size_t)2 * 11025));
    return compare_stereo(cap, head);
}

// The reference repeated times times over.
std::vector<short> repeated(const std::vector<short> &ref, int times)
{
    std::vector<short> r;
    for (int i = 0; i < times; i++) r.insert(r.end(), ref.begin(), ref.end());
    return r;
}

// Decodes the open music into memory through poll_mp3_file, act(poll) before each poll, until a
// nonzero result; the samples handed out.
MemoryPlay decode_handle(MP3_HANDLE *mp3, const std::function<void(int poll, MemoryPlay &)> &act = {})
{
    MemoryPlay p;
    p.results.push_back(almp3_play_mp3stream_memory(mp3->stream, CONTROL_LEN, memory_sink, &p));
    for (int i = 0; i < 100000; i++) {
        if (act) act(i, p);
        int r = poll_mp3_file(mp3);
        p.results.push_back(r);
        if (r != 0) break;
    }
    return p;
}

// The file's data kept alive for open_mp3_memory.
struct Opened {
    std::vector<unsigned char> data;
    MP3_HANDLE *mp3 = nullptr;
    Opened(const std::string &name, bool from_memory)
    {
        std::string path = fixture(name);
        if (from_memory) {
            data = read_file(path);
            mp3 = open_mp3_memory(data.data(), (long)data.size());
        } else {
            mp3 = open_mp3_file(path.c_str());
        }
    }
    ~Opened() { close_mp3_file(mp3); }
};

}  // namespace

// Looping decodes the music again straight after its last sample: played into memory, the output
// is the reference decode so many times over, sample for sample, whether asked before play or while
// playing, from a file or from memory.
struct LoopCase {
    const char *name;
    int times;    // loop_mp3_file's argument
    int at_poll;  // when it is called: -1 before play, else before that poll
    bool memory;  // open_mp3_memory instead of open_mp3_file
};

class loop_mp3_file_memory : public testing::TestWithParam<LoopCase> {};

TEST_P(loop_mp3_file_memory, OutputIsTheDecodeRepeated)
{
    LoopCase c = GetParam();
    std::vector<short> ref = reference_decode(fixture("loop"));
    Opened o("loop", c.memory);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    if (c.at_poll < 0) {
        ASSERT_EQ(loop_mp3_file(o.mp3, c.times), 0);
    }
    MemoryPlay p = decode_handle(o.mp3, [&](int poll, MemoryPlay &) {
        if (poll == c.at_poll) loop_mp3_file(o.mp3, c.times);
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    std::vector<short> expected = repeated(ref, c.times + 1);
    ASSERT_EQ(p.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(p.samples[i], expected[i]) << "sample " << i << ", play " << i / ref.size() + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, loop_mp3_file_memory,
                         testing::Values(LoopCase{"twice_more_before_play", 2, -1, false},
                                         LoopCase{"once_more_while_playing", 1, 1, false},
                                         LoopCase{"twice_more_from_memory", 2, -1, true}),
                         [](const testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

// Heard through Allegro: three plays of a tone of whole periods are the reference three times over,
// aligned the same at both seams (nothing inserted, dropped or repeated, so no click), and poll
// answers 1 only once, after the third.
TEST(loop_mp3_file, ThreePlaysHeardSeamlessly)
{
    std::vector<short> ref = reference_decode(fixture("loop"));
    ASSERT_TRUE(start_capture());
    Opened o("loop", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    ASSERT_EQ(loop_mp3_file(o.mp3, 2), 0);
    Heard h = drive(o.mp3, [](int, int) { return false; });
    std::vector<short> cap = stop_capture();
    ASSERT_EQ(h.play, 0);
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    EXPECT_EQ(std::count(h.results.begin(), h.results.end(), 1), 1);
    std::vector<short> three = repeated(ref, 3);
    Match m = compare_stereo(cap, three);
    long len = (long)ref.size() / 2;
    EXPECT_GE(m.compared, 3 * len - 2);
    EXPECT_LE(m.worst, 3.0) << "differs at frame " << m.worst_frame << " (seams at " << len << " and " << 2 * len << ")";
    EXPECT_EQ(loop_mp3_file(nullptr, 1), -1);
}

// Paused for about a second (100 frames of the loop, from when the sound reaches frame 20000) and
// resumed: the capture is the music up to some frame, silence, then the music again from that
// very frame to its end.
TEST(pause_mp3_file, SilenceInsertedNothingLostOrRepeated)
{
    std::vector<short> ref = reference_decode(fixture("sweep"));
    ASSERT_TRUE(start_capture());
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    int paused_polls = 0, paused_at = -1;
    Heard h = drive(o.mp3, [&](int frame, int last) {
        if (paused_at < 0 && mp3_file_position(o.mp3) >= 20000) pause_mp3_file(o.mp3), paused_at = frame;
        if (paused_at >= 0 && frame > paused_at && frame <= paused_at + 100) paused_polls += last == 0;
        if (paused_at >= 0 && frame == paused_at + 100) resume_mp3_file(o.mp3);
        return false;
    });
    std::vector<short> cap = stop_capture();
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    EXPECT_EQ(paused_polls, 100) << "poll answers 0 while paused";
    Match m = align(cap, ref);
    long start = m.offset, len = (long)ref.size() / 2;
    long before = run_length(cap, start, ref, 0, m.gain);
    ASSERT_GT(before, 4000) << "the music before the pause";
    ASSERT_LT(before, len - 4000);
    long resumed = -1, from_ref = -1;
    for (long r = before - 8; r <= before + 8 && resumed < 0; r++) {
        resumed = find_run(cap, start + before + 1, (long)cap.size() / 2, ref, r, m.gain);
        from_ref = r;
    }
    ASSERT_GE(resumed, 0) << "the music after the pause was not found";
    EXPECT_EQ(from_ref, before) << "it went on from another frame than where it stopped";
    EXPECT_GE(resumed - (start + before), 44100 / 2) << "about a second of silence";
    for (long c = start + before; c < resumed; c++)
        ASSERT_LE(abs(cap[c * 2]) + abs(cap[c * 2 + 1]), 4) << "silence while paused, frame " << c;
    EXPECT_GE(run_length(cap, resumed, ref, from_ref, m.gain), len - from_ref - 2) << "the rest to the end";
}

// Paused into memory: the polls while paused answer 0 and hand out nothing; after resume the
// output goes on with the very next sample, so the whole is the reference decode unchanged.
TEST(pause_mp3_file, InMemoryDecodesNothingWhilePaused)
{
    std::vector<short> ref = reference_decode(fixture("sweep"));
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    size_t at_pause = 0;
    MemoryPlay p = decode_handle(o.mp3, [&](int poll, MemoryPlay &q) {
        if (poll == 3) pause_mp3_file(o.mp3), at_pause = q.samples.size();
        if (poll > 3 && poll < 13) {
            EXPECT_EQ(q.samples.size(), at_pause) << "poll " << poll;
        }
        if (poll == 13) resume_mp3_file(o.mp3);
    });
    EXPECT_EQ(std::count(p.results.begin() + 4, p.results.begin() + 14, 0), 10);
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.samples.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i++) ASSERT_EQ(p.samples[i], ref[i]) << "sample " << i;
}

// Seeking, into memory: what follows is the reference decode from that frame on, sample for sample,
// while playing or after the end, from a file or from memory.
struct SeekCase {
    long frame;
    bool after_end;
    bool memory;
};

class seek_mp3_file_memory : public testing::TestWithParam<SeekCase> {};

TEST_P(seek_mp3_file_memory, FollowsWithTheDecodeFromThatFrame)
{
    SeekCase c = GetParam();
    std::vector<short> ref = reference_decode(fixture("sweep"));
    Opened o("sweep", c.memory);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    size_t mark = 0;
    MemoryPlay p;
    if (c.after_end) {
        p = decode_handle(o.mp3);
        ASSERT_EQ(p.results.back(), 1);
        ASSERT_EQ(seek_mp3_file(o.mp3, c.frame), 0) << mp3_error;
        EXPECT_EQ(mp3_file_position(o.mp3), c.frame);
        mark = 0;
        p = decode_handle(o.mp3);
    } else {
        p = decode_handle(o.mp3, [&](int poll, MemoryPlay &q) {
            if (poll != 3) return;
            mark = q.samples.size();
            ASSERT_EQ(seek_mp3_file(o.mp3, c.frame), 0) << mp3_error;
            EXPECT_EQ(mp3_file_position(o.mp3), c.frame);
        });
    }
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.samples.size() - mark, ref.size() - 2 * (size_t)c.frame);
    for (size_t i = 0; i + mark < p.samples.size(); i++)
        ASSERT_LE(abs(p.samples[mark + i] - ref[2 * c.frame + i]), 1) << "sample " << i << " after the seek";
}

INSTANTIATE_TEST_SUITE_P(Frames, seek_mp3_file_memory,
                         testing::Values(SeekCase{0, false, false}, SeekCase{1, false, false},
                                         SeekCase{1151, false, false}, SeekCase{1152, false, false},
                                         SeekCase{1153, false, true}, SeekCase{70001, false, false},
                                         SeekCase{3 * 44100 - 1, false, false}, SeekCase{0, true, false},
                                         SeekCase{5000, true, true}, SeekCase{100000, true, false}),
                         [](const testing::TestParamInfo<SeekCase> &i) {
                             return std::to_string(i.param.frame) + (i.param.after_end ? "_after_end" : "_playing") +
                                    (i.param.memory ? "_memory" : "_file");
                         });

// Frames outside the music are refused with a reason, and change nothing.
TEST(seek_mp3_file, OutsideTheMusicGivesMinusOne)
{
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr);
    long len = mp3_file_length(o.mp3);
    for (long frame : {-1L, len, len + 1000, -100000L}) {
        EXPECT_EQ(seek_mp3_file(o.mp3, frame), -1) << frame;
        EXPECT_NE(std::string(mp3_error).find("outside the music"), std::string::npos) << mp3_error;
    }
    EXPECT_EQ(seek_mp3_file(nullptr, 0), -1);
    EXPECT_EQ(mp3_file_position(o.mp3), 0);
}

// Heard through Allegro: a seek while playing, and one after the end followed by play, are each
// followed by the reference from the frame sought, to the end; position is the target at once.
TEST(seek_mp3_file, HeardFromTheFrameWhilePlayingAndAfterTheEnd)
{
    std::vector<short> ref = reference_decode(fixture("sweep"));
    long len = (long)ref.size() / 2;
    const long targets[2] = {90000, 20000};
    ASSERT_TRUE(start_capture());
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    int ends = 0;
    long position_after[2] = {-1, -1};
    Heard h = drive(o.mp3, [&](int, int last) {
        if (position_after[0] < 0 && mp3_file_position(o.mp3) >= 20000) {
            EXPECT_EQ(seek_mp3_file(o.mp3, targets[0]), 0) << mp3_error;
            position_after[0] = mp3_file_position(o.mp3);
        }
        ends += last == 1;
        if (last == 1 && ends == 1) {
            EXPECT_EQ(seek_mp3_file(o.mp3, targets[1]), 0) << mp3_error;
            position_after[1] = mp3_file_position(o.mp3);
            EXPECT_EQ(play_mp3_file(o.mp3, CONTROL_LEN, 255, 128), 0) << mp3_error;
            return true;
        }
        return false;
    });
    std::vector<short> cap = stop_capture();
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(position_after[0], targets[0]);
    EXPECT_EQ(position_after[1], targets[1]);
    Match m = align(cap, ref);
    long before = run_length(cap, m.offset, ref, 0, m.gain);
    EXPECT_GT(before, 10000) << "the start before the first seek";
    long from = m.offset + before;
    for (long t : targets) {
        long at = find_run(cap, from, (long)cap.size() / 2, ref, t, m.gain);
        ASSERT_GE(at, 0) << "the music from frame " << t << " was not heard";
        long n = run_length(cap, at, ref, t, m.gain);
        EXPECT_GE(n, len - t - 2) << "from frame " << t << " it matched only " << n << " frames";
        from = at + n;
    }
}

// The other states a seek can meet, heard: paused (the seek is heard once resumed), right after
// another seek (only the second is heard), in a replay after the end, and right after an endless
// loop's seam. Each target is heard from its very frame to the end of that play or to the next seek.
TEST(seek_mp3_file, HeardFromTheFrameWhenPausedJustSoughtReplayedAndAfterALoopSeam)
{
    std::vector<short> ref = reference_decode(fixture("sweep"));
    long len = (long)ref.size() / 2;
    ASSERT_TRUE(start_capture());
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    // The targets in the order heard, and how far each must be heard before the next one cuts in.
    const long paused_to = 60000, second_to = 30000, replay_to = 80000, seam_to = 40000;
    int step = 0, ends = 0, paused_frame = -1;
    long highest = 0;
    Heard h = drive(o.mp3, [&](int frame, int last) {
        long at = mp3_file_position(o.mp3);
        ends += last == 1;
        if (step == 0 && at >= 20000) {
            pause_mp3_file(o.mp3);
            EXPECT_EQ(seek_mp3_file(o.mp3, paused_to), 0) << mp3_error;
            paused_frame = frame, step = 1;
        } else if (step == 1 && frame == paused_frame + 30) {
            resume_mp3_file(o.mp3), step = 2;
        } else if (step == 2 && at >= paused_to + 20000) {
            EXPECT_EQ(seek_mp3_file(o.mp3, 5000), 0) << mp3_error;
            EXPECT_EQ(seek_mp3_file(o.mp3, second_to), 0) << mp3_error;
            step = 3;
        } else if (step == 3 && last == 1) {
            EXPECT_EQ(play_mp3_file(o.mp3, CONTROL_LEN, 255, 128), 0) << mp3_error;
            step = 4;
            return true;
        } else if (step == 4 && at >= 10000 && at < replay_to) {
            EXPECT_EQ(seek_mp3_file(o.mp3, replay_to), 0) << mp3_error;
            step = 5;
        } else if (step == 5 && last == 1) {
            EXPECT_EQ(loop_mp3_file(o.mp3, -1), 0);
            EXPECT_EQ(play_mp3_file(o.mp3, CONTROL_LEN, 255, 128), 0) << mp3_error;
            highest = 0, step = 6;
            return true;
        } else if (step == 6) {
            if (at < highest) {  // the position went back: the seam has just been heard
                EXPECT_EQ(seek_mp3_file(o.mp3, seam_to), 0) << mp3_error;
                EXPECT_EQ(loop_mp3_file(o.mp3, 0), 0);
                step = 7;
            }
            highest = std::max(highest, at);
        }
        return last != 0 && step < 7;
    });
    std::vector<short> cap = stop_capture();
    ASSERT_EQ(step, 7) << describe(h.results);
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    Match m = align(cap, ref);
    long from = m.offset + run_length(cap, m.offset, ref, 0, m.gain);
    // Each target in the order heard, how far at least it must be heard (to the end of that play,
    // or some way until the next seek cut in), and what lies between it and the stretch before:
    // nothing (a seek while playing), silence (a pause, the pause between two plays) or the
    // music's start (the loop's second play, cut short by the seek after the seam).
    enum joined { SEAMLESS, SILENCE, MUSIC_START };
    struct Heard_from { long target, at_least; joined after; const char *state; };
    const Heard_from heard[] = {
        {paused_to, 1000, SILENCE, "sought while paused"},
        {second_to, len - second_to - 2, SEAMLESS, "sought right after another seek"},
        {0, 1000, SILENCE, "the replay's start"},
        {replay_to, len - replay_to - 2, SEAMLESS, "sought in the replay"},
        {0, len - 2, SILENCE, "the endless loop's first play"},
        {seam_to, len - seam_to - 2, MUSIC_START, "sought right after the seam"},
    };
    std::vector<long> where;
    for (const Heard_from &w : heard) {
        long at = find_run(cap, from, (long)cap.size() / 2, ref, w.target, m.gain);
        ASSERT_GE(at, 0) << w.state << ": the music from frame " << w.target << " was not heard";
        long n = run_length(cap, at, ref, w.target, m.gain);
        EXPECT_GE(n, w.at_least) << w.state << ": from frame " << w.target << " it matched only " << n << " frames";
        // Allegro's stream starts afresh at a seek: when its mixer runs before the first buffer
        // is filled (one mixer step of 1024 frames on a quiet machine, more when the test thread
        // is held up), silence comes first. Only the last 64 frames before a pause's or a replay's
        // music are held to silence: on a busy machine the capture itself may hold a mixer step
        // again where the writer fell behind.
        long silent_from = from;
        if (w.after == MUSIC_START) silent_from += run_length(cap, from, ref, 0, m.gain);
        if (w.after == SILENCE) silent_from = std::max(from, at - 64);
        for (long c = silent_from; c < at; c++)
            ASSERT_LE(abs(cap[c * 2]) + abs(cap[c * 2 + 1]), 4) << w.state << ": silence before it, frame " << c;
        where.push_back(at);
        from = at + n;
    }
    // Of the two seeks in a row only the second was heard: nothing from frame 5000 between.
    EXPECT_LT(find_run(cap, where[0], where[1], ref, 5000, m.gain), 0) << "the first of two seeks in a row was heard";
}

// Volume from 255 to 64 mid-play: the level drops by 64/255 within one buffer of the frame heard
// when it was asked; pan 0 then moves the balance to the left.
TEST(adjust_mp3_file, VolumeDropsByItsFactorAndPanMovesTheBalance)
{
    std::vector<short> ref = reference_decode(fixture("sweep"));
    ASSERT_TRUE(start_capture());
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    long asked[2] = {-1, -1};
    // Each change is made once the sound has reached a frame, by its own position.
    Heard h = drive(o.mp3, [&](int, int) {
        long at = mp3_file_position(o.mp3);
        if (asked[0] < 0 && at >= 20000) adjust_mp3_file(o.mp3, 64, 128), asked[0] = at;
        if (asked[1] < 0 && asked[0] >= 0 && at >= asked[0] + 2 * CONTROL_FRAMES + 2000) adjust_mp3_file(o.mp3, 64, 0), asked[1] = at;
        return false;
    });
    std::vector<short> cap = stop_capture();
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    Match m = align(cap, ref);
    long len = (long)ref.size() / 2;
    // The gain of each channel over blocks of 256 frames, at reference frame positions.
    auto gain_at = [&](long r, int ch) {
        double xy = 0, xx = 0;
        for (long i = r; i < r + 256 && i < len && i + m.offset < (long)cap.size() / 2; i++)
            xy += (double)ref[i * 2 + ch] * cap[(i + m.offset) * 2 + ch], xx += (double)ref[i * 2 + ch] * ref[i * 2 + ch];
        return xx > 0 ? xy / xx : 0.0;
    };
    ASSERT_GT(asked[0], 0);
    ASSERT_GE(asked[1], asked[0] + 2 * CONTROL_FRAMES + 2000);
    double full = gain_at(asked[0] - 10000, 0);
    EXPECT_NEAR(full, 1.0, 0.03);
    // Where the left channel's gain first falls below halfway.
    long dropped = -1;
    for (long r = asked[0] - 10000; r < asked[1] && dropped < 0; r += 64)
        if (gain_at(r, 0) < (full + full * 64 / 255) / 2) dropped = r;
    ASSERT_GE(dropped, 0) << "the level never dropped";
    EXPECT_NEAR((double)dropped, (double)asked[0], (double)CONTROL_FRAMES + 256);
    double low = gain_at(asked[0] + CONTROL_FRAMES + 1000, 0);
    EXPECT_NEAR(low / full, 64.0 / 255, 0.02);
    double centred = gain_at(asked[0] + CONTROL_FRAMES + 1000, 1) / low;
    double panned = gain_at(asked[1] + CONTROL_FRAMES + 1000, 1) / gain_at(asked[1] + CONTROL_FRAMES + 1000, 0);
    EXPECT_NEAR(centred, 1.0, 0.05);
    EXPECT_LT(panned, 0.5 * centred) << "pan 0 should move the sound to the left";
}

// The length is the independent decode's gapless length for each kind of file, known at open,
// with its rate and channels; position is 0 before play.
struct LengthCase {
    const char *fixture;
    int freq, channels;
};

class mp3_file_length_kinds : public testing::TestWithParam<LengthCase> {};

TEST_P(mp3_file_length_kinds, EqualsTheReferenceDecode)
{
    LengthCase c = GetParam();
    std::vector<short> ref = reference_decode(fixture(c.fixture));
    for (bool memory : {false, true}) {
        Opened o(c.fixture, memory);
        ASSERT_NE(o.mp3, nullptr) << mp3_error;
        EXPECT_EQ(mp3_file_length(o.mp3), (long)ref.size() / c.channels) << (memory ? "memory" : "file");
        EXPECT_EQ(mp3_file_freq(o.mp3), c.freq);
        EXPECT_EQ(mp3_file_channels(o.mp3), c.channels);
        EXPECT_EQ(mp3_file_position(o.mp3), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, mp3_file_length_kinds,
                         testing::Values(LengthCase{"tone", 44100, 2}, LengthCase{"vbr_id3", 44100, 2},
                                         LengthCase{"vbr_bare", 44100, 2}, LengthCase{"mono22", 22050, 1},
                                         LengthCase{"layer2", 44100, 2}, LengthCase{"short", 44100, 2},
                                         LengthCase{"tag40000", 44100, 2}, LengthCase{"sweep", 44100, 2}),
                         [](const testing::TestParamInfo<LengthCase> &i) { return std::string(i.param.fixture); });

TEST(mp3_file_length, NullHandle)
{
    EXPECT_EQ(mp3_file_length(nullptr), -1);
    EXPECT_EQ(mp3_file_position(nullptr), -1);
    EXPECT_EQ(mp3_file_freq(nullptr), -1);
    EXPECT_EQ(mp3_file_channels(nullptr), -1);
}

// Heard through Allegro, the position is the sound's own: it stays within one buffer of what the
// capture shows was heard (checked at the end: the last position read is near the length).
TEST(mp3_file_position, FollowsTheSoundToTheEnd)
{
    ASSERT_TRUE(start_capture());
    Opened o("sweep", false);
    ASSERT_NE(o.mp3, nullptr);
    std::vector<long> seen;
    Heard h = drive(o.mp3, [&](int, int) {
        seen.push_back(mp3_file_position(o.mp3));
        return false;
    });
    stop_capture();
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the position never goes back";
    long len = mp3_file_length(o.mp3);
    EXPECT_GE(seen.back(), len - 2 * CONTROL_FRAMES);
    EXPECT_EQ(mp3_file_position(o.mp3), len) << "after the end";
}

// Music opened from memory is heard like the file: the reference decode, sample for sample.
TEST(open_mp3_memory, HeardLikeTheFile)
{
    std::vector<short> ref = reference_decode(fixture("tone"));
    ASSERT_TRUE(start_capture());
    Opened o("tone", true);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    EXPECT_EQ(o.mp3->file, nullptr);
    Heard h = drive(o.mp3, [](int, int) { return false; });
    std::vector<short> cap = stop_capture();
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    Match m = compare_stereo(cap, ref);
    EXPECT_GE(m.compared, (long)ref.size() / 2 - 2);
    EXPECT_LE(m.worst, 3.0) << "at frame " << m.worst_frame;
    unsigned char words[] = "no sound in these words at all";
    EXPECT_EQ(open_mp3_memory(words, sizeof words), nullptr);
    EXPECT_NE(std::string(mp3_error).find("not MP3 audio"), std::string::npos) << mp3_error;
    EXPECT_EQ(open_mp3_memory(nullptr, 100), nullptr);
    EXPECT_EQ(open_mp3_memory(words, 0), nullptr);
}

// A file whose rate and channels change mid-stream plays to its end in the first part's format:
// the second part (mono, 22.05 kHz) comes out as stereo 44.1 kHz at the same pitch, twice as many frames.
TEST(poll_mp3_file, FormatChangePlaysToTheEndInTheFirstFormat)
{
    long first = (long)reference_decode(fixture("tone")).size() / 2;
    long second = (long)reference_decode(fixture("mono22")).size();
    Opened o("format_change", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    MemoryPlay p = decode_handle(o.mp3);
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.freq, 44100);
    // At the join the first part's padding and the second's Info frame and encoder delay are heard
    // too: up to two MPEG frames of each part.
    EXPECT_NEAR((double)p.samples.size() / 2, (double)(first + 2 * second), 2 * 1152 + 2 * 2 * 576);
    EXPECT_NEAR(tone_hz(p.samples, 2, first + 8000, first + 2 * second - 2000, 44100), 440.0, 1.5);
}

// Anything that is not a regular file is refused at once, with a reason that names it.
TEST(open_mp3_file, NotARegularFileIsRefusedAtOnce)
{
    std::string dir = audio_dir() + "/a_directory.mp3", fifo = audio_dir() + "/a_fifo.mp3";
    mkdir(dir.c_str(), 0755);
    mkfifo(fifo.c_str(), 0644);
    struct {
        std::string path;
        const char *why;
    } cases[] = {{dir, "is a directory"}, {fifo, "is a FIFO"}, {"/dev/zero", "is a device"},
                 {fixture("missing"), "file not found"}, {fixture("empty"), "is empty"},
                 {fixture("random"), "not MP3 audio"}};
    for (auto &c : cases) {
        int before = open_fds();
        EXPECT_EQ(open_mp3_file(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(std::string(mp3_error).find(c.path), 0u) << mp3_error;
        EXPECT_NE(std::string(mp3_error).find(c.why), std::string::npos) << mp3_error;
        EXPECT_EQ(open_fds(), before) << c.path;
    }
}

// Closed as soon as poll answers 1, which is what a game does, the music has been heard whole:
// every sample of every play, for a single play and a loop, at a small and a large buffer.
struct WholeCase {
    const char *name;
    int buffer_len;  // bytes of 16-bit stereo per buffer
    int loops;       // plays after the first
    int late_ms;     // once the last data is in Allegro's stream, one frame takes this long (0: none)
};

class poll_mp3_file_heard : public testing::TestWithParam<WholeCase> {};

TEST_P(poll_mp3_file_heard, ClosedOnOneEverySampleWasHeard)
{
    WholeCase c = GetParam();
    std::vector<short> ref = repeated(reference_decode(fixture("tone")), c.loops + 1);
    long len = (long)ref.size() / 2;
    ASSERT_TRUE(start_capture());
    MP3_HANDLE *mp3 = open_mp3_file(fixture("tone").c_str());
    ASSERT_NE(mp3, nullptr) << mp3_error;
    loop_mp3_file(mp3, c.loops);
    ASSERT_EQ(play_mp3_file(mp3, c.buffer_len, 255, 128), 0) << mp3_error;
    std::vector<int> results;
    bool late = false;
    std::unique_ptr<DrivenMixer> driven(new DrivenMixer);
    for (int frame = 0; frame < 3000 && (results.empty() || results.back() == 0); frame++) {
        results.push_back(poll_mp3_file(mp3));
        if (!late && c.late_ms > 0 && mp3->stream->output.end.stage != music::Stage::SOUNDING) {
            busy_frame(c.late_ms);  // the voice goes round its sample several times meanwhile
            late = true;
        }
        next_mixer_step();
    }
    driven.reset();
    close_mp3_file(mp3);
    std::vector<short> cap = stop_capture(true);  // as a program that ends with its music
    EXPECT_EQ(late, c.late_ms > 0);
    EXPECT_EQ(results.back(), 1) << describe(results);
    Match m = align(cap, ref);
    long end = -1, heard = heard_in_order(cap, m.offset, ref, m.gain, &end);
    EXPECT_EQ(heard, len) << "heard " << heard << " of " << len << " frames in order, only silence between";
    for (long f = end + 2; f < (long)cap.size() / 2; f++)
        ASSERT_LE(abs(cap[f * 2]) + abs(cap[f * 2 + 1]), 4) << "silence after the end, capture frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Plays, poll_mp3_file_heard,
                         testing::Values(WholeCase{"single_small", BUFFER_LEN, 0, 0},
                                         WholeCase{"single_large", CONTROL_LEN, 0, 0},
                                         WholeCase{"loop_small", BUFFER_LEN, 2, 0},
                                         WholeCase{"loop_large", CONTROL_LEN, 2, 0},
                                         WholeCase{"single_small_polled_late_at_the_end", BUFFER_LEN, 0, 700},
                                         WholeCase{"loop_large_polled_late_at_the_end", CONTROL_LEN, 2, 1500}),
                         [](const testing::TestParamInfo<WholeCase> &i) { return std::string(i.param.name); });

// Seeks in every state a caller can reach, and loop passes, give the very samples of a whole-file
// decode, for every kind of file: each stretch of the output after a seek is the independent
// decode from the frame sought, bit for bit, up to the next seek or the end. The states: playing,
// paused, right after another seek, after the end (twice in a row), after a replay, and right after
// an endless loop's seam.
namespace {

// A stretch of output that must be the reference from position `from` (wrapping at its end when
// it crosses a loop's seam), up to the next stretch or the end of the output.
struct Stretch {
    size_t at;   // sample frame of the output where it starts
    long from;   // reference position it starts at
};

// Checks out against the stretches; the last one must reach the reference's end exactly.
void expect_stretches(const std::vector<short> &out, const std::vector<short> &ref, int channels,
                      const std::vector<Stretch> &stretches, const char *kind)
{
    long len = (long)ref.size() / channels, total = (long)out.size() / channels;
    for (size_t k = 0; k < stretches.size(); k++) {
        long until = k + 1 < stretches.size() ? (long)stretches[k + 1].at : total;
        long n = until - (long)stretches[k].at;
        if (k + 1 == stretches.size()) {
            EXPECT_EQ(((stretches[k].from + n - 1) % len) + 1, len) << kind << ": the last stretch ends at the end";
        }
        for (long i = 0; i < n; i++) {
            long r = (stretches[k].from + i) % len;
            for (int c = 0; c < channels; c++)
                ASSERT_EQ(out[(stretches[k].at + i) * channels + c], ref[r * channels + c])
                    << kind << ", stretch " << k << " from position " << stretches[k].from << ", sample frame " << i;
        }
    }
}

}  // namespace

class seek_mp3_file_exact : public testing::TestWithParam<const char *> {};

TEST_P(seek_mp3_file_exact, EveryStateGivesTheWholeFileDecode)
{
    const char *kind = GetParam();
    std::vector<short> ref = reference_decode(fixture(kind));
    Opened o(kind, false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    int channels = mp3_file_channels(o.mp3);
    long len = (long)ref.size() / channels;
    ASSERT_EQ(mp3_file_length(o.mp3), len);
    auto seek = [&](long to, MemoryPlay &q, std::vector<Stretch> &stretches) {
        ASSERT_EQ(seek_mp3_file(o.mp3, to), 0) << kind << " to " << to << ": " << mp3_error;
        EXPECT_EQ(mp3_file_position(o.mp3), to);
        stretches.push_back({q.samples.size() / channels, to});
    };

    // Playing, paused, and one seek right after another.
    std::vector<Stretch> first{{0, 0}};
    MemoryPlay p = decode_handle(o.mp3, [&](int poll, MemoryPlay &q) {
        if (poll == 2) seek(1, q, first);
        if (poll == 4) pause_mp3_file(o.mp3), seek(len / 2, q, first);
        if (poll == 6) resume_mp3_file(o.mp3);
        if (poll == 8) seek(5000 % len, q, first), first.pop_back(), seek(577, q, first);
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    expect_stretches(p.samples, ref, channels, first, kind);

    // After the end, two seeks in a row; then a replay from the start, and a seek in it.
    std::vector<Stretch> after{};
    MemoryPlay none;
    seek(0, none, after), after.pop_back(), seek(len * 3 / 4, none, after);
    p = decode_handle(o.mp3);
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    expect_stretches(p.samples, ref, channels, after, kind);
    std::vector<Stretch> replay{{0, 0}};
    p = decode_handle(o.mp3, [&](int poll, MemoryPlay &q) {
        if (poll == 1) seek(len - 1153, q, replay);
    });
    expect_stretches(p.samples, ref, channels, replay, kind);

    // An endless loop, a seek right after its seam, then the loop let go.
    loop_mp3_file(o.mp3, -1);
    std::vector<Stretch> looped{{0, 0}};
    bool sought = false;
    p = decode_handle(o.mp3, [&](int, MemoryPlay &q) {
        if (!sought && (long)q.samples.size() / channels > len) {
            seek(1152, q, looped);
            loop_mp3_file(o.mp3, 1);
            sought = true;
        }
    });
    EXPECT_TRUE(sought);
    looped.push_back({looped.back().at + (size_t)(len - 1152), 0});  // the one more play
    expect_stretches(p.samples, ref, channels, looped, kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, seek_mp3_file_exact,
                         testing::Values("tone", "sweep", "vbr_id3", "vbr_bare", "mono22", "stereo22", "layer2",
                                         "tag40000"));

// A file cut off mid-frame whose Info header claims the whole: its length is what plays, and the
// position and seeks cover it to its last sample.
TEST(mp3_file_length, CutOffFileIsWhatPlays)
{
    std::vector<short> ref = reference_decode(fixture("cut"));
    long len = (long)ref.size() / 2;
    Opened o("cut", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    EXPECT_EQ(mp3_file_length(o.mp3), len);
    MemoryPlay p = decode_handle(o.mp3);
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    EXPECT_EQ(p.samples, ref);
    EXPECT_EQ(mp3_file_position(o.mp3), len);
    ASSERT_EQ(seek_mp3_file(o.mp3, len - 10), 0) << mp3_error;
    p = decode_handle(o.mp3);
    EXPECT_EQ(p.samples, std::vector<short>(ref.end() - 20, ref.end()));
}

// A file whose format changes mid-stream: the length is what a whole play hands out, the position
// never passes it, and a seek into the second part follows with the whole play's samples from there.
TEST(mp3_file_length, FormatChangeCoversTheWholeMusic)
{
    Opened o("format_change", false);
    ASSERT_NE(o.mp3, nullptr) << mp3_error;
    MemoryPlay whole = decode_handle(o.mp3);
    long len = (long)whole.samples.size() / 2;
    EXPECT_EQ(mp3_file_length(o.mp3), len);
    EXPECT_EQ(mp3_file_position(o.mp3), len);
    long into_second = len - 20000;
    ASSERT_EQ(seek_mp3_file(o.mp3, into_second), 0) << mp3_error;
    MemoryPlay rest = decode_handle(o.mp3);
    ASSERT_EQ((long)rest.samples.size() / 2, len - into_second);
    long worst = 0;
    for (size_t i = 0; i < rest.samples.size(); i++)
        worst = std::max(worst, (long)abs(rest.samples[i] - whole.samples[2 * into_second + i]));
    EXPECT_LE(worst, 2) << "the second part after a seek differs from the whole play";
}
